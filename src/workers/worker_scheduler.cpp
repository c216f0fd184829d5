/*
 * Sets up and runs one worker's timed work. run_worker_timer_work checks its services, creates the
 * event registry, points the bot's timer sink at it and joins WorkerTimerEvents and an
 * AutonomousPlanner through callbacks, then hands the planner to run_autonomous_scheduler, which
 * blocks in the runner. Rows reported by the bot go through the sink into the registry, and the
 * planner's callbacks turn events into castle work. Reconciling removes events that the settings
 * or the castle queue no longer support. The set-up order matters, because the callbacks refer to
 * locals that must exist before the loop starts and outlive it.
 */
#include "workers/worker_scheduler.hpp"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "core/text.hpp"
#include "modules/game_login.hpp"
#include "modules/game_tasks.hpp"
#include "modules/module_registry.hpp"
#include "platform/local_time.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "workers/autonomous_planner.hpp"
#include "workers/autonomous_runner.hpp"
#include "workers/controller.hpp"
#include "workers/timer_registry.hpp"
#include "workers/worker_timer_events.hpp"

namespace zuv {

namespace {

// Anything not in the typed form, be it the whole map or one entry, counts as disabled, so
// malformed settings cannot keep gather events alive.
bool any_resource_enabled(const Settings& settings) {
  const auto* rules = std::get_if<ResourceMap>(&settings.resources());
  if (rules == nullptr) return false;
  for (const auto& [name, entry] : *rules) {
    const auto* rule = std::get_if<ResourceSettings>(&entry);
    if (rule != nullptr && is_json_true(rule->enabled)) return true;
  }
  return false;
}

// Whether the settings still serve an event of `task_id` on castle `target`.
bool task_still_wanted(const Settings& settings, const std::set<std::string>& shield_castles,
                       const ScheduledEvent& event) {
  const std::string& task = event.task_id;
  // Shield events need both the switch and the castle's own selection. Names are compared in their
  // name_identity form, the same form the set is filled with.
  if (task == "city_shield")
    return settings.city_shield_enabled() && shield_castles.contains(name_identity(event.target));
  if (task == "construction") return settings.construction_enabled();
  if (task == "research") return settings.research_enabled();
  if (task == "recruit") return settings.recruit_enabled();
  if (task == "gather") return settings.gather_enabled() && any_resource_enabled(settings);
  // A task not named above has no switch here, so its events stay as long as the castle is in the
  // queue.
  return true;
}

}  // namespace

std::string autonomous_waiting_status(double due) {
  return "AUTONOMOUS · WAITING · next " + format_local_time(due, "%Y-%m-%d %H:%M:%S");
}

void MultiEmulatorController::_autonomous_waiting(std::int64_t index, double due) {
  _emit(index, "status", autonomous_waiting_status(due));
}

// Passes no clocks, so the empty defaults apply.
void MultiEmulatorController::_run_autonomous_scheduler(AutonomousPlanner& planner,
                                                        RunControl& control, std::int64_t index,
                                                        bool start_now) {
  run_autonomous_scheduler(
      planner, control, [this, index](double due) { _autonomous_waiting(index, due); }, start_now);
}

void reconcile_timer_events(
    EventRegistry& registry, const Settings& settings,
    const std::vector<SharedCastleTarget>& targets,
    const std::function<CastleTarget(const SharedCastleTarget&)>& read_target) {
  std::set<std::string> shield_castles;
  // If the selection is not a list the set stays empty, and every shield event is then dropped
  // even with City Shield on. Entries that are not text are skipped.
  const Json& selected = settings.city_shield_castle();
  if (selected.is_array()) {
    for (const auto& label : selected)
      if (label.is_string()) shield_castles.insert(name_identity(label.get<std::string>()));
  }
  for (const ScheduledEvent& event : registry.events()) {
    const bool keep = find_castle_target(targets, event.target, read_target).has_value() &&
                      task_still_wanted(settings, shield_castles, event);
    // The empty list replaces all the rows of this castle and task, not just this event. That is
    // right because `keep` depends on castle and task alone: two construction events of one castle
    // always get the same verdict.
    if (!keep) registry.replace_task_events(event.target, event.task_id, Json::array());
  }
}

void run_autonomous_scheduler(AutonomousPlanner& planner, RunControl& control,
                              const std::function<void(double due)>& on_wait, bool start_now,
                              const std::function<double()>& wall_clock,
                              const std::function<double()>& monotonic_clock) {
  EventRegistry& registry = planner.registry();
  // The registry's own clock gives the time, so the deadline is on the same scale as the one the
  // registry works with.
  if (start_now) registry.set_next_full_pass(registry.now());
  registry.set_phase("IDLE");
  AutonomousRunnerOptions options;
  // The worker prepared the game client; the timer work leaves it as it is.
  options.close_client = [] {};
  options.open_client = [] {};
  options.manage_client = false;
  options.on_wait = on_wait;
  options.wall_clock = wall_clock;
  options.monotonic_clock = monotonic_clock;
  AutonomousRunner runner(planner, control, std::move(options));
  (void)runner.run();
}

void run_worker_timer_work(const TimerWorkServices& services, const TimerWorkRun& run) {
  // Checked before anything is imported or created, so a bad call leaves no registry behind. The
  // lock, the store callback, the target reader and the clocks are not checked, as they may be
  // empty.
  if (run.control == nullptr || run.bot == nullptr || services.pass.modules == nullptr ||
      !services.pass.emit || !services.effective_settings || !services.global_autonomous_enabled ||
      !services.interval_minutes || !services.on_wait)
    throw TypeError("Timer work needs a control, a bot and every service");
  ModuleRegistry& modules = *services.pass.modules;
  Vezer31Bot& bot = *run.bot;

  // The delivered error types come first: without them there is no timer work.
  modules.import_module(TransportModule::kName);
  modules.import_module(LoginModule::kName);

  // Shared between this frame, the bot's sink and, through store_timers, the worker record, so it
  // lives until the last of them lets go.
  std::shared_ptr<EventRegistry> registry;
  const auto make = [&] {
    EventRegistryOptions options;
    options.clock = services.wall_clock;
    // A timer file in place without its sync keeps the run going, and is told.
    options.unsynced = [emit = services.pass.emit, index = run.index](const std::string& error) {
      emit(index, "log", "The timer file was saved, but may not survive a power cut: " + error);
    };
    registry = std::make_shared<EventRegistry>(run.index, run.timer_path, std::move(options));
    if (services.store_timers) services.store_timers(registry);
  };
  if (services.locked)
    services.locked(make);
  else
    make();
  registry->set_client_closed(true);

  // The sink owns a share of the registry, so the bot can still call it after this function has
  // returned.
  bot.autonomous_timer_sink = [registry](const std::string& label, const std::string& task_id,
                                         const Json& rows) -> Json {
    (void)registry->replace_task_events(label, task_id, rows);
    return nullptr;
  };
  // Clears what an earlier run may have left on the bot. With the flag still set,
  // run_autonomous_event would take an urgent event for one inside a pass and would not install
  // its dispatcher.
  bot.autonomous_pass_active = false;
  bot.autonomous_p0_dispatcher = nullptr;

  TimerEventRun event_run;
  event_run.services = services.pass;
  event_run.index = run.index;
  event_run.bot = &bot;
  event_run.sessions = run.sessions;
  event_run.targets = run.targets;
  event_run.registry = registry.get();
  WorkerTimerEvents events(std::move(event_run));

  bool first_full_pass_pending = true;
  // The options and the pass callback are built before the planner exists, so they reach it
  // through this pointer, which is filled in right after construction and before the loop can call
  // them.
  AutonomousPlanner* planner_ref = nullptr;

  AutonomousPlannerOptions options;
  // The first full pass runs whatever the switch says now; later ones follow it.
  options.autonomous_enabled = [&] {
    if (first_full_pass_pending) return run.autonomous;
    return services.global_autonomous_enabled();
  };
  options.interval_minutes = services.interval_minutes;
  options.clock = services.wall_clock;
  // Settings are read at each call, so a task switched off during the run loses its events at the
  // next reconciliation.
  options.reconcile_events = [&] {
    reconcile_timer_events(*registry, services.effective_settings(), run.targets,
                           services.pass.read_target);
  };
  const auto full_pass = [&] {
    // Cleared before the pass starts, so the global switch already decides during it and also
    // after a pass that throws.
    first_full_pass_pending = false;
    PassRoundOptions pass_options;
    pass_options.autonomous = true;
    // Lets the pass break off for urgent shield work and return to its castle; the deadline
    // callback below tells it when such work is next due.
    pass_options.p0_dispatcher = [&events] { events.dispatch_pass_shield(); };
    pass_options.p0_deadline = [&planner_ref] { return planner_ref->next_p0_deadline(); };
    run_target_passes(services.pass, bot, *run.control, run.index, run.targets, pass_options);
  };
  // Declared after `events` and the registry, so it is destroyed before them and its callbacks
  // never outlive what they refer to.
  AutonomousPlanner planner(
      *registry, [&events](const ScheduledEvent& event) { return events.execute_event(event); },
      full_pass, std::move(options));
  planner_ref = &planner;
  // Must come before the loop: running an event without a planner throws.
  events.set_planner(planner);

  run_autonomous_scheduler(planner, *run.control, services.on_wait, run.start_now,
                           services.wall_clock, services.monotonic_clock);
}

TimerWorkServices controller_timer_services(MultiEmulatorController& controller,
                                            const std::shared_ptr<WorkerRecord>& record,
                                            PassRoundServices pass,
                                            std::function<Json()> interval_minutes) {
  // Copied out so that the callbacks below keep using the same index whatever happens to the
  // record later.
  const std::int64_t index = record->index;
  TimerWorkServices services;
  services.pass = std::move(pass);
  services.effective_settings = [&controller, index] {
    return controller.settings->effective_settings(Json(index), false);
  };
  // Looks up the store on each call, so a change of the global switch takes effect without
  // restarting the worker.
  services.global_autonomous_enabled = [&controller] {
    return controller.settings->global_settings().autonomous_enabled();
  };
  services.interval_minutes = std::move(interval_minutes);
  services.on_wait = [&controller, index](double due) {
    controller._autonomous_waiting(index, due);
  };
  services.locked = [&controller](const std::function<void()>& block) {
    controller._locked(block);
  };
  // Castle renames relabel the events through the record's `timers`.
  services.store_timers = [record](const std::shared_ptr<EventRegistry>& registry) {
    record->timers = registry;
  };
  return services;
}

}  // namespace zuv
