// Termination requests: SIGINT, SIGTERM and SIGHUP set the flag (and call the hook)
// instead of ending the process, unless they were ignored before; so does SIGQUIT where
// the terminal's keys pass to the commands, and SIGTSTP is then taken for the stop. The
// previous handling comes back afterwards.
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

// SIGQUIT and SIGTSTP are taken only where the terminal's keys pass to the commands
// (ferolin-dev); elsewhere (the desktop) they keep what the process had.
TEST(TerminationRequests, TheTerminalsOtherKeysAreTakenOnlyWhenTheyPassToTheCommands) {
  struct sigaction caller = {};
  caller.sa_handler = caller_handler;
  sigemptyset(&caller.sa_mask);
  constexpr int kKeys[] = {SIGQUIT, SIGTSTP};
  struct sigaction before[std::size(kKeys)] = {};
  for (std::size_t i = 0; i < std::size(kKeys); ++i)
    ASSERT_EQ(sigaction(kKeys[i], &caller, &before[i]), 0);
  for (const TerminalKeys keys : {TerminalKeys::kOwnHandling, TerminalKeys::kPassedToCommands}) {
    const bool passed = keys == TerminalKeys::kPassedToCommands;
    SCOPED_TRACE(passed ? "passed to the commands" : "own handling");
    {
      const TerminationRequests requests(nullptr, nullptr, keys);
      for (const int signal_number : kKeys) {
        struct sigaction now = {};
        sigaction(signal_number, nullptr, &now);
        EXPECT_EQ(now.sa_handler == caller_handler, !passed) << signal_number;
      }
      const int calls = g_caller_calls.load();
      ASSERT_EQ(raise(SIGQUIT), 0);
      EXPECT_EQ(g_caller_calls.load(), passed ? calls : calls + 1);
      EXPECT_EQ(requests.pending(), passed);
      EXPECT_EQ(requests.exit_status(), passed ? 128 + SIGQUIT : 1);
    }
    for (const int signal_number : kKeys) {
      struct sigaction after = {};
      sigaction(signal_number, nullptr, &after);
      EXPECT_EQ(after.sa_handler, caller_handler) << signal_number;
    }
  }
  for (std::size_t i = 0; i < std::size(kKeys); ++i)
    sigaction(kKeys[i], &before[i], nullptr);
}

// What the process was started with (nohup, a background job, a shell without job
// control, or nothing) decides: an ignored signal is never taken over, and each
// handling is there again afterwards.
TEST(TerminationRequests, ASignalIgnoredBeforeStaysIgnoredAndMakesNoRequest) {
  const struct {
    const char* name;
    void (*handling)(int);
    bool watched;
  } cases[] = {
      {"ignored", SIG_IGN, false},
      {"default", SIG_DFL, true},
  };
  constexpr int kAllSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
  for (const auto& c : cases) {
    for (const int signal_number : kAllSignals) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(signal_number));
      struct sigaction previous = {};
      previous.sa_handler = c.handling;
      sigemptyset(&previous.sa_mask);
      struct sigaction saved = {};
      ASSERT_EQ(sigaction(signal_number, &previous, &saved), 0);
      {
        const TerminationRequests requests(nullptr, nullptr, TerminalKeys::kPassedToCommands);
        struct sigaction now = {};
        sigaction(signal_number, nullptr, &now);
        EXPECT_EQ(now.sa_handler == c.handling, !c.watched);
        // A watched SIGTSTP stops the process (the job control tests of ferolin-dev).
        if (signal_number != SIGTSTP) {
          ASSERT_EQ(raise(signal_number), 0);
          EXPECT_EQ(requests.pending(), c.watched);
          EXPECT_EQ(requests.exit_status(), c.watched ? 128 + signal_number : 1);
        }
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
