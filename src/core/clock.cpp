#include "core/clock.hpp"

#include <chrono>

#include "platform/termination.hpp"

namespace zuv {
namespace {

class RealClock final : public Clock {
 public:
  // Stands still while a Ctrl+Z keeps the run and its commands stopped: a time-out
  // counts only the time they ran.
  double monotonic() const override { return platform::run_time_seconds(); }

  double wall() const override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds,
                const std::function<bool()>& ready) const override {
    if (seconds <= 0.0) return ready();
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), ready);
  }
};

}  // namespace

const Clock& real_clock() {
  static const RealClock clock;
  return clock;
}

}  // namespace zuv
