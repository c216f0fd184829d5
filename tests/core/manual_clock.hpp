// A clock that tests drive by hand, so that waits of seconds take no real time.
//
// In auto-advance mode (the default) a wait that is not ready moves the clock to its
// end at once, which suits single-threaded tests. With auto-advance off, waits block
// until the test calls advance() past their end or the waited-for condition holds;
// await_sleepers() lets a test see that another thread has reached a wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/clock.hpp"

namespace zuv::testing {

class ManualClock : public Clock {
 public:
  explicit ManualClock(bool auto_advance = true) : auto_advance_(auto_advance) {}

  double monotonic() const override {
    const std::lock_guard<std::mutex> guard(mutex_);
    ++reads_;
    changed_.notify_all();
    return now_;
  }

  double wall() const override {
    const std::lock_guard<std::mutex> guard(mutex_);
    return now_ + wall_offset_;
  }

  void advance(double seconds) {
    const std::lock_guard<std::mutex> guard(mutex_);
    now_ += seconds;
    changed_.notify_all();
  }

  // Sets the real-time clock's distance from the monotonic one.
  void set_wall_offset(double offset) {
    const std::lock_guard<std::mutex> guard(mutex_);
    wall_offset_ = offset;
  }

  // Runs once, the next time a wait ends without its condition, with the waiter's
  // lock still held.
  void on_next_timeout(std::function<void()> hook) {
    const std::lock_guard<std::mutex> guard(mutex_);
    timeout_hook_ = std::move(hook);
  }

  // The number of waits begun so far, and the length asked for by the last one.
  int waits_begun() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return waits_begun_;
  }
  double last_wait_seconds() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return last_wait_seconds_;
  }

  // How often the monotonic clock has been read; a test can wait for code under test
  // to reach a point that reads the clock.
  int reads() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return reads_;
  }
  void await_reads(int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return reads_ >= count; });
  }

  // Blocks until at least `count` waits have begun in total.
  void await_waits(int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waits_begun_ >= count; });
  }

  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds,
                const std::function<bool()>& ready) const override {
    double end = 0.0;
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      end = now_ + seconds;
      ++waits_begun_;
      last_wait_seconds_ = seconds;
      changed_.notify_all();
    }
    for (;;) {
      if (ready()) return true;
      {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (now_ >= end) break;
        if (auto_advance_) {
          now_ = end;
          break;
        }
      }
      // The waker notifies `cv`; time moves only through advance(), so look again soon.
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    std::function<void()> hook;
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      hook.swap(timeout_hook_);
    }
    if (hook) hook();
    return ready();
  }

 private:
  const bool auto_advance_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable double now_ = 1000.0;
  double wall_offset_ = 1.7e9;
  mutable int waits_begun_ = 0;
  mutable int reads_ = 0;
  mutable double last_wait_seconds_ = 0.0;
  mutable std::function<void()> timeout_hook_;
};

}  // namespace zuv::testing
