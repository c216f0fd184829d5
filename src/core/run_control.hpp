// Stop, Pause and the settings-changed signal of one worker. The desktop thread sets
// them; the worker observes them at every safe boundary through `checkpoint` and the
// waits below, which all return within 0.25 s of a change (at once when notified).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/exceptions.hpp"

namespace zuv {

// The stop signal. Outside every error family (not a ZuvError either), carries no
// text; every layer lets it pass up to the worker's boundary.
class StopRequested : public Exception {
 public:
  StopRequested() : Exception(std::string()) {}
};

// One per worker or job; a new run gets a new control (Stop is final).
// Thread-safe: any thread may call set_paused, set_stopped and notify; the waits
// belong to the worker thread. Its pause lock and wake lock are leaf locks.
class RunControl {
 public:
  // A control made paused counts its pause from construction. `clock` must outlive it.
  explicit RunControl(bool paused = false, bool stopped = false, const Clock& clock = real_clock());
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  bool paused() const noexcept { return paused_.load(); }
  bool stopped() const noexcept { return stopped_.load(); }
  // Stop is requested by setting this, then set_paused(false), then notify().
  void set_stopped(bool stopped = true) noexcept { stopped_.store(stopped); }

  // Pauses or resumes; notifies unless the state is already the requested one.
  void set_paused(bool paused);
  // Worker time in seconds: the monotonic clock minus every pause, the current one
  // included; it stands still while paused. Only differences are meaningful.
  double active_monotonic() const;
  // Wakes every wait of the worker (settings changed, or after Stop/Pause/Resume).
  void notify();

  // Blocks while paused (re-checking at least every 0.15 s); raises StopRequested
  // once stopped, also while paused. Returns at once when running.
  void checkpoint();
  // True while a checkpoint blocks because of the pause: the worker stands at a
  // safe boundary and does nothing until it is resumed or stopped.
  bool held() const noexcept { return held_.load() > 0; }
  // The non-blocking gate before input is sent: false while paused.
  // Raises StopRequested once stopped.
  [[nodiscard]] bool try_checkpoint();
  // Sleeps until the monotonic `deadline`; a notification only makes it re-check.
  // Paused time counts against the deadline. Raises StopRequested.
  void wait_until(double deadline);
  // Sleeps until a notification (true) or until the monotonic `deadline` or the
  // earlier wall-clock `wall_deadline` is due (false). A notification pending from
  // before the call counts, unless the deadline is already due (it then stays
  // pending). Blocks through a pause; raises StopRequested.
  [[nodiscard]] bool wait_for_settings_or_deadline(
      double deadline, std::optional<double> wall_deadline = std::nullopt);

  // "RunControl(paused=False, stopped=False)".
  std::string repr() const;
  const Clock& clock() const noexcept { return *clock_; }

 private:
  // Waits up to `seconds` for the wake event and clears it in the same step, so a
  // notification that arrives just as the wait times out is either returned now
  // or left pending for the next wait, never dropped.
  bool wait_and_clear(double seconds);

  const Clock* clock_;
  std::atomic<bool> paused_;
  std::atomic<bool> stopped_;
  std::atomic<int> held_{0};  // checkpoints blocked by the pause

  mutable std::mutex pause_lock_;
  double paused_seconds_ = 0.0;
  std::optional<double> pause_started_;

  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool wake_ = false;
};

}  // namespace zuv
