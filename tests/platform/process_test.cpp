#include "platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "core/exceptions.hpp"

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

}  // namespace
}  // namespace zuv::platform
