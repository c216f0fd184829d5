// One rerun of a failed lifecycle helper command with administrator rights, watched
// until it ends, the command budget runs out or the user presses Stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "platform/elevation.hpp"

namespace zuv {

// Starts an elevated process: (program, joined parameters, program's folder).
using ElevatedStart = std::function<std::unique_ptr<platform::ElevatedProcess>(
    const std::string&, const std::string&, const std::string&)>;

struct ElevationHooks {
  ElevatedStart start = platform::start_elevated;
  const Clock* clock = &real_clock();
};

// The arguments joined into one Windows command line with the C runtime's quoting:
// an empty element or one with a blank or tab is quoted, a double quote gets a
// backslash (the backslashes before it doubled), and so do the trailing backslashes
// of a quoted element. Pure.
std::string join_command_line(const std::vector<std::string>& args);

// Administrator rights are given to the shipped lifecycle helper script only: the
// file after "-File" in `command` must have the SHA-256 digest built into the
// program. Raises ZuvError (it passes the approval handling unchanged) when the
// command names no script, the script cannot be read or its digest differs.
// Reads the file; blocks on disk I/O.
void check_helper_script(const std::vector<std::string>& command);

// Reruns `command` (program first, the complete argument list) elevated and returns
// its exit code. The deadline (360 s without one) and the Stop control come from the
// calling thread's command budget; only the Stop flag is read, so Pause has no effect.
// On Stop, `on_stop` is called once and the process gets 20 s more to end by itself.
// Inside a stop grace (stop_grace_left) a Stop before the start lets it start without
// the control, for what is left of the grace. Blocks on the approval prompt and then in
// slices of at most 100 ms. Raises StopGraceEnded (a StopRequested) when the end of a
// stop grace terminates it, StopRequested (also when Stop was set before the prompt,
// which is then not shown),
// the ZuvError of check_helper_script before any prompt,
// RuntimeError "Windows administrator approval was cancelled" when the user declined,
// TimeoutError "Elevated LDPlayer setup timed out" (the elevated PowerShell alone is
// terminated with exit code 1; what it started runs on), OSError when the start, a
// wait or the exit code failed, and whatever `on_stop` raises.
std::uint32_t _run_elevated(const std::vector<std::string>& command,
                            const std::function<void()>& on_stop, const ElevationHooks& hooks = {});

}  // namespace zuv
