// The serial dispatcher of a stream's autonomous work: due timer events one at a
// time (priority 0 before priority 1), then the periodic full pass over the
// stream's castles, whose next deadline it sets after each pass. Runs on the
// worker thread only and holds no lock of its own: every registry operation takes
// the registry's lock, so a castle rename may land between a decision and its claim
// (the claim then refuses the moved event and the next decision finds it).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "workers/timer_registry.hpp"

namespace zuv {

// Runs one claimed event (the stream worker's `execute_event`: it switches to the
// event's castle and runs the task module). Its answer, of any kind: the text
// "AUTH_UNAVAILABLE" (the castle or its login is not available: the event stays
// "uncertain"), "PACKET_UNAVAILABLE" (the packet link failed before anything was
// sent: retried TIMER_RETRY_SECONDS later), anything else (served: consumed). It
// may raise anything, StopRequested included; the event is then kept "uncertain".
using EventExecutor = std::function<Json(const ScheduledEvent& event)>;

struct AutonomousPlannerOptions {
  // Whether autonomy is on; asked when a full pass is due. Required.
  std::function<bool()> autonomous_enabled;
  // Whole minutes from the end of one full pass to the next, as the settings hold
  // the value (a boolean or a fraction is refused); asked after every full pass.
  // Required.
  std::function<Json()> interval_minutes;
  // Wall-clock seconds, the registry's scale; the system clock when empty.
  std::function<double()> clock;
  // Brings the registry in line with the current settings before each dispatch
  // (drops the events of castles and tasks no longer served); nothing when empty.
  std::function<void()> reconcile_events;
};

class AutonomousPlanner {
 public:
  // `registry` must outlive the planner. `full_pass_executor` runs one series of
  // passes over the stream's castles (it may call dispatch_due_p0 and
  // next_p0_deadline at its safe boundaries). Raises TypeError when an executor
  // or a required option is missing.
  AutonomousPlanner(EventRegistry& registry, EventExecutor event_executor,
                    std::function<void()> full_pass_executor, AutonomousPlannerOptions options);

  EventRegistry& registry() const noexcept { return registry_; }
  bool autonomous_enabled() const { return options_.autonomous_enabled(); }

  // Runs every ready item, one at a time, until nothing is due: "wait" (something
  // is due later), "idle" (nothing pending, no deadline) or "disabled" (a full pass
  // was due with autonomy off: the deadline is cleared and the phase set "IDLE").
  // After each full pass, returned or raised, the next deadline is the clock + the
  // interval and the phase "IDLE"; an invalid interval raises ValueError
  // ("Autonomous full-pass interval must be a positive whole number of minutes")
  // instead, leaving phase "PASS" and the old deadline. The executors' errors and
  // the registry's (validation, saving) pass up unchanged. Blocks while work runs.
  std::string dispatch_ready();

  // Runs every due priority-0 event (smallest due time first), one at a time.
  void dispatch_due_p0();

  // The earliest due time of a pending priority-0 event (also one already past),
  // or none.
  std::optional<double> next_p0_deadline() const;

 private:
  // Claims, runs and ends one event; does nothing when the claim is refused.
  void dispatch_event(const ScheduledEvent& event);

  EventRegistry& registry_;
  const EventExecutor event_executor_;
  const std::function<void()> full_pass_executor_;
  const AutonomousPlannerOptions options_;
};

// The game bot's timer collector (`publish_task_timers`): takes a task id and the
// rows of a castle's timer snapshot, returns what it recorded. Empty when the bot
// has no collector attached.
using PublishTaskTimers = std::function<Json(std::string_view task_id, const Json& timers)>;

// The task modules' way to hand a timer snapshot to the bot: the collector's result,
// or an empty list (and nothing recorded) when the bot has none. Raises what the
// collector raises.
Json publish_timer_snapshot(const PublishTaskTimers& publish_task_timers, std::string_view task_id,
                            const Json& timers);

}  // namespace zuv
