// One pass round over a stream's castle queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "modules/game_bot.hpp"
#include "settings/account_queues.hpp"
#include "workers/worker_events.hpp"

namespace zuv {

class ModuleRegistry;
class RunControl;

// A castle target of a run, shared with the controller, whose castle rename changes it
// in place (the controller's own alias).
using SharedCastleTarget = std::shared_ptr<CastleTarget>;

// What a round uses of its controller.
struct PassRoundServices {
  ModuleRegistry* modules = nullptr;  // required
  WorkerEmit emit;                    // required
  // A copy of the target as it stands, taken under the lock that guards renames; none:
  // a plain copy.
  std::function<CastleTarget(const SharedCastleTarget& target)> read_target;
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

// Lets `bot` play one pass on every castle of `targets` (none null), in queue order,
// each read afresh when its turn comes, emitting the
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
                       std::int64_t index, const std::vector<SharedCastleTarget>& targets,
                       const PassRoundOptions& options = {});

}  // namespace zuv
