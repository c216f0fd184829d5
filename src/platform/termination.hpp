// Termination requests from outside the program (Ctrl+C, a service manager, the
// terminal or session ending): turned into a flag the program polls, so that it closes
// the way its user would close it instead of being cut off mid-write.
#pragma once

namespace zuv::platform {

// While one exists, SIGINT, SIGTERM and SIGHUP (on Windows: the console's Ctrl+C,
// Ctrl+Break and close events) no longer end the process: they set the request flag.
// A signal that was ignored when it was made (nohup, a shell's background job) stays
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
  explicit TerminationRequests(Hook on_request = nullptr, void* context = nullptr);
  ~TerminationRequests();
  TerminationRequests(const TerminationRequests&) = delete;
  TerminationRequests& operator=(const TerminationRequests&) = delete;

  // Whether a request arrived since the last take(); clears it. Any thread.
  bool take() noexcept;
  // Whether a request arrived, without clearing it. Any thread.
  bool pending() const noexcept;
  // The exit status by which a program that ends because of the last request tells
  // its caller so: 128 plus the signal's number, as shells report a program that
  // signal ended (130 after Ctrl+C); 1 before any request. Any thread.
  int exit_status() const noexcept;
};

}  // namespace zuv::platform
