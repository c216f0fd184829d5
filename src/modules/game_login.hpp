// `zuv.packet_account_login` and `zuv.packet_account_bootstrap`: the game login,
// the official client's launch, castle profiles, the client constant of the
// normal-user token, and the login bootstrap of a stream's worker.
//
// What these modules call in the system besides the callbacks below: the login
// cache (`PacketAuthStore`: template, set_template, profiles, set_profiles, session,
// set_session, clear_session, google_id_token, set_google_id_token,
// set_current_castle), `google_id_token_claims` and `normal_user_token`, the run
// control's checkpoints and the command budget, the emulator manager and the ADB
// client; each by its own header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"
#include "modules/game_sessions.hpp"
#include "modules/module_registry.hpp"

namespace zuv {

class EmulatorManager;

// Runs adb on the capture's device with these arguments after the device selector
// and answers the output (UTF-8 with replacement, stripped). Holds every command
// while the worker is paused; raises StopRequested after Stop and the ADB errors.
using CheckedCommand = std::function<std::string(const std::vector<std::string>& args)>;

class LoginModule : public DeliveredModule {
 public:
  static constexpr const char* kName = "zuv.packet_account_login";
  static constexpr const char* kMember = "launch_game";

  // The game's launch activity, found through `command`.
  virtual std::string resolve_game_activity(const CheckedCommand& command) = 0;
  // Starts the game's `activity` through `command`; its answer is not used.
  virtual void launch_game(const CheckedCommand& command, const std::string& activity) = 0;
  // `CastleLogin(email, user_id, realm, nickname, key)`. Raises KeyError, TypeError
  // or ValueError for values it does not accept.
  virtual std::shared_ptr<const CastleLogin> castle_login(const Json& email, const Json& user_id,
                                                          const Json& realm, const Json& nickname,
                                                          const Json& key) = 0;
  // The 32-letter client constant of the normal-user token (the text the game's
  // official client uses), or none when this module does not supply it. A secret of
  // the game: never logged or shown.
  virtual std::optional<std::string> client_constant() const { return std::nullopt; }
};

// The login module's client constant: imports `zuv.packet_account_login` now.
// Raises the import's error, and RuntimeError "The delivered login module does not
// supply the normal-user client constant" or "The delivered login module's
// normal-user client constant is not 32 ASCII letters" (the value never shown).
std::string login_client_constant(ModuleRegistry& modules);

// The Android session hook: every call enters a new session on the stream's
// LDPlayer instance (its turn, its target lock, started and prepared when needed),
// runs `block` with the emulator manager and the LDPlayer index, and leaves it.
// Raises what the session or the block raises.
using AndroidBlock = std::function<void(EmulatorManager* manager, std::int64_t ldplayer_index)>;
using AndroidSessionHook = std::function<void(const AndroidBlock& block)>;

class BootstrapModule : public DeliveredModule {
 public:
  static constexpr const char* kName = "zuv.packet_account_bootstrap";
  static constexpr const char* kMember = "bootstrap_accounts";

  // `bootstrap_accounts`: brings up the game login of a stream's castle targets
  // (mappings with "email" and "castle"). Positionally the emulator manager (null
  // while the tools are not found), the bound LDPlayer index (none for an
  // unassigned stream), the run control, the targets and the report callback; by
  // name the Android session hook and the stream's login cache. Does Android work
  // only inside a session of the hook. Answers the packet source.
  virtual std::shared_ptr<PacketSource> bootstrap_accounts(
      EmulatorManager* manager, std::optional<std::int64_t> emulator, RunControl& control,
      const std::vector<Json>& targets, ReportCallback report, AndroidSessionHook android_session,
      std::shared_ptr<PacketAuthStore> store) = 0;
};

// The login bootstrap hook of the controller: `bootstrap_accounts`' calling form.
using LoginBootstrap = std::function<std::shared_ptr<PacketSource>(
    EmulatorManager* manager, std::optional<std::int64_t> emulator, RunControl& control,
    const std::vector<Json>& targets, ReportCallback report, AndroidSessionHook android_session,
    std::shared_ptr<PacketAuthStore> store)>;

// The hook the desktop gives the controller: at each call (never earlier) it imports
// `zuv.packet_account_bootstrap` from `modules` and forwards every argument to its
// `bootstrap_accounts`. A missing module fails that call with the import's error.
// `modules` must outlive the hook.
LoginBootstrap delivered_login_bootstrap(ModuleRegistry& modules);

}  // namespace zuv
