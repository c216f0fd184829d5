#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <string>

#include "core/exceptions.hpp"
#include "platform/process.hpp"
#include "platform/process_groups_posix.hpp"
#include "platform/spawn.hpp"

namespace zuv::platform {
namespace {

// Closes the descriptor on every way out of a scope unless released.
class FdHolder {
 public:
  explicit FdHolder(int fd = -1) : fd_(fd) {}
  ~FdHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int get() const { return fd_; }
  int* out() { return &fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct Pipe {
  FdHolder read;
  FdHolder write;
};

void open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) raise_os_error(errno);
  *pipe.read.out() = fds[0];
  *pipe.write.out() = fds[1];
  // The read end stays blocking: it is read only after poll reported it readable,
  // and a pipe reported readable never blocks a read.
}

timespec to_timespec(double seconds) {
  if (!(seconds > 0.0)) return timespec{0, 0};
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(std::ceil((seconds - static_cast<double>(ts.tv_sec)) * 1e9));
  if (ts.tv_nsec >= 1000000000L) {
    ++ts.tv_sec;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// The null device, opened once for the life of the process (close-on-exec): every
// child's standard input is a copy of it, which spares each start a path lookup.
int null_device() {
  static const int fd = [] {
    const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (opened < 0) raise_os_error(errno, std::string("/dev/null"));
    return opened;
  }();
  return fd;
}

int decode_status(int status) {
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args) {
  if (args.empty()) throw ValueError("args must not be empty");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  Pipe out;
  Pipe err;
  open_pipe(out);
  open_pipe(err);

  SpawnRequest request;
  request.program = argv[0];
  request.search_path = args[0].find('/') == std::string::npos;
  request.argv = argv.data();
  request.stdin_fd = null_device();
  request.stdout_fd = out.write.get();
  request.stderr_fd = err.write.get();
  {
    const StopHeldBack held;
    pid_ = spawn_process(request);
    note_child_group(pid_);
  }
  out_fd_ = out.read.release();
  err_fd_ = err.read.release();
  // Our copies of the write ends close on the way out: the pipes then report their
  // end once the program (and whatever inherited them) has closed them.
}

ChildProcess::~ChildProcess() {
  // Not poll_exit(): reaping a program that has just exited would free its pid
  // before its group, which may still hold what it started, was signalled.
  if (!status_) kill();
  close_pipes();
  if (!status_) {
    forget_child_group(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pid_fd_ >= 0) ::close(pid_fd_);
}

void ChildProcess::close_pipes() noexcept {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = -1;
  err_fd_ = -1;
}

void ChildProcess::pump(double seconds, std::string& out, std::string& err) {
  if (!output_open()) {
    wait_exit(seconds);
    return;
  }
  pollfd fds[2];
  std::string* buffers[2];
  int* owners[2];
  nfds_t count = 0;
  for (auto [fd, buffer] : {std::pair{&out_fd_, &out}, std::pair{&err_fd_, &err}}) {
    if (*fd < 0) continue;
    fds[count] = pollfd{*fd, POLLIN, 0};
    buffers[count] = buffer;
    owners[count] = fd;
    ++count;
  }
  const timespec timeout = to_timespec(seconds);
  const int ready = ::ppoll(fds, count, &timeout, nullptr);
  if (ready < 0) {
    if (errno == EINTR) return;
    raise_os_error(errno);
  }
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    // A hang-up without data is the end: no read needed to learn it.
    ssize_t n = 0;
    char chunk[kReadChunk];
    if ((fds[i].revents & POLLIN) != 0) n = ::read(*owners[i], chunk, sizeof chunk);
    if (n > 0) {
      buffers[i]->append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      ::close(*owners[i]);
      *owners[i] = -1;
    } else if (errno != EAGAIN && errno != EINTR) {
      raise_os_error(errno);
    }
  }
}

void ChildProcess::wait_exit(double seconds) {
  if (poll_exit()) return;
  // The pipes are closed, so the program is normally on its way out and this wait
  // is short; a program that closed them and runs on is waited for in rounds.
  // Called directly: this C library declares its wrapper without C linkage for C++.
  if (pid_fd_ < 0) {
    const long pid_fd = ::syscall(SYS_pidfd_open, pid_, 0);
    if (pid_fd >= 0) pid_fd_ = static_cast<int>(pid_fd);
  }
  if (pid_fd_ >= 0) {
    pollfd exit_fd{pid_fd_, POLLIN, 0};
    const timespec timeout = to_timespec(seconds);
    if (::ppoll(&exit_fd, 1, &timeout, nullptr) < 0 && errno != EINTR) raise_os_error(errno);
  } else {
    // No process descriptors here: short sleeps, so the exit is seen soon.
    const timespec nap = to_timespec(std::min(seconds, 0.001));
    ::nanosleep(&nap, nullptr);
  }
  (void)poll_exit();
}

std::optional<int> ChildProcess::poll_exit() {
  if (status_) return status_;
  // Seen before it is reaped: until then its pid, which names its group, is ours.
  siginfo_t info = {};
  int rc = 0;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc != 0 || info.si_pid != pid_) return status_;
  forget_child_group(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = decode_status(status);
  return status_;
}

void ChildProcess::signal_group(int signal) const noexcept {
  if (status_) return;
  // The program alone when its group is empty: it has moved to another group.
  if (::kill(-pid_, signal) != 0) ::kill(pid_, signal);
}

void ChildProcess::terminate() noexcept {
  signal_group(SIGTERM);
}

void ChildProcess::kill() noexcept {
  signal_group(SIGKILL);
}

}  // namespace zuv::platform
