#include "tools/cli.hpp"

#include <cmath>
#include <iostream>
#include <memory>

#include "android/adb_client.hpp"
#include "core/atomic_write.hpp"
#include "core/command_budget.hpp"
#include "core/console_decoding.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "core/utc_time.hpp"
#include "ldplayer/discovery.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "platform/folders.hpp"
#include "platform/termination.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/target_clients.hpp"
#include "tools/cli_options.hpp"
#include "tools/cli_output.hpp"
#include "tools/diagnostics.hpp"

namespace zuv {
namespace {

constexpr const char* kStoppedMessage = "Stopped by a termination request";

RunnerOptions runner_options(const CliOptions& options, const std::filesystem::path& evidence_dir) {
  RunnerOptions runner;
  runner.timeout = options.timeout;
  runner.evidence_dir = evidence_dir;
  runner.capture_binary = options.capture_binary;
  runner.max_capture_bytes = options.max_capture_bytes;
  runner.max_log_bytes = options.max_log_bytes;
  runner.max_evidence_bytes = options.max_evidence_bytes;
  runner.max_capture_files = options.max_capture_files;
  return runner;
}

Json list_result(LDConsoleClient& ld, const ADBClient& adb,
                 const std::filesystem::path& evidence_dir) {
  Json instances = Json::array();
  for (const auto& instance : ld.instances())
    instances.push_back(instance_json(instance));
  Json devices = Json::array();
  for (const auto& device : adb.devices())
    devices.push_back(device_json(device));
  const auto encoding = ld.last_encoding();
  Json result = Json::object();
  result["instances"] = std::move(instances);
  result["devices"] = std::move(devices);
  result["encoding"] = encoding ? Json(*encoding) : Json(nullptr);
  result["evidence_dir"] = abspath(evidence_dir).string();
  return result;
}

Json doctor_result(LDConsoleClient& ld, const ADBClient& adb, const CliOptions& options,
                   const std::filesystem::path& evidence_dir) {
  Json report = diagnose(ld, adb, evidence_dir);
  const std::filesystem::path report_path = abspath(
      options.report ? std::filesystem::path(*options.report) : evidence_dir / "doctor.json");
  report["report_path"] = report_path.string();
  atomic_write(report_path, result_text(report));
  return report;
}

// The parameters of an input subcommand, by the names the manager takes.
Json action_parameters(const CliOptions& options) {
  Json parameters = Json::object();
  if (options.command == "tap") {
    parameters["x"] = *options.x;
    parameters["y"] = *options.y;
  } else if (options.command == "swipe") {
    parameters["x1"] = *options.x1;
    parameters["y1"] = *options.y1;
    parameters["x2"] = *options.x2;
    parameters["y2"] = *options.y2;
    parameters["duration"] = options.duration;
  }
  return parameters;
}

// Steps after the evidence folder is fixed; failures pass to the caller.
Json run_command(const CliOptions& options, const std::filesystem::path& evidence_dir) {
  // A misspelt code page is named as such before anything runs, rather than
  // surfacing later as output that cannot be decoded.
  if (options.encoding && !options.encoding->empty()) check_encoding(*options.encoding);
  const auto runner = std::make_shared<const Runner>(runner_options(options, evidence_dir));
  const DiscoveredTools tools = discover(options.ldconsole, options.adb, runner.get());
  LDConsoleClient ld(tools.ldconsole, runner, options.encoding);
  ADBClient adb(tools.adb, runner);
  for (const auto& endpoint : options.connect)
    adb.connect(endpoint);

  if (options.command == "list") return list_result(ld, adb, evidence_dir);
  if (options.command == "doctor") return doctor_result(ld, adb, options, evidence_dir);
  EmulatorManagerOptions manager_options;
  manager_options.output_dir = options.output_dir;
  EmulatorManager manager(console_access(ld), adb_access(adb), manager_options);
  if (options.command == "screenshot") return screenshot_json(manager.screenshot(*options.index));
  return manager.act(*options.index, options.command, action_parameters(options));
}

}  // namespace

std::filesystem::path new_evidence_dir() {
  const std::string stamp = format_utc(utc_now_micros(), "%Y%m%dT%H%M%S_%fZ");
  return platform::user_data_dir() / "diagnostics" / (stamp + "_" + uuid4_hex().substr(0, 8));
}

int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             RunControl* control) {
  const CliParser parser = cli_parser();
  CliOptions options;
  try {
    options = parser.parse(args);
    // NaN and infinities pass a plain "<= 0" test; neither is a usable time limit.
    if (!(std::isfinite(options.timeout) && options.timeout > 0)) {
      throw parser.error("--timeout must be positive");
    }
  } catch (const CliHelp& help) {
    out << help.text << std::flush;
    return 0;
  } catch (const CliUsageError& error) {
    err << error.text() << std::flush;
    return 2;
  }

  std::filesystem::path evidence_dir;
  Json result;
  try {
    evidence_dir =
        options.evidence_dir ? std::filesystem::path(*options.evidence_dir) : new_evidence_dir();
    {
      const auto budget = command_budget(std::nullopt, control);
      result = run_command(options, evidence_dir);
    }
    const std::string text = result_text(result) + "\n";
    out << text << std::flush;
  } catch (const StopRequested&) {
    err << failure_text(kStoppedMessage, evidence_dir) << "\n" << std::flush;
    return 1;
  } catch (const ZuvError& error) {
    err << failure_text(error.what(), evidence_dir) << "\n" << std::flush;
    return 1;
  } catch (const ValueError& error) {
    err << failure_text(error.what(), evidence_dir) << "\n" << std::flush;
    return 1;
  } catch (const OSError& error) {
    err << failure_text(error.what(), evidence_dir) << "\n" << std::flush;
    return 1;
  } catch (const std::exception& error) {
    // Nothing the user typed may end the process with an abort: an error of a
    // kind not expected here still ends the run with the one-line failure.
    err << failure_text(error.what(), evidence_dir) << "\n" << std::flush;
    return 1;
  } catch (...) {
    err << failure_text("unexpected error", evidence_dir) << "\n" << std::flush;
    return 1;
  }
  const auto status = result.find("status");
  return status != result.end() && *status == "FAIL" ? 1 : 0;
}

int cli_main(const std::vector<std::string>& args) {
  RunControl control;
  // Each command leads a process group of its own, outside the terminal's foreground
  // group: a Ctrl+C, Ctrl+\ or hang-up that ended this process alone would leave it
  // running, and a Ctrl+Z that stopped this process alone would leave it driving the
  // device.
  const platform::TerminationRequests requests(
      [](void* context) noexcept { static_cast<RunControl*>(context)->set_stopped(); }, &control,
      platform::TerminalKeys::kPassedToCommands);
  const int status = cli_main(args, std::cout, std::cerr, &control);
  return status != 0 && requests.pending() ? requests.exit_status() : status;
}

}  // namespace zuv
