// One pass round over a stream's castle queue, and the lookup of a castle target by
// its label.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "modules/game_bot.hpp"
#include "settings/account_queues.hpp"
#include "workers/worker_events.hpp"

namespace zuv {

class ModuleRegistry;
class RunControl;

// What a round uses of its controller.
struct PassRoundServices {
  ModuleRegistry* modules = nullptr;
  WorkerEmit emit;
  // Replays pending castle renames; raises OSError or ValueError when a journal cannot
  // be read or applied (the round goes on), anything else ends the round.
  std::function<void()> recover_castle_renames;
};

// By name only: the full pass of autonomous timer work hands the priority-0 dispatcher
// and the deadline provider through to the bot; the round never calls either.
struct PassRoundOptions {
  bool autonomous = false;
  P0Dispatcher p0_dispatcher;
  P0Deadline p0_deadline;
};

// Lets `bot` play one pass on every castle of `targets`, in queue order, emitting the
// castle's "RUNNING · castle <position>/<count>" status and the round's log lines under
// `index` (the stream id). A castle whose login is only temporarily unavailable is put
// back once at the end of the round; a refused login, a second unavailable login and a
// pass that could not restore its login skip the castle with a log line. Runs on the
// worker's thread and takes no lock of its own.
// Raises the import error of the login module (before the renames are replayed),
// StopRequested from the control's checkpoint before each castle or from the bot,
// TypeError "Autonomous workers must support module timer collection", and every other
// failure of the bot or the rename replay unchanged.
void run_target_passes(const PassRoundServices& services, Vezer31Bot& bot, RunControl& control,
                       std::int64_t index, const std::vector<CastleTarget>& targets,
                       const PassRoundOptions& options = {});

// The first target whose "<email> / <castle>" label has the name identity of `label`,
// or none. Pure.
std::optional<CastleTarget> target_for_label(const std::vector<CastleTarget>& targets,
                                             std::string_view label);

}  // namespace zuv
