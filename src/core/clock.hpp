// The clock every deadline and wait of the host command layer runs on. Waits that
// last seconds take a Clock so that tests can drive time by hand.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace zuv {

class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds on a monotonic clock; only differences are meaningful.
  virtual double monotonic() const = 0;
  // Seconds since the Unix epoch on the real-time clock.
  virtual double wall() const = 0;
  // Blocks on `cv` (with `lock` held on entry and on return) until `ready()` holds or
  // `seconds` have passed on this clock; returns `ready()`. A wait of 0 or less only
  // tests `ready()`.
  virtual bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        double seconds, const std::function<bool()>& ready) const = 0;
};

// The system's steady and real-time clocks; the steady one stands still while a Ctrl+Z
// keeps the program stopped (platform::run_time_seconds). Safe to use from any thread.
const Clock& real_clock();

}  // namespace zuv
