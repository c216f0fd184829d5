// Stand-in `zuv.packet_gameplay`: the script's effects table for every castle state.
#include "modules/game_tasks.hpp"
#include "modules/module_library.hpp"
#include "standin.hpp"

namespace zuv::sim {
namespace {

class StandInGameplay : public GameplayModule {
 public:
  // The castle state is recorded but does not select the effects.
  GameplayEffects effects(const Json& state) override {
    call("gameplay.effects", kName, "effects", Json::array({Json::array({"state", state})}));
    GameplayEffects table;
    const Json scripted = setting("gameplay", "effects", Json::object());
    for (const auto& [id, value] : scripted.items()) {
      // JSON member names are text, so "12": 1.5 becomes entry 12 with value 1.5. A name that does
      // not start with a number throws.
      table[std::stoll(id)] = value.get<double>();
    }
    return table;
  }
};

}  // namespace
}  // namespace zuv::sim

ZUV_MODULE_ENTRY(zuv::sim::StandInGameplay)
