/*
 * The worker's waits sleep in short slices on one wake flag and read the atomic stop and pause
 * flags between slices, so a change made without a notification is still seen at the next slice.
 * Each slice clears the wake flag as it ends. Pause time is kept apart under pause_lock_, as a
 * total of finished pauses plus the start of the current one.
 */
#include "core/run_control.hpp"

#include <algorithm>

#include "core/py_repr.hpp"

namespace zuv {
namespace {

constexpr double kPauseRecheckSeconds = 0.15;
constexpr double kWaitRecheckSeconds = 0.25;

}  // namespace

RunControl::RunControl(bool paused, bool stopped, const Clock& clock)
    : clock_(&clock), paused_(paused), stopped_(stopped) {
  if (paused) pause_started_ = clock_->monotonic();
}

void RunControl::set_paused(bool paused) {
  {
    const std::lock_guard<std::mutex> guard(pause_lock_);
    // A repeated pause must keep its first start time, or the time already spent paused would be
    // lost.
    if (paused_.load() == paused) return;
    const double now = clock_->monotonic();
    if (paused) {
      pause_started_ = now;
    } else {
      if (pause_started_) paused_seconds_ += std::max(0.0, now - *pause_started_);
      pause_started_.reset();
    }
    paused_.store(paused);
  }
  notify();
}

double RunControl::active_monotonic() const {
  const std::lock_guard<std::mutex> guard(pause_lock_);
  const double now = clock_->monotonic();
  double paused_total = paused_seconds_;
  // With 5 s of finished pauses and one begun at 100, a reading at 103 gives 103 - 8 = 95, and one
  // at 104 still gives 95.
  if (paused_.load() && pause_started_) paused_total += std::max(0.0, now - *pause_started_);
  return now - paused_total;
}

void RunControl::notify() {
  {
    // The flag changes under the mutex so that a waiter that has just tested it, but is not yet
    // asleep, cannot miss the wake-up.
    const std::lock_guard<std::mutex> guard(wake_mutex_);
    wake_ = true;
  }
  wake_cv_.notify_all();
}

bool RunControl::wait_and_clear(double seconds) {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  const bool woken = clock_->wait_for(wake_cv_, lock, seconds, [this] { return wake_; });
  wake_ = false;
  return woken;
}

void RunControl::checkpoint() {
  if (paused_.load() && !stopped_.load()) {
    held_.fetch_add(1);
    struct Unheld {
      std::atomic<int>& held;
      ~Unheld() { held.fetch_sub(1); }
    } const unheld{held_};
    while (paused_.load() && !stopped_.load())
      (void)wait_and_clear(kPauseRecheckSeconds);
  }
  if (stopped_.load()) throw StopRequested();
}

bool RunControl::try_checkpoint() {
  if (stopped_.load()) throw StopRequested();
  return !paused_.load();
}

void RunControl::wait_until(double deadline) {
  for (;;) {
    checkpoint();
    const double remaining = deadline - clock_->monotonic();
    if (remaining <= 0.0) return;
    (void)wait_and_clear(std::min(remaining, kWaitRecheckSeconds));
  }
}

bool RunControl::wait_for_settings_or_deadline(double deadline,
                                               std::optional<double> wall_deadline) {
  for (;;) {
    checkpoint();
    double remaining = deadline - clock_->monotonic();
    // The two clocks share no zero point, so the limits are compared as seconds left: with 3 s and
    // 1 s left, the 1 s counts.
    if (wall_deadline) remaining = std::min(remaining, *wall_deadline - clock_->wall());
    if (remaining <= 0.0) return false;
    const bool changed = wait_and_clear(std::min(remaining, kWaitRecheckSeconds));
    // A Stop raises here rather than reading as a settings change; a Pause blocks.
    checkpoint();
    if (changed) return true;
  }
}

std::string RunControl::repr() const {
  const auto text = [](bool value) { return value ? "True" : "False"; };
  return std::string("RunControl(paused=") + text(paused()) + ", stopped=" + text(stopped()) + ")";
}

}  // namespace zuv
