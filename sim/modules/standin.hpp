// What the stand-in game modules share: the scenario script they follow, the record
// of their calls, and the session and bot objects that pass between them.
//
// The script is the JSON file named by ZUV_SIM_MODULES_SCRIPT, read afresh at every
// call (no variable or no file: every call succeeds with its default answer):
//
//   {"record": "calls.jsonl",                   the call record, beside the script
//    "answers": {"bot.switch_to_castle:Castle A": [true, {"raise": "AccountLoginTransportError",
//                                                         "message": "login busy"}],
//                "tasks.run_due_module:research": "PACKET_UNAVAILABLE"},
//    "bootstrap": {"sessions": true, "android_session": true, "screenshot": false},
//    "bot": {"game_start_timeout": 300.0, "close_packet_tasks": true, "pass_seconds": 0.0,
//            "set_autonomous_collection": true, "packet_gameplay": false,
//            "renames": {"Castle A": {"nickname": "Castle A2", "use_gems": false}},
//            "settings": ["research_enabled"],
//            "timers": {"Castle A": {"research": [{"source_id": "r1", "remaining_seconds": 60}]}}},
//    "capture": {"serial": "emulator-5554"},
//    "login": {"client_constant": "..."},
//    "castle_creation": {"instance_calls": ["stop_emulator", "restart_emulator"]},
//    "gameplay": {"effects": {"1": 2.5}}}
//
// Every call is one line of the record: {"point", "module", "call", "args"}, the
// arguments in the order of the call. An answer list gives the answer of each
// attempt at that point (the number of earlier lines with the same point); the last
// one repeats. {"raise": TYPE, "message": TEXT} raises the system's error TYPE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_sessions.hpp"

namespace zuv::sim {

// The script, or an empty object.
Json script();
// The script member `section`.`key`, or `fallback`.
Json setting(const std::string& section, const std::string& key, const Json& fallback);

// Records the call and answers its scripted outcome at `point`, else `fallback`.
Json call(const std::string& point, const std::string& module, const std::string& name, Json args,
          const Json& fallback = nullptr);

// Throws the system's error named `type` ("AccountLoginError", "StopRequested", ...).
[[noreturn]] void raise_named(const std::string& type, const std::string& message);

// One castle of the stand-in game: realm 1, and a user id that, as in the game, stays
// when the castle is renamed.
class StandInProfile : public CastleLogin {
 public:
  static constexpr std::int64_t kUserId = 1001;

  StandInProfile(std::string email, std::string nickname) : email_(email), nickname_(nickname) {}
  std::string email() const override { return email_; }
  std::string nickname() const override { return nickname_; }
  Json identity() const override { return Json::array({email_, kUserId, 1}); }
  Json user_id() const override { return kUserId; }
  Json realm() const override { return 1; }
  std::string key() const override { return "stand-in-key"; }

 private:
  std::string email_;
  std::string nickname_;
};

class StandInSession : public PacketSession {
 public:
  explicit StandInSession(std::shared_ptr<const CastleProfile> profile)
      : profile_(std::move(profile)) {}
  Json identity() const override { return profile_->identity(); }
  std::shared_ptr<const CastleProfile> profile() const override { return profile_; }
  void validate() override {
    call("sessions.validate:" + profile_->nickname(), "zuv.packet_account_bootstrap", "validate",
         Json::array());
  }

 private:
  std::shared_ptr<const CastleProfile> profile_;
};

// The packet sessions; the stand-in bot moves `current` when it switches castle.
class StandInSessions : public PacketSessions {
 public:
  std::shared_ptr<PacketSession> current() override { return current_; }
  void set_current(const std::string& email, const std::string& castle) {
    current_ = std::make_shared<StandInSession>(std::make_shared<StandInProfile>(email, castle));
  }
  void restore_expired() override {
    call("sessions.restore_expired", "zuv.packet_account_bootstrap", "restore_expired",
         Json::array());
  }
  void close() override {
    call("sessions.close", "zuv.packet_account_bootstrap", "close", Json::array());
  }
  void rename_castle(const CastleProfile& profile, const std::string& nickname) override {
    call("sessions.rename_castle", "zuv.packet_account_bootstrap", "rename_castle",
         Json::array({profile.nickname(), nickname}));
  }

 private:
  std::shared_ptr<PacketSession> current_;
};

// The stand-in bot, known to the capture and task stand-ins by this type.
class StandInBot : public Vezer31Bot {
 public:
  explicit StandInBot(BotArguments arguments);
  Json switch_to_castle(const std::string& email, const std::string& castle) override;
  void start_fresh_pass() override;
  void run() override;
  void auto_collect_rss() override;
  bool has_close_packet_tasks() const override;
  void _close_packet_tasks() override;
  bool has_set_autonomous_collection() const override;
  void set_autonomous_collection(bool enabled, P0Dispatcher p0_dispatcher,
                                 P0Deadline p0_deadline) override;
  void log(const std::string& text) override;
  std::shared_ptr<PacketSessions> packet_sessions() const override {
    return arguments_.packet_sessions;
  }

  const BotArguments& arguments() const { return arguments_; }
  // The castle of the last successful switch, empty before.
  const std::string& castle() const { return castle_; }
  const std::string& email() const { return email_; }
  // Publishes the script's timers of the current castle through the timer sink.
  void publish_timers();

 private:
  // Renames the current castle through the worker's rename callbacks when the
  // script lists it under "renames" ({"<castle>": {"nickname", "use_gems"}}).
  void rename_castle();
  // Reads the live settings through the worker's provider and logs the fields the
  // script lists under "settings".
  void read_settings();

  BotArguments arguments_;
  std::string email_;
  std::string castle_;
  bool collecting_ = false;
  P0Dispatcher p0_dispatcher_;
};

}  // namespace zuv::sim
