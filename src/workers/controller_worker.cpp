// The body of a stream's worker thread: login bootstrap, the bot, a game session,
// one kind of work, then one final status, the clean-up and "finished".
#include <exception>
#include <string>
#include <utility>

#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/py_repr.hpp"
#include "core/run_control.hpp"
#include "login_cache/login_cache_services.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_capture.hpp"
#include "modules/module_registry.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "workers/android_turns.hpp"
#include "workers/controller.hpp"
#include "workers/controller_android.hpp"
#include "workers/game_client.hpp"
#include "workers/pass_round.hpp"
#include "workers/timer_registry.hpp"
#include "workers/worker_scheduler.hpp"

namespace zuv {

namespace {

constexpr const char* kEmptyQueue =
    "No enabled Gmail/castle pairs for this stream. Select this stream in Gmail & Castles and "
    "enable at least one pair.";

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown error";
  }
}

WorkerEmit emit_of(MultiEmulatorController& controller) {
  return [&controller](std::int64_t index, const std::string& kind, const std::string& message) {
    controller._emit(index, kind, message);
  };
}

PassRoundServices pass_services(MultiEmulatorController& controller, ModuleRegistry& modules) {
  PassRoundServices services;
  services.modules = &modules;
  services.emit = emit_of(controller);
  services.read_target = [&controller](const SharedCastleTarget& target) {
    const std::lock_guard guard(controller._lock);
    return *target;
  };
  services.recover_castle_renames = [&controller] { controller._recover_castle_renames(); };
  return services;
}

void observed_client(MultiEmulatorController& controller, ModuleRegistry& modules, Vezer31Bot& bot,
                     RunControl& control, std::int64_t index,
                     std::optional<std::int64_t> emulator) {
  if (!emulator)
    throw RuntimeError(
        "This stream needs Zuv authorization. Assign an LDPlayer and start it again.");
  const auto manager = controller.manager();
  const auto ld = controller.ld();
  const auto adb = controller.adb();
  if (!manager || !ld || !adb)
    throw RuntimeError("LDPlayer " + std::to_string(*emulator) +
                       " is required for authorization but LDPlayer is unavailable");
  const auto devices = system_game_client_devices(*manager, *ld, *adb);
  GameClient(modules, *devices, emit_of(controller))
      .prepare_observed_client(bot, control, index, *emulator);
}

}  // namespace

void MultiEmulatorController::_run_worker(const WorkerRecordPtr& record,
                                          const Settings& initial_settings,
                                          const std::vector<SharedCastleTarget>& targets,
                                          bool initial_full_pass_requested) {
  const std::int64_t index = record->index;
  const std::shared_ptr<RunControl> control = record->control;
  ModuleRegistry& modules = _worker_steps.modules ? *_worker_steps.modules : process_modules();
  std::unique_ptr<Vezer31Bot> bot;
  std::shared_ptr<PacketSessions> sessions;

  // Each event goes out on this thread with no controller lock held.
  const auto emit = [this, index](const std::string& kind, const std::string& message) {
    _emit(index, kind, message);
  };
  const ReportCallback report = [this, index](const std::string& kind, const std::string& message) {
    _report(index, kind, message);
  };
  const auto record_error = [this, &record, index](const std::string& text) {
    const std::lock_guard guard(_lock);
    const auto found = _workers.find(index);
    // A newer record of the stream never receives this run's error.
    if (found != _workers.end() && found->second == record) record->error = text;
  };

  try {
    const bool autonomous = initial_settings.autonomous_enabled();
    const bool auto_rss = initial_settings.auto_rss_enabled();
    {
      const std::lock_guard guard(_lock);
      record->targets = targets;
    }
    emit("status", "RUNNING");

    try {
      if (targets.empty()) throw ValueError(kEmptyQueue);

      std::optional<std::int64_t> emulator;
      std::string name;
      std::vector<Json> login_targets;
      std::shared_ptr<const LoginCacheServices> services;
      {
        const std::lock_guard guard(_lock);
        const StreamBindings bindings = stream_bindings();
        if (const auto bound = bindings.find(index); bound != bindings.end())
          emulator = bound->second;
        const std::string key = std::to_string(index);
        const std::optional<Json> table = settings->streams();
        if (!table || !table->contains("names") || !table->at("names").contains(key))
          throw KeyError(repr_str(key));
        name = table->at("names").at(key).get<std::string>();
        // Targets are relabelled in place under this lock by castle renames.
        for (const SharedCastleTarget& target : targets)
          login_targets.push_back(Json{{"email", target->email}, {"castle", target->castle}});
        if (!_login_cache_services) _login_cache_services = login_cache_services(modules);
        services = _login_cache_services;
      }
      const auto store = PacketAuthStore::for_stream(
          services, settings->path().parent_path() / "packet-auth", index, name);
      emit("log", "Checking " + std::to_string(targets.size()) +
                      " enabled Gmail/castle pairs against the Zuv authorization cache for \"" +
                      name + "\"");

      if (!_packet_bootstrap)
        throw RuntimeError("The login bootstrap of the game modules is not available");
      const AndroidSessionHook android_session = [this, index, control](const AndroidBlock& block) {
        if (_worker_steps.android_session) {
          _worker_steps.android_session(index, control, block);
        } else {
          controller_android_sessions(*this).stream_session(index, *control, block);
        }
      };
      const std::shared_ptr<PacketSource> source = _packet_bootstrap(
          manager().get(), emulator, *control, login_targets, report, android_session, store);
      if (source) sessions = source->worker(*control);

      BotArguments arguments;
      arguments.initial_settings = &initial_settings;
      arguments.control = control.get();
      arguments.report = report;
      arguments.index = index;
      arguments.emulator = emulator;
      arguments.manager = manager().get();
      if (auto_rss) {
        // An Auto RSS run keeps the settings it was started with.
        const Json start_time = initial_settings.to_dict();
        arguments.settings_provider = [start_time] {
          return std::make_shared<Settings>(Settings::from_dict(start_time, false));
        };
      } else {
        arguments.settings_provider = [this, index] {
          return std::make_shared<Settings>(effective_settings(index));
        };
      }
      arguments.runner = runner;
      arguments.packet_sessions = sessions;
      bot = _bot_factory(std::move(arguments));
      if (!bot) throw RuntimeError("The bot factory gave no bot");

      if (sessions) {
        {
          const std::lock_guard guard(_lock);
          record->sessions = sessions;
        }
        bot->validate_castle_rename = [this, index](const CastleProfile& profile,
                                                    const std::string& nickname, bool use_gems) {
          validate_castle_rename(index, profile, nickname, use_gems);
          return Json();
        };
        bot->apply_castle_rename = [this, index, sessions](const CastleProfile& profile,
                                                           const std::string& nickname) {
          apply_castle_rename(index, sessions, profile, nickname);
          return Json();
        };
        emit("log", "Packet worker ready");
      } else {
        const auto budget = command_budget(std::nullopt, control.get());
        if (_worker_steps.observed_client) {
          _worker_steps.observed_client(*bot, *control, index, emulator);
        } else {
          observed_client(*this, modules, *bot, *control, index, emulator);
        }
      }

      if (auto_rss) {
        const SharedCastleTarget target =
            _target_for_label(targets, initial_settings.auto_rss_castle());
        if (!target)
          throw ValueError("Selected Auto RSS castle is no longer in this LDPlayer queue");
        CastleTarget chosen;
        {
          const std::lock_guard guard(_lock);
          chosen = *target;
        }
        if (bot->switch_to_castle(chosen.email, chosen.castle) != Json(true))
          throw RuntimeError("Could not verify the selected Auto RSS castle");
        bot->start_fresh_pass();
        std::exception_ptr collected;
        try {
          bot->auto_collect_rss();
        } catch (...) {
          collected = std::current_exception();
        }
        // Its own failure takes the collection's place.
        bot->_close_packet_tasks();
        if (collected) std::rethrow_exception(collected);
      } else if (autonomous) {
        const auto interval = [this, index] {
          return effective_settings(index).autonomous_interval_minutes();
        };
        if (_worker_steps.autonomous_work) {
          AutonomousWork work;
          work.index = index;
          work.emulator = emulator;
          work.control = control;
          work.bot = bot.get();
          work.sessions = sessions;
          work.targets = targets;
          work.start_now = initial_full_pass_requested;
          work.interval_minutes = interval;
          _worker_steps.autonomous_work(work);
        } else {
          TimerWorkRun run;
          run.index = index;
          run.control = control.get();
          run.bot = bot.get();
          run.sessions = sessions;
          run.targets = targets;
          run.autonomous = true;
          run.start_now = initial_full_pass_requested;
          run.timer_path = _timer_path(index);
          run_worker_timer_work(
              controller_timer_services(*this, record, pass_services(*this, modules), interval),
              run);
        }
      } else if (_worker_steps.target_passes) {
        _worker_steps.target_passes(*bot, *control, index, emulator, targets);
      } else {
        run_target_passes(pass_services(*this, modules), *bot, *control, index, targets);
      }
      _emit_final_status(record, "IDLE");
    } catch (const StopRequested&) {
      _emit_final_status(record, "STOPPED · IDLE");
    } catch (const AndroidSystemActionRequired& error) {
      record_error(error.what());
      emit("log", "Android system action required: " + std::string(error.what()));
      _emit_final_status(record, "WAITING · Android system action required");
    } catch (...) {
      const std::string text = failure_text(std::current_exception());
      record_error(text);
      emit("log", "ERROR: " + text);
      _emit_final_status(record, "ERROR · IDLE");
    }
  } catch (...) {
    // The outcome itself could not be reported (an event failed): the clean-up
    // and "finished" still follow, and nothing leaves the thread.
    try {
      emit("log", "ERROR: " + failure_text(std::current_exception()));
    } catch (...) {
    }
  }

  std::vector<std::string> failures;
  const auto close = [&failures](const char* label, const std::function<void()>& closer) {
    try {
      closer();
    } catch (...) {
      failures.push_back(std::string("Could not close ") + label + ": " +
                         failure_text(std::current_exception()));
    }
  };
  if (bot && bot->has_close_packet_tasks())
    close("packet connections", [&] { bot->_close_packet_tasks(); });
  // The capture is closed only when something else loaded its module.
  CaptureModule* capture = nullptr;
  try {
    capture = modules.loaded_as<CaptureModule>();
  } catch (...) {
  }
  if (bot && capture) close("packet capture", [&] { capture->close_capture(*bot); });
  if (sessions) close("game sessions", [&] { sessions->close(); });
  try {
    for (const std::string& line : failures)
      emit("log", line);
  } catch (...) {
  }
  bot.reset();
  try {
    emit("finished", "");
  } catch (...) {
  }
}

}  // namespace zuv
