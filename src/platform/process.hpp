// Host programs started from an argument vector, never through a shell.
//
// The child gets the null device as standard input, a pipe of its own for standard
// output and one for standard error, the caller's working folder and environment,
// default signal handling and no other descriptor of ours. Each program leads a
// process group of its own, and ending it ends that whole group: a helper killed at
// its time limit or on Stop takes the commands it started with it, unless they
// left the group themselves (a daemon that starts its own session). A program that
// ends by itself leaves what it started running: the adb server that `adb
// start-server` forks, the instance that `ldconsole launch` starts. The Windows half
// puts the program in a job object and ends the job (TerminateJobObject) exactly
// where this signals the group: at a time limit, on Stop, and when the object of a
// program that still runs is destroyed. It must not let the job kill on close: that
// would also end, after a normal exit, what the program left behind.
// A Ctrl+Z passed to the commands (TerminationRequests, TerminalKeys) stops the group of
// every program still running, and the continue continues it.
// Supervision is event-driven: pump() sleeps until a pipe has data or reaches its
// end, and once both have ended, until the program exits (through a process
// descriptor), so a short program is seen the moment it ends rather than at the
// next fixed sleep.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zuv::platform {

class ChildProcess {
 public:
  // Largest read from one pipe in one round.
  static constexpr std::size_t kReadChunk = 65536;

  // Starts `args[0]` (searched on PATH when it names no folder) with `args` as its
  // argument vector. A program that cannot be started raises the OSError family
  // at once (FileNotFoundError, PermissionError, ...) with the system's text and
  // args[0] as the file name; an argument holding a NUL raises ValueError
  // "embedded null byte". `args` must not be empty.
  explicit ChildProcess(const std::vector<std::string>& args);
  // Unless the program was seen to end (poll_exit), kills its process group; then
  // closes both pipes and reaps the program. What a program that was seen to end
  // left running lives on. Blocks only for the reaping.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True while either pipe is still open: until the program has exited and every
  // process holding a pipe has closed it, and until the data left is read.
  bool output_open() const noexcept { return out_fd_ >= 0 || err_fd_ >= 0; }

  // One supervision round. While a pipe is open: waits at most `seconds` for a
  // pipe to become readable or reach its end, then appends at most kReadChunk
  // bytes from each readable pipe to `out` / `err` and closes a pipe that reached
  // its end. Once both are closed: wait_exit(seconds). Raises the OSError family
  // when a pipe or wait operation fails.
  void pump(double seconds, std::string& out, std::string& err);

  // Waits at most `seconds` for the program to exit and reaps it if it did.
  void wait_exit(double seconds);

  // The exit status once the program has ended, reaping it: the exit code, or the
  // negative signal number when a signal ended it. No value while it runs. Never
  // blocks.
  std::optional<int> poll_exit();

  // Asks the program's process group to end (SIGTERM) unless the program has already
  // been reaped, so that it can remove what it created; wait_exit() then waits for it.
  void terminate() noexcept;

  // Sends SIGKILL to the program's process group unless the program has already been
  // reaped: until then its pid, which names the group, cannot pass to another process.
  void kill() noexcept;

  int pid() const noexcept { return pid_; }

 private:
  void close_pipes() noexcept;
  void signal_group(int signal) const noexcept;

  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int pid_fd_ = -1;  // opened once the pipes have ended and the program runs on
  std::optional<int> status_;
};

}  // namespace zuv::platform
