// The steps a stream's worker thread delegates: the Android session on the
// stream's LDPlayer instance, the pass round, the observed game client and the
// timer work. Each is a callable so that the worker's frame can be driven with
// fakes; an empty one is the system's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json_fwd.hpp"
#include "modules/game_login.hpp"
#include "settings/account_queues.hpp"

namespace zuv {

class EventRegistry;
class PacketSessions;
class RunControl;
class Vezer31Bot;
struct WorkerRecord;

// A castle target of a run, shared with the run's pass rounds (see controller.hpp).
using SharedCastleTarget = std::shared_ptr<CastleTarget>;

// What the timer work of one run needs of the worker. Built on the worker thread
// and valid while the timer work runs.
struct AutonomousWork {
  std::int64_t index = 0;                // the stream id
  std::optional<std::int64_t> emulator;  // the bound LDPlayer index
  std::shared_ptr<RunControl> control;
  std::shared_ptr<WorkerRecord> record;  // the run's; the timer work keeps its registry there
  Vezer31Bot* bot = nullptr;
  std::shared_ptr<PacketSessions> sessions;  // null: the observed client
  std::vector<SharedCastleTarget> targets;
  bool start_now = true;
  // The stream's full-pass interval in minutes, read afresh on every call.
  std::function<Json()> interval_minutes;
};

struct WorkerSteps {
  // Enters the stream's Android session: waits for the stream's turn on its bound
  // LDPlayer instance, prepares the instance and runs `block` inside it. Raises
  // what the session or the block raises.
  std::function<void(std::int64_t index, const std::shared_ptr<RunControl>& control,
                     const AndroidBlock& block)>
      android_session;
  // One pass round over the queue (the stream id, the bound LDPlayer index).
  std::function<void(Vezer31Bot& bot, RunControl& control, std::int64_t index,
                     std::optional<std::int64_t> emulator,
                     const std::vector<SharedCastleTarget>& targets)>
      target_passes;
  // Opens the official game client on the bound instance and waits for its login.
  std::function<void(Vezer31Bot& bot, RunControl& control, std::int64_t index,
                     std::optional<std::int64_t> emulator)>
      observed_client;
  // The whole timer work of a run: the stream's timer registry, the planner and
  // the scheduler loop, until the timer work ends.
  std::function<void(AutonomousWork& work)> autonomous_work;
};

}  // namespace zuv
