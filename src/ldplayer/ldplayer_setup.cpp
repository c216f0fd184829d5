/*
 * Builds the PowerShell command line for one instance, runs it, and judges the outcome from the
 * setup log and the console output together. prepare_instance creates the log and picks the cancel
 * path first, because both go on the command line. _run_setup then runs the command, decides from
 * the failure text and the log lines whether one elevated rerun is allowed, and returns the lines
 * or raises an error naming the last phase. prepare_instance finds its answer in the returned
 * lines. File errors around the log are reported, not raised, so a run can go on without a log,
 * but it is then never elevated.
 */
#include "ldplayer/ldplayer_setup.hpp"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "core/assets.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "ldplayer/diagnostics.hpp"
#include "ldplayer/elevated_setup.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;

// Bounds only the run made through Runner; the elevated rerun is handed just the command and the
// stop callback.
constexpr double kHelperSeconds = 360.0;
constexpr std::string_view kListenerMarker = "ADB listener: ";
constexpr std::string_view kConfiguredMarker = "Enabled root and local ADB:";
// Entries must be lower case, because the text they are sought in is lowered first.
constexpr std::array<std::string_view, 5> kAccessDenied = {
    "access is denied", "access denied", "unauthorizedaccessexception", "permission denied",
    "requested registry access is not allowed"};

// substr shortens the count to what is there, so a text shorter than the prefix compares unequal
// and does not throw.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string prefix(std::int64_t index) {
  return "LDPlayer " + std::to_string(index) + ": ";
}

// The Windows PowerShell program below SystemRoot.
fs::path powershell_program() {
  const std::string root = platform::get_env("SystemRoot").value_or("C:\\Windows");
  return fs::path(root) / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

// The error_code overload makes a missing or unreadable path count as "no file" where the other
// one would throw.
bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// Falls back one step at a time: the resolved path, else the absolute one, else the folder as
// given. weakly_canonical accepts a path whose last parts do not exist.
fs::path resolved_folder(const fs::path& folder) {
  std::error_code error;
  const fs::path absolute = fs::absolute(folder, error);
  if (error) return folder;
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute : resolved;
}

// The cancel file's creator: an empty file made exclusively, so that nothing at the
// path (a link included) is ever followed or truncated; one already there is enough.
void create_cancel_file(const fs::path& path) {
  // Only FileExistsError is absorbed, so a second stop request changes nothing, while any other
  // failure reaches the caller of the stop callback.
  try {
    platform::create_new_file(path, 0600).close();
  } catch (const FileExistsError&) {
  }
}

// The setup log's lines: UTF-8 with replacement, a leading byte-order mark dropped,
// split at every line break, trimmed, blank lines dropped.
std::vector<std::string> log_lines(std::string_view bytes) {
  // prepare_instance itself writes this mark at the head of the log. Left in place, it would stay
  // glued to the first line and defeat every prefix test on it.
  if (starts_with(bytes, "\xef\xbb\xbf")) bytes.remove_prefix(3);
  std::vector<std::string> lines;
  for (const std::string& line : splitlines(decode_utf8_replace(bytes))) {
    std::string trimmed = strip(line);
    if (!trimmed.empty()) lines.push_back(std::move(trimmed));
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// The type's name as the user's report shows it.
std::string error_type_name(const std::exception& error) {
  // OSError is tested after the specific types, since a cast to a base class also succeeds for
  // types derived from it and would hide their names.
  if (dynamic_cast<const FileNotFoundError*>(&error)) return "FileNotFoundError";
  if (dynamic_cast<const FileExistsError*>(&error)) return "FileExistsError";
  if (dynamic_cast<const PermissionError*>(&error)) return "PermissionError";
  if (dynamic_cast<const ConnectionError*>(&error)) return "ConnectionError";
  if (dynamic_cast<const TimeoutError*>(&error)) return "TimeoutError";
  if (dynamic_cast<const OSError*>(&error)) return "OSError";
  return "RuntimeError";
}

// Whether the runner's failure came from its time limit.
bool timed_out(const CommandError& failure) {
  try {
    // Looks one level deep: the exception nested in the failure is thrown again here and sorted by
    // type. With nothing nested the call simply returns, and the answer is false.
    std::rethrow_if_nested(failure);
  } catch (const CommandTimedOut&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Holds a failed first run while the log is read and a rerun considered, so that the original
// exception can still be nested in the final error.
struct Failure {
  std::exception_ptr error;
  std::string text;
  bool timed_out = false;
};

std::vector<std::string> read_log(const std::optional<fs::path>& log_path, std::int64_t index,
                                  const SetupReport& report) {
  // An absent log and an unreadable one both give an empty list, which _run_setup takes as no
  // evidence about what the helper did.
  if (!log_path) return {};
  try {
    return log_lines(platform::read_file(*log_path));
  } catch (const OSError& error) {
    report(prefix(index) + "could not read setup log (" + error.what() + ")");
    return {};
  }
}

}  // namespace

fs::path _setup_script() {
  fs::path script = asset_path("configure-ldplayer.ps1");
  if (!is_file(script)) {
    throw FileNotFoundError("LDPlayer setup helper was not included with Ferolin");
  }
  return script;
}

std::vector<std::string> _run_setup(const std::vector<std::string>& command, std::int64_t index,
                                    const std::optional<fs::path>& log_path,
                                    const std::function<void()>& on_stop, const SetupReport& report,
                                    bool stop, const SetupHooks& hooks) {
  std::optional<Failure> failure;
  std::string output;
  try {
    RunnerOptions options;
    options.timeout = kHelperSeconds;
    // The clock pointer is dereferenced without a check, so a caller that fills in SetupHooks must
    // leave it non-null.
    const Runner runner(options, nullptr, *hooks.clock);
    RunOptions run;
    run.preserve_stderr = true;
    run.on_stop = on_stop;
    output = runner.run(command, run);
  } catch (const CommandError& error) {
    failure = Failure{std::current_exception(), error.what(), timed_out(error)};
  } catch (const StopRequested&) {
    // The log is still reported on a stop, to show how far the helper came. The bare throw then
    // passes the same StopRequested on, before any rerun is considered.
    for (const std::string& line : read_log(log_path, index, report))
      report(prefix(index) + line);
    report(prefix(index) + "lifecycle cancelled");
    throw;
  }
  // A failed run never assigned output, so this reports only after a run that succeeded.
  if (!is_blank(output)) report(prefix(index) + strip(decode_utf8_replace(output)));

  std::vector<std::string> lines = read_log(log_path, index, report);
  std::vector<std::string> searched = lines;
  searched.push_back(failure ? failure->text : std::string());
  // The newline between the parts keeps a marker from matching across the end of one line and the
  // start of the next.
  const std::string failure_text = lower(join(searched, "\n"));
  bool needs_admin = false;
  for (const std::string_view marker : kAccessDenied)
    needs_admin = needs_admin || contains(failure_text, marker);

  // A quit dispatched without a confirmed stop, or another lifecycle write, makes a
  // second run unsafe: it could act on a half-changed instance.
  bool uncertain_stop = false;
  bool other_lifecycle_write = false;
  // Log order matters: the latest quit or stopped line decides. "Dispatching" then "stopped"
  // clears the doubt, and a further "Dispatching" raises it again. The other flag, once set, stays
  // set.
  for (const std::string& line : lines) {
    if (starts_with(line, "Dispatching LDPlayer quit:")) {
      uncertain_stop = true;
    } else if (starts_with(line, "LDPlayer backend stopped:")) {
      uncertain_stop = false;
    } else if (starts_with(line, "Starting LDPlayer instance") ||
               starts_with(line, "Stopping orphaned LDPlayer DHCP")) {
      other_lifecycle_write = true;
    }
  }

  // An empty log blocks the rerun because nothing then shows that the first run left the instance
  // alone. A log saying "Access is denied" with no quit or start line allows it; one that also has
  // an unconfirmed quit goes straight to the final error.
  if (failure && needs_admin && !stop && !lines.empty() && !uncertain_stop &&
      !other_lifecycle_write) {
    report(prefix(index) +
           "Windows administrator approval is needed to edit this emulator configuration");
    std::uint32_t elevated_code = 0;
    try {
      elevated_code = hooks.run_elevated ? hooks.run_elevated(command, on_stop)
                                         : _run_elevated(command, on_stop);
    } catch (const TimeoutError&) {
      // Handlers are tried in order, so this one must precede those for OSError and RuntimeError,
      // or a time-out could be turned into the permission message.
      throw;
    } catch (const StopRequested&) {
      throw;
    } catch (const OSError& error) {
      report(prefix(index) + "administrator approval failed (" + error_type_name(error) + ")");
      std::throw_with_nested(RuntimeError(
          "Could not get permission to configure LDPlayer; approve the Windows prompt and try "
          "again"));
    } catch (const RuntimeError& error) {
      report(prefix(index) + "administrator approval failed (" + error_type_name(error) + ")");
      std::throw_with_nested(RuntimeError(
          "Could not get permission to configure LDPlayer; approve the Windows prompt and try "
          "again"));
    }
    // Replaces the first run's lines, which have not been reported yet; the loop below therefore
    // shows each line of the log once.
    lines = read_log(log_path, index, report);
    // With any other exit code the first run's failure stands, and its text is joined with the
    // last phase found in the newly read log.
    if (elevated_code == 0) failure.reset();
    // The elevated run's output is not captured.
    output.clear();
  }

  for (const std::string& line : lines)
    report(prefix(index) + line);

  if (!failure) {
    // Log lines come first, so a search that takes the first match prefers the log over console
    // output.
    std::vector<std::string> result = lines;
    for (std::string& line : splitlines(decode_utf8_replace(output)))
      result.push_back(std::move(line));
    return result;
  }

  // A failure text "exit 1" with a last log line "Checking ADB" becomes "exit 1 (last phase:
  // Checking ADB)".
  const std::string details =
      lines.empty() ? failure->text : failure->text + " (last phase: " + lines.back() + ")";
  if (log_path && is_file(*log_path)) {
    try {
      // An error while writing this note is only reported, so it cannot take the place of the
      // helper's own failure.
      platform::open_for_writing(*log_path, 0600, true)
          .write_all("Ferolin: " + failure->text + "\r\n");
    } catch (const OSError& error) {
      report(prefix(index) + "could not append command failure to setup log (" + error.what() +
             ")");
    }
    report(prefix(index) + "setup log: " + log_path->string());
  } else {
    report(prefix(index) + "setup log unavailable; " + details);
  }
  try {
    // The stored exception is thrown again because throw_with_nested attaches only the exception
    // being handled at that moment; outside a handler the cause would be lost.
    std::rethrow_exception(failure->error);
  } catch (...) {
    if (failure->timed_out)
      std::throw_with_nested(TimeoutError("LDPlayer lifecycle timed out: " + details));
    std::throw_with_nested(CommandError("LDPlayer lifecycle failed: " + details));
  }
}

SetupResult prepare_instance(const fs::path& ld_directory, std::int64_t index,
                             const SetupReport& report, const SetupRequest& request,
                             const SetupHooks& hooks) {
  // Only negative numbers are refused here; no upper limit is applied.
  if (index < 0) throw ValueError("Invalid LDPlayer index");
  const fs::path powershell = powershell_program();
  if (!is_file(powershell)) throw FileNotFoundError("Windows PowerShell was not found");

  // The log and the cancel file share this stem. The time stamp and eight random hex digits keep
  // runs for the same index apart.
  const std::string stem = "ldplayer-setup-" + std::to_string(index) + "-" +
                           utc_file_stamp(hooks.clock->wall()) + "-" + uuid4_hex().substr(0, 8);
  std::optional<fs::path> log_path;
  try {
    // The setup log decides the helper's outcome: only this user may write or swap it.
    const fs::path folder = diagnostics_dir();
    platform::ensure_owner_only_dir(folder);
    const fs::path path = folder / (stem + ".log");
    platform::FileHandle file = platform::create_new_file(path, 0600);
    file.write_all(
        "\xef\xbb\xbf"
        "Ferolin lifecycle helper, LDPlayer " +
        std::to_string(index) + "\r\n");
    file.close();
    // Set only once the header is written and the handle closed. Any earlier OSError leaves it
    // empty, and "-LogPath" is then omitted.
    log_path = path;
  } catch (const OSError& error) {
    report(prefix(index) + "diagnostics file unavailable (" + error.what() + ")");
  }
  // Its path is on the helper's command line, which every user can read: only the
  // folder's privacy keeps others from cancelling.
  const fs::path cancel_path = platform::user_temp_dir() / (stem + ".cancel");

  // However the run ends, the cancel file must not outlive it.
  struct CancelCleanup {
    // A reference is enough: cancel_path is declared earlier and so is destroyed later. The
    // destructor swallows OSError because an exception leaving it would end the program.
    const fs::path& path;
    ~CancelCleanup() {
      try {
        (void)platform::remove_file(path);
      } catch (const OSError&) {
      }
    }
  } cleanup{cancel_path};

  const char* action = request.inspect ? "-InspectADB"
                       : request.stop  ? "-StopInstance"
                                       : "-StartInstance";
  const fs::path script = hooks.setup_script ? hooks.setup_script() : _setup_script();
  // Each path is its own element, so spaces in it need no quoting here. The folder is resolved
  // first, which frees it from the helper's working directory. PowerShell applies "Bypass" to this
  // process only.
  std::vector<std::string> command = {powershell.string(),
                                      "-NoProfile",
                                      "-NonInteractive",
                                      "-ExecutionPolicy",
                                      "Bypass",
                                      "-File",
                                      script.string(),
                                      "-LDDirectory",
                                      resolved_folder(ld_directory).string(),
                                      "-InstanceIndex",
                                      std::to_string(index),
                                      action,
                                      "-CancelPath",
                                      cancel_path.string()};
  if (log_path) {
    command.push_back("-LogPath");
    command.push_back(log_path->string());
  }
  if (request.recover) command.push_back("-RecoverInstance");

  // Capturing cancel_path by reference relies on the callback not being used after _run_setup
  // returns. Inspections pass true for the stop flag too, which rules out elevation.
  const std::vector<std::string> lines = _run_setup(
      command, index, log_path, [&cancel_path] { create_cancel_file(cancel_path); }, report,
      request.stop || request.inspect, hooks);
  if (request.inspect) {
    for (const std::string& line : lines) {
      if (starts_with(line, kListenerMarker)) return line;
    }
    // An explicit string keeps the result in the variant's text alternative even when no listener
    // line was found.
    return std::string();
  }
  for (const std::string& line : lines) {
    // This marker may stand anywhere in a line, unlike the listener marker, which must open it.
    if (contains(line, kConfiguredMarker)) return true;
  }
  return false;
}

}  // namespace zuv
