// Scheduled timer events of a stream: the timer tasks and their priorities, the
// event and decision records, and the keys that identify a castle and one timer
// source of it. Pure values and functions, safe on any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace zuv {

// Version of the timer registry file, written and required.
inline constexpr std::int64_t STATE_VERSION = 1;
// Delay of an event whose run found the packet link down before anything was sent.
inline constexpr double TIMER_RETRY_SECONDS = 30.0;

// The only tasks that have timer events: "city_shield" is priority 0, "research",
// "gather", "recruit" and "construction" priority 1 (lower is more urgent). The
// periodic full pass comes after both and has no entry.
std::optional<int> task_priority(std::string_view task_id);
// task_priority of a value read from a file: a task id only when it is text.
std::optional<int> task_priority_of_value(const Json& task_id);

enum class EventStatus {
  kPending,     // waiting to become due; the only status that is chosen
  kProcessing,  // claimed and being run
  kUncertain,   // a claimed run ended without a confirmed outcome; never chosen
};
// "pending", "processing", "uncertain".
const char* status_text(EventStatus status);

// One timer of one castle, task and source. A change is a copy stored again.
struct ScheduledEvent {
  std::string key;            // event_key of the target key, task id and source id
  std::string target;         // the castle label as received, not normalised
  std::string task_id;        // a task with a task_priority
  std::string source_id;      // the timer's source within the castle and task
  double due_at = 0.0;        // wall-clock seconds since the Unix epoch; finite
  int priority = 1;           // task_priority(task_id)
  std::int64_t sequence = 1;  // creation number; kept by refreshes
  std::int64_t revision = 1;  // 1 when created, one more per refresh or deferral
  EventStatus status = EventStatus::kPending;

  friend bool operator==(const ScheduledEvent&, const ScheduledEvent&) = default;
};

enum class DecisionKind { kEvent, kFullPass, kWait, kIdle };
// "event", "full_pass", "wait", "idle".
const char* decision_text(DecisionKind kind);

// What the worker does next: a due event (with its due time), the full pass or a
// wait (with the time it is due), or nothing.
struct Decision {
  DecisionKind kind = DecisionKind::kIdle;
  std::optional<double> due_at;
  std::optional<ScheduledEvent> event;
};

// The default registry file of an LDPlayer-indexed registry: the per-user data
// folder, "autonomous", "ldplayer-<index>.json". Raises ValueError("LDPlayer index
// must be a non-negative integer") for a negative index. Creates nothing.
std::filesystem::path state_path(std::int64_t index);
template <class T>
requires std::same_as<T, bool> std::filesystem::path state_path(T)
= delete;  // an index is never a boolean

// The target key of a castle label: white-space runs collapsed to one blank (ends
// dropped), NFC, full case folding. Raises ValueError("Scheduled events need a
// castle target label") for blank text, and for a value that is not text.
std::string target_key(std::string_view target);
std::string target_key_of_value(const Json& target);

// The event key: the compact JSON array [target key, task id, source id] with
// non-ASCII written as is. Checks nothing; pass a key made by target_key. Raises
// UnicodeDecodeError when a part is not UTF-8.
std::string event_key(std::string_view target_key, std::string_view task_id,
                      std::string_view source_id);

// A JSON number (never a boolean) as a double, when that double is finite; a whole
// number too large for a double counts as not finite.
std::optional<double> finite_number(const Json& value);

// The text a timer source id of any kind becomes: text unchanged, a whole number
// as its decimal digits, a float as its repr, true/false/null as "True", "False",
// "None", a list or object as its compact JSON. The same value always gives the
// same text, since it is part of the event key.
std::string source_id_text(const Json& source_id);

}  // namespace zuv
