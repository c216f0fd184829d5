#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/run_control.hpp"
#include "workers/scheduler_fixture.hpp"
#include "workers/worker_scheduler.hpp"

namespace zuv {
namespace {

// Time never moves on its own here: a wait can only end because it was woken.
class SchedulerWakeTest : public testing::SchedulerTest {
 protected:
  SchedulerWakeTest() : SchedulerTest(false) {}

  // Blocks until the waiting status was told `count` times; its last due time.
  double await_waits(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    const bool told =
        waited.wait_for(lock, std::chrono::seconds(30), [&] { return waits.size() >= count; });
    EXPECT_TRUE(told) << "no wait " << count;
    return waits.empty() ? -1 : waits.back();
  }
};

TEST_F(SchedulerWakeTest, SettingsChangeWakesTheWaitAndStopEndsIt) {
  seed("research", 30);
  auto worker = std::async(std::launch::async, [this] { run_worker_timer_work(services, run); });

  // After the first full pass the worker waits for the research timer.
  EXPECT_EQ(await_waits(1), 30);

  // Research switched off: the woken worker drops the timer and waits for the next pass.
  {
    const std::lock_guard<std::mutex> guard(mutex);
    settings.set("research_enabled", false);
  }
  control.notify();
  EXPECT_EQ(await_waits(2), 120);
  EXPECT_TRUE(stored->events().empty());

  control.set_stopped();
  control.notify();
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_THROW(worker.get(), StopRequested);
  EXPECT_EQ(clock.wall(), t0);  // no wait ran out
}

}  // namespace
}  // namespace zuv
