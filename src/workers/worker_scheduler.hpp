// A stream worker's autonomous timer work: the set-up of the stream's timer registry,
// the bot's timer attributes and the planner, the planner's callbacks (autonomy
// switch, full pass, reconciliation with the settings) and the scheduler loop with
// its waiting status. Runs on the stream's worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"
#include "modules/game_bot.hpp"
#include "workers/pass_round.hpp"

namespace zuv {

class AutonomousPlanner;
class EventRegistry;
class MultiEmulatorController;
class RunControl;
class Settings;
struct WorkerRecord;

// The waiting status: "AUTONOMOUS · WAITING · next " and `due` (wall-clock seconds)
// in the machine's local time as "%Y-%m-%d %H:%M:%S", the fraction dropped.
std::string autonomous_waiting_status(double due);

// Drops the registry's events that the castle queue or `settings` (the stream's
// effective profile) no longer cover, pending or uncertain alike (the one being run
// stays): a castle no longer in `targets`, City Shield off or the castle not among the
// selected shield castles, construction, research or recruiting off, gathering off or
// with no resource rule enabled. `read_target` as in PassRoundServices.
void reconcile_timer_events(
    EventRegistry& registry, const Settings& settings,
    const std::vector<SharedCastleTarget>& targets,
    const std::function<CastleTarget(const SharedCastleTarget&)>& read_target = {});

// What the timer work uses of its controller.
struct TimerWorkServices {
  // The full pass's services (the modules, the event path, target reads, rename
  // replay); the timer events use the first three.
  PassRoundServices pass;
  // The stream's effective settings without per-castle plans, read afresh. Required.
  std::function<Settings()> effective_settings;
  // The global profile's `autonomous_enabled`, read afresh. Required.
  std::function<bool()> global_autonomous_enabled;
  // The worker's pass-interval provider (whole minutes as the settings hold them).
  // Required.
  std::function<Json()> interval_minutes;
  // Shown before each wait with the next due time. Required.
  std::function<void(double due)> on_wait;
  // Runs the block under the controller lock (the registry is made and stored on the
  // worker record inside it, so that a castle rename sees either no registry or this
  // one). Empty: runs it directly.
  std::function<void(const std::function<void()>& block)> locked;
  // Stores the registry as the worker record's `timers`; called inside `locked`.
  std::function<void(const std::shared_ptr<EventRegistry>& registry)> store_timers;
  // Wall-clock and monotonic seconds (tests); empty: the system's.
  std::function<double()> wall_clock;
  std::function<double()> monotonic_clock;
};

// One run of the timer work.
struct TimerWorkRun {
  std::int64_t index = 0;  // the stream id
  RunControl* control = nullptr;
  Vezer31Bot* bot = nullptr;
  std::shared_ptr<PacketSessions> sessions;  // null: an observed game client
  std::vector<SharedCastleTarget> targets;   // the castle queue the worker started with
  bool autonomous = false;  // `autonomous_enabled` of the settings the worker started with
  bool start_now = true;    // the first full pass is due at once
  std::filesystem::path timer_path;
};

// Sets the timer work up and runs the scheduler loop: imports the transport and
// login modules (their error types), makes the stream's registry under the lock and
// stores it, records the client closed, sets the bot's timer sink, clears its
// pass-active flag and dispatcher, and runs the loop until a full pass falls due with
// autonomy off. The first full pass always runs; later ones only while the global
// switch is on. The game client is never opened or closed here. Returns then (the
// worker ends with "IDLE"). Raises the import errors (before the registry exists),
// the registry's, StopRequested after Stop and every failure of the loop unchanged.
// Blocks for as long as the loop runs.
void run_worker_timer_work(const TimerWorkServices& services, const TimerWorkRun& run);

// The scheduler loop over a planner: when `start_now`, the next full pass is due at
// the current time; the phase "IDLE"; then the runner, without client management,
// telling `on_wait` each due time it waits for. Returns when autonomy was switched
// off; raises what the runner raises.
void run_autonomous_scheduler(AutonomousPlanner& planner, RunControl& control,
                              const std::function<void(double due)>& on_wait, bool start_now,
                              const std::function<double()>& wall_clock = {},
                              const std::function<double()>& monotonic_clock = {});

// The services of the controller's own timer work for stream `record.index`: the
// settings store's effective settings and global switch, `_autonomous_waiting`, the
// controller lock and the record's `timers`; `pass` and `interval_minutes` are the
// worker's. The controller and the record must outlive the run.
TimerWorkServices controller_timer_services(MultiEmulatorController& controller,
                                            const std::shared_ptr<WorkerRecord>& record,
                                            PassRoundServices pass,
                                            std::function<Json()> interval_minutes);

}  // namespace zuv
