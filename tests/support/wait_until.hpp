// Waiting in a test for something another thread or process makes happen.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zuv::testing {

// Polls until `ready` holds and returns true; false once `seconds` have passed
// without it. The bound only keeps a broken run short.
inline bool wait_until(const std::function<bool()>& ready, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zuv::testing
