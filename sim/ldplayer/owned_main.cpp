// sim-owned COMMAND [ARG...]: runs COMMAND and answers with its exit status; what COMMAND leaves
// running (the server that `adb.exe start-server` forks) is ended once the owner of the
// LDPlayer folder this program lies in is gone. Without a recorded owner it only runs COMMAND.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "owner.hpp"
#include "sim_host.hpp"
#include "sim_state.hpp"

namespace fs = std::filesystem;
using namespace zuv::sim;

namespace {

// Our children: the command's leftovers come to us once it exits, as we are their subreaper.
std::vector<long> children() {
  std::vector<long> result;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + self + "/task", ec)) {
    std::ifstream in(entry.path() / "children");
    long pid = 0;
    while (in >> pid)
      result.push_back(pid);
  }
  return result;
}

[[noreturn]] void run_command(char** argv) {
  ::execv(argv[0], argv);
  std::fprintf(stderr, "sim-owned: cannot start %s\n", argv[0]);
  std::_Exit(127);
}

int exit_status(int status) {
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sim-owned COMMAND [ARG...]\n");
    return 2;
  }
  std::optional<Owner> owner;
  try {
    owner = LdFolder(self_executable().parent_path()).owner();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sim-owned: %s\n", e.what());
  }
  if (!owner) run_command(argv + 1);

  int verdict[2];
  if (::pipe2(verdict, O_CLOEXEC) != 0) return 1;
  const pid_t watcher = ::fork();
  if (watcher < 0) return 1;
  if (watcher > 0) {
    // The caller waits for the command only; the watcher stays behind, detached.
    ::close(verdict[1]);
    int status = 1;
    if (::read(verdict[0], &status, sizeof status) != sizeof status) status = 1;
    return status;
  }
  ::close(verdict[0]);
  ::setsid();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t command = ::fork();
  if (command < 0) std::_Exit(1);
  if (command == 0) run_command(argv + 1);
  // The caller reads the command's output to its end: the watcher holds none of it.
  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd)
    ::dup2(null_fd, fd);
  close_inherited_descriptors(verdict[1]);
  int status = 0;
  while (::waitpid(command, &status, 0) < 0 && errno == EINTR) {
  }
  const int answer = exit_status(status);
  (void)!::write(verdict[1], &answer, sizeof answer);
  ::close(verdict[1]);

  std::thread([owner = *owner] {
    wait_until_gone(owner);
    for (long pid : children())
      std::thread([pid] { terminate_process(pid, 5.0); }).detach();
  }).detach();
  // Ends once nothing is left to watch: stopped with its owner, or by kill-server.
  while (::waitpid(-1, &status, 0) >= 0 || errno == EINTR) {
  }
  return 0;
}
