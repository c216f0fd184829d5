#include "ldplayer/elevated_setup.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "core/command_budget.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "core/run_control.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace zuv {
namespace {

constexpr double kDefaultSeconds = 360.0;
constexpr std::uint32_t kSliceMilliseconds = 100;
constexpr std::uint32_t kTerminateWaitMilliseconds = 5000;

// The folder part of a Windows or POSIX program path, as the shell gets it.
std::string folder_of(const std::string& file) {
  const auto cut = file.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : file.substr(0, cut);
}

constexpr std::string_view kHelperScriptSha256 = ZUV_HELPER_SCRIPT_SHA256;

// The script that PowerShell's "-File" would run: the argument after it.
std::optional<std::string> script_of(const std::vector<std::string>& command) {
  for (std::size_t i = 1; i + 1 < command.size(); ++i) {
    if (lower(command[i]) == "-file") return command[i + 1];
  }
  return std::nullopt;
}

}  // namespace

void check_helper_script(const std::vector<std::string>& command) {
  const auto script = script_of(command);
  if (!script) {
    throw ZuvError("Elevated LDPlayer setup refused: no lifecycle helper script to check");
  }
  std::string content;
  try {
    content = platform::read_file(*script);
  } catch (const OSError& error) {
    throw ZuvError("Elevated LDPlayer setup refused: the lifecycle helper script cannot be read (" +
                   std::string(error.what()) + ")");
  }
  if (sha256_hex(content) != kHelperScriptSha256) {
    throw ZuvError("Elevated LDPlayer setup refused: the lifecycle helper script " + *script +
                   " differs from the one shipped with this program; reinstall the program");
  }
}

std::string join_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i > 0) line += ' ';
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    if (quote) line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
      if (c == '\\') {
        ++backslashes;
      } else if (c == '"') {
        line.append(backslashes * 2, '\\');
        backslashes = 0;
        line += "\\\"";
      } else {
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
      }
    }
    // Trailing backslashes are doubled only before the closing quote.
    line.append(quote ? backslashes * 2 : backslashes, '\\');
    if (quote) line += '"';
  }
  return line;
}

std::uint32_t _run_elevated(const std::vector<std::string>& command,
                            const std::function<void()>& on_stop, const ElevationHooks& hooks) {
  const Clock& clock = *hooks.clock;
  // After a Stop that began the block's stop grace, this is the grace's budget already:
  // no control, the grace's end as the deadline.
  CommandLimits limits = command_limits();
  RunControl* control = limits.control;
  if (control != nullptr && control->stopped()) {
    if (!stop_grace_left(control)) throw StopRequested();
    // The Stop landed after the budget was read and began the grace: the helper starts
    // under the grace's budget, as after an earlier Stop.
    limits = command_limits();
    control = nullptr;
  }
  check_helper_script(command);

  const std::string& file = command.at(0);
  const std::vector<std::string> rest(command.begin() + 1, command.end());
  const std::unique_ptr<platform::ElevatedProcess> process =
      hooks.start(file, join_command_line(rest), folder_of(file));
  if (!process) throw RuntimeError("Windows administrator approval was cancelled");

  // The budget's time left, carried over to this wait's clock.
  double deadline = clock.monotonic() + limits.seconds_left().value_or(kDefaultSeconds);
  // Whether the end of a stop grace is the deadline: it ends the helper as stopped.
  bool grace_deadline = limits.grace_deadline;
  bool cancelled = false;
  for (;;) {
    const double now = clock.monotonic();
    const double remaining = deadline - now;
    if (remaining <= 0) {
      // This ends the elevated PowerShell only: the shell started it outside any group
      // or job of ours, so the console commands it has started run on.
      process->terminate(1);
      try {
        (void)process->wait(kTerminateWaitMilliseconds);
      } catch (const OSError&) {
        // The time-out (or Stop) below is the outcome either way.
      }
      if (grace_deadline) throw StopGraceEnded("the elevated LDPlayer setup");
      if (cancelled) throw StopRequested();
      throw TimeoutError("Elevated LDPlayer setup timed out");
    }
    if (!cancelled && control != nullptr && control->stopped()) {
      on_stop();
      cancelled = true;
      if (now + kStopGraceSeconds <= deadline) {
        deadline = now + kStopGraceSeconds;
        grace_deadline = true;
      }
    }
    const double millis = std::floor(remaining * 1000.0);
    const auto slice = static_cast<std::uint32_t>(
        std::clamp(millis, 1.0, static_cast<double>(kSliceMilliseconds)));
    if (process->wait(slice)) break;
  }
  // A Stop that arrives just as the process ends still wins over its exit code.
  if (cancelled || (control != nullptr && control->stopped())) throw StopRequested();
  return process->exit_code();
}

}  // namespace zuv
