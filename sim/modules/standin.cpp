/*
 * Drives the simulated modules from a JSON script named by an environment variable. Module methods
 * report to `call`, which appends the call to the script's record file, picks the scripted answer
 * for that point and may turn it into an exception; `setting` reads plain options. The script is
 * loaded again on each use, so there is no cached state, and the record file doubles as the
 * counter of attempts. StandInBot is built on both: it keeps the current castle and the callbacks
 * it was given, and a pass runs through them in a fixed order.
 */
#include "standin.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/errors.hpp"
#include "core/run_control.hpp"
#include "modules/module_errors.hpp"
#include "platform/files.hpp"
#include "settings/settings_record.hpp"
#include "shared_files.hpp"

namespace zuv::sim {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset; both mean no script, so fallbacks apply and nothing is
// recorded.
std::optional<fs::path> script_path() {
  const char* path = std::getenv("ZUV_SIM_MODULES_SCRIPT");
  if (path == nullptr || *path == '\0') return std::nullopt;
  return fs::path(path);
}

std::optional<fs::path> record_path(const Json& loaded) {
  auto path = script_path();
  if (!path || !loaded.contains("record")) return std::nullopt;
  // A relative name is taken from the script's folder: "calls.jsonl" beside tests/script.json is
  // tests/calls.jsonl. An absolute name replaces the folder.
  return path->parent_path() / loaded["record"].get<std::string>();
}

// The count comes from the file and not from memory, so it spans all processes and threads writing
// to the same record and starts over only with a new file. Each call reads the whole record again.
std::size_t earlier_calls(const fs::path& record, const std::string& point) {
  std::size_t count = 0;
  // Whole lines only: another thread may be appending one right now.
  for (const std::string& line : read_whole_lines(record))
    if (!line.empty() && json_loads(line)["point"] == point) ++count;
  return count;
}

}  // namespace

Json script() {
  auto path = script_path();
  std::error_code missing;
  if (!path || !fs::exists(*path, missing)) return Json::object();
  return json_loads(platform::read_file(*path));
}

// A key that is present wins even when its value is null, so a script can switch off an option
// whose fallback is something else.
Json setting(const std::string& section, const std::string& key, const Json& fallback) {
  const Json loaded = script();
  if (loaded.contains(section) && loaded[section].contains(key)) return loaded[section][key];
  return fallback;
}

// Works in the order record, choose, raise, so a call that ends in a scripted error is still
// recorded. Without a "record" entry in the script the attempt stays 0, and a list of answers
// keeps giving its first element.
Json call(const std::string& point, const std::string& module, const std::string& name, Json args,
          const Json& fallback) {
  const Json loaded = script();
  std::size_t attempt = 0;
  if (auto record = record_path(loaded)) {
    Json line = {{"point", point}, {"module", module}, {"call", name}, {"args", std::move(args)}};
    // Counted and recorded in one step: two calls of one point at once get two attempts.
    with_file_locked(*record, [&] {
      attempt = earlier_calls(*record, point);
      append_lines(*record, json_dumps(line) + "\n", 0600);
    });
  }
  Json answer = fallback;
  if (loaded.contains("answers") && loaded["answers"].contains(point)) {
    const Json& scripted = loaded["answers"][point];
    // A list means one answer per attempt, so a single answer that is itself an array has to be
    // wrapped in another list.
    if (!scripted.is_array()) {
      answer = scripted;
    } else if (!scripted.empty()) {
      // The last answer repeats: with two answers, attempts 0, 1 and 2 get the first, the second
      // and the second again. An empty list leaves the fallback.
      answer = scripted[std::min(attempt, scripted.size() - 1)];
    }
  }
  if (answer.is_object() && answer.contains("raise")) {
    raise_named(answer["raise"].get<std::string>(), answer.value("message", std::string()));
  }
  return answer;
}

// Does not return: a name outside the list ends in a RuntimeError that quotes it, so a typing
// mistake in a script shows up. StopRequested carries no message.
void raise_named(const std::string& type, const std::string& message) {
  if (type == "AccountLoginError") throw AccountLoginError(message);
  if (type == "AccountLoginTransportError") throw AccountLoginTransportError(message);
  if (type == "SessionChanged") throw SessionChanged(message);
  if (type == "SessionWaitTimeout") throw SessionWaitTimeout(message);
  if (type == "CaptureError") throw CaptureError(message);
  if (type == "AndroidSystemActionRequired") throw AndroidSystemActionRequired(message);
  if (type == "AndroidHierarchyError") throw AndroidHierarchyError(message);
  if (type == "StopRequested") throw StopRequested();
  if (type == "ZuvError") throw ZuvError(message);
  if (type == "ValueError") throw ValueError(message);
  if (type == "RuntimeError") throw RuntimeError(message);
  throw RuntimeError("Unknown stand-in error type: " + type);
}

}  // namespace zuv::sim

// The bot lives here rather than in the bot's own library: the capture and task
// stand-ins look at it through its type, so every stand-in carries its definition.
namespace zuv::sim {

namespace {

const char* const kBot = "zuv.vezer31_bot";

Json pair(const char* name, Json value) {
  return Json::array({name, std::move(value)});
}

}  // namespace

StandInBot::StandInBot(BotArguments arguments) : arguments_(std::move(arguments)) {
  // Reads from the member, because the parameter has already been moved from.
  const BotArguments& a = arguments_;
  call("bot.Vezer31Bot", kBot, "Vezer31Bot",
       Json::array({pair("initial_settings", a.initial_settings != nullptr),
                    pair("control", a.control != nullptr), pair("report", bool(a.report)),
                    pair("index", a.index), pair("manager", a.manager != nullptr),
                    pair("settings_provider", bool(a.settings_provider)),
                    pair("runner", a.runner != nullptr),
                    pair("packet_sessions", a.packet_sessions != nullptr)}));
}

Json StandInBot::switch_to_castle(const std::string& email, const std::string& castle) {
  if (arguments_.control != nullptr) arguments_.control->checkpoint();
  // The castle is part of the point, so a script can answer each castle separately, with its own
  // count of attempts. Without a scripted answer the switch succeeds.
  Json answer = call("bot.switch_to_castle:" + castle, kBot, "switch_to_castle",
                     Json::array({pair("email", email), pair("castle", castle)}), true);
  // Any answer but true leaves the bot on its former castle.
  if (answer == Json(true)) {
    email_ = email;
    castle_ = castle;
    // The shared sessions must follow the bot to the same castle. The cast gives null for absent
    // sessions or another type, and the step is then skipped.
    if (auto* sessions = dynamic_cast<StandInSessions*>(arguments_.packet_sessions.get())) {
      sessions->set_current(email, castle);
    }
  }
  return answer;
}

namespace {

// The pass activity a fresh pass attaches when the script asks for one.
class StandInActivity : public PacketGameplay {
 public:
  // Holds its own copy of the castle name, so a later switch of the bot does not change the point
  // under which suspend is recorded.
  explicit StandInActivity(std::string castle) : castle_(std::move(castle)) {}
  void suspend() override {
    call("bot.packet_gameplay.suspend:" + castle_, kBot, "suspend", Json::array());
  }

 private:
  std::string castle_;
};

}  // namespace

void StandInBot::start_fresh_pass() {
  if (arguments_.control != nullptr) arguments_.control->checkpoint();
  call("bot.start_fresh_pass", kBot, "start_fresh_pass", Json::array());
  // Without the script's request the activity of an earlier pass stays attached.
  if (setting("bot", "packet_gameplay", false) == Json(true)) {
    _packet_gameplay = std::make_shared<StandInActivity>(castle_);
  }
}

// The order matters: the dispatcher and the settings are recorded under the old castle name, while
// the timers go out after a possible rename and so use the new one.
void StandInBot::run() {
  if (arguments_.control != nullptr) arguments_.control->checkpoint();
  call("bot.run:" + castle_, kBot, "run", Json::array());
  if (arguments_.report) arguments_.report("log", "Stand-in pass on " + castle_);
  // The game work of a pass, as long as the script says (the benchmarks' known share).
  const Json seconds = setting("bot", "pass_seconds", 0.0);
  // A plain sleep that does not look at the control, so a stop request does not shorten it.
  if (seconds.is_number() && seconds.get<double>() > 0)
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds.get<double>()));
  // Needs both the enabled flag and a dispatcher from set_autonomous_collection; it fires once per
  // pass.
  if (collecting_ && p0_dispatcher_) {
    call("bot.p0_dispatcher", kBot, "p0_dispatcher", Json::array());
    p0_dispatcher_();
  }
  read_settings();
  rename_castle();
  publish_timers();
}

void StandInBot::read_settings() {
  const Json fields = setting("bot", "settings", Json::array());
  if (!fields.is_array() || fields.empty() || !arguments_.settings_provider) return;
  // Asked again on each pass, so the values are those in force now and not the initial settings.
  const std::shared_ptr<Settings> live = arguments_.settings_provider();
  Json values = Json::array();
  std::string text;
  for (const Json& field : fields) {
    const std::string name = field.get<std::string>();
    const Json value = live->get(name);
    values.push_back(Json::array({name, value}));
    // Builds a readable line for the log, such as "speed=2, active=true", while `values` keeps the
    // same pairs as JSON for the record.
    text += (text.empty() ? "" : ", ") + name + "=" + json_dumps(value);
  }
  call("bot.settings_provider:" + castle_, kBot, "settings_provider", values);
  if (arguments_.report) arguments_.report("log", "Stand-in settings on " + castle_ + ": " + text);
}

void StandInBot::rename_castle() {
  const Json renames = setting("bot", "renames", Json::object());
  // Renames are keyed by the current castle name, and both callbacks must be set, or nothing
  // happens.
  if (!renames.contains(castle_) || !validate_castle_rename || !apply_castle_rename) return;
  const Json& rename = renames[castle_];
  const StandInProfile profile(email_, castle_);
  const std::string nickname = rename.value("nickname", std::string());
  const bool use_gems = rename.value("use_gems", false);
  call("bot.validate_castle_rename", kBot, "validate_castle_rename",
       Json::array(
           {pair("profile", castle_), pair("nickname", nickname), pair("use_gems", use_gems)}));
  // Validation comes first: if it throws, neither the apply callback nor the change of name below
  // is reached.
  validate_castle_rename(profile, nickname, use_gems);
  call("bot.apply_castle_rename", kBot, "apply_castle_rename",
       Json::array({pair("profile", castle_), pair("nickname", nickname)}));
  apply_castle_rename(profile, nickname);
  // Later points, log lines and timer labels use the new name, so a script must key its timers by
  // the nickname.
  castle_ = nickname;
}

void StandInBot::auto_collect_rss() {
  if (arguments_.control != nullptr) arguments_.control->checkpoint();
  call("bot.auto_collect_rss:" + castle_, kBot, "auto_collect_rss", Json::array());
}

// Lets a script play a bot that lacks this method; anything other than true counts as lacking it.
bool StandInBot::has_close_packet_tasks() const {
  return setting("bot", "close_packet_tasks", true) == Json(true);
}

void StandInBot::_close_packet_tasks() {
  call("bot._close_packet_tasks", kBot, "_close_packet_tasks", Json::array());
}

bool StandInBot::has_set_autonomous_collection() const {
  return setting("bot", "set_autonomous_collection", true) == Json(true);
}

void StandInBot::set_autonomous_collection(bool enabled, P0Dispatcher p0_dispatcher,
                                           P0Deadline p0_deadline) {
  // The deadline callback is asked once, here, and is not kept. Null is recorded both when there
  // is no callback and when it has no deadline to give.
  Json deadline = nullptr;
  if (p0_deadline) {
    if (auto due = p0_deadline()) deadline = *due;
  }
  call("bot.set_autonomous_collection", kBot, "set_autonomous_collection",
       Json::array({pair("enabled", enabled), pair("p0_dispatcher", bool(p0_dispatcher)),
                    pair("p0_deadline", deadline)}));
  // With `enabled` false the dispatcher is still stored, but run() does not call it.
  collecting_ = enabled;
  p0_dispatcher_ = std::move(p0_dispatcher);
}

void StandInBot::log(const std::string& text) {
  call("bot.log", kBot, "log", Json::array({pair("text", text)}));
  if (arguments_.report) arguments_.report("log", text);
}

void StandInBot::publish_timers() {
  const Json timers = setting("bot", "timers", Json::object());
  // Without a sink, or without timers for the current castle, nothing is published or recorded.
  if (!autonomous_timer_sink || !timers.contains(castle_)) return;
  const std::string label = email_ + " / " + castle_;
  // The sink is called once per task id, and each call is recorded just before it is made.
  for (const auto& [task_id, rows] : timers[castle_].items()) {
    call("bot.autonomous_timer_sink", kBot, "autonomous_timer_sink",
         Json::array({pair("label", label), pair("task_id", task_id), pair("rows", rows)}));
    autonomous_timer_sink(label, task_id, rows);
  }
}

}  // namespace zuv::sim
