// A program run in a terminal of its own: a new session whose controlling terminal is
// a pseudo-terminal the test holds the master side of, so that Ctrl+C typed there and
// the terminal's hang-up reach the program as they would from a real terminal. As a
// shell's job, Ctrl+Z stops it as a real shell's job is stopped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
  // How the program stands in the terminal's session.
  enum class Session {
    // It leads the session, as a program the terminal starts itself.
    leader,
    // A stand-in shell leads the session and runs it as its foreground job, in a
    // process group of its own whose parent is in the session. Only such a group
    // stops on Ctrl+Z: the system discards a terminal's stop sent to an orphaned
    // group, as a session leader's own group is. The shell notes each stop and
    // continue of its job, as a shell's wait sees them.
    shell_job,
  };

  // Starts `program` with `args` in `cwd` with exactly `env`; its standard input,
  // output and error are the terminal. Of SIGINT, SIGTERM, SIGHUP, SIGQUIT and
  // SIGTSTP, those in `ignored` start ignored (as under nohup, in a shell's background
  // job, or under a shell without job control), the others at their default, whatever
  // this process has.
  TerminalRun(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
              const std::vector<int>& ignored = {}, Session session = Session::leader) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    const std::string terminal = ::ptsname(master_);
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    struct sigaction handling[std::size(kSignals)] = {};
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      const bool ignore = std::find(ignored.begin(), ignored.end(), kSignals[i]) != ignored.end();
      handling[i].sa_handler = ignore ? SIG_IGN : SIG_DFL;
      sigemptyset(&handling[i].sa_mask);
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t no_ttou;
    sigemptyset(&no_ttou);
    sigaddset(&no_ttou, SIGTTOU);
    int report[2] = {-1, -1};
    if (session == Session::shell_job && ::pipe2(report, O_CLOEXEC) != 0) {
      throw std::runtime_error("no pipe for the shell's reports");
    }
    StartVectors vectors(program, args, env);
    const pid_t test = ::getpid();
    // The handling is set between fork and exec, as a launcher such as nohup does;
    // only async-signal-safe calls there, and in the stand-in shell, which never execs.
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
      if (session == Session::leader) {
        ::execve(program.c_str(), vectors.argv(), vectors.envp());
        ::_exit(127);
      }
      // The shell keeps only the terminal and its report pipe (as 3, closed on exec),
      // and is gone with the test, even one killed at its time limit: its job is then
      // hung up, as by a shell that ends.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test) ::_exit(127);
      if (::dup2(report[1], 3) < 0 || ::syscall(SYS_close_range, 4, ~0U, 0) != 0 ||
          ::fcntl(3, F_SETFD, FD_CLOEXEC) != 0) {
        ::_exit(127);
      }
      const pid_t job = ::fork();
      if (job < 0) ::_exit(127);
      if (job == 0) {
        // As a shell's child: its own group, made the terminal's foreground group
        // before the program runs (a background group may do that only with SIGTTOU
        // held back).
        if (::setpgid(0, 0) != 0) ::_exit(127);
        ::sigprocmask(SIG_BLOCK, &no_ttou, nullptr);
        if (::tcsetpgrp(0, ::getpid()) != 0) ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), vectors.argv(), vectors.envp());
        ::_exit(127);
      }
      (void)::setpgid(job, job);
      report_event(3, 'P', job);
      for (;;) {
        int wstatus = 0;
        if (::waitpid(job, &wstatus, WUNTRACED | WCONTINUED) < 0) {
          if (errno == EINTR) continue;
          ::_exit(127);
        }
        if (WIFSTOPPED(wstatus)) {
          report_event(3, 'T', WSTOPSIG(wstatus));
        } else if (WIFCONTINUED(wstatus)) {
          report_event(3, 'C', 0);
        } else {
          report_event(3, 'X', wstatus);
          ::_exit(0);
        }
      }
    }
    if (session == Session::shell_job) {
      ::close(report[1]);
      report_ = report[0];
      const auto started = next_event();
      if (!started || started->kind != 'P') throw std::runtime_error("the shell did not start");
      job_ = started->value;
    }
  }
  ~TerminalRun() {
    // A test that failed leaves nothing running.
    if (!status_ && pid_ > 0) {
      if (job_ > 0) ::kill(job_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int wstatus = 0;
      while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
      }
    }
    if (report_ >= 0) ::close(report_);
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
  // Sends the signal to the program.
  void signal(int signal_number) const { ::kill(job_ > 0 ? job_ : pid_, signal_number); }

  // As a shell's job: sends the signal to the job's process group, as `kill -QUIT %1`.
  void signal_job(int signal_number) const { ::kill(-job_, signal_number); }
  // As a shell's `fg` for the job, which stays the terminal's foreground group.
  void fg() const { signal_job(SIGCONT); }
  pid_t job_pid() const { return job_; }

  // As a shell's job: waits for the shell to see the job stop and answers the signal
  // that stopped it; none when the job ended first or nothing came within a minute.
  std::optional<int> await_stop() {
    for (;;) {
      const auto event = next_event();
      if (!event || event->kind == 'X') return std::nullopt;
      if (event->kind == 'T') return event->value;
    }
  }
  // Waits for the shell to see the job continue; false as above.
  bool await_continue() {
    for (;;) {
      const auto event = next_event();
      if (!event || event->kind == 'X') return false;
      if (event->kind == 'C') return true;
    }
  }
  // How many stops the shell saw so far.
  int stops() const { return stops_; }

  // Waits for the program's end and reaps it: its exit status, or minus the number
  // of the signal that ended it; none when it still runs a minute later (the bound
  // only keeps a failing test from hanging).
  std::optional<int> wait() {
    if (status_) return status_;
    if (job_ > 0) {
      // The shell reports the job's end, then ends itself.
      std::optional<Event> event;
      do {
        event = next_event();
      } while (event && event->kind != 'X');
      if (!event) return std::nullopt;
      int wstatus = 0;
      while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
      }
      status_ = decode(event->value);
      return status_;
    }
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
    status_ = decode(wstatus);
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
  // What the stand-in shell saw: its job's pid ('P'), a stop and its signal ('T'), a
  // continue ('C'), the end and its wait status ('X').
  struct Event {
    char kind;
    int value;
  };

  // Only async-signal-safe calls: the stand-in shell runs it.
  static void report_event(int fd, char kind, int value) {
    char record[1 + sizeof(int)];
    record[0] = kind;
    std::memcpy(record + 1, &value, sizeof value);
    (void)!::write(fd, record, sizeof record);
  }

  // The shell's next report; none at the pipe's end or after a minute without one.
  std::optional<Event> next_event() {
    char record[1 + sizeof(int)];
    std::size_t got = 0;
    while (got < sizeof record) {
      pollfd ready{report_, POLLIN, 0};
      const int rc = ::poll(&ready, 1, 60000);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return std::nullopt;
      const ssize_t n = ::read(report_, record + got, sizeof record - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    Event event{record[0], 0};
    std::memcpy(&event.value, record + 1, sizeof event.value);
    if (event.kind == 'T') ++stops_;
    return event;
  }

  static int decode(int wstatus) {
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  }

  int master_ = -1;
  pid_t pid_ = -1;   // the program, or the stand-in shell that runs it as its job
  pid_t job_ = -1;   // the program as the shell's job
  int report_ = -1;  // the shell's reports
  int stops_ = 0;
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
