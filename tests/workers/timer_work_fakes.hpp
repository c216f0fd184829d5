// Fakes for a worker's timer work: packet sessions whose current castle follows the
// bot's switches, a bot that records its calls, and the task runner module.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_login.hpp"
#include "modules/game_tasks.hpp"
#include "modules/module_registry.hpp"
#include "workers/worker_fakes.hpp"

namespace zuv::testing {

// A fixed email and nickname; the identity is the two as an array, in that order.
class FakeProfile : public CastleProfile {
 public:
  FakeProfile(std::string email, std::string nickname)
      : email_(std::move(email)), nickname_(std::move(nickname)) {}
  std::string email() const override { return email_; }
  std::string nickname() const override { return nickname_; }
  Json identity() const override { return Json::array({email_, nickname_}); }

 private:
  std::string email_, nickname_;
};

// A castle's session; its identity is [email, nickname]. Writes "validate" into the
// journal it was given.
class FakeSession : public PacketSession {
 public:
  // The journal is borrowed, not owned, so it must outlive the session. The profile is shared, so
  // one handed out stays valid after a switch has replaced the session.
  FakeSession(std::string email, std::string nickname, std::vector<std::string>* journal)
      : profile_(std::make_shared<FakeProfile>(std::move(email), std::move(nickname))),
        journal_(journal) {}
  Json identity() const override { return profile_->identity(); }
  std::shared_ptr<const CastleProfile> profile() const override { return profile_; }
  void validate() override { journal_->push_back("validate"); }

 private:
  std::shared_ptr<FakeProfile> profile_;
  std::vector<std::string>* journal_;
};

// Hands out whatever session was last put into `now` and journals restores; closing and renaming
// leave no trace.
class FakeSessions : public PacketSessions {
 public:
  explicit FakeSessions(std::vector<std::string>* journal) : journal_(journal) {}
  std::shared_ptr<PacketSession> current() override { return now; }
  void restore_expired() override { journal_->push_back("restore"); }
  void close() override {}
  void rename_castle(const CastleProfile&, const std::string&) override {}

  // Null until a castle is put on, which means that no castle is current.
  std::shared_ptr<PacketSession> now;

 private:
  std::vector<std::string>* journal_;
};

// Counts the suspend calls; nothing here resets the count.
class FakeGameplay : public PacketGameplay {
 public:
  void suspend() override { ++suspended; }
  int suspended = 0;
};

// Records "switch:<castle>", "fresh", "collect", "run:<castle>", "log:<text>" and, from
// the sessions, "restore" and "validate". A switch follows `switches` (default true);
// a true answer makes that castle's session current.
class TimerBot : public Vezer31Bot {
 public:
  // `calls` is declared after `sessions` and so is not constructed yet. Taking its address is fine
  // as long as the sessions' constructor merely stores it. Sessions held elsewhere must not write
  // to it once the bot is gone.
  TimerBot() : sessions(std::make_shared<FakeSessions>(&calls)) {}

  Json switch_to_castle(const std::string& email, const std::string& castle) override {
    // Recorded before the outcome runs, so a switch that throws still leaves its line in the
    // journal.
    calls.push_back("switch:" + castle);
    const auto found = switches.find(castle);
    // The same outcome is called for each switch to this castle; it is not used up.
    const Json answer = found == switches.end() ? Json(true) : found->second();
    // An answer other than true, such as false or a text, leaves the previous castle's session
    // current, and so does an outcome that throws.
    if (answer == Json(true)) put_on(email, castle);
    return answer;
  }
  void start_fresh_pass() override { calls.push_back("fresh"); }
  void run() override {
    // The castle is noted before the hook, which may switch castles or throw.
    calls.push_back("run:" + castle());
    if (on_run) on_run();
  }
  void auto_collect_rss() override {}
  bool has_set_autonomous_collection() const override { return true; }
  // Both callbacks are kept so that a test can call them as the real bot would. A call that turns
  // collection off replaces them as well.
  void set_autonomous_collection(bool enabled, P0Dispatcher p0_dispatcher,
                                 P0Deadline p0_deadline) override {
    calls.push_back(enabled ? "collect" : "collect-off");
    dispatcher = std::move(p0_dispatcher);
    deadline = std::move(p0_deadline);
  }
  void log(const std::string& text) override { calls.push_back("log:" + text); }
  std::shared_ptr<PacketSessions> packet_sessions() const override { return sessions; }

  // Makes a castle current without recording a call, so a test can start from it. Each call
  // creates a new session, even for the castle already on.
  void put_on(const std::string& email, const std::string& castle) {
    sessions->now = std::make_shared<FakeSession>(email, castle, &calls);
  }
  // A dash stands for no current session, so a run before the first switch is recorded as "run:-".
  std::string castle() const {
    return sessions->now ? sessions->now->profile()->nickname() : std::string("-");
  }

  std::shared_ptr<FakeSessions> sessions;
  // Looked up by castle name alone; castles of the same name under two emails share one outcome.
  std::map<std::string, Outcome> switches;
  std::function<void()> on_run;
  std::vector<std::string> calls;
  P0Dispatcher dispatcher;
  P0Deadline deadline;
};

// `zuv.tasks.runner`: records "module:<task>@<castle>" and answers `outcome` (none:
// "done").
class FakeTasks : public TasksRunnerModule {
 public:
  Json run_due_module(Vezer31Bot& bot, const std::string& task_id,
                      bool scan_notifications) override {
    // The cast is to a reference, so a bot of another type throws std::bad_cast instead of going
    // unrecorded.
    auto& timer_bot = dynamic_cast<TimerBot&>(bot);
    // Written before the outcome is asked, so a failing module is recorded too. A run of research
    // on North with notifications gives "module:research@North scan".
    timer_bot.calls.push_back("module:" + task_id + "@" + timer_bot.castle() +
                              (scan_notifications ? " scan" : ""));
    return outcome ? outcome() : Json("done");
  }
  Outcome outcome;
};

// The modules the timer work imports, in process.
inline std::shared_ptr<FakeTasks> register_timer_modules(ModuleRegistry& modules) {
  modules.register_module(TransportModule::kName, std::make_shared<DeliveredModule>());
  modules.register_module(LoginModule::kName, std::make_shared<DeliveredModule>());
  // The registry and the caller share this object, so a test can set `outcome` after the
  // registration.
  auto tasks = std::make_shared<FakeTasks>();
  modules.register_module(TasksRunnerModule::kName, tasks);
  return tasks;
}

}  // namespace zuv::testing
