// A process that a command under test starts in the background, watched through two
// FIFOs in a folder of the test: it writes its pid into the report FIFO and holds that
// FIFO open while it runs, so the FIFO reaches its end exactly when it is gone, and it
// answers each line of the probe FIFO, so a test can ask whether it still runs. It
// ends by itself once the test's end of the probe FIFO closes, also when the test dies.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace zuv::testing {

class Grandchild {
 public:
  // Whether the grandchild's standard error stays the command's (so that it holds
  // the command's output open) or is closed.
  enum class Output { inherited, closed };

  // Makes the FIFOs "report" and "probe" in `folder`, which must exist.
  explicit Grandchild(const std::filesystem::path& folder)
      : report_((folder / "report").string()), probe_((folder / "probe").string()) {
    if (::mkfifo(report_.c_str(), 0600) == 0 && ::mkfifo(probe_.c_str(), 0600) == 0) {
      // Opened before any writer, without blocking: it reports no end until one came.
      report_fd_ = ::open(report_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      // Read and write, so that the open does not wait for the grandchild.
      probe_fd_ = ::open(probe_.c_str(), O_RDWR | O_CLOEXEC);
    }
  }
  ~Grandchild() {
    // A test that failed leaves nothing running.
    if (pid_fd_ >= 0) {
      (void)::syscall(SYS_pidfd_send_signal, pid_fd_, SIGKILL, nullptr, 0);
      ::close(pid_fd_);
    }
    if (probe_fd_ >= 0) ::close(probe_fd_);
    if (report_fd_ >= 0) ::close(report_fd_);
  }
  Grandchild(const Grandchild&) = delete;
  Grandchild& operator=(const Grandchild&) = delete;

  // Whether both FIFOs are ready.
  bool ready() const { return report_fd_ >= 0 && probe_fd_ >= 0; }

  // A shell line that starts the grandchild in the background, after `prefix` (a
  // program that runs the grandchild's shell, such as setsid).
  std::string start_line(Output output = Output::inherited, const std::string& prefix = "") const {
    return prefix + (prefix.empty() ? "" : " ") +
           "sh -c 'echo $$; while read line; do echo alive; done' < '" + probe_ + "' > '" +
           report_ + "'" + (output == Output::closed ? " 2>&-" : "") + " &";
  }
  const std::string& report_path() const { return report_; }

  // Waits for the grandchild's pid line; false when none came within a minute.
  bool await_started() {
    std::string line;
    while (line.find('\n') == std::string::npos) {
      const ssize_t n = read_report();
      if (n <= 0) return false;
      line.append(chunk_, static_cast<std::size_t>(n));
    }
    pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(line), 0));
    return pid_fd_ >= 0;
  }

  // Asks the grandchild whether it runs: true when it answers, false when the report
  // FIFO ends instead (it is gone, or going: a pending SIGKILL lets it run no more).
  bool alive() {
    if (::write(probe_fd_, "probe\n", 6) != 6) return false;
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
      const ssize_t n = read_report();
      if (n <= 0) return false;
      answer.append(chunk_, static_cast<std::size_t>(n));
    }
    return answer == "alive\n";
  }

  // Waits for the report FIFO's end, that is for the grandchild (and every other
  // holder) to be gone; false when it is still open a minute later (the bound only
  // keeps a failing test from hanging).
  bool await_gone() {
    for (;;) {
      const ssize_t n = read_report();
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

 private:
  // The next read of the report FIFO once it is readable: the byte count, 0 at its
  // end, -1 after a minute without either or on an error.
  ssize_t read_report() {
    for (;;) {
      pollfd ready{report_fd_, POLLIN, 0};
      const int rc = ::poll(&ready, 1, 60000);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return -1;
      const ssize_t n = ::read(report_fd_, chunk_, sizeof chunk_);
      if (n >= 0) return n;
      if (errno != EAGAIN && errno != EINTR) return -1;
    }
  }

  std::string report_;
  std::string probe_;
  int report_fd_ = -1;
  int probe_fd_ = -1;
  int pid_fd_ = -1;
  char chunk_[64] = {};
};

}  // namespace zuv::testing
