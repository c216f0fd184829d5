/*
 * Builds the JSON report of a health check: tool versions, the listed instances and devices, and
 * how the two map to each other. Reads run one after another, and one that fails adds a line to
 * the report's errors while the rest go on. The mapping needs both lists, so it is worked out only
 * when both reads succeeded. The final status depends on the errors alone.
 */
#include "tools/diagnostics.hpp"

#include <set>
#include <string>
#include <vector>

#include "android/adb_client.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "platform/system_info.hpp"
#include "targets/target_clients.hpp"
#include "targets/target_resolver.hpp"
#include "tools/cli_output.hpp"

namespace zuv {
namespace {

constexpr const char* kNoRunningInstance = "No running Android instance; launch LDPlayer and retry";
constexpr const char* kUnresolvedTargets =
    "Some running targets are unresolved; input is blocked for those targets";
constexpr const char* kMultiInstanceReason =
    "Requires screenshots A/B and a semantic isolation check on 2+ running instances";

// Runs one read; its ZuvError becomes a line of "errors" and the check goes on.
template <typename Read>
bool try_read(Json& report, Read&& read) {
  // Exceptions of other types pass through to the caller. What the read put into the report before
  // it failed stays there.
  try {
    read();
    return true;
  } catch (const ZuvError& error) {
    report["errors"].push_back(error.what());
    return false;
  }
}

}  // namespace

std::string platform_text() {
  return platform::platform_description();
}

std::string runtime_text() {
#if defined(__clang__)
  // Clang is tested first because it defines __GNUC__ as well.
  std::string compiler = "Clang " __clang_version__;
#elif defined(__GNUC__)
  std::string compiler = "GCC " __VERSION__;
#else
  std::string compiler = "unknown compiler";
#endif
  return "C++ " + std::to_string(__cplusplus) + " (" + compiler + ")";
}

Json diagnose(LDConsoleClient& ld, const ADBClient& adb,
              const std::filesystem::path& evidence_dir) {
  Json report = Json::object();
  report["timestamp"] = isoformat_utc(utc_now_micros());
  report["type"] = "local-integration";
  // Stands until the last step, which sets it from the errors.
  report["status"] = "FAIL";
  Json tools = Json::object();
  tools["platform"] = platform_text();
  tools["runtime"] = runtime_text();
  tools["ldconsole"] = ld.executable().string();
  tools["adb"] = adb.executable().string();
  report["host_tools"] = std::move(tools);
  report["evidence_dir"] = abspath(evidence_dir).string();
  // The lists exist from the start, so a failed read leaves an empty array and not a missing
  // member.
  report["instances"] = Json::array();
  report["devices"] = Json::array();
  report["mapping"] = Json::array();
  report["errors"] = Json::array();
  report["smoke_tests"] = Json::array();
  report["castles_observed"] = nullptr;
  report["coverage"] = "unknown";
  report["castle_method"] = "not checked";

  try_read(report, [&] {
    // A console that prints nothing for "help" still answered: its version is empty.
    const auto lines = splitlines(ld.command({"help"}));
    report["host_tools"]["ldconsole_version"] = lines.empty() ? std::string() : lines.front();
  });
  try_read(report, [&] { report["host_tools"]["adb_version"] = adb.version(); });

  std::vector<LDInstance> instances;
  const bool have_instances = try_read(report, [&] {
    instances = ld.instances();
    for (const auto& instance : instances)
      report["instances"].push_back(instance_json(instance));
    // Read after the listing, so the member is absent from the report when the listing fails.
    const auto encoding = ld.last_encoding();
    report["host_tools"]["ldconsole_encoding"] = encoding ? Json(*encoding) : Json(nullptr);
  });
  std::vector<ADBDevice> devices;
  const bool have_devices = try_read(report, [&] {
    devices = adb.devices();
    for (const auto& device : devices)
      report["devices"].push_back(device_json(device));
  });

  if (have_instances && have_devices) {
    // A resolver of its own: no proof of an earlier run is reused.
    const auto console = console_access(ld);
    const auto android = adb_access(adb);
    TargetResolver resolver(*console, *android);
    const std::vector<EmulatorTarget> targets = resolver.resolve_all(instances, devices).first;
    for (const auto& target : targets)
      report["mapping"].push_back(target_json(target));

    std::set<std::int64_t> running;
    for (const auto& instance : instances) {
      // An unknown running state compares unequal to true, so such an instance does not count as
      // running.
      if (instance.is_running() == true) running.insert(instance.index());
    }
    if (running.empty()) report["errors"].push_back(kNoRunningInstance);
    for (const auto& target : targets) {
      // Stopped targets may stay unproven. One line covers any number of unresolved running
      // targets, hence the break.
      if (running.count(target.ld_index) && target.mapping_status != "verified") {
        report["errors"].push_back(kUnresolvedTargets);
        break;
      }
    }
    Json multi = Json::object();
    // With 0 or 1 running instances the isolation check cannot be made and is BLOCKED; with 2 or
    // more it is NOT_RUN, as nothing here performs it. Neither value touches the status.
    multi["status"] = running.size() >= 2 ? "NOT_RUN" : "BLOCKED";
    multi["reason"] = kMultiInstanceReason;
    report["real_multi_instance"] = std::move(multi);
  }
  report["status"] = report["errors"].empty() ? "PASS" : "FAIL";
  return report;
}

}  // namespace zuv
