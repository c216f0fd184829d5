// The timer files a complete-bundle import must bring in line with the imported
// configuration: the file of a stream whose name changed (or that is gone) is set
// aside, the file of a stream whose castle queue changed loses the events of
// castles it no longer works on and its full-pass deadline.
//
// The work is planned before the two-file commit and recorded durably beside the
// settings file, so that a failure half-way (or a crash) leaves it pending rather
// than lost: the files of a committed import are otherwise never looked at again,
// since a repeated import sees no difference. Every step can be run twice.
//
// No locks of its own beyond the registries'; callers hold the controller lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/json_fwd.hpp"
#include "settings/account_queues.hpp"

namespace zuv {

struct TimerFileWork {
  std::int64_t index = 0;
  // Set aside when true; otherwise pruned to `queue`.
  bool set_aside = false;
  // The stream's castle queue after the import (prune only).
  std::vector<CastleTarget> queue;

  bool operator==(const TimerFileWork&) const = default;
};

// "stream-<index>.json" in the "autonomous" folder beside the settings file.
std::filesystem::path stream_timer_path(const std::filesystem::path& settings_path,
                                        std::int64_t index);

// The work for the streams of `current` (the stream table before the import, in
// the order of its "names"): set aside when the name of the id in `committed` (the
// completed table the commit stores; "" when absent) has another name identity;
// pruned when the castle queues of `previous_emulators` and `next_emulators`
// differ. Streams without a timer file get nothing. Raises AccountDataError for an
// invalid queue map. Reads no file but checks which timer files exist.
std::vector<TimerFileWork> plan_timer_work(const std::filesystem::path& settings_path,
                                           const Json& current, const Json& committed,
                                           const Json& previous_emulators,
                                           const Json& next_emulators);

// The record of pending work: the settings file's name followed by
// ".timer-import.json", in its folder.
std::filesystem::path pending_timer_work_path(const std::filesystem::path& settings_path);

// Writes the record durably (atomic_write); nothing when `work` is empty. Raises
// OSError, or UnicodeEncodeError for a castle name holding a lone surrogate (the
// record is then not touched).
void record_timer_work(const std::filesystem::path& settings_path,
                       const std::vector<TimerFileWork>& work);

// Drops the record (none is fine). Raises OSError.
void forget_timer_work(const std::filesystem::path& settings_path);

// The recorded work, or none. A record that cannot be read is set aside as
// "<name>.<32 hex digits>.invalid" and counts as none. Raises OSError.
std::optional<std::vector<TimerFileWork>> read_timer_work(
    const std::filesystem::path& settings_path);

// One stream's work: sets its timer file aside, or prunes it and clears its
// full-pass deadline; nothing when the stream has no timer file. Raises OSError
// and the timer registry's errors; a NotSyncedError only once the whole work is in
// the file.
void do_timer_work(const std::filesystem::path& settings_path, const TimerFileWork& item);

// How finish_timer_work does one stream's work; tests put their own in place to
// fail at any stream.
using TimerWorkStep =
    std::function<void(const std::filesystem::path& settings_path, const TimerFileWork& item)>;

// Does the recorded work, one stream at a time, then drops the record. A failure
// passes up and leaves the record for the next call. Raises OSError and the
// timer registry's errors; a stream's NotSyncedError (its work in the file) lets the
// others go on and is raised once the record is dropped.
void finish_timer_work(const std::filesystem::path& settings_path,
                       const TimerWorkStep& step = do_timer_work);

}  // namespace zuv
