// Termination requests from outside the program (Ctrl+C, a service manager, the
// terminal or session ending): turned into a flag the program polls, so that it closes
// the way its user would close it instead of being cut off mid-write.
#pragma once

namespace zuv::platform {

// What the terminal's other keys do while a TerminationRequests exists.
enum class TerminalKeys {
  // Ctrl+\ (SIGQUIT) and Ctrl+Z (SIGTSTP) keep the handling the process has.
  kOwnHandling,
  // For a program whose host programs lead process groups of their own, out of the
  // terminal's reach: Ctrl+\ is a request as Ctrl+C is; Ctrl+Z stops the running
  // ChildProcess programs with their groups and then this process, and the continue
  // (a shell's `fg`, SIGCONT) continues them. A Ctrl+Z while a program is being
  // started stops it too, once it runs. While it stands stopped, the program's clock
  // (run_time_seconds) stands still. One stop is handled at a time, whichever thread
  // takes the signal: a Ctrl+Z that comes before the stop is part of it, one that
  // comes while the commands are being continued stops all again.
  // With several threads, a Ctrl+Z in the very moment of a stop or a continue may
  // also stop the process once more, or leave a command running through that stop
  // (the system may take it by the default action a moment later, unseen here); and
  // a program that another thread starts in the moment of a stop may miss it: the
  // stop is held back only on the starting thread. On Windows neither key is a
  // signal: nothing changes there.
  kPassedToCommands,
};

// While one exists, SIGINT, SIGTERM and SIGHUP (on Windows: the console's Ctrl+C,
// Ctrl+Break and close events) no longer end the process: they set the request flag;
// so does SIGQUIT with TerminalKeys::kPassedToCommands. A signal that was ignored when
// it was made (nohup, a shell's background job, a shell without job control) stays
// ignored, for the process and for the programs it starts, and makes no request.
// At most one exists at a time. Destroying it restores the previous handling.
class TerminationRequests {
 public:
  // Called with its context on every request, inside the signal handler (on Windows,
  // on the console's handler thread): it may only store lock-free atomics.
  using Hook = void (*)(void* context) noexcept;

  // `on_request`, when given, is called as above until the watcher is destroyed;
  // `context` must outlive the watcher. Raises OSError when the handlers cannot be
  // installed, and RuntimeError when another instance exists.
  explicit TerminationRequests(Hook on_request = nullptr, void* context = nullptr,
                               TerminalKeys keys = TerminalKeys::kOwnHandling);
  ~TerminationRequests();
  TerminationRequests(const TerminationRequests&) = delete;
  TerminationRequests& operator=(const TerminationRequests&) = delete;

  // Whether a request arrived since the last take(); clears it. Any thread.
  bool take() noexcept;
  // Whether a request arrived, without clearing it. Any thread.
  bool pending() const noexcept;
  // The exit status by which a program that ends because of the last request tells
  // its caller so: 128 plus the signal's number, as shells report a program that
  // signal ended (130 after Ctrl+C, 131 after Ctrl+\); 1 before any request. Any
  // thread.
  int exit_status() const noexcept;
};

// Seconds on the system's monotonic clock less the time this process stood stopped by
// a Ctrl+Z taken as TerminalKeys::kPassedToCommands says: the clock every time-out of
// the program runs on, so that a run stopped and continued counts only the time it
// ran, as its commands (stopped with it) do. Only differences are meaningful. Never
// raises; any thread.
double run_time_seconds() noexcept;

}  // namespace zuv::platform
