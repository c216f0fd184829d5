// Ctrl+Z passed to the commands, whatever the moment: a stop that lands while a command
// is being started, while another thread's stop is under way, or while the commands are
// being continued stops the process and every command it runs, and the continue
// continues them all. The process under test is a child of the test leading a group of
// its own, as a shell's job, so that no stop reaches the test runner.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/termination.hpp"
#include "support/held_fifo.hpp"
#include "support/process_state.hpp"
#include "support/test_env.hpp"

namespace zuv::platform {
namespace {

using testing::state_of;

constexpr int kSamplers = 3;

// What the test and the process under test share, in memory mapped into both.
struct Shared {
  std::atomic<bool> done{false};
  std::atomic<int> starts{0};
  std::atomic<int> back_steps{0};  // times a thread saw run_time_seconds() go back
  std::atomic<int> samplers_ready{0};
  std::atomic<int> sampler_tids[kSamplers] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

// The children of process `pid` made by its first thread, from the list the system
// keeps, or where it keeps none, by their parent in /proc/PID/stat.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  if (file) {
    for (pid_t child = 0; file >> child;)
      children.push_back(child);
    return children;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto name_end = text.rfind(") ");
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 2));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent && parent == pid) children.push_back(std::stoi(name));
  }
  return children;
}

// Waits until the commands of `subject` (at least `commands` of them) all stand
// stopped, or with `stopped` false none does; one that has ended counts either way.
// Answers what was seen last, as "pid:state" (T for stopped), once that has not come
// within `seconds` (the bound only keeps a failing test from hanging), else "".
std::string await_commands(pid_t subject, bool stopped, std::size_t commands = 0,
                           int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::vector<pid_t> children = children_of(subject);
    bool all = children.size() >= commands;
    std::string seen;
    for (const pid_t child : children) {
      const char state = state_of(child);
      seen += std::to_string(child) + ":" + (state == 0 ? '-' : state) + " ";
      if (state != 0 && state != 'Z' && (state == 'T') != stopped) all = false;
    }
    if (all) return "";
    if (std::chrono::steady_clock::now() > deadline) return seen.empty() ? "none" : seen;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Whether process `pid` handles SIGTSTP (the SigCgt line of /proc/PID/status).
bool handles_stops(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("SigCgt:")) {
      return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTSTP - 1)) & 1U) != 0;
    }
  }
  return false;
}

// The process under test: `body` in a child of the test that leads a process group of
// its own and is gone with the test. It is killed when it has not ended `bound` after
// its start, so that a wait for a stop that never comes ends too.
class Subject {
 public:
  Subject(const std::function<int(Shared&)>& body, std::chrono::seconds bound) {
    void* memory =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("no shared memory");
    shared_ = new (memory) Shared;
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test) ::_exit(2);
      if (::setpgid(0, 0) != 0) ::_exit(2);
      int status = 3;
      try {
        status = body(*shared_);
      } catch (...) {
      }
      ::_exit(status);
    }
    // Either side may come first: the group exists before the test signals it.
    (void)::setpgid(pid_, pid_);
    // Through a process descriptor: once reaped, its pid may name another process.
    pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    watchdog_ = std::jthread([this, bound](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      if (!ended_.wait_for(lock, stop, bound, [&stop] { return stop.stop_requested(); })) {
        ::syscall(SYS_pidfd_send_signal, pid_fd_, SIGKILL, nullptr, 0);
      }
    });
  }
  ~Subject() {
    watchdog_.request_stop();
    watchdog_.join();
    if (!status_) {
      ::kill(pid_, SIGKILL);
      int wstatus = 0;
      while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
      }
    }
    if (pid_fd_ >= 0) ::close(pid_fd_);
    ::munmap(shared_, sizeof(Shared));
  }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  pid_t pid() const { return pid_; }
  Shared& shared() const { return *shared_; }

  // Waits for the next stop (CLD_STOPPED) or continue (CLD_CONTINUED) of the process;
  // false when it ended first (killed at its time-out, for one).
  bool await(int code) {
    while (!status_) {
      siginfo_t info = {};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WCONTINUED | WEXITED) != 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (info.si_code != CLD_STOPPED && info.si_code != CLD_CONTINUED) {
        status_ = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
        return false;
      }
      if (info.si_code == code) return true;
    }
    return false;
  }

  // Continues the process until it runs with its stop handler in place, and with
  // `commands` true until its commands run too: a SIGTSTP that a thread took just
  // before a stop may stop it once more after the continue. Answers "", or what was
  // seen last when that has not come within half a minute.
  std::string continue_until_running(bool commands) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (::kill(pid_, SIGCONT) != 0) return "cannot continue";
      for (;;) {
        siginfo_t info = {};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG) == 0 &&
            info.si_pid == pid_) {
          break;  // stopped again
        }
        const std::string seen = commands ? await_commands(pid_, false, 0, 0) : "";
        const bool running = state_of(pid_) != 'T' && handles_stops(pid_);
        if (running && seen.empty()) return "";
        if (std::chrono::steady_clock::now() > deadline) {
          return running ? seen : "the process stands stopped or without its handler";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
  }

  // Waits for the end: the exit status, or minus the signal that ended it.
  int wait() {
    (void)await(0);
    return status_.value_or(-1);
  }

 private:
  Shared* shared_ = nullptr;
  pid_t pid_ = -1;
  int pid_fd_ = -1;
  std::optional<int> status_;
  std::mutex mutex_;
  std::condition_variable_any ended_;
  std::jthread watchdog_;
};

// Runs `/bin/true` through ChildProcess, one after the other, until told to end.
int start_commands_until_done(Shared& shared) {
  const TerminationRequests requests(nullptr, nullptr, TerminalKeys::kPassedToCommands);
  while (!shared.done.load()) {
    ChildProcess child({"/bin/true"});
    std::string out;
    std::string err;
    while (child.output_open() || !child.poll_exit())
      child.pump(1.0, out, err);
    if (child.poll_exit() != 0) return 4;
    shared.starts.fetch_add(1);
  }
  return 0;
}

// Waits until the process under test has started and reaped another command since it
// had `before`; false when that has not come within half a minute.
bool await_next_command(const Shared& shared, int before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shared.starts.load() == before) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// The stop of a shell's Ctrl+Z and `fg`, sent to the job's group as a terminal sends
// them, over and over while the job starts one short command after another (each stop
// soon after a command's end, as the next one starts): a stop that lands between a
// command's start and its program's exec must neither hang the start nor miss the
// command.
TEST(ChildStops, StopsAndContinuesThatLandWhileCommandsStartNeverHangTheStart) {
  constexpr int kCycles = 1000;
  Subject subject(start_commands_until_done, std::chrono::seconds(60));
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const int started = subject.shared().starts.load();
    ASSERT_EQ(::kill(-subject.pid(), SIGTSTP), 0);
    ASSERT_TRUE(subject.await(CLD_STOPPED)) << "not stopped";
    ASSERT_EQ(await_commands(subject.pid(), true), "") << "a command runs on";
    ASSERT_EQ(::kill(-subject.pid(), SIGCONT), 0);
    ASSERT_TRUE(subject.await(CLD_CONTINUED));
    ASSERT_EQ(await_commands(subject.pid(), false), "") << "a command stands stopped";
    ASSERT_TRUE(await_next_command(subject.shared(), started)) << "no command ends";
  }
  subject.shared().done.store(true);
  EXPECT_EQ(subject.wait(), 0);
}

// Holds `commands` programs that run until the FIFO at `hold` reaches its end, and
// reads the run clock on kSamplers threads, each noting when it went back, until told
// to end. The threads are where the test sends its signals.
int hold_commands_and_read_the_clock(Shared& shared, const std::string& hold,
                                     std::size_t commands) {
  const TerminationRequests requests(nullptr, nullptr, TerminalKeys::kPassedToCommands);
  std::vector<std::unique_ptr<ChildProcess>> held;
  for (std::size_t i = 0; i < commands; ++i)
    held.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "read line < '" + hold + "'"}));
  const auto sample = [&shared](int index) {
    shared.sampler_tids[index].store(static_cast<int>(::gettid()));
    shared.samplers_ready.fetch_add(1);
    double last = run_time_seconds();
    while (!shared.done.load()) {
      const double now = run_time_seconds();
      if (now < last) shared.back_steps.fetch_add(1);
      last = now;
      std::this_thread::yield();  // a busy machine's other work goes on
    }
  };
  {
    std::vector<std::jthread> samplers;
    for (int i = 1; i < kSamplers; ++i)
      samplers.emplace_back(sample, i);
    sample(0);
  }
  return 0;
}

// Each SIGTSTP to one thread: the handler may be under way on another.
void stop_thread(const Subject& subject, int sampler) {
  ::syscall(SYS_tgkill, subject.pid(), subject.shared().sampler_tids[sampler].load(), SIGTSTP);
}

// Two SIGTSTPs to two threads at once, and one that comes as the commands are being
// continued: each time the process and all its commands stop, they all go on after the
// continue, and the run clock never goes back.
TEST(ChildStops, ASecondStopOnAnotherThreadNeverRunsTheHandlerTwiceAtOnce) {
  constexpr int kRounds = 200;
  constexpr std::size_t kCommands = 16;
  const testing::TempDir temp;
  const std::string hold = (temp.path() / "hold").string();
  // The commands' open never waits, and they end once the test is gone.
  const testing::HeldFifo held(hold);
  ASSERT_TRUE(held.ready());
  Subject subject(
      [&](Shared& shared) {
        ::close(held.fd());
        return hold_commands_and_read_the_clock(shared, hold, kCommands);
      },
      std::chrono::seconds(60));
  while (subject.shared().samplers_ready.load() < kSamplers) {
    ASSERT_NE(state_of(subject.pid()), 'Z');
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Two at once: the second lands while the handler of the first runs.
    stop_thread(subject, round % kSamplers);
    stop_thread(subject, (round + 1) % kSamplers);
    ASSERT_TRUE(subject.await(CLD_STOPPED));
    ASSERT_EQ(await_commands(subject.pid(), true, kCommands), "") << "a command runs on";
    // One as soon as the handler is back, while it may still be continuing the commands.
    ASSERT_EQ(subject.continue_until_running(false), "");
    stop_thread(subject, (round + 2) % kSamplers);
    ASSERT_TRUE(subject.await(CLD_STOPPED)) << "the stop was lost";
    ASSERT_EQ(await_commands(subject.pid(), true, kCommands), "") << "a command runs on";
    ASSERT_EQ(subject.continue_until_running(true), "");
  }
  subject.shared().done.store(true);
  EXPECT_EQ(subject.wait(), 0);
  EXPECT_EQ(subject.shared().back_steps.load(), 0);
}

}  // namespace
}  // namespace zuv::platform
