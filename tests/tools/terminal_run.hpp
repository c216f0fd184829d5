// A program run in a terminal of its own: a new session whose controlling terminal is
// a pseudo-terminal the test holds the master side of, so that Ctrl+C typed there and
// the terminal's hang-up reach the program as they would from a real terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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
  // output and error are the terminal.
  TerminalRun(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::filesystem::path& cwd) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    const std::string terminal = ::ptsname(master_);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session leader without a terminal takes the first one it opens as its own.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    StartVectors vectors(program, args, env);
    const int rc =
        posix_spawn(&pid_, program.c_str(), &actions, &attributes, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + program);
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

  // What the program wrote to the terminal, once it has ended.
  std::string screen() {
    std::string text;
    char chunk[4096];
    for (;;) {
      pollfd ready{master_, POLLIN, 0};
      if (master_ < 0 || ::poll(&ready, 1, 0) <= 0) break;
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) break;  // the terminal's end (EIO) once its other side is closed
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace zuv::testing
