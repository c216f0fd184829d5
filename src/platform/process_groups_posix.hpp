// The process groups of the programs ChildProcess runs, where a signal handler can
// reach them: a Ctrl+Z that stops this process stops them too, and its continue
// continues them (termination_posix.cpp). Each program leads its own group, so the
// terminal's job control never reaches them by itself.
#pragma once

#include <signal.h>

namespace zuv::platform {

// Records the group that the running program `pid` leads. Never raises: when no
// memory is left for the record, the group goes unrecorded.
void note_child_group(int pid) noexcept;

// Ends the record of `pid`'s group; call it before the program is reaped, while its
// pid still names it. Once it returns, no signal_child_groups() that began earlier is
// still about to signal that group.
void forget_child_group(int pid) noexcept;

// Whether the group of `pid` is recorded. Never blocks; for the tests.
bool child_group_noted(int pid) noexcept;

// Sends `signal_number` to every recorded group (to the program alone where it has
// left its group). Async-signal-safe.
void signal_child_groups(int signal_number) noexcept;

// Holds back a Ctrl+Z on the calling thread while it lives, so that a program it
// starts is recorded before a stop can miss it.
class StopHeldBack {
 public:
  StopHeldBack() noexcept;
  ~StopHeldBack();
  StopHeldBack(const StopHeldBack&) = delete;
  StopHeldBack& operator=(const StopHeldBack&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace zuv::platform
