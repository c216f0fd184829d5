// Stand-in `zuv.vezer31_bot`.
#include "modules/module_library.hpp"
#include "standin.hpp"

namespace zuv::sim {
namespace {

class StandInBotModule : public BotModule {
 public:
  std::unique_ptr<Vezer31Bot> make_bot(BotArguments arguments) override {
    // The bot takes over the arguments, and its constructor records the creation.
    return std::make_unique<StandInBot>(std::move(arguments));
  }
  double game_start_timeout() const override {
    // Read anew on each call; a scripted value that is not a number throws.
    return setting("bot", "game_start_timeout", 300.0).get<double>();
  }
};

}  // namespace
}  // namespace zuv::sim

ZUV_MODULE_ENTRY(zuv::sim::StandInBotModule)
