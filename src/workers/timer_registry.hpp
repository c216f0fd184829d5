// A stream's timer registry: the scheduled timer events of its castles and the
// scheduler's lifecycle fields (next full pass, phase, event being run, whether
// the game client is closed), persisted whole in one JSON file on every change.
//
// Thread-safety: every public operation takes the registry's one re-entrant lock
// for all its reads, changes and its file write; argument checks run before it.
// The lock is innermost: nothing else is locked while it is held, and no callback
// runs under it except the clock. The worker thread, the game bot's timer sink and
// the controller (castle renames) may call it at the same time. The file itself has
// no lock: one registry object serves a file at a time.
//
// Saving: a change is made in memory first and then written through atomic_write;
// when the write fails its OSError reaches the caller and the change stays in
// memory (the file keeps its previous content) unless an operation says otherwise.
// A NotSyncedError (the new file in place, its folder's sync failed) keeps the change
// in memory, as the file holds it; with EventRegistryOptions::unsynced it is told
// there instead, and the save counts as made.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"
#include "workers/timer_events.hpp"
#include "workers/timer_state_file.hpp"

namespace zuv {

struct EventRegistryOptions {
  // Wall-clock seconds since the Unix epoch; the system clock when empty. Read
  // where an operation takes no time of its own, never at construction.
  std::function<double()> clock;
  // The warning log of the timer scheduling ("zuv.autonomous"): receives the line
  // about a file set aside. Standard error when empty.
  std::function<void(const std::string&)> warn;
  // Receives the error text of a save whose new file is in place but whose folder's
  // sync failed; the save then counts as made. Told once until a save syncs again,
  // after the operation has let the registry's lock go (it may take other locks).
  // When empty, the NotSyncedError passes to the operation's caller.
  std::function<void(const std::string&)> unsynced;
  // The file's durable replacement (path, bytes); atomic_write when empty. Tests put
  // their own in place to fail a step of it.
  std::function<void(const std::filesystem::path&, std::string_view)> write;
};

class EventRegistry {
 public:
  // Builds a registry over `path` (state_path(index) when none) and reads the file.
  // A missing file leaves it empty; nothing is written until the first change.
  // A file that breaks a rule of the format, is not JSON or is not UTF-8 is
  // renamed to "<stem>.<32 hex digits>.invalid" beside it, the warning
  // "Invalid autonomous state preserved at <new path> (<kind>)" is logged (kind:
  // "ValueError", "JSONDecodeError" or "UnicodeDecodeError"), and the registry
  // starts empty. Raises ValueError("LDPlayer index must be a non-negative integer")
  // for a negative index, and the OSError of any other failure to read the file or
  // to rename an invalid one.
  explicit EventRegistry(std::int64_t index, std::optional<std::filesystem::path> path = {},
                         EventRegistryOptions options = {});
  template <class T>
  requires std::same_as<T, bool>
  explicit EventRegistry(T, std::optional<std::filesystem::path> = {},
                         EventRegistryOptions = {}) = delete;  // an index is never a boolean
  EventRegistry(const EventRegistry&) = delete;
  EventRegistry& operator=(const EventRegistry&) = delete;

  std::int64_t index() const noexcept { return index_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // The registry's wall clock, read now.
  double now() const { return clock_(); }

  // Every event, ascending by sequence (equal numbers in insertion order); a copy.
  std::vector<ScheduledEvent> events() const;

  // --- Timer snapshots, due selection and claims -----------------------------

  // Replaces the events of one castle and task by a snapshot of its timers: rows
  // {"source_id", "remaining_seconds"} (a JSON array). Sources with time left become
  // pending events due at now + remaining (new key: next sequence, revision 1; known
  // key: same sequence, revision + 1); the castle's and task's events the snapshot
  // omits are removed, except a claimed ("processing") one. Saves when anything was
  // stored or removed. Returns the new events in the order of their sources' first
  // rows. Raises ValueError before anything changes: "Scheduled events need a castle
  // target label", "Unsupported autonomous timer task: <task>", "Scheduler clock
  // must return a finite timestamp", "Timer snapshots need source_id and
  // remaining_seconds", "Timer source_id cannot be empty", "Timer remaining_seconds
  // must be a number", "Timer remaining_seconds must be finite".
  std::vector<ScheduledEvent> replace_task_events(std::string_view target, std::string_view task_id,
                                                  const Json& timers);

  // The pending events due at `now` (the clock when empty), of `priority` when
  // given, ordered by priority, due time, sequence (then insertion order). No write.
  std::vector<ScheduledEvent> due_events(std::optional<double> now = std::nullopt,
                                         std::optional<int> priority = std::nullopt) const;

  // The next item at `now` (the clock when empty): the first due event; else the
  // full pass when its deadline has come; else a wait until the earliest later
  // pending event or deadline; else idle. Raises ValueError("Scheduler clock must
  // return a finite timestamp") for a time that is not finite. No write.
  Decision decide(std::optional<double> now = std::nullopt) const;

  // Claims an event that decide or due_events returned: true, and the event is
  // "processing", the phase "EVENT" with its key (the phase in force is pushed),
  // and the file saved; false when the stored event is gone, has another revision
  // or is not pending (nothing changes).
  bool mark_processing(const ScheduledEvent& claim);
  // Ends the claim of current_event: removes the event when its sequence and
  // revision are still the claim's, then restores the phase and saves (always).
  void finish_event(const ScheduledEvent& claim);
  // As finish_event, but a matching "processing" event stays as "uncertain".
  void fail_event(const ScheduledEvent& claim);
  // Makes a matching "processing" current event pending again at clock + delay,
  // revision + 1, and saves; otherwise does nothing. Leaves the phase alone: call
  // finish_event next.
  void defer_event(const ScheduledEvent& claim, double delay);

  // --- Lifecycle fields and relabelling -------------------------------------

  void set_client_closed(bool closed);
  template <class T>
  void set_client_closed(T) = delete;  // the flag is a boolean, never 0 or 1
  // Raises ValueError("Unsupported autonomous phase: <phase>") unless "IDLE",
  // "PASS", "WAITING" or "EVENT"; sets the phase and current event (none by
  // default, so the call clears it) and saves. The claim stack is not touched.
  void set_phase(std::string_view phase, std::optional<std::string> current_event = std::nullopt);
  // Raises ValueError("Full-pass deadline must be a finite timestamp or None") for
  // NaN or an infinity; stores the deadline (none clears it) and saves.
  void set_next_full_pass(std::optional<double> due_at);
  template <class T>
  requires std::same_as<T, bool>
  void set_next_full_pass(T) = delete;
  // The phase the current claim returns to, or the phase when nothing is claimed.
  std::string resume_phase() const;
  // Moves every event of castle `old_label` to `new_label` (new keys, label as
  // given; an event already under a new key is replaced), with current_event and
  // the claim stack, and saves once; does nothing when no event moves. Raises
  // ValueError("Scheduled events need a castle target label") for a blank label.
  // When the save fails with an OSError, everything is put back before it passes on.
  void rename_target(std::string_view old_label, std::string_view new_label);

  std::optional<double> next_full_pass_at() const;
  std::string phase() const;
  std::optional<std::string> current_event() const;
  bool client_closed() const;
  std::int64_t next_sequence() const;

 private:
  using PhaseEntry = std::pair<std::string, std::optional<std::string>>;

  // The lock of an operation that saves: a save's untold NotSyncedError goes to
  // `unsynced_` once the outermost hold has let the lock go.
  class SavingHold {
   public:
    explicit SavingHold(EventRegistry& registry);
    ~SavingHold();
    SavingHold(const SavingHold&) = delete;
    SavingHold& operator=(const SavingHold&) = delete;

   private:
    EventRegistry& registry_;
  };

  void load();
  void set_aside(const char* kind);
  // Writes the whole registry; the caller holds the lock.
  void save();
  // Pops the claim stack into phase and current_event; the caller holds the lock.
  void restore_event_phase();
  std::vector<ScheduledEvent> due_events_locked(double now, std::optional<int> priority) const;

  const std::int64_t index_;
  const std::filesystem::path path_;
  const std::function<double()> clock_;
  const std::function<void(const std::string&)> warn_;
  const std::function<void(const std::string&)> unsynced_;
  const std::function<void(const std::filesystem::path&, std::string_view)> write_;

  mutable std::recursive_mutex lock_;
  // Guarded by the lock: the saving holds taken, the error text still to tell, and
  // whether the last save's NotSyncedError was told.
  int saving_holds_ = 0;
  std::optional<std::string> untold_;
  bool unsynced_told_ = false;
  TimerState state_;
  std::vector<PhaseEntry> phase_stack_;
};

}  // namespace zuv
