/*
 * Drives RunControl through a ManualClock, so pauses and deadlines of many seconds pass without
 * real delay. One side pauses, stops and notifies; the worker side calls checkpoints and waits,
 * which block, return or throw StopRequested. Tests on a single thread let the clock advance by
 * itself. Tests that need a worker caught in the middle of a wait turn that off and call
 * await_waits before they act, so the order of events is fixed.
 */
#include "core/run_control.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/errors.hpp"
#include "manual_clock.hpp"

namespace zuv {
namespace {

using testing::ManualClock;

// What the desktop does to stop a worker.
void request_stop(RunControl& control) {
  // The stop flag is set before the pause is lifted, so a worker released by the resume already
  // sees the stop and cannot slip past its checkpoint. The closing notify is needed for a worker
  // that was not paused, as clearing a pause that is not set sends nothing.
  control.set_stopped();
  control.set_paused(false);
  control.notify();
}

// Active time is clock time less paused time: 1.0 s of running, 2.0 s paused and 0.5 s of running
// give start + 1.5.
TEST(RunControl, PauseTimeIsLeftOutOfWorkerTime) {
  ManualClock clock;
  RunControl control(false, false, clock);
  const double start = control.active_monotonic();
  clock.advance(1.0);
  control.set_paused(true);
  clock.advance(2.0);
  EXPECT_DOUBLE_EQ(control.active_monotonic(), start + 1.0);  // stands still while paused
  control.set_paused(false);
  clock.advance(0.5);
  EXPECT_DOUBLE_EQ(control.active_monotonic(), start + 1.5);
}

// The whole 3.0 s counts as pause, so active time is still the moment of construction. Had the
// second set_paused(true) restarted the pause, the first 2.0 s would have been counted as running.
TEST(RunControl, ControlMadePausedCountsFromConstructionAndRepeatedPauseKeepsItsStart) {
  ManualClock clock;
  const double made_at = clock.monotonic();
  RunControl control(true, false, clock);
  clock.advance(2.0);
  control.set_paused(true);  // already paused: must not restart the pause
  clock.advance(1.0);
  control.set_paused(false);
  EXPECT_DOUBLE_EQ(control.active_monotonic(), made_at);
}

TEST(RunControl, SettingTheCurrentPauseStateSendsNoNotification) {
  ManualClock clock;
  RunControl control(false, false, clock);
  control.set_paused(false);
  // A pending notification would make this return true at once.
  EXPECT_FALSE(control.wait_for_settings_or_deadline(clock.monotonic() + 1.0));
  // These two calls do change the state, and the notification they leave pending ends the next
  // wait at once.
  control.set_paused(true);
  control.set_paused(false);
  EXPECT_TRUE(control.wait_for_settings_or_deadline(clock.monotonic() + 1.0));
}

// Stop outranks pause: with both set, a checkpoint throws instead of waiting for a resume.
TEST(RunControl, CheckpointsObeyPauseAndStop) {
  struct Case {
    bool paused, stopped;
    bool raises;
    bool may_send;  // try_checkpoint's answer when it does not raise
  };
  const Case cases[] = {
      {false, false, false, true},
      {true, false, false, false},
      {false, true, true, false},
      {true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "paused=" << c.paused << " stopped=" << c.stopped);
    ManualClock clock;
    RunControl control(c.paused, c.stopped, clock);
    if (c.raises) {
      EXPECT_THROW(control.checkpoint(), StopRequested);
      EXPECT_THROW((void)control.try_checkpoint(), StopRequested);
      EXPECT_EQ(clock.waits_begun(), 0);  // raised at once, even while paused
    } else {
      EXPECT_EQ(control.try_checkpoint(), c.may_send);
      // A paused checkpoint would wait for a resume, and this test has no second thread to send
      // one.
      if (!c.paused) {
        control.checkpoint();
        EXPECT_EQ(clock.waits_begun(), 0);
      }
    }
  }
}

TEST(RunControl, StopEndsABlockedCheckpointAtOnce) {
  ManualClock clock(false);
  RunControl control(true, false, clock);
  EXPECT_FALSE(control.held());  // paused, but no checkpoint reached yet
  auto worker = std::async(std::launch::async, [&] { control.checkpoint(); });
  // Once the wait has begun the worker is inside the pause loop, so held() can be read without a
  // race.
  clock.await_waits(1);
  // The pause loop waits in slices of 0.15 s and looks at the flags again after each.
  EXPECT_DOUBLE_EQ(clock.last_wait_seconds(), 0.15);
  EXPECT_TRUE(control.held());
  request_stop(control);
  EXPECT_THROW(worker.get(), StopRequested);
  EXPECT_FALSE(control.held());
}

TEST(RunControl, WaitUntilRunsToItsDeadlineDespiteNotifications) {
  ManualClock clock;
  RunControl control(false, false, clock);
  // A deadline already past returns without starting a wait.
  control.wait_until(clock.monotonic() - 1.0);
  EXPECT_EQ(clock.waits_begun(), 0);

  const double deadline = clock.monotonic() + 1.0;
  // This notification is pending when the wait starts; it may wake the wait but must not end it
  // before the deadline.
  control.notify();
  control.wait_until(deadline);
  EXPECT_GE(clock.monotonic(), deadline);
  // The one-second wait is cut into slices of at most 0.25 s, so the last length asked for is
  // short.
  EXPECT_LE(clock.last_wait_seconds(), 0.25);
}

TEST(RunControl, WaitUntilRaisesAfterStop) {
  ManualClock clock(false);
  RunControl control(false, false, clock);
  // The clock stands still, so the deadline 100 s ahead cannot arrive and the stop alone can end
  // the wait.
  auto worker =
      std::async(std::launch::async, [&] { control.wait_until(clock.monotonic() + 100.0); });
  clock.await_waits(1);
  request_stop(control);
  EXPECT_THROW(worker.get(), StopRequested);
}

TEST(RunControl, SettingsWaitEndsAtTheEarlierDeadline) {
  ManualClock clock;
  RunControl control(false, false, clock);
  const double start = clock.monotonic();
  EXPECT_FALSE(control.wait_for_settings_or_deadline(start + 2.0));
  EXPECT_DOUBLE_EQ(clock.monotonic(), start + 2.0);

  const double wall_start = clock.wall();
  // The second argument is a deadline in wall-clock time. It lies 3 s ahead against 100 s for the
  // monotonic one, so it ends the wait; both readings of this clock move together.
  EXPECT_FALSE(control.wait_for_settings_or_deadline(clock.monotonic() + 100.0, wall_start + 3.0));
  EXPECT_DOUBLE_EQ(clock.wall(), wall_start + 3.0);
}

TEST(RunControl, SettingsWaitReturnsTrueOnNotify) {
  ManualClock clock(false);
  RunControl control(false, false, clock);
  const double start = clock.monotonic();
  auto worker = std::async(std::launch::async, [&] {
    return control.wait_for_settings_or_deadline(clock.monotonic() + 100.0);
  });
  clock.await_waits(1);
  control.notify();
  EXPECT_TRUE(worker.get());
  // Unmoved time shows that the notification ended the wait, not the deadline.
  EXPECT_DOUBLE_EQ(clock.monotonic(), start);
}

// Stopping also wakes the wait with a notification, so the stop flag must be looked at before the
// wake is reported as true; otherwise the worker would carry on.
TEST(RunControl, SettingsWaitRaisesAfterStopThoughStopAlsoNotifies) {
  ManualClock clock(false);
  RunControl control(false, false, clock);
  auto worker = std::async(std::launch::async, [&] {
    return control.wait_for_settings_or_deadline(clock.monotonic() + 100.0);
  });
  clock.await_waits(1);
  request_stop(control);
  EXPECT_THROW(worker.get(), StopRequested);
}

TEST(RunControl, PauseDuringSettingsWaitBlocksUntilResumeThenCountsAsWake) {
  ManualClock clock(false);
  RunControl control(false, false, clock);
  auto worker = std::async(std::launch::async, [&] {
    return control.wait_for_settings_or_deadline(clock.monotonic() + 100.0);
  });
  clock.await_waits(1);
  EXPECT_FALSE(control.held());  // a settings wait is no pause
  // The change of state wakes the settings wait, which then goes through a checkpoint and is held
  // there.
  control.set_paused(true);
  clock.await_waits(2);  // now in the pause loop of the second checkpoint
  EXPECT_DOUBLE_EQ(clock.last_wait_seconds(), 0.15);
  EXPECT_TRUE(control.held());
  clock.advance(1.0);
  // One second outlasts the 0.15 s slice, and a third wait shows that the loop went round again
  // because the pause is still on.
  clock.await_waits(3);
  EXPECT_EQ(worker.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The time spent paused does not use up the wake: after the resume the call answers true, long
  // before its deadline.
  control.set_paused(false);
  EXPECT_TRUE(worker.get());
  EXPECT_FALSE(control.held());
}

TEST(RunControl, PendingNotificationCountsUnlessTheDeadlineIsDue) {
  ManualClock clock;
  RunControl control(false, false, clock);
  const double start = clock.monotonic();
  control.notify();
  // The deadline is tested before the notification, so a due call answers false and leaves the
  // notification for the next one.
  EXPECT_FALSE(control.wait_for_settings_or_deadline(start));  // due: left pending
  EXPECT_TRUE(control.wait_for_settings_or_deadline(start + 10.0));
  EXPECT_DOUBLE_EQ(clock.monotonic(), start);
  EXPECT_FALSE(control.wait_for_settings_or_deadline(start + 1.0));  // consumed
}

TEST(RunControl, NotificationArrivingAsAWaitTimesOutIsNotLost) {
  ManualClock clock(false);
  RunControl control(false, false, clock);
  std::thread notifier;
  std::promise<void> sent;
  // The notification is sent at the very moment the first wait has timed out.
  clock.on_next_timeout([&] {
    // The hook runs with the waiter's lock held, so the notification is sent from a separate
    // thread rather than from the hook itself.
    notifier = std::thread([&] { control.notify(); });
    // Set after notifier has been assigned, so the test thread can join it once the future is
    // ready.
    sent.set_value();
  });
  auto worker = std::async(std::launch::async, [&] {
    return control.wait_for_settings_or_deadline(clock.monotonic() + 1.0);
  });
  clock.await_waits(1);
  // A quarter of a second is enough to time out the first wait but not to reach the deadline at
  // 1.0 s, so the worker must wait again or see the notification.
  clock.advance(0.25);
  sent.get_future().wait();
  notifier.join();
  // Time stands still now: only the notification can end the wait.
  if (worker.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Moves the clock past the deadline so that a worker that missed the notification still
    // finishes and get() below does not hang.
    clock.advance(1.0);
    ADD_FAILURE() << "the notification was lost";
  }
  EXPECT_TRUE(worker.get());
}

TEST(RunControl, PrintableFormShowsOnlyTheFlags) {
  RunControl control(true);
  // The text holds the two flags in Python's spelling and no clock reading, so it can be compared
  // exactly even with the default clock.
  EXPECT_EQ(control.repr(), "RunControl(paused=True, stopped=False)");
  control.set_stopped();
  EXPECT_EQ(control.repr(), "RunControl(paused=True, stopped=True)");
}

}  // namespace
}  // namespace zuv
