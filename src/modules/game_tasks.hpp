// The remaining delivered modules: the task runner of timer events, castle
// creation, the construction transport (whose errors are in module_errors.hpp) and
// the gameplay effects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json_fwd.hpp"
#include "modules/game_sessions.hpp"
#include "modules/module_registry.hpp"

namespace zuv {

class EmulatorManager;
class Vezer31Bot;

class TasksRunnerModule : public DeliveredModule {
 public:
  static constexpr const char* kName = "zuv.tasks.runner";
  static constexpr const char* kMember = "run_due_module";

  // Runs the task module `task_id` on the bot's current castle. Its answer, of any
  // kind, goes to the timer planner unchanged ("AUTH_UNAVAILABLE" and
  // "PACKET_UNAVAILABLE" mean what they mean there).
  virtual Json run_due_module(Vezer31Bot& bot, const std::string& task_id,
                              bool scan_notifications) = 0;
};

class CastleCreationModule : public DeliveredModule {
 public:
  static constexpr const char* kName = "zuv.castle_creation";
  static constexpr const char* kMember = "run_castle_creation";

  // `run_castle_creation`: positionally the emulator manager, the LDPlayer index,
  // the job's run control, the report callback, the kingdom number (none: clear the
  // game's app data), the castle count, the Gmail addresses (none: no binding), the
  // working folder and the inviter id; by name the two instance callbacks and
  // `ready_c8`. Returns when the job is done; raises StopRequested after Stop,
  // AndroidSystemActionRequired when a person must act, anything else on failure.
  virtual void run_castle_creation(EmulatorManager* manager, std::int64_t ldplayer_index,
                                   RunControl& control, ReportCallback report,
                                   std::optional<std::int64_t> realm, std::int64_t count,
                                   std::optional<std::vector<std::string>> emails,
                                   const std::filesystem::path& folder,
                                   std::optional<std::int64_t> inviter_id,
                                   std::function<void()> restart_emulator,
                                   std::function<void()> stop_emulator, bool ready_c8) = 0;
};

// `zuv.construction_transport`: importing it is what makes its two errors
// (SessionWaitTimeout, SessionChanged) available to a caller; a missing module
// fails that caller.
class TransportModule : public DeliveredModule {
 public:
  static constexpr const char* kName = "zuv.construction_transport";
  static constexpr const char* kMember = "SessionChanged";
};

// Effect id to value (whole or decimal); an id that is not present counts as 0.
using GameplayEffects = std::unordered_map<std::int64_t, double>;

class GameplayModule : public DeliveredModule {
 public:
  static constexpr const char* kName = "zuv.packet_gameplay";
  static constexpr const char* kMember = "effects";

  // The castle's active effects for a castle state.
  virtual GameplayEffects effects(const Json& state) = 0;
};

// The construction costs' effects lookup: imports `zuv.packet_gameplay` at each call
// and asks its `effects`. Raises the import's error and what the module raises.
GameplayEffects delivered_effects(ModuleRegistry& modules, const Json& state);

}  // namespace zuv
