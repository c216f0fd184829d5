/*
 * Checks that ReentrantLock can be taken again by its holder, keeps other threads out until each
 * hold is released, and hands over to a timed waiter.
 */
#include "core/reentrant_lock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace zuv {
namespace {

using std::chrono::milliseconds;

// Whether another thread could take the lock within `timeout` (and gives it back).
bool other_thread_takes(ReentrantLock& lock, milliseconds timeout) {
  // The attempt needs its own thread, since the holder would simply re-enter. get() waits for the
  // answer, so the captured references outlive their use.
  return std::async(std::launch::async,
                    [&] {
                      if (!lock.try_lock_for(timeout)) return false;
                      lock.unlock();
                      return true;
                    })
      .get();
}

TEST(ReentrantLock, HolderReentersAndOthersWaitUntilTheLastRelease) {
  ReentrantLock lock;
  lock.lock();
  ASSERT_TRUE(lock.try_lock());
  // Three calls have taken the lock by now, so three releases are needed before another thread
  // succeeds.
  ASSERT_TRUE(lock.try_lock_for(milliseconds(0)));
  EXPECT_FALSE(other_thread_takes(lock, milliseconds(20)));
  lock.unlock();
  lock.unlock();
  EXPECT_FALSE(other_thread_takes(lock, milliseconds(20)));  // one hold is left
  lock.unlock();
  EXPECT_TRUE(other_thread_takes(lock, milliseconds(0)));
}

TEST(ReentrantLock, TimedWaiterGetsTheLockWhenTheHolderReleasesIt) {
  ReentrantLock lock;
  std::unique_lock held(lock);
  std::promise<void> waiting;
  auto taken = std::async(std::launch::async, [&] {
    // This signals that the thread is running, not that it is already waiting. The test passes
    // whichever comes first, the release or the attempt; 30 seconds is only an upper limit.
    waiting.set_value();
    const bool got = lock.try_lock_for(std::chrono::seconds(30));
    if (got) lock.unlock();
    return got;
  });
  waiting.get_future().wait();
  held.unlock();
  EXPECT_TRUE(taken.get());
}

// Counts kept under the lock by several threads come out exact.
TEST(ReentrantLock, ExcludesOtherThreads) {
  ReentrantLock lock;
  int count = 0;
  std::vector<std::future<void>> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 1000; ++i) {
        const std::lock_guard outer(lock);
        // Releasing the inner hold must leave the outer one in force.
        const std::lock_guard inner(lock);
        // A plain int read and written back loses increments if two threads overlap; 4 threads of
        // 1000 rounds must give 4000.
        count = count + 1;
      }
    }));
  }
  for (auto& worker : workers)
    worker.get();
  EXPECT_EQ(count, 4000);
}

}  // namespace
}  // namespace zuv
