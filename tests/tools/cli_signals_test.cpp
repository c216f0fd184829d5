// ferolin-dev ended or stopped from outside while a host command hangs: Ctrl+C or
// Ctrl+\ at its terminal, SIGTERM, or its terminal closing ends the command and all it
// started with the run, and Ctrl+Z stops them with it until `fg`, unless the run was
// started with that signal ignored.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_lock.hpp"
#include "support/grandchild.hpp"
#include "support/held_fifo.hpp"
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
         handling.string() + "'\n" + "     echo $$ > '" + handling.string() + ".pid'\n" +
         "     exec 3> '" + grandchild.report_path() + "'; " + grandchild.start_line() + "\n" +
         "     read go < '" + release.string() +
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

// One round's console that holds a command until released: a folder of its own, the
// grandchild the console starts, and the release FIFO.
struct HeldConsole {
  explicit HeldConsole(const std::filesystem::path& path)
      : folder(made(path)), grandchild(folder), release(folder / "release") {}
  static std::filesystem::path made(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path;
  }
  // The console's script; it notes its signal handling in "handling".
  std::string console() const {
    return releasable_console(grandchild, folder / "release", folder / "handling");
  }

  const std::filesystem::path folder;
  Grandchild grandchild;
  const HeldFifo release;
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
      {"Ctrl+\\ at its terminal", Delivery::typed, SIGQUIT, false},
      {"SIGTERM", Delivery::sent, SIGTERM, false},
      {"its terminal closing", Delivery::hang_up, SIGHUP, false},
      {"Ctrl+C at its terminal, SIGINT ignored", Delivery::typed, SIGINT, true},
      {"Ctrl+\\ at its terminal, SIGQUIT ignored", Delivery::typed, SIGQUIT, true},
      {"SIGTERM, SIGTERM ignored", Delivery::sent, SIGTERM, true},
      {"its terminal closing, SIGHUP ignored", Delivery::hang_up, SIGHUP, true},
  };
  tool_file("list2.txt", "0,Main,0,0,0,-1,-1,960,540,240\r\n");
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldConsole held(root_ / ("held-" + std::to_string(round++)));
    ASSERT_TRUE(held.grandchild.ready());
    ASSERT_TRUE(held.release.ready());
    write_tool("ldconsole.exe", held.console());
    TerminalRun run(FEROLIN_DEV, {"--timeout", "300", "list"}, env_, work_,
                    c.ignored ? std::vector<int>{c.signal_number} : std::vector<int>{});
    ASSERT_TRUE(held.grandchild.await_started());
    switch (c.delivery) {
      case Delivery::typed:
        run.type(c.signal_number == SIGINT ? "\x03" : "\x1c");
        // Echoed once the terminal has sent the signal.
        ASSERT_TRUE(run.await_screen(c.signal_number == SIGINT ? "^C" : "^\\"));
        break;
      case Delivery::sent:
        run.signal(c.signal_number);
        break;
      case Delivery::hang_up:
        run.hang_up();
        break;
    }
    // The console the run started was started with the same handling.
    EXPECT_EQ(ignores(slurp(held.folder / "handling"), c.signal_number), c.ignored)
        << slurp(held.folder / "handling");
    if (c.ignored) {
      // The signal changed nothing: the command answers and the run ends as usual.
      ASSERT_TRUE(held.release.release());
      EXPECT_EQ(run.wait(), 0) << run.screen();
      EXPECT_TRUE(held.grandchild.await_gone());
      if (c.delivery != Delivery::hang_up) {
        const std::string screen = run.screen();
        EXPECT_NE(screen.find("\"name\": \"Main\""), std::string::npos) << screen;
        EXPECT_EQ(screen.find("termination request"), std::string::npos) << screen;
      }
      continue;
    }
    // It ends by itself, as a stopped run, with the shells' status for the signal.
    EXPECT_EQ(run.wait(), 128 + c.signal_number);
    EXPECT_TRUE(held.grandchild.await_gone());
    if (c.delivery != Delivery::hang_up) {
      EXPECT_NE(run.screen().find("\"error\": \"Stopped by a termination request\""),
                std::string::npos);
    }
  }
}

// The states (the letter after the name in /proc/PID/stat) of the processes whose
// process group is `group`.
std::vector<char> group_states(int group) {
  std::vector<char> states;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string text;
    std::getline(file, text);
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 1));
    char state = 0;
    int parent = 0;
    int its_group = 0;
    if (fields >> state >> parent >> its_group && its_group == group) states.push_back(state);
  }
  return states;
}

// Waits until `group` has at least `members` processes and all stand stopped, or
// until none of them does; false when that has not come within a minute (the bound
// only keeps a failing test from hanging).
bool await_group(int group, bool stopped, std::size_t members) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const std::vector<char> states = group_states(group);
    const auto stopped_count = std::count(states.begin(), states.end(), 'T');
    if (stopped ? states.size() >= members && stopped_count == std::ssize(states)
                : stopped_count == 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Ctrl+Z at the terminal of a run that a shell started as its job, then what the user
// does next. The console's process group (it and its grandchild) must stand stopped as
// long as the run does, and go on once the run goes on.
TEST_F(FakeToolsTest, CtrlZStopsTheRunAndAllItStartedUntilFgUnlessIgnoredAtStart) {
  enum class Then { fg, quit_and_fg, again_and_fg };
  struct Case {
    const char* name;
    bool ignored;
    Then then;
  };
  const Case cases[] = {
      {"Ctrl+Z during a command, then fg", false, Then::fg},
      // `kill -QUIT %1` leaves a stopped job stopped, with the signal pending.
      {"Ctrl+Z during a command, then kill -QUIT %1 and fg", false, Then::quit_and_fg},
      // Each stop is handled as the first: the handling is back once continued.
      {"Ctrl+Z during a command, fg, Ctrl+Z again and fg", false, Then::again_and_fg},
      {"Ctrl+Z during a command, SIGTSTP ignored", true, Then::fg},
  };
  tool_file("list2.txt", "0,Main,0,0,0,-1,-1,960,540,240\r\n");
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldConsole held(root_ / ("held-" + std::to_string(round++)));
    ASSERT_TRUE(held.grandchild.ready());
    ASSERT_TRUE(held.release.ready());
    write_tool("ldconsole.exe", held.console());
    TerminalRun run(FEROLIN_DEV, {"--timeout", "300", "list"}, env_, work_,
                    c.ignored ? std::vector<int>{SIGTSTP} : std::vector<int>{},
                    TerminalRun::Session::shell_job);
    ASSERT_TRUE(held.grandchild.await_started());
    const int console = std::stoi(slurp(held.folder / "handling.pid"));
    run.type("\x1a");
    ASSERT_TRUE(run.await_screen("^Z"));
    EXPECT_EQ(ignores(slurp(held.folder / "handling"), SIGTSTP), c.ignored)
        << slurp(held.folder / "handling");
    if (!c.ignored) {
      // The shell sees its job stopped as any job is, and the console stands stopped
      // with it.
      EXPECT_EQ(run.await_stop(), SIGTSTP);
      EXPECT_TRUE(await_group(console, true, 2));
      if (c.then == Then::quit_and_fg) run.signal_job(SIGQUIT);
      run.fg();
      EXPECT_TRUE(run.await_continue());
      if (c.then == Then::quit_and_fg) {
        EXPECT_EQ(run.wait(), 128 + SIGQUIT);
        EXPECT_TRUE(held.grandchild.await_gone());
        EXPECT_NE(run.screen().find("\"error\": \"Stopped by a termination request\""),
                  std::string::npos);
        continue;
      }
      EXPECT_TRUE(await_group(console, false, 0));
      if (c.then == Then::again_and_fg) {
        run.type("\x1a");
        EXPECT_EQ(run.await_stop(), SIGTSTP);
        EXPECT_TRUE(await_group(console, true, 2));
        run.fg();
        EXPECT_TRUE(run.await_continue());
        EXPECT_TRUE(await_group(console, false, 0));
      }
      EXPECT_TRUE(held.grandchild.alive());
    }
    // The command answers and the run ends as one never stopped.
    ASSERT_TRUE(held.release.release());
    EXPECT_EQ(run.wait(), 0) << run.screen();
    EXPECT_TRUE(held.grandchild.await_gone());
    const std::string screen = run.screen();
    EXPECT_NE(screen.find("\"name\": \"Main\""), std::string::npos) << screen;
    EXPECT_EQ(run.stops(), c.ignored ? 0 : c.then == Then::again_and_fg ? 2 : 1);
  }
}

// The ADB server lease file of the fixture's server, once a run has made it.
std::filesystem::path adb_lease_file(const std::filesystem::path& temp) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp)) {
    if (entry.path().filename().string().ends_with("-operations.lock")) return entry.path();
  }
  return {};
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

// While it waits for the ADB lease another program holds, the run starts no command:
// Ctrl+Z stops it alone, and after `fg` it takes the lease and ends as usual.
TEST_F(FakeToolsTest, CtrlZWhileNoCommandRunsStopsTheRunUntilFg) {
  tool_file("list2.txt", "0,Main,0,0,0,-1,-1,960,540,240\r\n");
  ASSERT_EQ(run({"list"}).status, 0);
  const std::filesystem::path lease = adb_lease_file(root_ / "tmp");
  ASSERT_FALSE(lease.empty());
  platform::LockFile holder(lease);
  ASSERT_TRUE(holder.lock_if_free(false));
  const OpenWatch watch(lease);

  TerminalRun run(FEROLIN_DEV, {"--timeout", "300", "list"}, env_, work_, {},
                  TerminalRun::Session::shell_job);
  ASSERT_TRUE(watch.await_open());
  run.type("\x1a");
  EXPECT_EQ(run.await_stop(), SIGTSTP);
  run.fg();
  EXPECT_TRUE(run.await_continue());
  holder.unlock();
  EXPECT_EQ(run.wait(), 0) << run.screen();
  EXPECT_NE(run.screen().find("\"name\": \"Main\""), std::string::npos);
  EXPECT_EQ(run.stops(), 1);
}

}  // namespace
}  // namespace zuv::testing
