// A stream worker's side of its timer events: the planner's event executor, the
// priority-0 dispatcher the bot calls at safe module boundaries, and the module run of
// one event. Everything runs on the stream's worker thread and takes no lock of its
// own (the registry has its own; `emit` takes the controller lock briefly).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"
#include "modules/game_bot.hpp"
#include "workers/pass_round.hpp"

namespace zuv {

class AutonomousPlanner;
class EventRegistry;
class ModuleRegistry;
struct ScheduledEvent;

// The first target of `targets` whose castle label has the name identity of `label`,
// each read through `read_target` (none: a plain read), or none.
std::optional<CastleTarget> find_castle_target(
    const std::vector<SharedCastleTarget>& targets, const std::string& label,
    const std::function<CastleTarget(const SharedCastleTarget&)>& read_target);

// Runs the task module of `event` on a bot already on the event's castle: imports the
// transport, login and task-runner modules (now, by name), starts a fresh pass for a
// priority-1 event, marks the bot's `state.autonomous_event`, turns timer collection on
// (unless a priority-0 event runs inside a full pass that already collects) with
// `p0_dispatcher` (the planner's dispatch_due_p0 when empty) and the planner's
// next_p0_deadline, and answers `run_due_module`'s result unchanged. A transient login
// failure answers "PACKET_UNAVAILABLE", a refused login or a changed session
// "AUTH_UNAVAILABLE", each with a line in the bot's log. After a priority-0 event the
// bot's `autonomous_event` is what it was before. Raises the import errors and every
// other failure unchanged.
Json run_autonomous_event(ModuleRegistry& modules, Vezer31Bot& bot, AutonomousPlanner& planner,
                          const ScheduledEvent& event, P0Dispatcher p0_dispatcher = {});

// What one run of a worker's timer work binds: made at the timer set-up.
struct TimerEventRun {
  // `modules` and `emit` are required; `read_target` copies a shared castle target
  // under the lock that guards renames (none: a plain copy).
  PassRoundServices services;
  std::int64_t index = 0;  // the stream id the log lines go to
  Vezer31Bot* bot = nullptr;
  // The worker's packet sessions; null when it runs an observed game client.
  std::shared_ptr<PacketSessions> sessions;
  std::vector<SharedCastleTarget> targets;  // the castle queue the worker started with
  EventRegistry* registry = nullptr;
};

// The event executor and priority-0 dispatcher of one run. Holds no state between
// calls beyond what it was given; the planner is attached once it exists (the planner
// itself needs the executor).
class WorkerTimerEvents {
 public:
  // Raises TypeError when the bot, the registry, the modules or `emit` is missing.
  explicit WorkerTimerEvents(TimerEventRun run);

  void set_planner(AutonomousPlanner& planner) noexcept { planner_ = &planner; }

  // The planner's event executor: brings the bot to the event's castle (or restores
  // and validates the worker's session when it is already there), runs the module and
  // answers the planner's result words. A castle no longer in the queue loses its
  // events of that task and answers null ("Skipped <task> timer for a castle no longer
  // in the queue"); a switch answering anything but true answers "AUTH_UNAVAILABLE"
  // ("Skipped <task> timer: castle could not be verified"); a transient login failure
  // "PACKET_UNAVAILABLE" ("Deferred <task> timer: <error>"), a refused login or a
  // changed session "AUTH_UNAVAILABLE" ("Skipped <task> timer: <error>"). A
  // priority-0 event interrupting a pass or another event detaches and suspends the
  // bot's packet gameplay for its run and re-attaches it on every way out. Raises
  // StopRequested, import errors and every other failure unchanged.
  Json execute_event(const ScheduledEvent& event);

  // The priority-0 dispatcher handed to the bot: runs every due priority-0 event and
  // brings the bot back to the castle whose session was current before. Does nothing
  // without the worker's packet sessions or a current session. Raises
  // AccountLoginError("Could not restore the castle pass after P0 Shield work") when
  // the way back fails (the packet gameplay then stays detached), and whatever the
  // drain lets through.
  void dispatch_pass_shield();

 private:
  Json run_event(const ScheduledEvent& event, const CastleTarget& target);
  void log(const std::string& line) const;

  const TimerEventRun run_;
  AutonomousPlanner* planner_ = nullptr;
};

}  // namespace zuv
