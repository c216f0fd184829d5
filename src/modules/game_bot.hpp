// `zuv.vezer31_bot`: the game bot that plays one stream's castles, as the worker
// builds it, calls it and sets its attributes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"
#include "modules/game_sessions.hpp"
#include "modules/module_registry.hpp"

namespace zuv {

class EmulatorManager;
class Runner;
class Settings;
struct ScheduledEvent;

// A fresh settings record on every call.
using SettingsProvider = std::function<std::shared_ptr<Settings>()>;
// The rename pre-check: (profile, nickname, use_gems); its answer and its
// failures go back to the bot unchanged.
using RenameCheck =
    std::function<Json(const CastleProfile& profile, const std::string& nickname, bool use_gems)>;
// The rename apply after the game confirmed it: (profile, nickname).
using RenameApply = std::function<Json(const CastleProfile& profile, const std::string& nickname)>;
// The timer sink: (castle label, task id, rows of {"source_id", "remaining_seconds"}).
// Its answer is not used. May be called from any thread.
using TimerSink =
    std::function<Json(const std::string& label, const std::string& task_id, const Json& rows)>;
// Runs every due priority-0 timer event; called by the bot at safe module boundaries.
using P0Dispatcher = std::function<void()>;
// The next priority-0 deadline (wall-clock seconds), or none.
using P0Deadline = std::function<std::optional<double>()>;

// The packet gameplay activity of the pass or event in progress.
class PacketGameplay {
 public:
  virtual ~PacketGameplay() = default;
  virtual void suspend() = 0;
};

// The bot's state object.
struct BotState {
  // The timer event the bot's task modules are serving; null for none.
  std::shared_ptr<const ScheduledEvent> autonomous_event;
};

// The arguments of `Vezer31Bot`, in the order the bot factory passes them:
// positionally the start-time settings, the run control and the report callback;
// by name the rest. The settings, the control and the manager belong to the worker
// and outlive the bot.
struct BotArguments {
  const Settings* initial_settings = nullptr;
  RunControl* control = nullptr;
  ReportCallback report;
  std::int64_t index = 0;  // the stream id
  // The bound LDPlayer index, which the bot's Android work addresses; none for an
  // unassigned stream.
  std::optional<std::int64_t> emulator;
  EmulatorManager* manager = nullptr;  // null while the LDPlayer tools are not found
  SettingsProvider settings_provider;
  std::shared_ptr<const Runner> runner;
  // Null: not passed (the worker formed no packet sessions).
  std::shared_ptr<PacketSessions> packet_sessions;
};

// `Vezer31Bot`. Operations run on the worker's thread and observe its run control:
// StopRequested after Stop, AndroidSystemActionRequired when a person must act.
class Vezer31Bot {
 public:
  Vezer31Bot() = default;
  Vezer31Bot(const Vezer31Bot&) = delete;
  Vezer31Bot& operator=(const Vezer31Bot&) = delete;
  virtual ~Vezer31Bot() = default;

  // Makes the castle (Gmail address, castle nickname) the current one. Only the
  // boolean true is success; false, null or any other value is not. Raises the
  // login errors of module_errors.hpp.
  virtual Json switch_to_castle(const std::string& email, const std::string& castle) = 0;
  virtual void start_fresh_pass() = 0;
  // One pass on the current castle.
  virtual void run() = 0;
  virtual void auto_collect_rss() = 0;
  // Optional; when offered it tolerates being called more than once.
  virtual bool has_close_packet_tasks() const { return false; }
  virtual void _close_packet_tasks() {}
  // Optional: timer collection for the pass or event that follows.
  virtual bool has_set_autonomous_collection() const { return false; }
  // By value: a module that offers it keeps both.
  // NOLINTBEGIN(performance-unnecessary-value-param)
  virtual void set_autonomous_collection(bool enabled, P0Dispatcher p0_dispatcher,
                                         P0Deadline p0_deadline) {
    (void)enabled;
    (void)p0_dispatcher;
    (void)p0_deadline;
  }
  // NOLINTEND(performance-unnecessary-value-param)
  // One line in the stream's log.
  virtual void log(const std::string& text) = 0;
  // The bot's packet sessions, or null when it has none.
  virtual std::shared_ptr<PacketSessions> packet_sessions() const = 0;
  // Optional: the timer collector the task modules publish to.
  virtual bool has_publish_task_timers() const { return false; }
  virtual Json publish_task_timers(const std::string& task_id, const Json& timers);

  // Attributes: the worker sets the first five; `_packet_gameplay` is the bot's and
  // the worker detaches and re-attaches it around priority-0 work; `state` is read.
  RenameCheck validate_castle_rename;
  RenameApply apply_castle_rename;
  TimerSink autonomous_timer_sink;
  bool autonomous_pass_active = false;
  P0Dispatcher autonomous_p0_dispatcher;
  std::shared_ptr<PacketGameplay> _packet_gameplay;
  BotState state;
};

class BotModule : public DeliveredModule {
 public:
  static constexpr const char* kName = "zuv.vezer31_bot";
  static constexpr const char* kMember = "Vezer31Bot";

  // Builds a bot with exactly these arguments.
  virtual std::unique_ptr<Vezer31Bot> make_bot(BotArguments arguments) = 0;
  // `GAME_START_TIMEOUT`: seconds the observed game client gets to log in.
  virtual double game_start_timeout() const = 0;
};

// A bot factory: the controller's `_bot_factory` has this calling form.
using BotFactory = std::function<std::unique_ptr<Vezer31Bot>(BotArguments arguments)>;

// The default bot factory: imports `zuv.vezer31_bot` now (never earlier) and builds
// its bot. Raises the import's error.
std::unique_ptr<Vezer31Bot> default_bot_factory(ModuleRegistry& modules, BotArguments arguments);

}  // namespace zuv
