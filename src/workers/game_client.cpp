/*
 * Lets a capture see the official game's own login by opening the game, waiting for its session
 * and closing it again. prepare_observed_client drives the sequence: each capture is started
 * before open_game_app launches the game, and a first time-out leads through close_game_app to a
 * new capture and a second launch. Opening sends its adb commands through one gate under the
 * target lock, while closing uses the LDPlayer console. Both reach the host through
 * GameClientDevices, which SystemDevices forwards to the manager, the console client and adb.
 */
#include "workers/game_client.hpp"

#include <utility>

#include "android/adb_client.hpp"
#include "core/errors.hpp"
#include "core/py_repr.hpp"
#include "core/run_control.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_login.hpp"
#include "modules/game_tasks.hpp"
#include "modules/module_errors.hpp"
#include "modules/module_registry.hpp"
#include "targets/emulator_manager.hpp"

namespace zuv {

namespace {

class SystemDevices final : public GameClientDevices {
 public:
  SystemDevices(EmulatorManager& manager, LDConsoleClient& ld, const ADBClient& adb)
      : manager_(manager), ld_(ld), adb_(adb) {}

  void target_lock(std::int64_t ldplayer_index, RunControl& control,
                   const std::function<void()>& block) override {
    manager_.target_lock(ldplayer_index, block, &control);
  }
  // The returned value is dropped: only a failure matters here, and it arrives as an exception.
  void prove_fresh(std::int64_t ldplayer_index) override {
    (void)manager_._verified(ldplayer_index, true);
  }
  std::string console(const std::vector<std::string>& args, double timeout) override {
    return ld_.command(args, timeout);
  }
  void invalidate(std::int64_t ldplayer_index) override { manager_.invalidate(ldplayer_index); }
  std::string adb(const DeviceAddress& address, const std::vector<std::string>& args) override {
    return adb_.target(ADBAddress{address.serial, address.transport_id}, args, true);
  }

 private:
  EmulatorManager& manager_;
  LDConsoleClient& ld_;
  const ADBClient& adb_;
};

// Plain ASCII ranges keep the answer independent of the locale. A space, quote, semicolon or slash
// is refused.
bool is_component_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '$';
}

}  // namespace

std::unique_ptr<GameClientDevices> system_game_client_devices(EmulatorManager& manager,
                                                              LDConsoleClient& ld,
                                                              const ADBClient& adb) {
  return std::make_unique<SystemDevices>(manager, ld, adb);
}

bool is_component_name(std::string_view activity) {
  const auto slash = activity.find('/');
  // Both sides of the first slash must be non-empty: "a/.B" passes, "/B" and "a/" fail. A second
  // slash, as in "a/b/c", is refused by the loop below.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == activity.size()) return false;
  for (std::size_t i = 0; i < activity.size(); ++i) {
    if (i != slash && !is_component_char(activity[i])) return false;
  }
  return true;
}

GameClient::GameClient(ModuleRegistry& modules, GameClientDevices& devices, WorkerEmit emit)
    : modules_(modules), devices_(devices), emit_(std::move(emit)) {}

void GameClient::prepare_observed_client(Vezer31Bot& bot, RunControl& control,
                                         std::int64_t stream_index, std::int64_t ldplayer_index) {
  // All three imports come before the capture starts, so a failing one leaves no capture begun and
  // no status shown.
  auto& captures = modules_.import_as<CaptureModule>();
  modules_.import_module(TransportModule::kName);
  const double game_start_timeout = modules_.import_as<BotModule>().game_start_timeout();

  std::shared_ptr<Capture> capture = captures.start_capture(bot, true);
  emit_(stream_index, "status", "CONNECTING - current Zuv castle");
  for (int attempt = 0; attempt < 2; ++attempt) {
    control.checkpoint();
    // Opening stands outside the try: only a time-out of the wait below earns a second attempt, a
    // failed launch ends the call.
    open_game_app(ldplayer_index, control, *capture);
    try {
      capture->session().context(game_start_timeout, control, true);
      break;
    } catch (const SessionWaitTimeout&) {
      if (attempt == 1) throw;
    }
    control.checkpoint();
    emit_(stream_index, "log",
          "Zuv did not log in within 5 minutes; restarting the game on this LDPlayer");
    close_game_app(stream_index, ldplayer_index);
    // Started while the game is closed, so the next login falls into the new capture from its
    // beginning.
    capture = captures.start_capture(bot, true);
  }
  capture->validate();
  control.checkpoint();
  close_game_app(stream_index, ldplayer_index);
  // The rebinding has to follow the close, which has just dropped the instance's proof.
  capture->rebind_after_app_command();
}

void GameClient::open_game_app(std::int64_t ldplayer_index, RunControl& control, Capture& capture) {
  auto& login = modules_.import_as<LoginModule>();
  devices_.target_lock(ldplayer_index, control, [&] {
    const CheckedCommand checked_command = [&](const std::vector<std::string>& args) {
      // No command leaves while the worker is paused, not even one paused in between.
      do {
        // A pause that arrives during the validation sends the loop round again, so the capture is
        // validated anew after the wait.
        control.checkpoint();
        capture.validate();
      } while (!control.try_checkpoint());
      // The address is read from the binding for each command, and bytes that are not UTF-8 are
      // replaced instead of failing the command.
      return strip(decode_utf8_replace(devices_.adb(capture.binding().address(), args)));
    };
    const std::string activity = login.resolve_game_activity(checked_command);
    // The activity comes from the device and ends up in a shell line there.
    if (!is_component_name(activity))
      throw ParseError("The game's launch activity is not a component name: " + repr_str(activity));
    login.launch_game(checked_command, activity);
  });
}

void GameClient::close_game_app(std::int64_t stream_index, std::int64_t ldplayer_index) {
  devices_.prove_fresh(ldplayer_index);
  const std::string answer = devices_.console({"killapp", "--index", std::to_string(ldplayer_index),
                                               "--packagename", std::string(kGamePackage)},
                                              kCloseGameTimeout);
  // Each line is tested at its start and by case: "Error: x" on a second line fails the close, "No
  // Error" does not.
  for (const auto& line : splitlines(answer)) {
    if (line.starts_with("Error")) throw RuntimeError("LDPlayer could not close Zuv");
  }
  devices_.invalidate(ldplayer_index);
  emit_(stream_index, "log", "Official Zuv client closed for packet work");
}

}  // namespace zuv
