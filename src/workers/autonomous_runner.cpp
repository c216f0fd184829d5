/*
 * Drives the planner until autonomy is off, with the game client opened for due work and closed
 * before a wait. Each round looks at the registry's decision, opens a managed client if work is
 * due, lets the planner dispatch, then looks again to wait or go on. Whether the client is open is
 * tracked both here and in the registry.
 */
#include "workers/autonomous_runner.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/exceptions.hpp"

namespace zuv {

namespace {

// The longest single wait: the wall clock is read again after each slice.
constexpr double kWaitSliceSeconds = 5.0;

}  // namespace

// The client's starting state comes from the registry's closed mark, so a client recorded as
// closed is opened again before the first work.
AutonomousRunner::AutonomousRunner(AutonomousPlanner& planner, RunControl& control,
                                   AutonomousRunnerOptions options)
    : planner_(planner),
      registry_(planner.registry()),
      control_(control),
      options_([&] {
        if (!options.close_client || !options.open_client)
          throw TypeError("AutonomousRunner needs close_client and open_client");
        if (!options.wall_clock) options.wall_clock = [] { return real_clock().wall(); };
        if (!options.monotonic_clock)
          options.monotonic_clock = [clock = &control.clock()] { return clock->monotonic(); };
        if (!options.on_wait) options.on_wait = [](double) {};
        return std::move(options);
      }()),
      client_open_(!registry_.client_closed()) {}

std::string AutonomousRunner::run() {
  for (;;) {
    control_.checkpoint();
    Decision decision = registry_.decide(options_.wall_clock());
    // Autonomy may be off by now: find out before opening the client for nothing.
    if (decision.kind == DecisionKind::kFullPass && !planner_.autonomous_enabled()) {
      if (planner_.dispatch_ready() == "disabled") {
        close_client_if_open();
        return "disabled";
      }
    }
    const bool work =
        decision.kind == DecisionKind::kEvent || decision.kind == DecisionKind::kFullPass;
    if (options_.manage_client && work && !client_open_) {
      // The registry and the flag change only after the open returned, so an open that throws
      // leaves the client recorded as closed.
      options_.open_client();
      registry_.set_client_closed(false);
      client_open_ = true;
    }
    if (planner_.dispatch_ready() == "disabled") {
      close_client_if_open();
      registry_.set_phase("IDLE");
      return "disabled";
    }
    // Dispatching takes time, so the decision is made again at the present clock; an item that
    // came due meanwhile starts a new round instead of a wait.
    decision = registry_.decide(options_.wall_clock());
    if (decision.kind == DecisionKind::kEvent || decision.kind == DecisionKind::kFullPass) continue;
    if (decision.kind == DecisionKind::kWait) {
      close_client_if_open();
      registry_.set_phase("WAITING");
      options_.on_wait(*decision.due_at);
      wait_until_due(*decision.due_at);
      continue;
    }
    // With neither work nor a due time there is nothing to wait for, and going on would spin
    // without pause.
    throw RuntimeError("Autonomous scheduler has no pending event or full-pass deadline");
  }
}

void AutonomousRunner::close_client_if_open() {
  if (!client_open_) return;
  registry_.set_client_closed(true);
  options_.close_client();
  client_open_ = false;
}

void AutonomousRunner::wait_until_due(double due_at) {
  for (;;) {
    // Due times are wall-clock values while the wait runs on the monotonic clock, so the rest is
    // recomputed for each slice. With 12 s left it waits 5, 5 and 2 s, and a changed system clock
    // is noticed within one slice.
    const double delay = due_at - options_.wall_clock();
    if (!(delay > 0.0)) return;
    const double deadline = options_.monotonic_clock() + std::min(delay, kWaitSliceSeconds);
    // A settings change ends the wait: the next decision reads them afresh.
    if (control_.wait_for_settings_or_deadline(deadline)) return;
  }
}

}  // namespace zuv
