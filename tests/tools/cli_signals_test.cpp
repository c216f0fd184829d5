// ferolin-dev ended from outside while a host command hangs: Ctrl+C at its terminal,
// SIGTERM, or its terminal closing ends the command and all it started with the run.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/grandchild.hpp"
#include "tools/fake_tools.hpp"
#include "tools/terminal_run.hpp"

namespace zuv::testing {
namespace {

// A console whose instance list never comes: it starts a grandchild and waits for it,
// holding the grandchild's report FIFO itself too, so that the FIFO ends only once
// both are gone.
std::string hanging_console(const Grandchild& grandchild) {
  return "#!/bin/sh\n"
         "d=$(dirname \"$0\")\n"
         "case \"$1\" in\n"
         "  help) cat \"$d/help.txt\" ;;\n"
         "  *) exec 3> '" +
         grandchild.report_path() + "'; " + grandchild.start_line() +
         " wait ;;\n"
         "esac\n";
}

TEST_F(FakeToolsTest, ATerminationSignalEndsTheRunningCommandAndAllItStarted) {
  enum class Delivery { typed, sent, hang_up };
  struct Case {
    const char* name;
    Delivery delivery;
    int signal_number;
  };
  const Case cases[] = {
      {"Ctrl+C at its terminal", Delivery::typed, SIGINT},
      {"SIGTERM", Delivery::sent, SIGTERM},
      {"its terminal closing", Delivery::hang_up, SIGHUP},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path held = root_ / ("held-" + std::to_string(round++));
    std::filesystem::create_directories(held);
    Grandchild grandchild(held);
    ASSERT_TRUE(grandchild.ready());
    write_tool("ldconsole.exe", hanging_console(grandchild));
    TerminalRun run(FEROLIN_DEV, {"--timeout", "300", "list"}, env_, work_);
    ASSERT_TRUE(grandchild.await_started());
    switch (c.delivery) {
      case Delivery::typed:
        run.type("\x03");
        break;
      case Delivery::sent:
        run.signal(c.signal_number);
        break;
      case Delivery::hang_up:
        run.hang_up();
        break;
    }
    // It ends by itself, as a stopped run, with the shells' status for the signal.
    EXPECT_EQ(run.wait(), 128 + c.signal_number);
    EXPECT_TRUE(grandchild.await_gone());
    if (c.delivery != Delivery::hang_up) {
      EXPECT_NE(run.screen().find("\"error\": \"Stopped by a termination request\""),
                std::string::npos);
    }
  }
}

// The target lock file of instance 0 in the run's lock folder, once a run holds it.
std::filesystem::path target_lock_of_index_0(const std::filesystem::path& temp) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().parent_path().filename() == "zuv-bot-locks" && name.ends_with("-0.lock")) {
      return entry.path();
    }
  }
  return {};
}

// Waits until some process opens `file` after the watch was set up.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& file)
      : fd_(::inotify_init1(IN_CLOEXEC)), name_(file.filename().string()) {
    if (fd_ >= 0) (void)::inotify_add_watch(fd_, file.parent_path().c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool await_open() const {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n <= 0) return false;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->len > 0 && name_ == event->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  std::string name_;
};

TEST_F(FakeToolsTest, CtrlCEndsARunThatWaitsForATargetAnotherRunHolds) {
  const std::filesystem::path held = root_ / "held";
  std::filesystem::create_directories(held);
  Grandchild grandchild(held);
  ASSERT_TRUE(grandchild.ready());
  write_tool("ldconsole.exe", hanging_console(grandchild));
  const std::vector<std::string> tap = {"--timeout", "300", "tap", "--index", "0",
                                        "--x",       "1",   "--y", "1"};
  // The first run hangs in its console call, inside the target lock of instance 0.
  TerminalRun holder(FEROLIN_DEV, tap, env_, work_);
  ASSERT_TRUE(grandchild.await_started());
  const std::filesystem::path lock = target_lock_of_index_0(root_ / "tmp");
  ASSERT_FALSE(lock.empty());
  const OpenWatch watch(lock);

  TerminalRun waiter(FEROLIN_DEV, tap, env_, work_);
  ASSERT_TRUE(watch.await_open());  // it waits for the lock the first run holds
  waiter.type("\x03");
  EXPECT_EQ(waiter.wait(), 128 + SIGINT);
  EXPECT_NE(waiter.screen().find("\"error\": \"Stopped by a termination request\""),
            std::string::npos);

  holder.type("\x03");
  EXPECT_EQ(holder.wait(), 128 + SIGINT);
  EXPECT_TRUE(grandchild.await_gone());
}

}  // namespace
}  // namespace zuv::testing
