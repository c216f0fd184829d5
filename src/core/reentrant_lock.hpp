// A re-entrant lock with a timed try, built on a mutex and a condition variable.
// std::recursive_timed_mutex takes its timed lock through pthread_mutex_clocklock,
// which ThreadSanitizer does not see; a condition-variable wait it does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace zuv {

// Meets Lockable, so std::unique_lock and std::lock_guard take it. Thread-safe; the
// thread that holds it may take it again and must release it as often.
class ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  // Blocks until this thread holds the lock.
  void lock();
  // Takes the lock if it is free or already this thread's; never blocks.
  [[nodiscard]] bool try_lock();
  // Waits at most `timeout` for the lock; false when another thread still holds it.
  [[nodiscard]] bool try_lock_for(std::chrono::steady_clock::duration timeout);
  // Releases one hold; the last one wakes a waiting thread. The caller must hold it.
  void unlock();

 private:
  // Under guard_: takes the lock when free or re-entered.
  bool take_locked();

  std::mutex guard_;
  std::condition_variable released_;
  std::thread::id owner_;
  std::size_t depth_ = 0;
};

}  // namespace zuv
