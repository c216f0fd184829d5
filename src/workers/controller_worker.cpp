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

// Drives one worker run from its first status to "finished". _run_worker builds a StreamWorkerRun,
// whose work() opens the session, builds the bot, attaches the game and then does one mode of
// work; each stage uses what the one before stored. Exceptions become a RunEnd, finish() turns
// that into the final status, and close_down() follows on every path. The exchangeable stages are
// functions in WorkerSteps, with defaults filled in by own_worker_steps. Records and castle
// targets are shared with other threads, so they are read and changed under the controller lock
// through _locked.
constexpr const char* kEmptyQueue =
    "No enabled Gmail/castle pairs for this stream. Select this stream in Gmail & Castles and "
    "enable at least one pair.";

// Needs a non-null pointer, since rethrowing a null one is undefined. The text is copied into the
// returned string before the exception can be destroyed.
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
  // Holds the controller by reference, so the callback must not outlive it.
  return [&controller](std::int64_t index, const std::string& kind, const std::string& message) {
    controller._emit(index, kind, message);
  };
}

PassRoundServices pass_services(MultiEmulatorController& controller, ModuleRegistry& modules) {
  PassRoundServices services;
  services.modules = &modules;
  services.emit = emit_of(controller);
  // Returns a copy made under the lock, because a castle rename may relabel the shared target
  // while a pass is reading it.
  services.read_target = [&controller](const SharedCastleTarget& target) {
    return controller._locked([&target] { return *target; });
  };
  services.recover_castle_renames = [&controller] { controller._recover_castle_renames(); };
  return services;
}

void observed_client(MultiEmulatorController& controller, ModuleRegistry& modules, Vezer31Bot& bot,
                     RunControl& control, std::int64_t index,
                     std::optional<std::int64_t> emulator) {
  // Reached when a run has no packet sessions. Without a bound emulator there is no client to
  // observe, so the run fails with advice for the user.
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

// How a run's work ended; its final status follows from this alone.
struct RunEnd {
  // kDone is the default; error stays empty for kDone and kStopped, and finish() does not read it
  // for them.
  enum Kind { kDone, kStopped, kAndroidActionRequired, kFailed } kind = kDone;
  std::string error;  // the failure's text (the last two kinds)
};

}  // namespace

// Fills in just the steps left empty, so a caller can replace one and keep the rest. The defaults
// capture this, which ties the returned steps to the controller's lifetime.
WorkerSteps MultiEmulatorController::own_worker_steps(WorkerSteps given) {
  if (!given.android_session) {
    given.android_session = [this](std::int64_t index, const std::shared_ptr<RunControl>& control,
                                   const AndroidBlock& block) {
      controller_android_sessions(*this).stream_session(index, *control, block);
    };
  }
  if (!given.observed_client) {
    given.observed_client = [this](Vezer31Bot& bot, RunControl& control, std::int64_t index,
                                   std::optional<std::int64_t> emulator) {
      observed_client(*this, modules(), bot, control, index, emulator);
    };
  }
  if (!given.target_passes) {
    given.target_passes = [this](Vezer31Bot& bot, RunControl& control, std::int64_t index,
                                 std::optional<std::int64_t>,
                                 const std::vector<SharedCastleTarget>& targets) {
      run_target_passes(pass_services(*this, modules()), bot, control, index, targets);
    };
  }
  if (!given.autonomous_work) {
    given.autonomous_work = [this](AutonomousWork& work) {
      TimerWorkRun run;
      run.index = work.index;
      // Control and bot are borrowed as raw pointers from the run, so the timer work must end
      // before this step returns; the run destroys its bot soon afterwards.
      run.control = work.control.get();
      run.bot = work.bot;
      run.sessions = work.sessions;
      run.targets = work.targets;
      run.autonomous = true;
      run.start_now = work.start_now;
      run.timer_path = _timer_path(work.index);
      run_worker_timer_work(
          controller_timer_services(*this, work.record, pass_services(*this, modules()),
                                    work.interval_minutes),
          run);
    };
  }
  return given;
}

// One run of a stream's worker, step by step, on the worker's own thread.
class StreamWorkerRun {
 public:
  // Record, settings and targets are kept as references, so the caller must hold them until run()
  // returns; in start() the thread's lambda does so. The control is a shared copy, because hooks
  // given to the login bootstrap may keep it longer.
  StreamWorkerRun(MultiEmulatorController& controller, const WorkerRecordPtr& record,
                  const Settings& initial_settings, const std::vector<SharedCastleTarget>& targets,
                  bool start_now)
      : controller_(controller),
        steps_(controller.services_.worker_steps),
        record_(record),
        index_(record->index),
        control_(record->control),
        settings_(initial_settings),
        targets_(targets),
        start_now_(start_now) {}

  // The whole body; nothing leaves it.
  void run() {
    try {
      const Mode mode = mode_of(settings_);
      // The vector is copied but its elements are shared pointers, so a rename that relabels a
      // target through the record is also seen by this run. This comes before the work so that
      // renames can find the targets from the start.
      controller_._locked([this] { record_->targets = targets_; });
      emit("status", "RUNNING");
      finish(work(mode));
    } catch (...) {
      // The outcome itself could not be reported (an event failed): the clean-up
      // and "finished" still follow, and nothing leaves the thread.
      try {
        // Reporting can fail again, for instance when the sink itself throws, hence the inner try:
        // without it close_down() would be skipped.
        emit("log", "ERROR: " + failure_text(std::current_exception()));
      } catch (...) {
      }
    }
    close_down();
  }

 private:
  enum class Mode { kPasses, kAutonomous, kAutoRss };

  static Mode mode_of(const Settings& settings) {
    // Auto RSS is tested first and wins: with both switches on, the run is kAutoRss and autonomous
    // work does not start.
    if (settings.auto_rss_enabled()) return Mode::kAutoRss;
    return settings.autonomous_enabled() ? Mode::kAutonomous : Mode::kPasses;
  }

  // Each event goes out on this thread with no controller lock held.
  void emit(const std::string& kind, const std::string& message) {
    controller_._emit(index_, kind, message);
  }

  // Every step of the work, with the way it ended; raises nothing. Every host command
  // of the work, the modules' included, obeys the worker's Stop.
  RunEnd work(Mode mode) {
    try {
      // Kept in a named local so that it lasts for the whole try block; a temporary would end
      // before the first step. No time limit is passed, just the control that carries Stop.
      const auto budget = command_budget(std::nullopt, control_.get());
      // Thrown inside the try, so an empty queue ends as kFailed: the text is logged and the
      // status becomes "ERROR · IDLE".
      if (targets_.empty()) throw ValueError(kEmptyQueue);
      // The order matters: open_session() sets emulator_ and sessions_, build_bot() passes both to
      // the bot, and attach_game() puts its hooks on that bot.
      open_session();
      build_bot();
      attach_game();
      switch (mode) {
        case Mode::kAutoRss:
          run_auto_rss();
          break;
        case Mode::kAutonomous:
          run_autonomous();
          break;
        case Mode::kPasses:
          steps_.target_passes(*bot_, *control_, index_, emulator_, targets_);
          break;
      }
      return {RunEnd::kDone, {}};
    } catch (const StopRequested&) {
      // Must stand before the catch-all, or a requested stop would be shown as an error.
      return {RunEnd::kStopped, {}};
    } catch (const AndroidSystemActionRequired& error) {
      return {RunEnd::kAndroidActionRequired, error.what()};
    } catch (...) {
      return {RunEnd::kFailed, failure_text(std::current_exception())};
    }
  }

  // The one place where the way a run ended becomes its final status.
  void finish(const RunEnd& end) {
    switch (end.kind) {
      case RunEnd::kDone:
        controller_._emit_final_status(record_, "IDLE");
        return;
      case RunEnd::kStopped:
        controller_._emit_final_status(record_, "STOPPED · IDLE");
        return;
      case RunEnd::kAndroidActionRequired:
        // The error is stored and logged before the final status, so a listener that takes a
        // snapshot on that status already finds the text.
        record_error(end.error);
        emit("log", "Android system action required: " + end.error);
        controller_._emit_final_status(record_, "WAITING · Android system action required");
        return;
      case RunEnd::kFailed:
        record_error(end.error);
        emit("log", "ERROR: " + end.error);
        controller_._emit_final_status(record_, "ERROR · IDLE");
        return;
    }
  }

  void record_error(const std::string& text) {
    controller_._locked([&] {
      const auto found = controller_._workers.find(index_);
      // A newer record of the stream never receives this run's error.
      if (found != controller_._workers.end() && found->second == record_) record_->error = text;
    });
  }

  // The Android and login session: the stream's binding and name, its login cache,
  // and the login bootstrap inside the stream's Android session.
  void open_session() {
    std::string name;
    std::vector<Json> login_targets;
    // Binding, name and targets are copied in a single hold, so they belong to the same state. The
    // bootstrap below then works from the copies without keeping the lock.
    controller_._locked([&] {
      const StreamBindings bindings = controller_.stream_bindings();
      if (const auto bound = bindings.find(index_); bound != bindings.end())
        emulator_ = bound->second;
      const std::string key = std::to_string(index_);
      const std::optional<Json> table = controller_.settings->streams();
      // A stream without an entry in the name table ends the run as failed, since its login cache
      // is looked up by that name.
      if (!table || !table->contains("names") || !table->at("names").contains(key))
        throw KeyError(repr_str(key));
      name = table->at("names").at(key).get<std::string>();
      // Targets are relabelled in place under this lock by castle renames.
      for (const SharedCastleTarget& target : targets_)
        login_targets.push_back(Json{{"email", target->email}, {"castle", target->castle}});
    });
    const auto store = PacketAuthStore::for_stream(
        controller_.login_caches(), controller_.settings->path().parent_path() / "packet-auth",
        index_, name);
    emit("log", "Checking " + std::to_string(targets_.size()) +
                    " enabled Gmail/castle pairs against the Zuv authorization cache for \"" +
                    name + "\"");

    if (!controller_._packet_bootstrap)
      throw RuntimeError("The login bootstrap of the game modules is not available");
    // The bootstrap's objects may keep the hooks: they hold nothing of this run.
    const AndroidSessionHook android_session = [&steps = steps_, index = index_,
                                                control = control_](const AndroidBlock& block) {
      // Only the controller's steps, the index and a shared control are captured, so a hook kept
      // after the run does not point into a destroyed StreamWorkerRun.
      steps.android_session(index, control, block);
    };
    const std::shared_ptr<PacketSource> source =
        controller_._packet_bootstrap(controller_.manager().get(), emulator_, *control_,
                                      login_targets, report(), android_session, store);
    // Without a source sessions_ stays empty, and attach_game() takes that as the sign to use the
    // observed client.
    if (source) sessions_ = source->worker(*control_);
  }

  ReportCallback report() const {
    // Captures the controller and the index instead of this, so the callback stays usable after
    // the run object is gone.
    return [&controller = controller_, index = index_](const std::string& kind,
                                                       const std::string& message) {
      controller._report(index, kind, message);
    };
  }

  void build_bot() {
    BotArguments arguments;
    // Settings, control and manager go in as raw pointers. The run's references and its shared
    // control keep the first two valid until close_down() destroys the bot.
    arguments.initial_settings = &settings_;
    arguments.control = control_.get();
    arguments.report = report();
    arguments.index = index_;
    arguments.emulator = emulator_;
    arguments.manager = controller_.manager().get();
    if (mode_of(settings_) == Mode::kAutoRss) {
      // An Auto RSS run keeps the settings it was started with.
      const Json start_time = settings_.to_dict();
      // The JSON is captured by value and each call builds a new Settings from it, so later edits
      // in the store do not reach this run.
      arguments.settings_provider = [start_time] {
        return std::make_shared<Settings>(Settings::from_dict(start_time, false));
      };
    } else {
      // Here the settings are read from the store at each call, so an edit made while the worker
      // runs takes effect without a restart.
      arguments.settings_provider = [&controller = controller_, index = index_] {
        return std::make_shared<Settings>(controller.effective_settings(index));
      };
    }
    arguments.runner = controller_.runner;
    arguments.packet_sessions = sessions_;
    bot_ = controller_._bot_factory(std::move(arguments));
    if (!bot_) throw RuntimeError("The bot factory gave no bot");
  }

  // The game behind the bot: the packet sessions with the castle-rename hooks, or
  // without them the observed official client.
  void attach_game() {
    if (!sessions_) {
      const auto budget = command_budget(std::nullopt, control_.get());
      steps_.observed_client(*bot_, *control_, index_, emulator_);
      return;
    }
    // Publishing the sessions in the record lets rename_context() hand them to a rename; the lock
    // guards the write against such readers.
    controller_._locked([this] { record_->sessions = sessions_; });
    bot_->validate_castle_rename = [&controller = controller_, index = index_](
                                       const CastleProfile& profile, const std::string& nickname,
                                       bool use_gems) {
      controller.validate_castle_rename(index, profile, nickname, use_gems);
      // The controller's method returns nothing but the hook must give a Json, so success is a
      // null value and a refusal arrives as an exception.
      return Json();
    };
    // The sessions are captured as a shared pointer, so they live at least as long as the bot that
    // holds this hook.
    bot_->apply_castle_rename = [&controller = controller_, index = index_, sessions = sessions_](
                                    const CastleProfile& profile, const std::string& nickname) {
      controller.apply_castle_rename(index, sessions, profile, nickname);
      return Json();
    };
    emit("log", "Packet worker ready");
  }

  void run_auto_rss() {
    // The label is looked up again although start() already chose the castle: a rename in between
    // can change the target's label while settings_ keeps the old one, and then nothing matches.
    const SharedCastleTarget target =
        MultiEmulatorController::_target_for_label(targets_, settings_.auto_rss_castle());
    if (!target) throw ValueError("Selected Auto RSS castle is no longer in this LDPlayer queue");
    const CastleTarget chosen = controller_._locked([&target] { return *target; });
    // The result is a Json, so it is compared with true exactly; null, false or any other value
    // counts as not switched.
    if (bot_->switch_to_castle(chosen.email, chosen.castle) != Json(true))
      throw RuntimeError("Could not verify the selected Auto RSS castle");
    bot_->start_fresh_pass();
    std::exception_ptr collected;
    try {
      bot_->auto_collect_rss();
    } catch (...) {
      // The exception is held back so that the packet tasks are closed first. A stop during
      // collection takes this path too and, once rethrown, still ends as kStopped.
      collected = std::current_exception();
    }
    // Its own failure takes the collection's place.
    bot_->_close_packet_tasks();
    if (collected) std::rethrow_exception(collected);
  }

  void run_autonomous() {
    AutonomousWork work;
    work.index = index_;
    work.emulator = emulator_;
    work.control = control_;
    work.record = record_;
    // Borrowed: the bot belongs to this run, so the autonomous step must not use it after
    // returning.
    work.bot = bot_.get();
    work.sessions = sessions_;
    work.targets = targets_;
    work.start_now = start_now_;
    // A function rather than a number, so each call sees the interval currently set for the
    // stream.
    work.interval_minutes = [&controller = controller_, index = index_] {
      return controller.effective_settings(index).autonomous_interval_minutes();
    };
    steps_.autonomous_work(work);
  }

  // Closes what the run opened, newest first, each failure reported on its own
  // line, then "finished". Raises nothing.
  void close_down() {
    std::vector<std::string> failures;
    // Catches per closer, so one failure does not keep the later ones from running. A failed
    // session close, for example, gives "Could not close game sessions: " and the error text.
    const auto close = [&failures](const char* label, const std::function<void()>& closer) {
      try {
        closer();
      } catch (...) {
        failures.push_back(std::string("Could not close ") + label + ": " +
                           failure_text(std::current_exception()));
      }
    };
    // After an Auto RSS run this can be the second close of the same tasks, as run_auto_rss()
    // closes them itself; the bot's method has to accept that.
    if (bot_ && bot_->has_close_packet_tasks())
      close("packet connections", [this] { bot_->_close_packet_tasks(); });
    // The capture is closed only when something else loaded its module.
    CaptureModule* capture = nullptr;
    try {
      // If the lookup throws, capture stays null and the capture step is skipped, while the
      // sessions are still closed.
      capture = controller_.modules().loaded_as<CaptureModule>();
    } catch (...) {
    }
    if (bot_ && capture) close("packet capture", [&] { capture->close_capture(*bot_); });
    if (sessions_) close("game sessions", [this] { sessions_->close(); });
    try {
      // Collected lines go out after all closers have run, so a sink that throws here cannot leave
      // something open.
      for (const std::string& line : failures)
        emit("log", line);
    } catch (...) {
    }
    // The bot goes before "finished", so a listener that reacts to the event does not find it
    // still holding its hooks and sessions.
    bot_.reset();
    try {
      emit("finished", "");
    } catch (...) {
    }
  }

  MultiEmulatorController& controller_;
  const WorkerSteps& steps_;
  const WorkerRecordPtr& record_;
  const std::int64_t index_;
  const std::shared_ptr<RunControl> control_;
  const Settings& settings_;
  const std::vector<SharedCastleTarget>& targets_;
  const bool start_now_;

  // Empty when the stream is not bound to an emulator; packet sessions can still work then, the
  // observed client cannot.
  std::optional<std::int64_t> emulator_;
  // Empty until the bootstrap supplies a source, and for the whole run when it does not.
  std::shared_ptr<PacketSessions> sessions_;
  std::unique_ptr<Vezer31Bot> bot_;
};

void MultiEmulatorController::_run_worker(const WorkerRecordPtr& record,
                                          const Settings& initial_settings,
                                          const std::vector<SharedCastleTarget>& targets,
                                          bool initial_full_pass_requested) {
  // Blocks the worker's thread until the run is over. The last argument becomes start_now, which
  // matters to autonomous work alone.
  StreamWorkerRun(*this, record, initial_settings, targets, initial_full_pass_requested).run();
}

}  // namespace zuv
