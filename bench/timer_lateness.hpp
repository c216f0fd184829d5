// How late a 10 ms Tk timer fires while a benchmark loads the event loop: the
// figure that says whether the desktop still answers.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/tk_app.hpp"

namespace zuv::bench {

// The p-th fraction of the samples by rank (1.0: the largest); 0 when empty.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  return samples[at];
}

// The machine's load average over 1, 5 and 15 minutes, as the kernel prints it.
inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The processors this process may run on, as the kernel lists them ("3", "0-14"); the
// X server a benchmark starts inherits them, so one processor means it shares it.
inline std::string processors_allowed() {
  std::ifstream file("/proc/self/status");
  std::string line;
  const std::string key = "Cpus_allowed_list:";
  while (std::getline(file, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t start = line.find_first_not_of(" \t", key.size());
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return "unknown";
}

// Re-arms a timer every `interval_ms` on the Tk thread and records, per tick, how
// much later than due it ran. `on_tick` runs on each tick after the record.
class TimerLateness {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TimerLateness(TkApp& app, int interval_ms = 10, std::function<void()> on_tick = {})
      : app_(app), interval_(interval_ms), on_tick_(std::move(on_tick)) {
    arm();
  }
  ~TimerLateness() { stop(); }
  TimerLateness(const TimerLateness&) = delete;
  TimerLateness& operator=(const TimerLateness&) = delete;

  void stop() noexcept {
    if (armed_) app_.after_cancel(timer_);
    armed_ = false;
  }

  const std::vector<double>& lateness_ms() const noexcept { return lateness_ms_; }

 private:
  void arm() {
    due_ = Clock::now() + std::chrono::milliseconds(interval_);
    timer_ = app_.after(interval_, [this] { tick(); });
    armed_ = true;
  }
  void tick() {
    armed_ = false;
    lateness_ms_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due_).count());
    if (on_tick_) on_tick_();
    arm();
  }

  TkApp& app_;
  int interval_;
  std::function<void()> on_tick_;
  TkApp::TimerId timer_ = 0;
  bool armed_ = false;
  Clock::time_point due_;
  std::vector<double> lateness_ms_;
};

}  // namespace zuv::bench
