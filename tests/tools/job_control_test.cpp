// A run that Ctrl+Z stopped and `fg` continued, as ferolin-dev takes the terminal's
// keys: its command stands stopped with it, ends as usual after the continue, and
// the clock every time-out runs on counts only the time they ran.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/clock.hpp"
#include "core/runner.hpp"
#include "platform/termination.hpp"
#include "support/held_fifo.hpp"
#include "support/process_state.hpp"
#include "support/test_env.hpp"

namespace zuv::testing {
namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits until the process stands stopped, or runs; false when it has not within a
// minute (the bound only keeps a failing test from hanging).
bool await_stopped(pid_t pid, bool stopped) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while ((state_of(pid) == 'T') != stopped) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the run reports: the seconds its clock and the steady clock saw pass over the
// command, then the command's output.
struct Report {
  double clock_seconds = 0;
  double steady_seconds = 0;
  std::string output;
};

// The run: a job of its own as a shell starts one (the system discards a stop sent
// to an orphaned group), watching the terminal's keys as ferolin-dev does. Its command
// writes its pid to `pid_file`, sends its run the SIGTSTP that Ctrl+Z would, and
// ends once a line comes from the FIFO `go` (or its writer is gone).
[[noreturn]] void run_stopped_command(const std::filesystem::path& pid_file,
                                      const std::filesystem::path& go, int report_fd, pid_t test) {
  // Gone with the test, even one killed at its time limit.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test) ::_exit(2);
  if (::setpgid(0, 0) != 0) ::_exit(2);
  try {
    const platform::TerminationRequests requests(nullptr, nullptr,
                                                 platform::TerminalKeys::kPassedToCommands);
    RunnerOptions options;
    options.timeout = 300;
    const Runner runner(options);
    const double clock_before = real_clock().monotonic();
    const double steady_before = steady_seconds();
    const std::string output =
        runner.run({"/bin/sh", "-c",
                    "echo $$ > '" + pid_file.string() + "'; kill -TSTP $PPID; read line < '" +
                        go.string() + "'; echo ran"});
    const double clock_seconds = real_clock().monotonic() - clock_before;
    const double steady_passed = steady_seconds() - steady_before;
    if (::write(report_fd, &clock_seconds, sizeof clock_seconds) != sizeof clock_seconds ||
        ::write(report_fd, &steady_passed, sizeof steady_passed) != sizeof steady_passed ||
        ::write(report_fd, output.data(), output.size()) != std::ssize(output)) {
      ::_exit(3);
    }
    ::_exit(0);
  } catch (...) {
    ::_exit(4);
  }
}

Report read_report(int fd) {
  std::string bytes;
  char chunk[256];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(n));
  Report report;
  if (bytes.size() < 2 * sizeof(double)) return report;
  std::memcpy(&report.clock_seconds, bytes.data(), sizeof(double));
  std::memcpy(&report.steady_seconds, bytes.data() + sizeof(double), sizeof(double));
  report.output = bytes.substr(2 * sizeof(double));
  return report;
}

TEST(JobControl, ACommandStoppedWithItsRunEndsAsUsualAndItsTimeCountsOnlyWhileItRan) {
  const TempDir temp;
  const std::filesystem::path pid_file = temp.path() / "command.pid";
  const std::filesystem::path go = temp.path() / "go";
  // The command's open never waits, and the line waits for it.
  const HeldFifo go_fifo(go);
  ASSERT_TRUE(go_fifo.ready());
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t test = ::getpid();
  const pid_t run = ::fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    ::close(report[0]);
    run_stopped_command(pid_file, go, report[1], test);
  }
  ::close(report[1]);
  // A test that failed leaves nothing running; a stopped command whose run is gone is
  // hung up by the system.
  struct Reaper {
    pid_t pid;
    bool reaped = false;
    ~Reaper() {
      if (reaped) return;
      ::kill(pid, SIGKILL);
      int wstatus = 0;
      while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
    }
  } reaper{run};

  int wstatus = 0;
  ASSERT_EQ(::waitpid(run, &wstatus, WUNTRACED), run);
  ASSERT_TRUE(WIFSTOPPED(wstatus)) << wstatus;
  EXPECT_EQ(WSTOPSIG(wstatus), SIGTSTP);
  const double stood_from = steady_seconds();
  std::ifstream pid_text(pid_file);
  pid_t command = 0;
  ASSERT_TRUE(pid_text >> command);
  EXPECT_TRUE(await_stopped(command, true));
  const double stood_until = steady_seconds();
  ASSERT_EQ(::kill(run, SIGCONT), 0);
  ASSERT_TRUE(await_stopped(command, false));
  ASSERT_TRUE(go_fifo.release());

  ASSERT_EQ(::waitpid(run, &wstatus, 0), run);
  reaper.reaped = true;
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  const Report result = read_report(report[0]);
  ::close(report[0]);
  EXPECT_EQ(result.output, "ran\n");
  // The run was stopped at least from the moment its parent saw the stop until the
  // continue: none of that time counts.
  EXPECT_GE(result.clock_seconds, 0.0);
  EXPECT_LE(result.clock_seconds, result.steady_seconds - (stood_until - stood_from));
}

}  // namespace
}  // namespace zuv::testing
