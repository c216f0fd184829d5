// Starting one host program with its three standard descriptors chosen, for the
// process service (process.hpp); not used elsewhere.
#pragma once

namespace zuv::platform {

struct SpawnRequest {
  // The program: a path, or a bare name searched on PATH when `search_path`.
  const char* program = nullptr;
  bool search_path = false;
  char* const* argv = nullptr;  // ends with a null pointer
  // Descriptors that become the child's 0, 1 and 2, in this order.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the program with the caller's environment and working folder, the three
// descriptors, no other descriptor of ours, in a process group of its own (its pid
// is the group's id; same session), no blocked signals, and default
// handling of every signal this process handles and of SIGPIPE and SIGXFSZ (other
// ignored signals stay ignored, as across any exec). A stop (SIGTSTP, SIGTTIN,
// SIGTTOU) sent to this process's group while the child is being made never reaches
// the child: it cannot stop between leaving the group and its exec, where nothing
// would continue it and the start would never return. Returns the child's pid once
// it runs the program. A program that could not be started raises the OSError
// family with the system's text and `program` as the file name; the child it left
// is reaped first. Blocks only while the child starts.
int spawn_process(const SpawnRequest& request);

// The same through posix_spawn alone, as where the faster start is not available;
// tests hold the two to the same behaviour, but for the stop above: this C library's
// child takes one pending from before its group change, so a Ctrl+Z in that moment
// can still leave the start waiting for good.
int spawn_process_portable(const SpawnRequest& request);

}  // namespace zuv::platform
