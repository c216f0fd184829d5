// Counting this process's threads in a test. The kernel wakes a thread's joiner
// before it takes the thread off the process's task list, so a count taken just
// after a join may still include the joined thread: counts are read once the list
// has caught up, never straight after a join.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process_info.hpp"

namespace zuv::testing {

// The bound only keeps a broken run short; a sound one waits for an event.
inline constexpr std::chrono::seconds kThreadSettleBound{30};

// Starts and joins one thread (a sanitizer's runtime starts one of its own at the
// first thread start), waits until that thread is off the task list, and returns
// the count then.
inline std::int64_t settled_thread_count() {
  std::atomic<pid_t> tid{0};
  std::thread([&tid] { tid = ::gettid(); }).join();
  const std::filesystem::path listed = "/proc/self/task/" + std::to_string(tid.load());
  const auto deadline = std::chrono::steady_clock::now() + kThreadSettleBound;
  while (std::filesystem::exists(listed) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return platform::thread_count();
}

// Whether the count comes to `expected` once the threads that were let go have
// left the task list.
inline ::testing::AssertionResult thread_count_comes_to(std::int64_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + kThreadSettleBound;
  std::int64_t count = platform::thread_count();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = platform::thread_count();
  }
  if (count == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "threads: " << count << ", expected " << expected;
}

}  // namespace zuv::testing
