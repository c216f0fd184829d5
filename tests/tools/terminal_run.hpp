// A program run in a terminal of its own: a new session whose controlling terminal is
// a pseudo-terminal the test holds the master side of, so that Ctrl+C typed there and
// the terminal's hang-up reach the program as they would from a real terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli_run.hpp"

namespace zuv::testing {

class TerminalRun {
 public:
  // Starts `program` with `args` in `cwd` with exactly `env`; its standard input,
  // output and error are the terminal. Of SIGINT, SIGTERM and SIGHUP, those in
  // `ignored` start ignored (as under nohup, or in a shell's background job), the
  // others at their default, whatever this process has.
  TerminalRun(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
              const std::vector<int>& ignored = {}) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    const std::string terminal = ::ptsname(master_);
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction handling[std::size(kSignals)] = {};
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      const bool ignore = std::find(ignored.begin(), ignored.end(), kSignals[i]) != ignored.end();
      handling[i].sa_handler = ignore ? SIG_IGN : SIG_DFL;
      sigemptyset(&handling[i].sa_mask);
    }
    sigset_t none;
    sigemptyset(&none);
    StartVectors vectors(program, args, env);
    // The handling is set between fork and exec, as a launcher such as nohup does;
    // only async-signal-safe calls there.
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start " + program);
    if (pid_ == 0) {
      // A session leader without a terminal takes the first one it opens as its own.
      if (::setsid() < 0) ::_exit(127);
      const int fd = ::open(terminal.c_str(), O_RDWR);
      if (fd < 0 || ::dup2(fd, 0) < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
      if (fd > 2) ::close(fd);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &handling[i], nullptr);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(program.c_str(), vectors.argv(), vectors.envp());
      ::_exit(127);
    }
  }
  ~TerminalRun() {
    // A test that failed leaves nothing running.
    if (!status_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int wstatus = 0;
      while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
      }
    }
    hang_up();
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Types `keys` at the terminal (Ctrl+C is "\x03").
  void type(std::string_view keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw std::runtime_error("cannot type at the terminal");
    }
  }
  // Closes the terminal: the program's session is hung up.
  void hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void signal(int signal_number) const { ::kill(pid_, signal_number); }

  // Waits for the program's end and reaps it: its exit status, or minus the number
  // of the signal that ended it; none when it still runs a minute later (the bound
  // only keeps a failing test from hanging).
  std::optional<int> wait() {
    if (status_) return status_;
    const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pid_fd < 0) return std::nullopt;
    pollfd ended{pid_fd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&ended, 1, 60000);
    } while (rc < 0 && errno == EINTR);
    ::close(pid_fd);
    if (rc <= 0) return std::nullopt;
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
    return status_;
  }

  // Reads the terminal until `text` has appeared on it; false at its end or when a
  // minute passed without it (the bound only keeps a failing test from hanging).
  bool await_screen(std::string_view text) {
    while (seen_.find(text) == std::string::npos) {
      pollfd ready{master_, POLLIN, 0};
      int rc;
      do {
        rc = master_ < 0 ? -1 : ::poll(&ready, 1, 60000);
      } while (rc < 0 && errno == EINTR);
      if (rc <= 0 || !read_some()) return false;
    }
    return true;
  }

  // What the program wrote to the terminal, once it has ended.
  std::string screen() {
    for (;;) {
      pollfd ready{master_, POLLIN, 0};
      if (master_ < 0 || ::poll(&ready, 1, 0) <= 0 || !read_some()) break;
    }
    return seen_;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string seen_;  // what was read from the terminal so far

  // Appends one read of the terminal; false at its end (EIO once its other side is
  // closed).
  bool read_some() {
    char chunk[4096];
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
};

}  // namespace zuv::testing
