/*
 * Runs the scheduling loop on simulated time and checks when it waits, when it opens or closes the
 * client, and how it ends. The runner asks the planner for work; with nothing due it closes the
 * client and waits, and before work it opens the client again. A test prepares the registry first,
 * then builds the runner, and ends the loop by a stop request, by switching autonomy off or by
 * leaving nothing scheduled. The log shows the order of callbacks across planner and runner.
 */
#include "workers/autonomous_runner.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/manual_clock.hpp"
#include "support/error_text.hpp"
#include "workers/timer_fixture.hpp"

namespace zuv {
namespace {

using testing::error_text;
using testing::ManualClock;
using testing::timer_row;
using testing::TimerRegistryTest;

// A runner over a planner over the fixture's registry. One hand-driven clock gives
// the run control's time and the wall clock; waits move it at once. Every callback
// writes what it sees into `log`.
class RunnerTest : public TimerRegistryTest {
 protected:
  void SetUp() override {
    registry = open();
    sync_registry_clock();
  }

  double wall() const { return clock.wall(); }
  // The registry stamps timers by its own clock: keep it on the runner's.
  void sync_registry_clock() { set_now(clock.wall()); }

  // Call this after setting the registry's client state and deadlines, as the tests do. Callbacks
  // set later, such as on_pass, still work because they are looked up when called.
  void build(bool manage_client = true) {
    AutonomousPlannerOptions planner_options;
    planner_options.autonomous_enabled = [this] { return enabled; };
    planner_options.interval_minutes = [] { return Json(30); };
    planner_options.clock = [this] { return wall(); };
    planner = std::make_unique<AutonomousPlanner>(
        *registry,
        [this](const ScheduledEvent& event) {
          log.push_back("event " + event.source_id);
          return Json("done");
        },
        [this] {
          log.push_back("pass at +" + std::to_string(static_cast<int>(wall() - start)));
          if (on_pass) on_pass();
        },
        std::move(planner_options));
    AutonomousRunnerOptions options;
    // Both client callbacks log what the registry says at that moment. It reads closed in either
    // case: closing is recorded before the client closes, opening only after it has opened, so an
    // interrupted change leaves the record at closed.
    options.close_client = [this] {
      log.push_back(std::string("close, recorded ") +
                    (registry->client_closed() ? "closed" : "open"));
    };
    options.open_client = [this] {
      log.push_back(std::string("open, recorded ") +
                    (registry->client_closed() ? "closed" : "open"));
    };
    options.wall_clock = [this] { return wall(); };
    // Each reading notes the wall time since the start, which shows where the slices of a wait
    // begin without a real delay.
    options.monotonic_clock = [this] {
      slices_started.push_back(wall() - start);
      return clock.monotonic();
    };
    options.manage_client = manage_client;
    options.on_wait = [this](double due) {
      log.push_back("wait for +" + std::to_string(static_cast<int>(due - start)) + " in " +
                    registry->phase());
      if (on_wait) on_wait();
    };
    runner = std::make_unique<AutonomousRunner>(*planner, control, std::move(options));
  }

  ManualClock clock;
  // Built from the clock, as is start below, so the clock must be declared before both.
  RunControl control{false, false, clock};
  const double start = clock.wall();
  std::unique_ptr<EventRegistry> registry;
  std::unique_ptr<AutonomousPlanner> planner;
  std::unique_ptr<AutonomousRunner> runner;
  std::vector<std::string> log;
  std::vector<double> slices_started;  // seconds from the start
  bool enabled = true;
  std::function<void()> on_pass;
  std::function<void()> on_wait;
};

TEST_F(RunnerTest, WaitsInSlicesOfFiveSecondsUntilTheFullPassThenRunsIt) {
  registry->set_next_full_pass(start + 12);
  build();
  // The stop is set during the pass but does not cut it short: the next deadline is still set, at
  // 12 plus 1800 seconds, the client is closed and the wait is announced before StopRequested
  // comes out.
  on_pass = [this] { control.set_stopped(); };
  EXPECT_THROW(runner->run(), StopRequested);
  EXPECT_EQ(log, (std::vector<std::string>{"close, recorded closed", "wait for +12 in WAITING",
                                           "open, recorded closed", "pass at +12",
                                           "close, recorded closed", "wait for +1812 in WAITING"}));
  // Twelve seconds split into 5, 5 and 2, so slices begin at 0, 5 and 10; the reading at 12 comes
  // once the deadline is reached.
  EXPECT_EQ(slices_started, (std::vector<double>{0, 5, 10, 12}));
  EXPECT_FALSE(runner->client_open());
  EXPECT_TRUE(registry->client_closed());
}

TEST_F(RunnerTest, ASettingsChangeEndsTheWaitAndTheRunnerDecidesAgainAtOnce) {
  registry->set_next_full_pass(start + 12);
  registry->set_client_closed(true);
  build();
  int waits = 0;
  // on_wait runs before the waiting itself, so this also shows that a notification given just
  // ahead of the wait is not lost. The second round stops the run, which would otherwise go on to
  // the pass.
  on_wait = [&] {
    if (++waits == 1)
      control.notify();
    else
      control.set_stopped();
  };
  EXPECT_THROW(runner->run(), StopRequested);
  EXPECT_EQ(log, (std::vector<std::string>{"wait for +12 in WAITING", "wait for +12 in WAITING"}));
  EXPECT_EQ(slices_started.size(), 2u);
  EXPECT_EQ(slices_started[0], 0);
  EXPECT_EQ(slices_started[1], 0) << "no time passed in the interrupted wait";
}

TEST_F(RunnerTest, AWaitWhoseDueTimeHasPassedDoesNotWait) {
  registry->set_next_full_pass(start + 12);
  registry->set_client_closed(true);
  build();
  // Moves time past the deadline between the announcement and the wait, so no wait may begin. The
  // stop set in the pass keeps the following wait from beginning too, and the count stays at zero.
  on_wait = [this] { clock.advance(100); };
  on_pass = [this] { control.set_stopped(); };
  EXPECT_THROW(runner->run(), StopRequested);
  EXPECT_EQ(log[0], "wait for +12 in WAITING") << "still told";
  EXPECT_EQ(log[2], "pass at +100");
  EXPECT_EQ(clock.waits_begun(), 0);
}

TEST_F(RunnerTest, AutonomySwitchedOffClosesTheClientWithoutOpeningIt) {
  registry->set_next_full_pass(start - 1);
  registry->set_phase("WAITING");
  enabled = false;
  build();
  ASSERT_TRUE(runner->client_open());
  EXPECT_EQ(runner->run(), "disabled");
  EXPECT_EQ(log, (std::vector<std::string>{"close, recorded closed"}));
  EXPECT_EQ(registry->next_full_pass_at(), std::nullopt);
  EXPECT_EQ(registry->phase(), "IDLE");
  EXPECT_TRUE(registry->client_closed());
  EXPECT_FALSE(runner->client_open());
}

TEST_F(RunnerTest, AutonomyOffAfterTheClientOpenedStillEndsDisabled) {
  // The event is due at +0.5 and the full pass at +0, with the clock at +1. The event runs first
  // and switches autonomy off, so the planner then finds a due pass it may not run and answers
  // disabled. By then the client is open and has to be closed again.
  registry->replace_task_events("A", "gather", Json::array({timer_row("g", 0.5)}));
  registry->set_next_full_pass(start);
  registry->set_client_closed(true);
  clock.advance(1);
  // Autonomy goes off while the event runs, after the client was opened for it.
  AutonomousPlannerOptions planner_options;
  planner_options.autonomous_enabled = [this] { return enabled; };
  planner_options.interval_minutes = [] { return Json(30); };
  planner_options.clock = [this] { return wall(); };
  planner = std::make_unique<AutonomousPlanner>(
      *registry,
      [this](const ScheduledEvent& event) {
        log.push_back("event " + event.source_id);
        enabled = false;
        return Json("done");
      },
      [] {}, std::move(planner_options));
  AutonomousRunnerOptions options;
  options.close_client = [this] { log.push_back("close"); };
  options.open_client = [this] { log.push_back("open"); };
  options.wall_clock = [this] { return wall(); };
  runner = std::make_unique<AutonomousRunner>(*planner, control, std::move(options));
  EXPECT_EQ(runner->run(), "disabled");
  EXPECT_EQ(log, (std::vector<std::string>{"open", "event g", "close"}));
  EXPECT_EQ(registry->phase(), "IDLE");
  EXPECT_TRUE(registry->client_closed());
}

TEST_F(RunnerTest, OpensTheClientForWorkAndRaisesWhenNothingIsLeft) {
  registry->replace_task_events("A", "gather", Json::array({timer_row("g", 3)}));
  registry->set_client_closed(true);
  // With no full-pass deadline, the single event is all there is. Once it has run, the loop has
  // nothing to wait for and raises, leaving the client open.
  build();
  EXPECT_EQ(error_text<RuntimeError>([&] { runner->run(); }),
            "Autonomous scheduler has no pending event or full-pass deadline");
  EXPECT_EQ(log, (std::vector<std::string>{"wait for +3 in WAITING", "open, recorded closed",
                                           "event g"}));
  EXPECT_TRUE(runner->client_open());
  EXPECT_FALSE(registry->client_closed());
}

TEST_F(RunnerTest, WithoutClientManagementAnOpenClientIsOnlyClosed) {
  registry->replace_task_events("A", "gather", Json::array({timer_row("g", 3)}));
  // The client starts open here, so it is closed before the wait, but no open call comes before
  // the event.
  build(false);
  EXPECT_THROW(runner->run(), RuntimeError);
  EXPECT_EQ(log, (std::vector<std::string>{"close, recorded closed", "wait for +3 in WAITING",
                                           "event g"}));
}

TEST_F(RunnerTest, AStopBeforeTheFirstCycleEndsTheRunAtOnce) {
  registry->set_next_full_pass(start + 12);
  build();
  control.set_stopped();
  EXPECT_THROW(runner->run(), StopRequested);
  EXPECT_TRUE(log.empty()) << "stopped before anything was decided";
}

}  // namespace
}  // namespace zuv
