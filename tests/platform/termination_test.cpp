// Termination requests: SIGINT, SIGTERM and SIGHUP set the flag (and call the hook)
// instead of ending the process, and the previous handling comes back afterwards.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>

#include "core/exceptions.hpp"
#include "platform/termination.hpp"

namespace zuv::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

TEST(TerminationRequests, EachSignalBecomesOneRequestThatTakeClears) {
  for (const int signal_number : kSignals) {
    SCOPED_TRACE(signal_number);
    TerminationRequests requests;
    EXPECT_FALSE(requests.pending());
    EXPECT_EQ(requests.exit_status(), 1);
    ASSERT_EQ(raise(signal_number), 0);
    ASSERT_EQ(raise(signal_number), 0);
    EXPECT_TRUE(requests.pending());
    EXPECT_EQ(requests.exit_status(), 128 + signal_number);
    EXPECT_TRUE(requests.take());
    EXPECT_FALSE(requests.take());
  }
}

TEST(TerminationRequests, EachSignalCallsTheHookWithItsContext) {
  std::atomic<int> calls{0};
  for (const int signal_number : kSignals) {
    SCOPED_TRACE(signal_number);
    const int before = calls.load();
    {
      const TerminationRequests requests(
          [](void* context) noexcept { static_cast<std::atomic<int>*>(context)->fetch_add(1); },
          &calls);
      ASSERT_EQ(raise(signal_number), 0);
      EXPECT_EQ(calls.load(), before + 1);
    }
    // Gone with its watcher.
    const TerminationRequests plain;
    ASSERT_EQ(raise(signal_number), 0);
    EXPECT_EQ(calls.load(), before + 1);
  }
}

TEST(TerminationRequests, OnlyOneWatchesAtATimeAndThePreviousHandlingReturns) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before[std::size(kSignals)] = {};
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    ASSERT_EQ(sigaction(kSignals[i], &ignore, &before[i]), 0);
  {
    const TerminationRequests requests;
    EXPECT_THROW(TerminationRequests(), RuntimeError);
    for (const int signal_number : kSignals) {
      struct sigaction now = {};
      sigaction(signal_number, nullptr, &now);
      EXPECT_NE(now.sa_handler, SIG_IGN) << signal_number;
    }
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction after = {};
    sigaction(kSignals[i], nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << kSignals[i];
    sigaction(kSignals[i], &before[i], nullptr);
  }
  // A new watcher can start once the first is gone.
  EXPECT_NO_THROW(TerminationRequests());
}

}  // namespace
}  // namespace zuv::platform
