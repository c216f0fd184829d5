#include "core/clock.hpp"

#include <chrono>

namespace zuv {
namespace {

class RealClock final : public Clock {
 public:
  double monotonic() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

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
