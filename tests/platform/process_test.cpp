#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/exceptions.hpp"
#include "platform/process_groups_posix.hpp"
#include "support/test_env.hpp"

namespace zuv::platform {
namespace {

struct Finished {
  int status;
  std::string out;
  std::string err;
};

Finished run_to_end(const std::vector<std::string>& args) {
  ChildProcess child(args);
  Finished result{};
  while (child.output_open() || !child.poll_exit())
    child.pump(0.02, result.out, result.err);
  result.status = *child.poll_exit();
  return result;
}

TEST(ChildProcess, ReportsExitStatusAndBothStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"true"}, 0, "", ""},
      {{"/bin/false"}, 1, "", ""},
      {{"sh", "-c", "printf 'a b'; printf oops >&2; exit 3"}, 3, "a b", "oops"},
      {{"printf", "%s|", "", "two words", "it's"}, 0, "|two words|it's|", ""},  // no shell
      {{"sh", "-c", "kill -9 $$"}, -9, "", ""},
      {{"sh", "-c", "kill -TERM $$"}, -15, "", ""},
      {{"cat"}, 0, "", ""},  // standard input is the null device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Finished result = run_to_end(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(ChildProcess, ReadsOutputLargerThanAPipeBuffer) {
  const Finished result = run_to_end({"head", "-c", "300000", "/dev/zero"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.size(), 300000U);
}

TEST(ChildProcess, ProgramThatCannotStartRaisesAtOnce) {
  try {
    ChildProcess child({"zuv-no-such-program", "x"});
    FAIL() << "started";
  } catch (const FileNotFoundError& e) {
    EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: 'zuv-no-such-program'");
  }
  EXPECT_THROW(ChildProcess({"/nonexistent/dir/prog"}), FileNotFoundError);
  EXPECT_THROW(ChildProcess({"/dev/null"}), PermissionError);
  EXPECT_THROW(ChildProcess({"echo", std::string("a\0b", 3)}), ValueError);
}

TEST(ChildProcess, SearchesPathAsExecvpDoes) {
  // a/prog is not executable, b/prog is; c holds only a non-executable file and a
  // file the system cannot run.
  const testing::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text,
                         std::filesystem::perms mode) {
    std::filesystem::create_directories((dir.path() / name).parent_path());
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    std::filesystem::permissions(dir.path() / name, mode);
  };
  using std::filesystem::perms;
  write("a/prog", "#!/bin/sh\necho a\n", perms::owner_read | perms::owner_write);
  write("b/prog", "#!/bin/sh\necho b\n", perms::owner_all);
  write("c/only", "x", perms::owner_read);
  write("c/badformat", "\x01\x02 not a program", perms::owner_all);
  const std::string a = (dir.path() / "a").string();
  const std::string b = (dir.path() / "b").string();
  const std::string c = (dir.path() / "c").string();
  struct Case {
    std::string path;
    std::string program;
    std::string outcome;
  };
  const Case cases[] = {
      {a + ":" + b, "prog", "b\n"},  // a refused entry is passed over
      {"/nonexistent:" + b, "prog", "b\n"},
      {a, "prog", "[Errno 13] Permission denied: 'prog'"},
      {c + ":/nonexistent", "only", "[Errno 13] Permission denied: 'only'"},
      {c + ":" + b, "badformat", "[Errno 8] Exec format error: 'badformat'"},
      {b, "", "[Errno 2] No such file or directory: ''"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.path + " " + entry.program);
    const testing::ScopedEnv path("PATH", entry.path);
    std::string outcome;
    try {
      outcome = run_to_end({entry.program}).out;
    } catch (const OSError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, entry.outcome);
  }
}

TEST(ChildProcess, InheritsNoOtherDescriptor) {
  // A descriptor opened without close-on-exec, as a library of another thread might.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const int high = ::dup2(leaked, 57);
  ASSERT_EQ(high, 57);
  const Finished result = run_to_end({"ls", "-1", "/proc/self/fd"});
  ::close(high);
  ::close(leaked);
  std::set<std::string> fds;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);)
    fds.insert(line);
  // 0-2 are ours; 3 is the folder ls itself opened to list.
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"}));
}

TEST(ChildProcess, ProgramThatClosedItsPipesIsWaitedForInRounds) {
  // The program runs on, pipes closed, until the test lets it go (or a minute has
  // passed, so that a round that waits for its end fails rather than hangs).
  const testing::TempDir tmp;
  const std::filesystem::path go = tmp.path() / "go";
  ChildProcess child({"sh", "-c",
                      "exec >&- 2>&-; n=0; while [ ! -e \"$1\" ] && [ $n -lt 6000 ]; do "
                      "sleep 0.01; n=$((n+1)); done; exit 4",
                      "sh", go.string()});
  std::string out, err;
  // Each round returns while the program still runs, so Stop and the deadline stay
  // in reach.
  int rounds_while_running = 0;
  while (rounds_while_running < 5) {
    child.pump(0.02, out, err);
    if (child.poll_exit()) break;
    if (!child.output_open()) ++rounds_while_running;
  }
  EXPECT_EQ(rounds_while_running, 5);
  std::ofstream(go).put('\n');
  while (child.output_open() || !child.poll_exit())
    child.pump(0.02, out, err);
  EXPECT_EQ(*child.poll_exit(), 4);
}

// The bits of one "SigXxx:" line of /proc/<pid>/status text.
std::uint64_t signal_bits(const std::string& status, const std::string& field) {
  const auto at = status.find(field + ":\t");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
}

constexpr std::uint64_t bit(int signal) {
  return std::uint64_t{1} << (signal - 1);
}

void note_signal(int) {}

TEST(ChildProcess, StartsWithNoBlockedSignalsAndDefaultHandling) {
  // The caller ignores a broken pipe and SIGUSR2, handles SIGUSR1 and blocks SIGTERM.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction handle {};
  handle.sa_handler = note_signal;
  struct sigaction old_pipe {
  }, old_usr1{}, old_usr2{};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_usr2), 0);
  ASSERT_EQ(::sigaction(SIGUSR1, &handle, &old_usr1), 0);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);
  const Finished result = run_to_end({"cat", "/proc/self/status"});
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);

  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(signal_bits(result.out, "SigBlk"), 0U);
  EXPECT_EQ(signal_bits(result.out, "SigCgt"), 0U);
  const std::uint64_t ignored = signal_bits(result.out, "SigIgn");
  EXPECT_EQ(ignored & bit(SIGPIPE), 0U);  // a host program dies of a broken pipe
  EXPECT_EQ(ignored & bit(SIGXFSZ), 0U);
  EXPECT_EQ(ignored & bit(SIGUSR1), 0U);
  EXPECT_NE(ignored & bit(SIGUSR2), 0U);  // other ignored signals stay ignored
}

TEST(ChildProcess, DestructionKillsAndReapsARunningProgram) {
  int pid = -1;
  {
    ChildProcess child({"sleep", "30"});
    pid = child.pid();
    std::string out, err;
    child.pump(0.0, out, err);
    EXPECT_FALSE(child.poll_exit());
  }
  // Reaped: the pid no longer names a child of ours.
  EXPECT_EQ(::kill(pid, 0), -1);
}

// A Ctrl+Z stops the group of every program in the record; once a program is reaped
// its pid may name another process's group, so it leaves the record by then, however
// it ended.
TEST(ChildProcess, AProgramsGroupIsRecordedUntilItIsReaped) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    void (*end)(ChildProcess&);
    bool reaped;  // before its object goes
  };
  const Case cases[] = {
      {"ends by itself, seen by pump",
       {"true"},
       [](ChildProcess& child) {
         std::string out, err;
         while (!child.poll_exit())
           child.pump(1.0, out, err);
       },
       true},
      {"killed, then waited for",
       {"sleep", "30"},
       [](ChildProcess& child) {
         child.kill();
         while (!child.poll_exit())
           child.wait_exit(1.0);
       },
       true},
      {"still running when its object goes", {"sleep", "30"}, [](ChildProcess&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pid = -1;
    {
      ChildProcess child(c.args);
      pid = child.pid();
      EXPECT_TRUE(child_group_noted(pid));
      c.end(child);
      EXPECT_EQ(child_group_noted(pid), !c.reaped);
    }
    EXPECT_FALSE(child_group_noted(pid));
  }
}

TEST(ChildProcess, TerminateAsksTheProgramToEndAndItsCleanUpRuns) {
  // A program that catches SIGTERM gets to run its own ending (as an X server
  // removes its socket); SIGKILL would not let it.
  ChildProcess child(
      {"sh", "-c", "trap 'echo cleaned; exit 3' TERM; echo ready; while :; do sleep 0.05; done"});
  std::string out, err;
  while (out.find("ready") == std::string::npos)
    child.pump(1.0, out, err);
  child.terminate();
  while (child.output_open())
    child.pump(1.0, out, err);
  child.wait_exit(5.0);
  EXPECT_EQ(child.poll_exit(), 3);
  EXPECT_EQ(out, "ready\ncleaned\n");
  child.terminate();  // after the end: nothing to signal
}

}  // namespace
}  // namespace zuv::platform
