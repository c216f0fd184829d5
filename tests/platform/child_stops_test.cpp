// Ctrl+Z passed to the commands, whatever the moment: a stop that lands while a command
// is being started stops the process and every command it runs, and the continue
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

namespace zuv::platform {
namespace {

// What the test and the process under test share, in memory mapped into both.
struct Shared {
  std::atomic<bool> done{false};
  std::atomic<int> starts{0};
};
static_assert(std::atomic<int>::is_always_lock_free);

// The state letter of process `pid` (after its name in /proc/PID/stat); 0 once gone.
char state_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(file, text);
  const auto name_end = text.rfind(") ");
  return name_end == std::string::npos ? 0 : text[name_end + 2];
}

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

}  // namespace
}  // namespace zuv::platform
