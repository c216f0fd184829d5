// A loopback listener held by two processes at once, as a socket inherited over a
// fork is: two forked children keep it open, this process does not. The children
// only wait for this object to end (or for this process to die) and then exit.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "support/loopback.hpp"

namespace zuv::testing {

class SharedListener {
 public:
  SharedListener() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    const int listener = loopback_socket();
    port_ = local_port(listener);
    for (int i = 0; i < 2; ++i) {
      const int pid = ::fork();
      if (pid == 0) {
        // Only calls that are safe in a child of a threaded process.
        ::close(pipe_fds[1]);
        char byte = 0;
        while (::read(pipe_fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
      }
      if (pid > 0) children_.push_back(pid);
    }
    ::close(listener);
    ::close(pipe_fds[0]);
    release_ = pipe_fds[1];
    if (children_.size() != 2) {
      end();
      throw std::runtime_error("fork failed");
    }
    std::sort(children_.begin(), children_.end());
  }
  ~SharedListener() { end(); }
  SharedListener(const SharedListener&) = delete;
  SharedListener& operator=(const SharedListener&) = delete;

  int port() const { return port_; }
  // The two holders, ascending.
  const std::vector<int>& pids() const { return children_; }
  // Whether both holders still run (neither was killed).
  bool both_running() const {
    return std::all_of(children_.begin(), children_.end(), [](int pid) {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0;
    });
  }

 private:
  void end() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    for (const int pid : children_)
      ::waitpid(pid, nullptr, 0);
    children_.clear();
  }

  int port_ = 0;
  int release_ = -1;
  std::vector<int> children_;
};

}  // namespace zuv::testing
