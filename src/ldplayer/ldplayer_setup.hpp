// Runs the LDPlayer lifecycle helper script through Windows PowerShell for one
// instance: start it, start it in recovery mode, stop it, or inspect who listens on
// its local ADB port. The script does the emulator work; this runner finds it, gives
// it a setup log in the diagnostics folder and a cancel file for Stop, understands
// its marker lines, and reruns it once elevated when Windows refused a configuration
// edit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.hpp"

namespace zuv {

// Receives one progress line, already worded with its "LDPlayer <index>: " prefix.
using SetupReport = std::function<void(const std::string&)>;

struct SetupRequest {
  bool stop = false;     // "-StopInstance"
  bool inspect = false;  // "-InspectADB", wins over stop; never elevated
  bool recover = false;  // adds "-RecoverInstance" to whichever action
};

// What a helper run needs from outside; the defaults are the real ones.
struct SetupHooks {
  std::function<std::filesystem::path()> setup_script;  // default: _setup_script
  // The elevated rerun: (command, on_stop) -> exit code. Default: _run_elevated.
  std::function<std::uint32_t(const std::vector<std::string>&, const std::function<void()>&)>
      run_elevated;
  const Clock* clock = &real_clock();  // the helper's 360 s limit and the log's stamp
};

// An inspection's answer (the first line beginning "ADB listener: ", or empty), or
// for the other requests whether the helper enabled root and local ADB.
using SetupResult = std::variant<bool, std::string>;

// Runs the helper once (twice with the elevated rerun) for instance `index` of the
// LDPlayer installation in `ld_directory`, blocking the calling thread; `report` is
// called on it. The run obeys the thread's command budget. Raises ValueError
// "Invalid LDPlayer index" (negative index), FileNotFoundError "Windows PowerShell
// was not found" or "LDPlayer setup helper was not included with Ferolin",
// CommandError "LDPlayer lifecycle failed: ...", TimeoutError "LDPlayer lifecycle
// timed out: ...", RuntimeError "Could not get permission to configure LDPlayer;
// approve the Windows prompt and try again", StopRequested. The cancel file is gone
// when it returns or raises.
SetupResult prepare_instance(const std::filesystem::path& ld_directory, std::int64_t index,
                             const SetupReport& report, const SetupRequest& request = {},
                             const SetupHooks& hooks = {});
// A flag is no LDPlayer index.
SetupResult prepare_instance(const std::filesystem::path&, bool, const SetupReport&,
                             const SetupRequest& = {}, const SetupHooks& = {}) = delete;

// "configure-ldplayer.ps1" in the assets folder. Raises FileNotFoundError "LDPlayer
// setup helper was not included with Ferolin" unless it is an existing regular file.
std::filesystem::path _setup_script();

// Runs `command` and interprets its outcome (see prepare_instance); `stop` is true
// for stop and inspection requests, which are never elevated. Returns the setup-log
// lines followed by the helper's console output lines.
std::vector<std::string> _run_setup(const std::vector<std::string>& command, std::int64_t index,
                                    const std::optional<std::filesystem::path>& log_path,
                                    const std::function<void()>& on_stop, const SetupReport& report,
                                    bool stop, const SetupHooks& hooks = {});

}  // namespace zuv
