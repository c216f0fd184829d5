// Stand-in `zuv.packet_account_bootstrap`: enters the Android session once (with a
// screenshot through the system's emulator manager when the script asks, and for as
// long as it says) and forms packet sessions unless the script says none.
#include "core/run_control.hpp"
#include "modules/game_login.hpp"
#include "modules/module_library.hpp"
#include "standin.hpp"
#include "targets/emulator_manager.hpp"

namespace zuv::sim {
namespace {

const char* const kModule = "zuv.packet_account_bootstrap";

Json pair(const char* name, Json value) {
  return Json::array({name, std::move(value)});
}

class StandInSource : public PacketSource {
 public:
  // The checkpoint comes before the record, so a stop raised there leaves no worker call behind.
  // Each successful call hands out a new sessions object.
  std::shared_ptr<PacketSessions> worker(RunControl& control) override {
    control.checkpoint();
    call("bootstrap.worker", kModule, "worker", Json::array({pair("control", true)}));
    // Only a JSON true enables sessions; a 1 or a text in the script counts as no, and the caller
    // gets a null pointer.
    if (setting("bootstrap", "sessions", true) != Json(true)) return nullptr;
    return std::make_shared<StandInSessions>();
  }
};

class StandInBootstrapModule : public BootstrapModule {
 public:
  std::shared_ptr<PacketSource> bootstrap_accounts(
      EmulatorManager* manager, std::optional<std::int64_t> emulator, RunControl& control,
      const std::vector<Json>& targets, ReportCallback report, AndroidSessionHook android_session,
      std::shared_ptr<PacketAuthStore> store) override {
    // Objects and callbacks are recorded as present or absent, while the emulator index and the
    // targets are recorded by value. Recording before the checkpoint keeps the call visible even
    // if the checkpoint throws.
    call("bootstrap.bootstrap_accounts", kModule, "bootstrap_accounts",
         Json::array({pair("manager", manager != nullptr),
                      pair("emulator", emulator ? Json(*emulator) : Json(nullptr)),
                      pair("control", true), pair("targets", Json(targets)),
                      pair("report", bool(report)), pair("android_session", bool(android_session)),
                      pair("store", store != nullptr)}));
    control.checkpoint();
    if (report) report("log", "Stand-in login for " + std::to_string(targets.size()) + " castles");
    if (setting("bootstrap", "android_session", true) == Json(true)) {
      // The work is handed to the hook as a callback, so the manager and index used inside are
      // those the hook supplies, not the arguments of bootstrap_accounts.
      android_session([&](EmulatorManager* session_manager, std::int64_t ldplayer_index) {
        // Stays null without a manager or without the script's request; otherwise it becomes the
        // frame size, such as [720, 1280].
        Json shot = nullptr;
        if (session_manager != nullptr && setting("bootstrap", "screenshot", false) == Json(true)) {
          const auto frame = session_manager->screenshot_memory(ldplayer_index);
          shot = Json::array({frame.width, frame.height});
        }
        // Recorded ahead of the wait, so a session stopped midway still shows up.
        call("bootstrap.android_session", kModule, "android_session",
             Json::array({pair("manager", session_manager != nullptr),
                          pair("ldplayer_index", ldplayer_index), pair("screenshot", shot)}));
        // The login's Android work, as long as the script says; a Stop ends it.
        const Json seconds = setting("bootstrap", "android_session_seconds", 0.0);
        // The deadline is absolute on the control's own clock: 2.5 seconds at a reading of 100
        // waits until 102.5. Zero, negative and non-numeric values skip the wait.
        if (seconds.is_number() && seconds.get<double>() > 0)
          control.wait_until(control.clock().monotonic() + seconds.get<double>());
      });
    }
    return std::make_shared<StandInSource>();
  }
};

}  // namespace
}  // namespace zuv::sim

ZUV_MODULE_ENTRY(zuv::sim::StandInBootstrapModule)
