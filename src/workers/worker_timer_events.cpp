/*
 * Carries out single timer events on the right castle. execute_event finds the castle in the queue
 * and sets an interrupted activity aside, run_event makes sure the bot is on that castle, and
 * run_autonomous_event runs the task module, calling back into dispatch_pass_shield when urgent
 * work is due. Expected login and session failures become result strings for the planner, while
 * other errors pass through. The bot is shared by all these layers, so each one puts back what it
 * changed for an urgent event, and a planner must be set before events run.
 */
#include "workers/worker_timer_events.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "modules/game_login.hpp"
#include "modules/game_tasks.hpp"
#include "modules/module_errors.hpp"
#include "modules/module_registry.hpp"
#include "settings/account_queues.hpp"
#include "workers/autonomous_planner.hpp"
#include "workers/controller.hpp"
#include "workers/timer_registry.hpp"

namespace zuv {

namespace {

// The label of the castle the bot is on, when its packet sessions say so.
std::optional<std::string> current_label(const Vezer31Bot& bot) {
  // Each step can come up empty, with no sessions, no current session or no profile yet, and all
  // of these mean that the castle is unknown.
  const auto sessions = bot.packet_sessions();
  if (!sessions) return std::nullopt;
  const auto session = sessions->current();
  if (!session) return std::nullopt;
  const auto profile = session->profile();
  if (!profile) return std::nullopt;
  return castle_target_label(profile->email(), profile->nickname());
}

}  // namespace

std::optional<CastleTarget> find_castle_target(
    const std::vector<SharedCastleTarget>& targets, const std::string& label,
    const std::function<CastleTarget(const SharedCastleTarget&)>& read_target) {
  // Compares normalised labels and returns a copy of the first match, so the caller's target does
  // not change if a rename arrives while the event runs.
  const std::string wanted = name_identity(label);
  for (const auto& shared : targets) {
    if (!shared) continue;
    // A rename changes a target in place: read it as the caller's rules say.
    CastleTarget target = read_target ? read_target(shared) : *shared;
    if (name_identity(castle_target_label(target.email, target.castle)) == wanted) return target;
  }
  return std::nullopt;
}

Json run_autonomous_event(ModuleRegistry& modules, Vezer31Bot& bot, AutonomousPlanner& planner,
                          const ScheduledEvent& event, P0Dispatcher p0_dispatcher) {
  // The error types are the modules': without them no event runs.
  modules.import_module(TransportModule::kName);
  modules.import_module(LoginModule::kName);
  TasksRunnerModule& tasks = modules.import_as<TasksRunnerModule>();

  const bool urgent = event.priority == 0;
  // Urgent events skip this because they may run in the middle of a pass, whose progress must
  // survive them.
  if (!urgent) bot.start_fresh_pass();
  const auto remembered = bot.state.autonomous_event;
  bot.state.autonomous_event = std::make_shared<const ScheduledEvent>(event);
  // A priority-0 event hands the bot back the event it interrupted.
  const auto restore = [&] {
    if (urgent) bot.state.autonomous_event = remembered;
  };
  try {
    // Inside an active pass an urgent event leaves the pass's own dispatcher in place. In the
    // other cases one is installed, by default the planner's direct dispatch.
    if (!(urgent && bot.autonomous_pass_active)) {
      if (!p0_dispatcher) p0_dispatcher = [&planner] { planner.dispatch_due_p0(); };
      bot.set_autonomous_collection(true, std::move(p0_dispatcher),
                                    [&planner] { return planner.next_p0_deadline(); });
    }
    Json result = tasks.run_due_module(bot, event.task_id, false);
    restore();
    return result;
  } catch (const AccountLoginTransportError& error) {
    restore();
    bot.log("Deferred " + event.task_id + " timer: " + error.what());
    // Transport trouble gets its own result, so the planner can tell a missing connection from a
    // login or session that failed, which gives "AUTH_UNAVAILABLE".
    return "PACKET_UNAVAILABLE";
  } catch (const AccountLoginError& error) {
    restore();
    bot.log("Skipped " + event.task_id + " timer: " + error.what());
    return "AUTH_UNAVAILABLE";
  } catch (const SessionChanged& error) {
    restore();
    bot.log("Skipped " + event.task_id + " timer: " + error.what());
    return "AUTH_UNAVAILABLE";
  } catch (...) {
    // Stop requests and unexpected errors also pass here, so the interrupted event is put back on
    // these paths too.
    restore();
    throw;
  }
}

WorkerTimerEvents::WorkerTimerEvents(TimerEventRun run) : run_(std::move(run)) {
  if (run_.bot == nullptr || run_.registry == nullptr || run_.services.modules == nullptr ||
      !run_.services.emit)
    throw TypeError("Timer events need a bot, a registry, the modules and an event path");
}

void WorkerTimerEvents::log(const std::string& line) const {
  run_.services.emit(run_.index, "log", line);
}

Json WorkerTimerEvents::execute_event(const ScheduledEvent& event) {
  const auto found = find_castle_target(run_.targets, event.target, run_.services.read_target);
  if (!found) {
    // Removes this castle's events of the task from the registry; otherwise the same event would
    // fall due again with no castle to run on.
    run_.registry->replace_task_events(event.target, event.task_id, Json::array());
    log("Skipped " + event.task_id + " timer for a castle no longer in the queue");
    return nullptr;
  }
  const CastleTarget& target = *found;

  Vezer31Bot& bot = *run_.bot;
  std::shared_ptr<PacketGameplay> saved;
  if (event.priority == 0) {
    // The phase to resume tells what this urgent event interrupted. Only a pass or another event
    // can own a running activity, so in other phases nothing is set aside.
    const std::string resume = run_.registry->resume_phase();
    if ((resume == "PASS" || resume == "EVENT") && bot._packet_gameplay) {
      // Suspended first and then detached, so the urgent work starts with no activity on the bot.
      bot._packet_gameplay->suspend();
      saved = std::move(bot._packet_gameplay);
      bot._packet_gameplay = nullptr;
    }
  }
  // The interrupted activity is attached again, not resumed: its owner resumes it.
  const auto reattach = [&] {
    if (saved) bot._packet_gameplay = saved;
  };
  try {
    Json result = run_event(event, target);
    reattach();
    return result;
  } catch (const AccountLoginTransportError& error) {
    // run_autonomous_event already handles these errors for the task itself. The handlers here
    // serve the steps before it: restoring or validating the session and switching castle.
    reattach();
    log("Deferred " + event.task_id + " timer: " + error.what());
    return "PACKET_UNAVAILABLE";
  } catch (const AccountLoginError& error) {
    reattach();
    log("Skipped " + event.task_id + " timer: " + error.what());
    return "AUTH_UNAVAILABLE";
  } catch (const SessionChanged& error) {
    reattach();
    log("Skipped " + event.task_id + " timer: " + error.what());
    return "AUTH_UNAVAILABLE";
  } catch (...) {
    reattach();
    throw;
  }
}

Json WorkerTimerEvents::run_event(const ScheduledEvent& event, const CastleTarget& target) {
  Vezer31Bot& bot = *run_.bot;
  const std::string here = name_identity(current_label(bot).value_or(""));
  // Without the worker's own sessions (an observed game client) there is nothing to
  // restore or validate, so the castle is switched to as if the bot were elsewhere.
  bool on_castle = run_.sessions != nullptr && here == name_identity(event.target);
  if (on_castle) {
    // Being on the right castle is not enough, as its session may have expired. It is restored
    // first and then validated, and a failure there goes to the handlers in execute_event.
    run_.sessions->restore_expired();
    const auto session = run_.sessions->current();
    if (session)
      session->validate();
    else
      on_castle = false;  // the restore left no session: the switch makes one
  }
  // Only a JSON true counts as a verified switch; another answer skips the event rather than
  // running it on the wrong castle.
  if (!on_castle && !is_json_true(bot.switch_to_castle(target.email, target.castle))) {
    log("Skipped " + event.task_id + " timer: castle could not be verified");
    return "AUTH_UNAVAILABLE";
  }
  if (planner_ == nullptr) throw RuntimeError("Timer events have no planner");
  return run_autonomous_event(*run_.services.modules, bot, *planner_, event,
                              [this] { dispatch_pass_shield(); });
}

void WorkerTimerEvents::dispatch_pass_shield() {
  // Without the worker's own sessions, or with none current, there is no castle to come back to,
  // so no urgent work is dispatched from here.
  if (!run_.sessions) return;
  const auto interrupted = run_.sessions->current();
  if (!interrupted) return;
  if (planner_ == nullptr) throw RuntimeError("Timer events have no planner");
  planner_->dispatch_due_p0();

  auto now = run_.sessions->current();
  if (now == interrupted) return;
  // A new session object for the same castle is fine; only a different identity means that the
  // urgent work moved the bot.
  if (now && now->identity() == interrupted->identity()) return;

  Vezer31Bot& bot = *run_.bot;
  // Taken off the bot so that the switch back runs without it. Example: a pass on castle A is
  // interrupted for a shield on B; the bot now sits on B and has to return to A before A's
  // activity is attached again.
  std::shared_ptr<PacketGameplay> activity = std::move(bot._packet_gameplay);
  bot._packet_gameplay = nullptr;
  const auto profile = interrupted->profile();
  const bool back = profile != nullptr &&
                    is_json_true(bot.switch_to_castle(profile->email(), profile->nickname()));
  now = run_.sessions->current();
  // The switch's own answer is not enough: the session must also carry the old identity. If not,
  // the activity is dropped with this frame, so it cannot continue on another castle.
  if (!back || !now || now->identity() != interrupted->identity())
    throw AccountLoginError("Could not restore the castle pass after P0 Shield work");
  bot._packet_gameplay = std::move(activity);
}

Json MultiEmulatorController::_run_autonomous_event(Vezer31Bot& bot, AutonomousPlanner& planner,
                                                    const ScheduledEvent& event,
                                                    P0Dispatcher p0_dispatcher) {
  return run_autonomous_event(process_modules(), bot, planner, event, std::move(p0_dispatcher));
}

}  // namespace zuv
