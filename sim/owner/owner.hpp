// The process a simulated LDPlayer belongs to: its stand-ins end once that process is gone, so
// that a test that dies leaves no device or adb server behind.
#pragma once

#include <optional>
#include <string>

namespace zuv::sim {

// A process named so that a reused pid is not taken for it: its pid and its start time (clock
// ticks after boot, as /proc gives it).
struct Owner {
  long pid = 0;
  unsigned long long start_time = 0;
  bool operator==(const Owner&) const = default;
};

// Process `pid` as it runs now, or nothing when there is none.
std::optional<Owner> running_process(long pid);

// "PID:START", and back; nothing for any other text.
std::string owner_text(const Owner& owner);
std::optional<Owner> parse_owner(const std::string& text);

// Returns once `owner` has ended, at once when it already has.
void wait_until_gone(const Owner& owner);

// True once `fd` is readable or hung up within `timeout_ms` (-1: no bound).
bool readable_within(int fd, int timeout_ms);

// True once process `pid` (not necessarily a child) has ended within `timeout_ms` (-1: no bound),
// or was already gone. False when it outlives the bound or cannot be watched.
bool ends_within(long pid, int timeout_ms);

// Closes every descriptor from 3 up except `keep_a` and `keep_b` (-1: none), so that a detached
// process holds no pipe or lock of whoever started it.
void close_inherited_descriptors(int keep_a = -1, int keep_b = -1);

}  // namespace zuv::sim
