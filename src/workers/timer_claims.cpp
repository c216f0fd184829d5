// Timer snapshots in, due selection out, and the claims of single events.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/json.hpp"
#include "core/text.hpp"
#include "workers/timer_registry.hpp"

namespace zuv {

namespace {

constexpr const char* kBadClock = "Scheduler clock must return a finite timestamp";
constexpr const char* kBadRow = "Timer snapshots need source_id and remaining_seconds";

// One timer source of a snapshot: its event key, source text and due time.
struct SnapshotEntry {
  std::string key;
  std::string source_id;
  double due_at = 0.0;
};

// The rows of a snapshot, one entry per source with time left, in the order of each
// source's first such row; a later row of the same source updates its due time.
std::vector<SnapshotEntry> read_snapshot(const Json& timers, const std::string& target,
                                         std::string_view task_id, double now) {
  if (!timers.is_array()) throw ValueError(kBadRow);
  std::vector<SnapshotEntry> entries;
  // Maps an event key to its index in `entries`; an index stays valid when the vector grows, where
  // a pointer would not.
  std::unordered_map<std::string, std::size_t> positions;
  for (const Json& row : timers) {
    if (!row.is_object() || !row.contains("source_id") || !row.contains("remaining_seconds"))
      throw ValueError(kBadRow);
    std::string source_id = source_id_text(row["source_id"]);
    if (source_id.empty()) throw ValueError("Timer source_id cannot be empty");
    const Json& remaining = row["remaining_seconds"];
    if (!is_json_number(remaining)) throw ValueError("Timer remaining_seconds must be a number");
    const std::optional<double> seconds = finite_number(remaining);
    if (!seconds) throw ValueError("Timer remaining_seconds must be finite");
    // The row has passed every check by now, so a malformed row still throws. A zero after an
    // earlier 60 for the same source leaves the 60 in force.
    if (*seconds <= 0.0) continue;  // no running timer: as if the row were absent
    std::string key = event_key(target, task_id, source_id);
    const double due_at = now + *seconds;
    const auto found = positions.find(key);
    if (found != positions.end()) {
      // At now = 1000, the rows A 60, B 30, A 90 give A due at 1090, then B due at 1030.
      entries[found->second].due_at = due_at;
      continue;
    }
    // The key is copied into the map before the next line moves it away, and the size is the index
    // the new entry is about to get.
    positions.emplace(key, entries.size());
    entries.push_back({std::move(key), std::move(source_id), due_at});
  }
  return entries;
}

// Dispatch order: priority, due time, sequence; equal ones keep insertion order.
bool dispatch_before(const ScheduledEvent& a, const ScheduledEvent& b) {
  // The smaller number goes first whatever the due times: priority 0 due at 500 precedes priority
  // 1 due at 100.
  if (a.priority != b.priority) return a.priority < b.priority;
  if (a.due_at != b.due_at) return a.due_at < b.due_at;
  return a.sequence < b.sequence;
}

// The revision rejects a claim taken before its event was replaced or deferred. The sequence
// rejects one whose event was removed and added again, since that starts over at revision 1 with a
// new sequence.
bool claim_matches(const StoredEvent* stored, const ScheduledEvent& claim) {
  return stored != nullptr && stored->event.sequence == claim.sequence &&
         stored->event.revision == claim.revision;
}

}  // namespace

// Makes the table agree with one task's snapshot for one castle: reported sources are stored as
// pending, and the task's other events there are removed unless they are processing. An empty
// array is therefore a valid way to clear the task, while a null or an object throws.
std::vector<ScheduledEvent> EventRegistry::replace_task_events(std::string_view target,
                                                               std::string_view task_id,
                                                               const Json& timers) {
  const std::string castle = target_key(target);
  const std::optional<int> priority = task_priority(task_id);
  if (!priority) throw ValueError("Unsupported autonomous timer task: " + std::string(task_id));
  const double now = clock_();
  if (!std::isfinite(now)) throw ValueError(kBadClock);
  // Every row is checked before anything changes: a bad row applies nothing.
  const std::vector<SnapshotEntry> entries = read_snapshot(timers, castle, task_id, now);
  const std::string label = strip(target);

  const SavingHold hold(*this);
  // Keys are collected first and erased later, because an erase may compact the table and must not
  // happen inside for_each.
  std::vector<std::string> reported_before;
  state_.events.for_each([&](const StoredEvent& stored) {
    if (stored.target_key == castle && stored.event.task_id == task_id)
      reported_before.push_back(stored.event.key);
  });

  std::vector<ScheduledEvent> created;
  created.reserve(entries.size());
  for (const SnapshotEntry& entry : entries) {
    StoredEvent stored;
    stored.target_key = castle;
    ScheduledEvent& event = stored.event;
    // Sequence 7 at revision 2 becomes sequence 7 at revision 3, so the event keeps its rank among
    // ties while claims on revision 2 stop matching. Both numbers are read before assign
    // overwrites the slot `known` points to.
    if (const StoredEvent* known = state_.events.find(entry.key)) {
      event.sequence = known->event.sequence;
      event.revision = known->event.revision + 1;
    } else {
      event.sequence = state_.next_sequence++;
      event.revision = 1;
    }
    event.key = entry.key;
    event.target = label;
    event.task_id = std::string(task_id);
    event.source_id = entry.source_id;
    event.due_at = entry.due_at;
    event.priority = *priority;
    // This holds even for an event being processed: the running claim is then outdated, and its
    // finish_event leaves the newly reported timer in the table.
    event.status = EventStatus::kPending;
    created.push_back(event);
    state_.events.assign(std::move(stored));
  }

  // The views point into the keys of `entries`, which is const and outlives the set.
  std::unordered_set<std::string_view> reported;
  for (const SnapshotEntry& entry : entries)
    reported.insert(entry.key);
  bool removed = false;
  // Each key is collected once and the assigns above only add or replace, so the find below cannot
  // return null.
  for (const std::string& key : reported_before) {
    if (reported.contains(key)) continue;
    // A claimed event is left to the claim's own ending.
    if (state_.events.find(key)->event.status == EventStatus::kProcessing) continue;
    state_.events.erase(key);
    removed = true;
  }

  // A snapshot that reports no running timer and removes nothing causes no save.
  if (!created.empty() || removed) save();
  return created;
}

std::vector<ScheduledEvent> EventRegistry::due_events(std::optional<double> now,
                                                      std::optional<int> priority) const {
  const double reference = now ? *now : clock_();
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  return due_events_locked(reference, priority);
}

// The caller must hold the lock until this returns, since the sort works on pointers into the
// table. The result holds copies, which stay usable after the lock is released.
std::vector<ScheduledEvent> EventRegistry::due_events_locked(double now,
                                                             std::optional<int> priority) const {
  // The sort keys side by side, so that ordering thousands of events stays in cache.
  struct DueKey {
    int priority;
    double due_at;
    std::int64_t sequence;
    const ScheduledEvent* event;
  };
  std::vector<DueKey> due;
  state_.events.for_each([&](const StoredEvent& stored) {
    const ScheduledEvent& event = stored.event;
    // The due time is inclusive: an event due at exactly `now` is returned. Processing and
    // uncertain events are passed over.
    if (event.status == EventStatus::kPending && event.due_at <= now &&
        (!priority || event.priority == *priority))
      due.push_back({event.priority, event.due_at, event.sequence, &event});
  });
  std::stable_sort(due.begin(), due.end(), [](const DueKey& a, const DueKey& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.due_at != b.due_at) return a.due_at < b.due_at;
    return a.sequence < b.sequence;
  });
  std::vector<ScheduledEvent> result;
  result.reserve(due.size());
  for (const DueKey& key : due)
    result.push_back(*key.event);
  return result;
}

// Chooses in a fixed order: a due event, then a due full pass, then a wait for the nearest future
// time, else the default decision. At 100, with an event due at 130 and a full pass at 120, the
// answer is a wait until 120.
Decision EventRegistry::decide(std::optional<double> now) const {
  const double reference = now ? *now : clock_();
  if (!std::isfinite(reference)) throw ValueError(kBadClock);
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  // The first event in dispatch order, found without sorting them all: the first
  // of equal ones in insertion order, as the stable sort would put it.
  const ScheduledEvent* first_due = nullptr;
  std::optional<double> next_later;
  state_.events.for_each([&](const StoredEvent& stored) {
    const ScheduledEvent& event = stored.event;
    if (event.status != EventStatus::kPending) return;
    if (event.due_at <= reference) {
      // The comparison is strict, so an event that ties with the current first does not displace
      // it.
      if (first_due == nullptr || dispatch_before(event, *first_due)) first_due = &event;
    } else if (!next_later || event.due_at < *next_later) {
      next_later = event.due_at;
    }
  });
  // A due event wins even over a full pass that has been overdue for longer.
  if (first_due != nullptr) return {DecisionKind::kEvent, first_due->due_at, *first_due};
  if (state_.next_full_pass_at && *state_.next_full_pass_at <= reference)
    return {DecisionKind::kFullPass, state_.next_full_pass_at, std::nullopt};
  if (state_.next_full_pass_at && (!next_later || *state_.next_full_pass_at < *next_later))
    next_later = state_.next_full_pass_at;
  if (next_later) return {DecisionKind::kWait, next_later, std::nullopt};
  return {};
}

// Claims a pending event for work. A second call with the same claim returns false, because the
// event is no longer pending; so does a claim whose event was replaced since it was read.
bool EventRegistry::mark_processing(const ScheduledEvent& claim) {
  const SavingHold hold(*this);
  const StoredEvent* stored = state_.events.find(claim.key);
  if (stored == nullptr || stored->event.revision != claim.revision ||
      stored->event.status != EventStatus::kPending)
    return false;
  // The previous phase and event are pushed before they are overwritten, for restore_event_phase
  // when the claim ends.
  phase_stack_.emplace_back(state_.phase, state_.current_event);
  // The table hands out const events, so a change is made on a copy and assigned back. The copy
  // starts without its kept file row, which makes the save format the new status. The revision
  // stays, so the claim still matches at its end.
  StoredEvent processing = *stored;
  processing.event.status = EventStatus::kProcessing;
  state_.events.assign(std::move(processing));
  state_.phase = "EVENT";
  state_.current_event = claim.key;
  save();
  return true;
}

void EventRegistry::finish_event(const ScheduledEvent& claim) {
  const SavingHold hold(*this);
  // The claim is the current event: a rename may have moved it to a new key.
  if (state_.current_event && claim_matches(state_.events.find(*state_.current_event), claim))
    state_.events.erase(*state_.current_event);
  // The phase is restored even when the claim no longer matches; otherwise the registry would stay
  // in the event phase.
  restore_event_phase();
  save();
}

void EventRegistry::fail_event(const ScheduledEvent& claim) {
  const SavingHold hold(*this);
  if (state_.current_event) {
    const StoredEvent* stored = state_.events.find(*state_.current_event);
    // claim_matches rejects null first, so the status is read only from an event that exists.
    if (claim_matches(stored, claim) && stored->event.status == EventStatus::kProcessing) {
      StoredEvent uncertain = *stored;
      // An uncertain event is not offered by due_events or decide, so failed work is not repeated
      // on its own. A later snapshot that reports the source makes it pending again.
      uncertain.event.status = EventStatus::kUncertain;
      state_.events.assign(std::move(uncertain));
    }
  }
  restore_event_phase();
  save();
}

// Puts the claimed event back as pending for a later try, keeping its sequence. An outdated claim
// changes nothing and saves nothing.
void EventRegistry::defer_event(const ScheduledEvent& claim, double delay) {
  const SavingHold hold(*this);
  if (!state_.current_event) return;
  const StoredEvent* stored = state_.events.find(*state_.current_event);
  if (!claim_matches(stored, claim) || stored->event.status != EventStatus::kProcessing) return;
  StoredEvent deferred = *stored;
  deferred.event.due_at = clock_() + delay;
  // With the clock at 1000 and a delay of 30, revision 3 becomes revision 4 due at 1030. The phase
  // is left alone here: a finish_event with the old claim then finds no match, keeps the event and
  // restores the phase.
  deferred.event.revision += 1;
  deferred.event.status = EventStatus::kPending;
  state_.events.assign(std::move(deferred));
  save();
}

}  // namespace zuv
