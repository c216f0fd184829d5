// Termination requests: SIGINT and SIGTERM set the flag instead of ending the
// process, and the previous handling comes back afterwards.
#include <signal.h>

#include <gtest/gtest.h>

#include "core/exceptions.hpp"
#include "platform/termination.hpp"

namespace zuv::platform {
namespace {

TEST(TerminationRequests, BothSignalsBecomeOneRequestThatTakeClears) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    TerminationRequests requests;
    EXPECT_FALSE(requests.pending());
    ASSERT_EQ(raise(signal_number), 0);
    ASSERT_EQ(raise(signal_number), 0);
    EXPECT_TRUE(requests.pending());
    EXPECT_TRUE(requests.take());
    EXPECT_FALSE(requests.take());
  }
}

TEST(TerminationRequests, OnlyOneWatchesAtATimeAndThePreviousHandlingReturns) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &before), 0);
  {
    const TerminationRequests requests;
    EXPECT_THROW(TerminationRequests(), RuntimeError);
    struct sigaction now = {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_NE(now.sa_handler, SIG_IGN);
  }
  struct sigaction after = {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  sigaction(SIGTERM, &before, nullptr);
  // A new watcher can start once the first is gone.
  EXPECT_NO_THROW(TerminationRequests());
}

}  // namespace
}  // namespace zuv::platform
