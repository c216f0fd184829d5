// The scheduler's lifecycle fields of a timer registry and the relabelling of a
// castle's events.
#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>

#include "core/exceptions.hpp"
#include "workers/timer_registry.hpp"

namespace zuv {

void EventRegistry::set_client_closed(bool closed) {
  // Held across both the assignment and the write, so no other thread sees or saves a state
  // between them.
  const SavingHold hold(*this);
  state_.client_closed = closed;
  save();
}

void EventRegistry::set_phase(std::string_view phase, std::optional<std::string> current_event) {
  if (phase != "IDLE" && phase != "PASS" && phase != "WAITING" && phase != "EVENT")
    throw ValueError("Unsupported autonomous phase: " + std::string(phase));
  const SavingHold hold(*this);
  state_.phase = std::string(phase);
  state_.current_event = std::move(current_event);
  save();
}

void EventRegistry::set_next_full_pass(std::optional<double> due_at) {
  if (due_at && !std::isfinite(*due_at))
    throw ValueError("Full-pass deadline must be a finite timestamp or None");
  const SavingHold hold(*this);
  state_.next_full_pass_at = due_at;
  save();
}

// During a claim state_.phase is "EVENT" and the top of the stack holds the phase before it: for
// an event claimed in "PASS" this returns "PASS" while phase() returns "EVENT".
std::string EventRegistry::resume_phase() const {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  return phase_stack_.empty() ? state_.phase : phase_stack_.back().first;
}

// Undoes one claim in memory and writes nothing, so the caller has to save. The stack is not part
// of state_: a newly built registry has none, and the phase then becomes "IDLE" whatever the file
// gave.
void EventRegistry::restore_event_phase() {
  if (phase_stack_.empty()) {
    state_.phase = "IDLE";
    state_.current_event.reset();
    return;
  }
  std::tie(state_.phase, state_.current_event) = std::move(phase_stack_.back());
  phase_stack_.pop_back();
}

void EventRegistry::rename_target(std::string_view old_label, std::string_view new_label) {
  const std::string old_key = target_key(old_label);
  const std::string new_key = target_key(new_label);

  const SavingHold hold(*this);
  std::vector<const StoredEvent*> moving;
  state_.events.for_each([&](const StoredEvent& stored) {
    // Events already carrying exactly the new label are left out, so repeating a rename writes
    // nothing. Going from "Iron Keep" to "IRON KEEP" still moves them, although both labels have
    // the key "iron keep".
    if (stored.target_key == old_key && stored.event.target != new_label) moving.push_back(&stored);
  });
  if (moving.empty()) return;

  // The loop edits a copy because moving points into state_.events, which has to stay unchanged
  // until the loop ends.
  EventTable renamed = state_.events;
  std::unordered_map<std::string, std::string> moved;
  for (const StoredEvent* stored : moving) {
    StoredEvent relabelled = *stored;
    relabelled.target_key = new_key;
    relabelled.event.target = std::string(new_label);
    relabelled.event.key = event_key(new_key, stored->event.task_id, stored->event.source_id);
    // Removed first: an unchanged key goes to the end, as a fresh entry would.
    renamed.erase(stored->event.key);
    moved.emplace(stored->event.key, relabelled.event.key);
    renamed.assign(std::move(relabelled));
  }

  EventTable previous_events = std::move(state_.events);
  const std::optional<std::string> previous_current = state_.current_event;
  const std::vector<PhaseEntry> previous_stack = phase_stack_;
  state_.events = std::move(renamed);
  // The current event and the claim stack refer to events by key, so they follow the move; a key
  // that is not in the map stays as it is.
  const auto new_key_of = [&](std::optional<std::string>& key) {
    if (!key) return;
    if (const auto found = moved.find(*key); found != moved.end()) key = found->second;
  };
  new_key_of(state_.current_event);
  for (PhaseEntry& entry : phase_stack_)
    new_key_of(entry.second);
  try {
    save();
  } catch (const NotSyncedError&) {
    // Caught ahead of OSError so that the rollback below is skipped: it would leave old keys in
    // memory while the file has the new ones.
    throw;  // the file holds the move
  } catch (const OSError&) {
    state_.events = std::move(previous_events);
    state_.current_event = previous_current;
    phase_stack_ = previous_stack;
    throw;
  }
}

std::optional<double> EventRegistry::next_full_pass_at() const {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  return state_.next_full_pass_at;
}

// Returns a copy made under the lock, so a later phase change does not alter what the caller
// holds.
std::string EventRegistry::phase() const {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  return state_.phase;
}

std::optional<std::string> EventRegistry::current_event() const {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  return state_.current_event;
}

bool EventRegistry::client_closed() const {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  return state_.client_closed;
}

std::int64_t EventRegistry::next_sequence() const {
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  return state_.next_sequence;
}

}  // namespace zuv
