#include "ldplayer/startup_binding.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "ldplayer/readiness.hpp"
#include "ldplayer/recovery.hpp"

namespace zuv {
namespace {

constexpr double kExtendedWindowSeconds = 180.0;
constexpr double kPauseSeconds = 2.0;

}  // namespace

ProvenBinding await_startup_binding(
    TargetProofService& manager, int index, RunControl& control,
    const std::function<void(const std::string&, const std::string&)>& report,
    const StartupWaitOptions& options) {
  const Clock& clock = control.clock();
  const double started = control.active_monotonic();
  double deadline = started + options.timeout;
  const CommandLimits host_budget = command_limits();
  std::exception_ptr last;
  const std::string who = "LDPlayer " + std::to_string(index);

  // Worker time left in the window, cut to the caller's budget on the monotonic clock.
  const auto remaining = [&] {
    double left = deadline - control.active_monotonic();
    if (const auto host_left = host_budget.seconds_left()) left = std::min(left, *host_left);
    return left;
  };

  for (;;) {
    control.checkpoint();
    const double left = remaining();
    if (left <= 0) {
      if (last) std::rethrow_exception(last);
      throw MappingError(who + ": deadline reached before ADB verification");
    }
    std::optional<ProvenBinding> passed;
    std::exception_ptr raise_now;
    bool retry_now = false;
    {
      const auto budget = command_budget(clock.monotonic() + left, &control, clock);
      std::optional<ProvenBinding> binding;
      const auto handle = [&](const std::exception& error) {
        const Fault fault = classify(error);
        if (options.recovery != nullptr) {
          retry_now = options.recovery->repair(fault, error, binding);
          const std::optional<std::string>& progress = options.recovery->boot_progress();
          if (progress && !progress->empty() && deadline < started + kExtendedWindowSeconds) {
            deadline = started + kExtendedWindowSeconds;
            options.recovery->log("Readiness window extended to 180s: " + *progress);
          }
          if (retry_now) return;
        } else if (!last) {
          report("log", "Waiting for Android and a verified ADB device on this LDPlayer (" +
                            std::string(error.what()) + ")");
        }
        if (fault == Fault::TERMINAL || fault == Fault::ROOT) {
          raise_now = std::current_exception();
          return;
        }
        if (options.recovery == nullptr) {
          const auto* listing = dynamic_cast<const ADBDeviceListError*>(&error);
          if (listing != nullptr && !listing->starting_server()) {
            raise_now = std::current_exception();
            return;
          }
        }
        last = std::current_exception();
      };
      try {
        binding = manager._verified(index, true);
        ReadinessADB* const adb = manager.adb();
        bool boot = true;
        if (options.require_root) {
          if (adb == nullptr) throw TypeError("A root check needs the manager's ADB client");
          const StartupStatus status = adb->startup_status(binding->address);
          boot = status.booted;
          if (boot && status.rooted != true) {
            throw AndroidNotReady(Fault::ROOT,
                                  who + ": su did not return UID 0 (" + status.probe_text + ")");
          }
        } else if (adb != nullptr) {
          boot = adb->boot_completed(binding->address);
        }
        if (!boot) {
          throw AndroidNotReady(Fault::BOOT,
                                who + ": shell answered before Android boot completed");
        }
        passed = binding;
      } catch (const CommandError& error) {
        handle(error);
      } catch (const MappingError& error) {
        handle(error);
      } catch (const ParseError& error) {
        handle(error);
      }
    }
    if (passed) return *passed;
    if (raise_now) std::rethrow_exception(raise_now);
    if (retry_now) continue;
    const double pause = remaining();
    if (pause > 0) control.wait_until(clock.monotonic() + std::min(kPauseSeconds, pause));
  }
}

}  // namespace zuv
