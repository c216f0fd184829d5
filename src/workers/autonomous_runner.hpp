// The stream worker's loop while autonomy is on: decide, open the game client for
// work, let the planner run everything ready, close the client and wait for the next
// due item on the worker's run control, cut into slices of at most 5 s so that a
// wall-clock jump is noticed. Runs on the worker thread only; Stop, Pause and
// settings changes reach it through the run control.
#pragma once

#include <functional>
#include <string>

#include "core/run_control.hpp"
#include "workers/autonomous_planner.hpp"

namespace zuv {

struct AutonomousRunnerOptions {
  // Close and open the game client (the stream worker's client lifecycle); results
  // ignored, errors pass up. Required.
  std::function<void()> close_client;
  std::function<void()> open_client;
  // Wall-clock seconds, the registry's scale; the system clock when empty.
  std::function<double()> wall_clock;
  // The monotonic seconds of the run control's deadlines; the control's clock when
  // empty (give one of the same scale).
  std::function<double()> monotonic_clock;
  // Whether the runner opens the client before work; it closes an open one before a
  // wait either way.
  bool manage_client = true;
  // Told the due time of the next item before each wait (the worker's
  // "AUTONOMOUS · WAITING" status); nothing when empty.
  std::function<void(double due_at)> on_wait;
};

class AutonomousRunner {
 public:
  // `planner` and `control` must outlive the runner. The client starts open unless
  // the registry records it closed. Raises TypeError without the client callbacks.
  AutonomousRunner(AutonomousPlanner& planner, RunControl& control,
                   AutonomousRunnerOptions options);

  // Loops until a full pass falls due with autonomy off: then the client is
  // recorded closed and closed, and "disabled" is returned. Raises StopRequested
  // after Stop, RuntimeError("Autonomous scheduler has no pending event or
  // full-pass deadline") when nothing is scheduled, and whatever the planner, the
  // registry or the client callbacks raise. Blocks for as long as it runs.
  std::string run();

  bool client_open() const noexcept { return client_open_; }

 private:
  // Recorded closed first, so that a failing close never leaves it recorded open.
  void close_client_if_open();
  void wait_until_due(double due_at);

  AutonomousPlanner& planner_;
  EventRegistry& registry_;
  RunControl& control_;
  const AutonomousRunnerOptions options_;
  bool client_open_;
};

}  // namespace zuv
