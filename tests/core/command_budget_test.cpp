#include "core/command_budget.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/errors.hpp"
#include "manual_clock.hpp"

namespace zuv {
namespace {

using testing::ManualClock;

void expect_limits(std::optional<double> deadline, const RunControl* control) {
  const CommandLimits limits = command_limits();
  EXPECT_EQ(limits.deadline, deadline);
  EXPECT_EQ(limits.control, control);
}

// After Stop, a block under `guard` runs `seconds` from its entry without the control,
// and a `guard` nested `later` seconds on extends nothing; after the block the
// stopped budget is in force again.
void expect_allowance_after_stop(BudgetGuard (*guard)(const Clock&), ManualClock& clock,
                                 RunControl& stopped, double seconds, double later) {
  const double entry = clock.monotonic();
  const auto budget = command_budget(std::nullopt, &stopped);
  {
    const auto block = guard(clock);
    expect_limits(entry + seconds, nullptr);
    clock.advance(later);
    const auto nested = guard(clock);
    expect_limits(entry + seconds, nullptr);
  }
  expect_limits(std::nullopt, &stopped);
}

TEST(CommandBudget, NoBudgetOutsideGuardsNorOnANewThread) {
  expect_limits(std::nullopt, nullptr);
  RunControl control;
  const auto budget = command_budget(500.0, &control);
  std::thread([] { expect_limits(std::nullopt, nullptr); }).join();
}

TEST(CommandBudget, NestedBlocksTakeTheEarliestDeadlineAndInnermostControl) {
  RunControl a;
  RunControl b;
  struct Case {
    const char* name;
    std::optional<double> inner_deadline;
    RunControl* inner_control;
    std::optional<double> expected_deadline;
    RunControl* expected_control;
  };
  const Case cases[] = {
      {"shorter deadline, no control", 105.0, nullptr, 105.0, &a},
      {"later deadline keeps the outer one", 900.0, nullptr, 360.0, &a},
      {"no deadline keeps the outer one", std::nullopt, nullptr, 360.0, &a},
      {"own control replaces the outer one", 200.0, &b, 200.0, &b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const auto outer = command_budget(360.0, &a);
      {
        const auto inner = command_budget(c.inner_deadline, c.inner_control);
        expect_limits(c.expected_deadline, c.expected_control);
      }
      expect_limits(360.0, &a);
    }
    expect_limits(std::nullopt, nullptr);
  }
  // Outside any budget, a block without a deadline sets none.
  const auto only_control = command_budget(std::nullopt, &b);
  expect_limits(std::nullopt, &b);
}

// Deadlines on two clocks compare by the time each has left, whatever their readings.
TEST(CommandBudget, NestedBlocksOnAnotherClockKeepTheDeadlineWithLessTimeLeft) {
  ManualClock far;
  far.advance(real_clock().monotonic() + 1e6 - far.monotonic());
  const double outer_deadline = real_clock().monotonic() + 360;
  const auto outer = command_budget(outer_deadline, nullptr);
  {
    const auto inner = command_budget(far.monotonic() + 105, nullptr, far);
    EXPECT_EQ(command_limits().clock, &far);
    EXPECT_NEAR(command_limits().seconds_left().value_or(0), 105.0, 1e-6);
  }
  {
    const auto inner = command_budget(far.monotonic() + 900, nullptr, far);
    EXPECT_EQ(command_limits().clock, &real_clock());
    EXPECT_EQ(command_limits().deadline, std::optional<double>(outer_deadline));
  }
}

// The clean-up and the stop grace after Stop, taken on a clock far from the real one
// under a real-clock deadline: the one with less time left wins, measured on each
// deadline's own clock.
TEST(CommandBudget, AfterStopAnAllowanceOnAnotherClockIsComparedByTimeLeft) {
  ManualClock far;
  far.advance(real_clock().monotonic() + 1e6 - far.monotonic());
  RunControl stopped(false, true, real_clock());
  struct Case {
    const char* name;
    BudgetGuard (*guard)(const Clock&) noexcept;
    double seconds;
  };
  const Case cases[] = {{"clean-up", cleanup_budget, 1.0}, {"stop grace", stop_grace_budget, 20.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outer = command_budget(real_clock().monotonic() + 60, &stopped);
    {
      const auto allowance = c.guard(far);
      EXPECT_EQ(command_limits().clock, &far);
      EXPECT_EQ(command_limits().control, nullptr);
      EXPECT_NEAR(command_limits().seconds_left().value_or(0), c.seconds, 1e-6);
    }
    const double soon = real_clock().monotonic() + 0.5;
    const auto inner = command_budget(soon, &stopped);
    const auto allowance = c.guard(far);
    EXPECT_EQ(command_limits().clock, &real_clock());
    EXPECT_EQ(command_limits().deadline, std::optional<double>(soon));
  }
}

TEST(CommandBudget, ErrorsLeaveTheEnclosingBudgetInForce) {
  RunControl a;
  const auto outer = command_budget(360.0, &a);
  const auto raise_inside = [](auto error) {
    RunControl b;
    const auto inner = command_budget(10.0, &b);
    const auto cleanup = cleanup_budget();
    throw error;
  };
  EXPECT_THROW(raise_inside(StopRequested()), StopRequested);
  expect_limits(360.0, &a);
  EXPECT_THROW(raise_inside(CommandError("adb: exit 1: ")), CommandError);
  expect_limits(360.0, &a);
  EXPECT_THROW(raise_inside(std::logic_error("bug")), std::logic_error);
  expect_limits(360.0, &a);
}

TEST(CommandBudget, CleanupChangesNothingUnlessStopped) {
  RunControl running;
  struct Case {
    const char* name;
    std::optional<double> deadline;
    RunControl* control;
  };
  const Case cases[] = {
      {"no budget", std::nullopt, nullptr},
      {"deadline without control", 50.0, nullptr},
      {"control not stopped", 50.0, &running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto budget = command_budget(c.deadline, c.control);
    {
      const auto cleanup = cleanup_budget();
      expect_limits(c.deadline, c.control);
    }
    expect_limits(c.deadline, c.control);
  }
}

TEST(CommandBudget, CleanupAfterStopAllowsOneSecondWithoutControl) {
  ManualClock clock;
  RunControl stopped(false, true, clock);
  // A nested clean-up sees no control and changes nothing further.
  expect_allowance_after_stop(cleanup_budget, clock, stopped, 1.0, 0.5);
  // An earlier deadline already in force stays.
  const auto budget = command_budget(clock.monotonic() + 0.3, &stopped, clock);
  const auto cleanup = cleanup_budget(clock);
  expect_limits(clock.monotonic() + 0.3, nullptr);
}

// The stop grace: unchanged while not stopped, so that a Stop during the block still
// reaches its commands; after Stop twenty seconds without the control, an earlier
// deadline in force staying.
TEST(CommandBudget, StopGraceAfterStopAllowsTwentySecondsWithoutControl) {
  ManualClock clock;
  RunControl running(false, false, clock);
  {
    const auto budget = command_budget(50.0, &running);
    const auto grace = stop_grace_budget(clock);
    expect_limits(50.0, &running);
  }
  RunControl stopped(false, true, clock);
  expect_allowance_after_stop(stop_grace_budget, clock, stopped, 20.0, 5);
  const auto budget = command_budget(clock.monotonic() + 0.3, &stopped, clock);
  const auto grace = stop_grace_budget(clock);
  expect_limits(clock.monotonic() + 0.3, nullptr);
}

// A stop grace entered before Stop keeps the control until the Stop comes; then every
// look at the budget, however deep and however late, gets the twenty seconds counted
// from the first look that saw the Stop, an earlier deadline in force staying.
TEST(CommandBudget, AStopDuringTheStopGraceStartsItFromTheFirstLookThatSeesIt) {
  struct Case {
    const char* name;
    double outer_seconds;  // the deadline in force around the block, from entry
    double left_at_stop;   // what the grace leaves at its first look, 3 s after entry
  };
  const Case cases[] = {{"the grace's own twenty seconds", 100.0, 20.0},
                        {"an earlier deadline in force stays", 10.0, 7.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    RunControl control(false, false, clock);
    RunControl other(false, false, clock);
    const double entry = clock.monotonic();
    const auto outer = command_budget(entry + c.outer_seconds, &control, clock);
    {
      const auto grace = stop_grace_budget(clock);
      expect_limits(entry + c.outer_seconds, &control);
      EXPECT_EQ(stop_grace_left(&control), std::nullopt);  // not stopped
      clock.advance(3);
      {
        // Deep below the guard, as the instance's stop takes the lease there.
        const auto deeper = command_budget(entry + 105, nullptr, clock);
        control.set_stopped();
        EXPECT_EQ(stop_grace_left(&other), std::nullopt);
        EXPECT_EQ(stop_grace_left(&control), std::optional<double>(c.left_at_stop));
      }
      clock.advance(5);
      const double end = entry + 3 + c.left_at_stop;
      expect_limits(end, nullptr);
      EXPECT_EQ(stop_grace_left(&control), std::optional<double>(c.left_at_stop - 5));
      {
        const auto nested = stop_grace_budget(clock);
        expect_limits(end, nullptr);
        const auto cleanup = cleanup_budget(clock);
        expect_limits(end, nullptr);
      }
      {
        // A block with a control of its own ends at that control's Stop.
        other.set_stopped();
        const auto own = command_budget(std::nullopt, &other, clock);
        expect_limits(end, &other);
        EXPECT_EQ(stop_grace_left(&other), std::nullopt);
        other.set_stopped(false);
      }
    }
    // Outside the block the Stop ends everything again.
    expect_limits(entry + c.outer_seconds, &control);
    EXPECT_EQ(stop_grace_left(&control), std::nullopt);
  }
}

// Once a stop grace has begun, its end is marked as one, so that what it cuts ends as
// stopped; a nested block whose earlier deadline takes its place ends plainly, as any
// deadline does.
TEST(CommandBudget, OnlyTheEndOfAStopGraceIsMarkedAsOne) {
  struct Case {
    const char* name;
    bool stop_before_the_grace;
    double nested;    // seconds from entry
    double deadline;  // seconds from entry
    bool grace_deadline;
  };
  const Case cases[] = {
      {"grace begun by the Stop, a later nested deadline", false, 30, 20, true},
      {"grace begun by the Stop, an earlier nested deadline", false, 5, 5, false},
      {"grace made after the Stop, a later nested deadline", true, 30, 20, true},
      {"grace made after the Stop, an earlier nested deadline", true, 5, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    RunControl control(false, false, clock);
    const double entry = clock.monotonic();
    const auto outer = command_budget(std::nullopt, &control, clock);
    if (c.stop_before_the_grace) control.set_stopped();
    const auto grace = stop_grace_budget(clock);
    control.set_stopped();
    EXPECT_TRUE(command_limits().grace_deadline);
    {
      const auto nested = command_budget(entry + c.nested, nullptr, clock);
      const CommandLimits limits = command_limits();
      EXPECT_EQ(limits.deadline, std::optional<double>(entry + c.deadline));
      EXPECT_EQ(limits.grace_deadline, c.grace_deadline);
      // A clean-up below it changes neither.
      const auto cleanup = cleanup_budget(clock);
      EXPECT_EQ(command_limits().grace_deadline, c.grace_deadline);
    }
    EXPECT_TRUE(command_limits().grace_deadline);
  }
}

}  // namespace
}  // namespace zuv
