// Termination requests from outside the program (Ctrl+C, a service manager, the
// session ending): turned into a flag the program polls, so that it closes the way
// its user would close it instead of being cut off mid-write.
#pragma once

namespace zuv::platform {

// While one exists, SIGINT and SIGTERM (on Windows: the console's Ctrl+C, Ctrl+Break
// and close events) no longer end the process: they set the request flag. At most one
// exists at a time. Destroying it restores the previous handling.
class TerminationRequests {
 public:
  // Raises OSError when the handlers cannot be installed, and RuntimeError when
  // another instance exists.
  TerminationRequests();
  ~TerminationRequests();
  TerminationRequests(const TerminationRequests&) = delete;
  TerminationRequests& operator=(const TerminationRequests&) = delete;

  // Whether a request arrived since the last take(); clears it. Any thread.
  bool take() noexcept;
  // Whether a request arrived, without clearing it. Any thread.
  bool pending() const noexcept;
};

}  // namespace zuv::platform
