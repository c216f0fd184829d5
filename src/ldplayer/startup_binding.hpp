// The wait until one LDPlayer instance is ready for Android work: its index proven to
// own one ADB address, the shell answering, Android booted and, when asked, root.
#pragma once

#include <functional>
#include <string>

#include "core/run_control.hpp"
#include "ldplayer/target_proof.hpp"

namespace zuv {

class LDPlayerRecovery;

struct StartupWaitOptions {
  double timeout = 120;                  // the window, in worker time (paused time does not count)
  LDPlayerRecovery* recovery = nullptr;  // repairs every failure when given
  bool require_root = false;
};

// Checks until one check passes and returns its binding. Between failed checks it
// pauses 2 s (less at the window's end); the repair may ask for an immediate check
// and may record boot progress, which lengthens the window to 180 s from the start.
// Bounded by the window, by the caller's command budget (each check runs under a
// budget of the time left) and by Stop. `report` gets (kind, message) with the kind
// "log". Raises the last recorded failure when time runs out, or MappingError
// "LDPlayer <index>: deadline reached before ADB verification" when none was
// recorded; a TERMINAL or ROOT failure at once; without a recovery object also a
// device-list failure outside server start-up; StopRequested; and whatever the
// repair raises.
ProvenBinding await_startup_binding(
    TargetProofService& manager, int index, RunControl& control,
    const std::function<void(const std::string&, const std::string&)>& report,
    const StartupWaitOptions& options = {});

}  // namespace zuv
