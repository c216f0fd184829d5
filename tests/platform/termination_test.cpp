// Termination requests: SIGINT, SIGTERM and SIGHUP set the flag (and call the hook)
// instead of ending the process, unless they were ignored before; the previous
// handling comes back afterwards.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>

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

std::atomic<int> g_caller_calls{0};
extern "C" void caller_handler(int) {
  g_caller_calls.fetch_add(1);
}

TEST(TerminationRequests, OnlyOneWatchesAtATimeAndThePreviousHandlingReturns) {
  struct sigaction caller = {};
  caller.sa_handler = caller_handler;
  sigemptyset(&caller.sa_mask);
  struct sigaction before[std::size(kSignals)] = {};
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    ASSERT_EQ(sigaction(kSignals[i], &caller, &before[i]), 0);
  {
    const TerminationRequests requests;
    EXPECT_THROW(TerminationRequests(), RuntimeError);
    for (const int signal_number : kSignals) {
      struct sigaction now = {};
      sigaction(signal_number, nullptr, &now);
      EXPECT_NE(now.sa_handler, caller_handler) << signal_number;
    }
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction after = {};
    sigaction(kSignals[i], nullptr, &after);
    EXPECT_EQ(after.sa_handler, caller_handler) << kSignals[i];
    sigaction(kSignals[i], &before[i], nullptr);
  }
  // A new watcher can start once the first is gone.
  EXPECT_NO_THROW(TerminationRequests());
}

// What the process was started with (nohup, a background job, or nothing) decides:
// an ignored signal is never taken over, and each handling is there again afterwards.
TEST(TerminationRequests, ASignalIgnoredBeforeStaysIgnoredAndMakesNoRequest) {
  const struct {
    const char* name;
    void (*handling)(int);
    bool watched;
  } cases[] = {
      {"ignored", SIG_IGN, false},
      {"default", SIG_DFL, true},
  };
  for (const auto& c : cases) {
    for (const int signal_number : kSignals) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(signal_number));
      struct sigaction previous = {};
      previous.sa_handler = c.handling;
      sigemptyset(&previous.sa_mask);
      struct sigaction saved = {};
      ASSERT_EQ(sigaction(signal_number, &previous, &saved), 0);
      {
        const TerminationRequests requests;
        struct sigaction now = {};
        sigaction(signal_number, nullptr, &now);
        EXPECT_EQ(now.sa_handler == c.handling, !c.watched);
        ASSERT_EQ(raise(signal_number), 0);
        EXPECT_EQ(requests.pending(), c.watched);
        EXPECT_EQ(requests.exit_status(), c.watched ? 128 + signal_number : 1);
      }
      struct sigaction after = {};
      sigaction(signal_number, nullptr, &after);
      EXPECT_EQ(after.sa_handler, c.handling);
      sigaction(signal_number, &saved, nullptr);
    }
  }
}

}  // namespace
}  // namespace zuv::platform
