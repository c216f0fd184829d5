/*
 * Works off a stream's due items one by one against the event registry. Each turn of the loop asks
 * the registry for a decision at the current time, runs the event or full pass it names and
 * records the outcome before asking again. An event is claimed before its executor is called, so a
 * refused claim runs nothing.
 */
#include "workers/autonomous_planner.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"

namespace zuv {

namespace {

constexpr double kSecondsPerMinute = 60.0;

// The error's text for a note, as str() of it shows.
std::string error_text(const std::exception_ptr& error) {
  // An exception_ptr gives no access to its message, so the error is thrown again and caught by
  // type.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

AutonomousPlanner::AutonomousPlanner(EventRegistry& registry, EventExecutor event_executor,
                                     std::function<void()> full_pass_executor,
                                     AutonomousPlannerOptions options)
    : registry_(registry),
      event_executor_(std::move(event_executor)),
      full_pass_executor_(std::move(full_pass_executor)),
      options_([&] {
        // Checks and completes the options before they are moved into the const member, which
        // can't be changed later.
        if (!options.autonomous_enabled || !options.interval_minutes)
          throw TypeError("AutonomousPlanner needs autonomous_enabled and interval_minutes");
        if (!options.clock) options.clock = [] { return real_clock().wall(); };
        if (!options.reconcile_events) options.reconcile_events = [] {};
        return std::move(options);
      }()) {
  // Tests the members, because the parameters of the same names were moved from above.
  if (!event_executor_ || !full_pass_executor_)
    throw TypeError("AutonomousPlanner needs an event executor and a full-pass executor");
}

std::string AutonomousPlanner::dispatch_ready() {
  options_.reconcile_events();
  for (;;) {
    // The clock is read anew on each turn, so an event that came due while the last item ran is
    // picked up in the same call.
    const Decision decision = registry_.decide(options_.clock());
    if (decision.kind == DecisionKind::kEvent) {
      dispatch_event(*decision.event);
      continue;
    }
    if (decision.kind != DecisionKind::kFullPass) return decision_text(decision.kind);
    if (!options_.autonomous_enabled()) {
      registry_.set_next_full_pass(std::nullopt);
      registry_.set_phase("IDLE");
      return "disabled";
    }
    registry_.set_phase("PASS");
    // The pass's error is held back until the next deadline is stored. Thrown at once, it would
    // leave the old deadline, already past, and the next dispatch would start the pass again
    // immediately.
    std::exception_ptr pass_error;
    try {
      full_pass_executor_();
    } catch (...) {
      pass_error = std::current_exception();
    }
    const Json interval = options_.interval_minutes();
    const std::optional<double> minutes =
        is_json_int(interval) ? finite_number(interval) : std::nullopt;
    // Thrown from here, the ValueError takes the place of a held pass error.
    if (!minutes || *minutes < 1.0)
      throw ValueError("Autonomous full-pass interval must be a positive whole number of minutes");
    // Counted from the end of the pass: one that ends at 10000 with an interval of 30 minutes sets
    // 10000 + 30 * 60 = 11800.
    registry_.set_next_full_pass(options_.clock() + *minutes * kSecondsPerMinute);
    registry_.set_phase("IDLE");
    if (pass_error) std::rethrow_exception(pass_error);
  }
}

void AutonomousPlanner::dispatch_event(const ScheduledEvent& event) {
  if (!registry_.mark_processing(event)) return;
  // An event whose run failed is kept "uncertain": what it may already have sent to
  // the game is never replayed. The run's own error is what passes up.
  const auto keep_uncertain = [&](Exception* error) {
    // A failure to save must not hide the run's own error, so it is swallowed here and at most
    // added to that error as a note.
    try {
      registry_.fail_event(event);
    } catch (...) {
      if (error != nullptr)
        error->add_note("Could not persist the failed autonomous event state: " +
                        error_text(std::current_exception()));
    }
  };
  Json result;
  try {
    result = event_executor_(event);
  } catch (Exception& error) {
    keep_uncertain(&error);
    throw;
  } catch (...) {
    keep_uncertain(nullptr);
    throw;
  }
  if (result.is_string()) {
    const std::string& answer = result.get_ref<const std::string&>();
    if (answer == "AUTH_UNAVAILABLE") {
      registry_.fail_event(event);
      return;
    }
    if (answer == "PACKET_UNAVAILABLE") registry_.defer_event(event, TIMER_RETRY_SECONDS);
  }
  registry_.finish_event(event);
}

void AutonomousPlanner::dispatch_due_p0() {
  options_.reconcile_events();
  for (;;) {
    const std::vector<ScheduledEvent> ready = registry_.due_events(options_.clock(), 0);
    if (ready.empty()) return;
    // Takes only the first event and then asks again, because running it may change what is due.
    dispatch_event(ready.front());
  }
}

std::optional<double> AutonomousPlanner::next_p0_deadline() const {
  std::optional<double> earliest;
  for (const ScheduledEvent& event : registry_.events()) {
    // Events already claimed or kept uncertain are passed over, as they are not pending.
    if (event.priority != 0 || event.status != EventStatus::kPending) continue;
    if (!earliest || event.due_at < *earliest) earliest = event.due_at;
  }
  return earliest;
}

Json publish_timer_snapshot(const PublishTaskTimers& publish_task_timers, std::string_view task_id,
                            const Json& timers) {
  if (!publish_task_timers) return Json::array();
  return publish_task_timers(task_id, timers);
}

}  // namespace zuv
