// The bounded recovery run: at most two attempts, each one VM boot through the
// lifecycle helper, verified by the startup binding wait with this object repairing.
#include <optional>
#include <string>

#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "ldplayer/recovery.hpp"
#include "ldplayer/startup_binding.hpp"

namespace zuv {
namespace {

constexpr double kAttemptWindowSeconds = 75.0;
constexpr double kRootlessWindowSeconds = 8.0;

std::string python_bool(const std::optional<bool>& value) {
  if (!value) return "None";
  return *value ? "True" : "False";
}

}  // namespace

std::string LDPlayerRecovery::lease_file() {
  try {
    const auto path = ADBClient::_server_path("operations", adb_->_server_endpoint());
    return path ? " (" + path->string() + ")" : std::string();
  } catch (const OSError&) {
    // A lock folder that cannot be made leaves the file unnamed.
    return {};
  }
}

ProvenBinding LDPlayerRecovery::run() {
  if (adb_ == nullptr) throw TypeError("LDPlayer recovery needs the manager's ADB client");
  _before_launch = instance();
  // The restart attempt (2) always ends the run: its failures are raised.
  for (int attempt = 1;; ++attempt) {
    const bool restart = attempt == 2;
    control_.checkpoint();
    const bool cold = restart || _before_launch->is_running() != true;
    if (restart) {
      const LDInstance current = instance();
      if (current.name() != _before_launch->name()) {
        throw MappingError("LDPlayer identity changed before recovery");
      }
      log("Recovery action: restart selected VM; observed state=" +
          python_bool(current.is_running()));
    }
    begin_boot(cold);

    const auto attempt_once = [&]() -> std::optional<ProvenBinding> {
      const auto failed = [&](const std::exception& error) -> std::optional<ProvenBinding> {
        _start_journal();
        const Fault fault = classify(error);
        log("Readiness attempt " + std::to_string(attempt) + "/2 failed (" +
            std::string(label(fault)) + "): " + error.what());
        if (restart && fault == Fault::ROOT) {
          const ProvenBinding binding = await_startup_binding(manager_, index_, control_, report_,
                                                              {.timeout = kRootlessWindowSeconds});
          log("Android boot and shell verified without root; Windows packet capture can use "
              "Npcap");
          return binding;
        }
        const std::optional<double> left = command_limits().seconds_left();
        if (restart || fault == Fault::TERMINAL || fault == Fault::SERVER || (left && *left <= 0)) {
          throw;
        }
        return std::nullopt;
      };
      // What a Stop ends, for its log line; none: the wait for the lease.
      std::string doing;
      try {
        bool configured = false;
        adb_->server_lease(
            [&] {
              doing = "the lifecycle helper ran";
              configured = std::get<bool>(helper(SetupRequest{.recover = restart}));
            },
            [&](const std::string& line) { log(line); });
        if (configured || _cold_start) {
          // Boot time counts from the end of the helper run.
          _cold_start = true;
          _prepare_started = now();
        }
        drop_proof();
        report_("status", "CONNECTING · verifying LDPlayer ADB");
        doing = "verifying Android boot, shell and root";
        const ProvenBinding binding = await_startup_binding(
            manager_, index_, control_, report_,
            {.timeout = kAttemptWindowSeconds, .recovery = this, .require_root = true});
        log("Android boot, shell, root and target verified" +
            (_after_action ? " after " + *_after_action : std::string()) + " (" +
            binding.address.serial + ")");
        return binding;
      } catch (const StopRequested&) {
        if (doing.empty()) doing = "waiting for the shared ADB server lease" + lease_file();
        // Only the restart recovers; the first attempt prepares the instance.
        log(std::string(restart ? "Recovery" : "Preparation") + " stopped by cancellation while " +
            doing);
        throw;
      } catch (const CommandError& error) {
        return failed(error);
      } catch (const MappingError& error) {
        return failed(error);
      } catch (const ParseError& error) {
        return failed(error);
      } catch (const OSError& error) {
        return failed(error);
      }
    };

    std::optional<ProvenBinding> binding;
    try {
      binding = attempt_once();
    } catch (...) {
      if (control_.stopped()) drop_proof();
      throw;
    }
    if (control_.stopped()) drop_proof();
    if (binding) return *binding;
  }
}

}  // namespace zuv
