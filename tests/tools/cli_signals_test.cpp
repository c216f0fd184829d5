// ferolin-dev ended from outside while a host command hangs: Ctrl+C at its terminal,
// SIGTERM, or its terminal closing ends the command and all it started with the run,
// unless the run was started with that signal ignored.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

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

// A console whose instance list comes only once the test writes a line to the
// `release` FIFO: meanwhile it runs a grandchild as above. It first notes the signals
// it was started with ignored (its SigIgn mask) in `handling`; once released it ends
// the grandchild (with SIGKILL, which no start ignores) and answers from list2.txt.
std::string releasable_console(const Grandchild& grandchild, const std::filesystem::path& release,
                               const std::filesystem::path& handling) {
  return "#!/bin/sh\n"
         "d=$(dirname \"$0\")\n"
         "case \"$1\" in\n"
         "  help) cat \"$d/help.txt\" ;;\n"
         "  *) grep SigIgn /proc/$$/status > '" +
         handling.string() + "'\n" + "     exec 3> '" + grandchild.report_path() + "'; " +
         grandchild.start_line() + "\n" + "     read go < '" + release.string() +
         "'\n"
         "     kill -9 $!; wait\n"
         "     cat \"$d/$1.txt\" ;;\n"
         "esac\n";
}

// Whether the SigIgn line `handling` holds has `signal_number` in it.
bool ignores(const std::string& handling, int signal_number) {
  const auto colon = handling.find(':');
  if (colon == std::string::npos) return false;
  const unsigned long long mask = std::stoull(handling.substr(colon + 1), nullptr, 16);
  return ((mask >> (signal_number - 1)) & 1ULL) != 0;
}

// A FIFO the test holds open for reading and writing, so that the console's open
// never waits and a line written before it opens is still there for it.
class ReleaseFifo {
 public:
  explicit ReleaseFifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~ReleaseFifo() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReleaseFifo(const ReleaseFifo&) = delete;
  ReleaseFifo& operator=(const ReleaseFifo&) = delete;
  bool ready() const { return fd_ >= 0; }
  bool release() const { return ::write(fd_, "go\n", 3) == 3; }

 private:
  int fd_ = -1;
};

// Each signal as a user sends it, to a run started with it at its default and to one
// started with it ignored (nohup, a shell's background job).
TEST_F(FakeToolsTest, ATerminationSignalEndsTheRunAndAllItStartedUnlessIgnoredAtStart) {
  enum class Delivery { typed, sent, hang_up };
  struct Case {
    const char* name;
    Delivery delivery;
    int signal_number;
    bool ignored;
  };
  const Case cases[] = {
      {"Ctrl+C at its terminal", Delivery::typed, SIGINT, false},
      {"SIGTERM", Delivery::sent, SIGTERM, false},
      {"its terminal closing", Delivery::hang_up, SIGHUP, false},
      {"Ctrl+C at its terminal, SIGINT ignored", Delivery::typed, SIGINT, true},
      {"SIGTERM, SIGTERM ignored", Delivery::sent, SIGTERM, true},
      {"its terminal closing, SIGHUP ignored", Delivery::hang_up, SIGHUP, true},
  };
  tool_file("list2.txt", "0,Main,0,0,0,-1,-1,960,540,240\r\n");
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path held = root_ / ("held-" + std::to_string(round++));
    std::filesystem::create_directories(held);
    Grandchild grandchild(held);
    ASSERT_TRUE(grandchild.ready());
    const ReleaseFifo release(held / "release");
    ASSERT_TRUE(release.ready());
    write_tool("ldconsole.exe",
               releasable_console(grandchild, held / "release", held / "handling"));
    TerminalRun run(FEROLIN_DEV, {"--timeout", "300", "list"}, env_, work_,
                    c.ignored ? std::vector<int>{c.signal_number} : std::vector<int>{});
    ASSERT_TRUE(grandchild.await_started());
    switch (c.delivery) {
      case Delivery::typed:
        run.type("\x03");
        // Echoed once the terminal has sent the signal.
        ASSERT_TRUE(run.await_screen("^C"));
        break;
      case Delivery::sent:
        run.signal(c.signal_number);
        break;
      case Delivery::hang_up:
        run.hang_up();
        break;
    }
    // The console the run started was started with the same handling.
    EXPECT_EQ(ignores(slurp(held / "handling"), c.signal_number), c.ignored)
        << slurp(held / "handling");
    if (c.ignored) {
      // The signal changed nothing: the command answers and the run ends as usual.
      ASSERT_TRUE(release.release());
      EXPECT_EQ(run.wait(), 0) << run.screen();
      EXPECT_TRUE(grandchild.await_gone());
      if (c.delivery != Delivery::hang_up) {
        const std::string screen = run.screen();
        EXPECT_NE(screen.find("\"name\": \"Main\""), std::string::npos) << screen;
        EXPECT_EQ(screen.find("termination request"), std::string::npos) << screen;
      }
      continue;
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
