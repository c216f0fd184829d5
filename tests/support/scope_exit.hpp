// An action run once: when asked, or when the scope ends on any way out (a failed
// assertion returns early), so that a thread a test started is let go and joined.
#pragma once

#include <functional>
#include <utility>

namespace zuv::testing {

class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ~ScopeExit() { run(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  void run() {
    if (auto action = std::exchange(action_, nullptr)) action();
  }

 private:
  std::function<void()> action_;
};

}  // namespace zuv::testing
