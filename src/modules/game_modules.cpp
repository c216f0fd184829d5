// The system's own helpers around the module interfaces.
#include "core/json.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_login.hpp"
#include "modules/game_tasks.hpp"

namespace zuv {

// Default for bots whose has_publish_task_timers stays false: it drops the timers and answers an
// empty array.
Json Vezer31Bot::publish_task_timers(const std::string& task_id, const Json& timers) {
  (void)task_id;
  (void)timers;
  return Json::array();
}

std::unique_ptr<Vezer31Bot> default_bot_factory(ModuleRegistry& modules, BotArguments arguments) {
  return modules.import_as<BotModule>().make_bot(std::move(arguments));
}

std::string login_client_constant(ModuleRegistry& modules) {
  // Held as a local copy, so the checks and the returned text concern the same value from a single
  // call to the module.
  const std::optional<std::string> constant = modules.import_as<LoginModule>().client_constant();
  if (!constant) {
    throw RuntimeError(
        "The delivered login module does not supply the normal-user client constant");
  }
  // The length is tested first and the loop can only turn the result false, so an empty text or 31
  // letters fails whatever the characters are. The explicit ranges keep the test to ASCII,
  // independent of the locale.
  bool letters = constant->size() == 32;
  for (char c : *constant)
    letters = letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  if (!letters) {
    throw RuntimeError(
        "The delivered login module's normal-user client constant is not 32 ASCII letters");
  }
  return *constant;
}

LoginBootstrap delivered_login_bootstrap(ModuleRegistry& modules) {
  // Only the registry reference is captured. The callbacks and the store arrive by value, so each
  // call moves its own copies on to the module.
  return [&modules](EmulatorManager* manager, std::optional<std::int64_t> emulator,
                    RunControl& control, const std::vector<Json>& targets, ReportCallback report,
                    AndroidSessionHook android_session, std::shared_ptr<PacketAuthStore> store) {
    return modules.import_as<BootstrapModule>().bootstrap_accounts(
        manager, emulator, control, targets, std::move(report), std::move(android_session),
        std::move(store));
  };
}

GameplayEffects delivered_effects(ModuleRegistry& modules, const Json& state) {
  return modules.import_as<GameplayModule>().effects(state);
}

}  // namespace zuv
