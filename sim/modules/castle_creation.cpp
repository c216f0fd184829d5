// Stand-in `zuv.castle_creation`: reports one status and one log line per castle,
// passing a checkpoint before each, and calls the instance callbacks the script lists.
#include "modules/game_tasks.hpp"
#include "modules/module_library.hpp"
#include "standin.hpp"

namespace zuv::sim {
namespace {

Json pair(const char* name, Json value) {
  return Json::array({name, std::move(value)});
}

// Turns an unset argument into JSON null, so the recorded call tells "not given" apart from a
// given zero or empty list.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

class StandInCastleCreation : public CastleCreationModule {
 public:
  // Runs in three steps: record the arguments, report the castles, then make the scripted
  // callbacks. Realm, emails, folder and inviter are recorded but do not affect the reports.
  void run_castle_creation(EmulatorManager* manager, std::int64_t ldplayer_index,
                           RunControl& control, ReportCallback report,
                           std::optional<std::int64_t> realm, std::int64_t count,
                           std::optional<std::vector<std::string>> emails,
                           const std::filesystem::path& folder,
                           std::optional<std::int64_t> inviter_id,
                           std::function<void()> restart_emulator,
                           std::function<void()> stop_emulator, bool ready_c8) override {
    call("castle_creation.run_castle_creation", kName, "run_castle_creation",
         Json::array({pair("manager", manager != nullptr), pair("ldplayer_index", ldplayer_index),
                      pair("control", true), pair("report", bool(report)),
                      pair("realm", optional_json(realm)), pair("count", count),
                      pair("emails", optional_json(emails)), pair("folder", folder.string()),
                      pair("inviter_id", optional_json(inviter_id)),
                      pair("restart_emulator", bool(restart_emulator)),
                      pair("stop_emulator", bool(stop_emulator)), pair("ready_c8", ready_c8)}));
    // A count of 3 reports positions 1/3, 2/3 and 3/3; zero or a negative count reports nothing.
    // From a count of 1 on, `report` has to be set, since it is called without a test.
    for (std::int64_t n = 1; n <= count; ++n) {
      // A stop raised here ends the run between castles, so a castle whose status was reported
      // also has its log line.
      control.checkpoint();
      const std::string position = std::to_string(n) + "/" + std::to_string(count);
      report("status", "CREATING · castle " + position);
      report("log", "Stand-in castle " + position + " created");
    }
    // Reached only after the last castle. Names are handled in the script's order, and a name
    // listed twice is recorded and called twice.
    for (const auto& name : setting("castle_creation", "instance_calls", Json::array())) {
      call("castle_creation." + name.get<std::string>(), kName, name.get<std::string>(),
           Json::array());
      // The call is recorded first, so it stays visible if the callback throws. A name matching
      // neither callback is only recorded, while a listed callback must be set.
      if (name == "stop_emulator") stop_emulator();
      if (name == "restart_emulator") restart_emulator();
    }
  }
};

}  // namespace
}  // namespace zuv::sim

ZUV_MODULE_ENTRY(zuv::sim::StandInCastleCreation)
