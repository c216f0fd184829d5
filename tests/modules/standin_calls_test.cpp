// The stand-in modules as the real loader opens them: each records its calls with
// the arguments in the order of the contract and follows its script per attempt.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "core/run_control.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_capture.hpp"
#include "modules/game_login.hpp"
#include "modules/game_tasks.hpp"
#include "modules/module_library.hpp"
#include "settings/settings_record.hpp"
#include "standin_script.hpp"

namespace zuv {
namespace {

using Names = std::vector<std::string>;
using testing::error_text;
using testing::StandInScript;

class StandInCallsTest : public ::testing::Test {
 protected:
  // Manager, settings provider and runner are left unset, and the constructor's recorded call
  // shows them as false. The report callback captures this fixture, so a bot must not outlive it.
  std::unique_ptr<Vezer31Bot> make_bot(std::shared_ptr<PacketSessions> sessions) {
    BotArguments arguments;
    arguments.control = &control_;
    arguments.report = [this](const std::string& kind, const std::string& message) {
      reports_.push_back(kind + ": " + message);
    };
    arguments.index = 4;
    arguments.packet_sessions = std::move(sessions);
    return default_bot_factory(modules_, std::move(arguments));
  }

  // Declared before the registry, so the script is set up before a module can be loaded and is
  // destroyed after the registry.
  StandInScript script_;
  ModuleRegistry modules_{std::make_shared<SharedLibraryModuleLoader>()};
  RunControl control_;
  std::vector<std::string> reports_;
};

TEST_F(StandInCallsTest, TheBootstrapEntersTheAndroidSessionOnceAndFormsSessions) {
  script_.write({{"bootstrap", {{"sessions", true}}}});
  int sessions_entered = 0;
  // Runs the block directly with a null manager. The count shows how often the module asked for a
  // session.
  AndroidSessionHook hook = [&](const AndroidBlock& block) {
    ++sessions_entered;
    block(nullptr, 7);
  };
  const std::vector<Json> targets = {{{"email", "a@gmail.com"}, {"castle", "Castle A"}}};
  auto& bootstrap = modules_.import_as<BootstrapModule>();
  auto source = bootstrap.bootstrap_accounts(
      nullptr, 7, control_, targets,
      [this](auto kind, auto text) { reports_.push_back(kind + ": " + text); }, hook, nullptr);
  EXPECT_EQ(sessions_entered, 1);
  auto sessions = source->worker(control_);
  ASSERT_NE(sessions, nullptr);
  // The worker has its sessions, but none is current before a bot has switched to a castle.
  EXPECT_EQ(sessions->current(), nullptr);

  const auto call = script_.calls_at("bootstrap.bootstrap_accounts").at(0);
  // Arguments are recorded as pairs of name and value in the order of the call, so names() checks
  // the order, and args[1][1] is the value of the second argument, the emulator.
  EXPECT_EQ(StandInScript::names(call), (Names{"manager", "emulator", "control", "targets",
                                               "report", "android_session", "store"}));
  EXPECT_EQ(call["args"][1][1], 7);
  EXPECT_EQ(call["args"][3][1], Json(targets));
  EXPECT_EQ(script_.calls_at("bootstrap.android_session").at(0)["args"][1],
            Json::array({"ldplayer_index", 7}));
  // The number in the text is the count of targets given, here one.
  EXPECT_EQ(reports_, (Names{"log: Stand-in login for 1 castles"}));

  // Without sessions the worker gets none; the session is still entered once.
  script_.write({{"bootstrap", {{"sessions", false}}}});
  source =
      bootstrap.bootstrap_accounts(nullptr, std::nullopt, control_, targets, {}, hook, nullptr);
  EXPECT_EQ(source->worker(control_), nullptr);
  EXPECT_EQ(sessions_entered, 2);
  // Writing a new script does not clear the recorded calls, so this second call is at index 1. The
  // absent emulator is recorded as null.
  EXPECT_EQ(script_.calls_at("bootstrap.bootstrap_accounts").at(1)["args"][1],
            Json::array({"emulator", nullptr}));
}

TEST_F(StandInCallsTest, TheBotFollowsItsScriptPerCastleAndAttempt) {
  // A list with a single row, which must reach the timer sink unchanged.
  const Json rows = {{{"source_id", "r1"}, {"remaining_seconds", 60}}};
  // Castle A has a list of answers used one per attempt: the first raises, the second is true.
  // Castle B has a bare value, which serves as its answer without a list.
  script_.write({{"answers",
                  {{"bot.switch_to_castle:Castle A",
                    {{{"raise", "AccountLoginTransportError"}, {"message", "login busy"}}, true}},
                   {"bot.switch_to_castle:Castle B", 1}}},
                 {"bot", {{"timers", {{"Castle A", {{"research", rows}}}}}}}});
  // Run only to obtain sessions, which the bot shares with the test, so the test can see which
  // castle the bot made current.
  auto source = modules_.import_as<BootstrapModule>().bootstrap_accounts(
      nullptr, std::nullopt, control_, {}, {}, [](const AndroidBlock&) {}, nullptr);
  auto sessions = source->worker(control_);
  auto bot = make_bot(sessions);
  std::vector<std::string> sunk;
  bot->autonomous_timer_sink = [&](const std::string& label, const std::string& task,
                                   const Json& published) {
    sunk.push_back(label + " " + task + " " + json_dumps(published));
    return Json();
  };

  EXPECT_EQ(error_text<AccountLoginTransportError>(
                [&] { bot->switch_to_castle("a@gmail.com", "Castle A"); }),
            "login busy");
  EXPECT_EQ(bot->switch_to_castle("a@gmail.com", "Castle A"), Json(true));
  EXPECT_EQ(bot->switch_to_castle("a@gmail.com", "Castle A"), Json(true));  // the last repeats
  // The switch that answered true made Castle A current in the shared sessions. Fatal, because the
  // next line goes through the pointer.
  ASSERT_NE(sessions->current(), nullptr);
  EXPECT_EQ(sessions->current()->profile()->nickname(), "Castle A");
  bot->start_fresh_pass();
  ASSERT_TRUE(bot->has_set_autonomous_collection());
  int drained = 0;
  // The dispatcher counts its calls, and the deadline is a fixed time that can be found again in
  // the record.
  bot->set_autonomous_collection(
      true, [&] { ++drained; }, [] { return std::optional<double>(1700000000.5); });
  // One pass calls the dispatcher once and publishes the timers scripted for the current castle,
  // labelled with email and castle.
  bot->run();
  EXPECT_EQ(drained, 1);
  EXPECT_EQ(sunk, (Names{"a@gmail.com / Castle A research " + json_dumps(rows)}));
  // Another answer than true is passed on unchanged and leaves the castle as it was.
  EXPECT_EQ(bot->switch_to_castle("b@gmail.com", "Castle B"), Json(1));
  EXPECT_EQ(sessions->current()->profile()->nickname(), "Castle A");
  bot->log("hello");
  ASSERT_TRUE(bot->has_close_packet_tasks());
  // Closing twice must be allowed. Both calls are recorded, as the end of the list below shows.
  bot->_close_packet_tasks();
  bot->_close_packet_tasks();

  // One record covers both modules in the order things happened. Calls back into the system are
  // points as well: the dispatcher and the timer sink appear after the run that made them. Points
  // that depend on the castle carry its name.
  EXPECT_EQ(script_.points(),
            (Names{"bootstrap.bootstrap_accounts", "bootstrap.worker", "bot.Vezer31Bot",
                   "bot.switch_to_castle:Castle A", "bot.switch_to_castle:Castle A",
                   "bot.switch_to_castle:Castle A", "bot.start_fresh_pass",
                   "bot.set_autonomous_collection", "bot.run:Castle A", "bot.p0_dispatcher",
                   "bot.autonomous_timer_sink", "bot.switch_to_castle:Castle B", "bot.log",
                   "bot._close_packet_tasks", "bot._close_packet_tasks"}));
  // Objects and callbacks are recorded as true or false for given or not given; plain values such
  // as the index are recorded as they are.
  EXPECT_EQ(script_.calls_at("bot.Vezer31Bot").at(0)["args"],
            json_loads(R"([["initial_settings", false], ["control", true], ["report", true],
                           ["index", 4], ["manager", false], ["settings_provider", false],
                           ["runner", false], ["packet_sessions", true]])"));
  EXPECT_EQ(script_.calls_at("bot.switch_to_castle:Castle B").at(0)["args"],
            json_loads(R"([["email", "b@gmail.com"], ["castle", "Castle B"]])"));
  EXPECT_EQ(script_.calls_at("bot.set_autonomous_collection").at(0)["args"],
            json_loads(R"([["enabled", true], ["p0_dispatcher", true],
                           ["p0_deadline", 1700000000.5]])"));
  EXPECT_EQ(reports_, (Names{"log: Stand-in pass on Castle A", "log: hello"}));

  // Stop takes effect at the next pass, which raises and does not finish quietly.
  control_.set_stopped();
  EXPECT_THROW(bot->run(), StopRequested);
  EXPECT_NO_THROW(bot->_close_packet_tasks());  // clean-up still runs after Stop
}

TEST_F(StandInCallsTest, TheBotRenamesThroughTheWorkersCallbacksAndOffersItsActivity) {
  // The rename is listed under the castle's current name, so it applies only to a pass on Castle
  // A.
  script_.write({{"bot",
                  {{"packet_gameplay", true},
                   {"renames", {{"Castle A", {{"nickname", "Castle A2"}, {"use_gems", true}}}}}}}});
  auto bot = make_bot(nullptr);
  std::vector<std::string> renames;
  // The check comes first and gets the gems flag; the change itself gets only the profile and the
  // new name. Both see the old nickname, since the castle is renamed only after they have
  // answered.
  bot->validate_castle_rename = [&](const CastleProfile& profile, const std::string& nickname,
                                    bool use_gems) {
    renames.push_back("check " + profile.email() + " / " + profile.nickname() + " -> " + nickname +
                      (use_gems ? " gems" : ""));
    // True allows the rename. The second callback's answer is an empty value.
    return Json(true);
  };
  bot->apply_castle_rename = [&](const CastleProfile& profile, const std::string& nickname) {
    renames.push_back("apply " + profile.nickname() + " -> " + nickname);
    return Json();
  };
  ASSERT_EQ(bot->switch_to_castle("a@gmail.com", "Castle A"), Json(true));
  bot->start_fresh_pass();
  // The activity is there because the script turned it on and a fresh pass has begun. Fatal,
  // because it is used on the next line.
  ASSERT_NE(bot->_packet_gameplay, nullptr);
  bot->_packet_gameplay->suspend();
  bot->run();
  EXPECT_EQ(renames, (Names{"check a@gmail.com / Castle A -> Castle A2 gems",
                            "apply Castle A -> Castle A2"}));
  // The suspension is recorded under the castle that was current when it was called.
  EXPECT_EQ(script_.calls_at("bot.packet_gameplay.suspend:Castle A").size(), 1U);
  // The next pass is on the castle's new name; it has no rename listed.
  bot->run();
  // Still the two entries of the first pass: the list of renames has no entry for Castle A2, so
  // neither callback ran again.
  EXPECT_EQ(renames.size(), 2U);
  EXPECT_EQ(script_.calls_at("bot.run:Castle A2").size(), 1U);
}

TEST_F(StandInCallsTest, TheBotReadsTheLiveSettingsAtEveryPass) {
  script_.write({{"bot", {{"settings", {"research_enabled", "troop_level"}}}}});
  int reads = 0;
  BotArguments arguments;
  arguments.control = &control_;
  arguments.report = [this](const std::string& kind, const std::string& message) {
    reports_.push_back(kind + ": " + message);
  };
  arguments.settings_provider = [&reads] {
    auto live = std::make_shared<Settings>();
    // The counter is compared before it grows: the first read gives 0 > 0, false, and the second 1
    // > 0, true. A read during construction or the switch would use up the false one and spoil the
    // first expected report.
    live->set("research_enabled", reads++ > 0);
    return live;
  };
  auto bot = default_bot_factory(modules_, std::move(arguments));
  ASSERT_EQ(bot->switch_to_castle("a@gmail.com", "Castle A"), Json(true));
  bot->run();
  bot->run();
  // research_enabled changes between the two passes, so the settings were not kept from the first
  // one. The provider never sets troop_level, which is reported as 1.
  EXPECT_EQ(reports_, (Names{"log: Stand-in pass on Castle A",
                             "log: Stand-in settings on Castle A: research_enabled=false, "
                             "troop_level=1",
                             "log: Stand-in pass on Castle A",
                             "log: Stand-in settings on Castle A: research_enabled=true, "
                             "troop_level=1"}));
  EXPECT_EQ(script_.calls_at("bot.settings_provider:Castle A").at(0)["args"],
            json_loads(R"([["research_enabled", false], ["troop_level", 1]])"));
}

TEST_F(StandInCallsTest, OptionalBotMembersCanBeAbsent) {
  // Both members are present unless the script turns them off. Callers ask with the has_ methods
  // before they use them.
  script_.write({{"bot", {{"close_packet_tasks", false}, {"set_autonomous_collection", false}}}});
  auto bot = make_bot(nullptr);
  EXPECT_FALSE(bot->has_close_packet_tasks());
  EXPECT_FALSE(bot->has_set_autonomous_collection());
  EXPECT_EQ(bot->packet_sessions(), nullptr);
  // The sessions are the eighth constructor argument, hence index 7, and false because none were
  // given.
  EXPECT_EQ(script_.calls_at("bot.Vezer31Bot").at(0)["args"][7],
            Json::array({"packet_sessions", false}));
}

TEST_F(StandInCallsTest, TheCaptureWaitsPerAttemptOnTheScriptsDevice) {
  // The wait has two answers: the first attempt raises and the second is null, which lets the call
  // return normally.
  script_.write({{"capture", {{"serial", "emulator-5556"}}},
                 {"answers",
                  {{"capture.context",
                    {{{"raise", "SessionWaitTimeout"}, {"message", "no login"}}, nullptr}}}}});
  auto bot = make_bot(nullptr);
  auto& module = modules_.import_as<CaptureModule>();
  auto capture = module.start_capture(*bot, true);
  // The script names only a serial, so the address has no transport id.
  EXPECT_EQ(capture->binding().address(), (DeviceAddress{"emulator-5556", std::nullopt}));
  // The capture survives a failed wait: the second attempt on the same object succeeds, and the
  // capture can then be validated and rebound.
  EXPECT_EQ(
      error_text<SessionWaitTimeout>([&] { capture->session().context(300.0, control_, true); }),
      "no login");
  capture->session().context(300.0, control_, true);
  capture->validate();
  capture->rebind_after_app_command();
  module.close_capture(*bot);
  EXPECT_EQ(StandInScript::names(script_.calls_at("capture.start_capture").at(0)),
            (Names{"bot", "fresh"}));
  // Index 1 is the successful attempt. The timed-out one is recorded before it, so a call counts
  // even when it raises.
  EXPECT_EQ(script_.calls_at("capture.context").at(1)["args"],
            json_loads(R"([["timeout", 300.0], ["control", true], ["active_timeout", true]])"));
  EXPECT_EQ(script_.calls_at("capture.close_capture").size(), 1U);
}

TEST_F(StandInCallsTest, TheLoginOpensTheGameThroughTheSystemsCommand) {
  std::vector<std::vector<std::string>> commands;
  // Answers like Android's resolver, with a priority line before the component, and without a
  // final newline because the caller's command strips it. The later start command gets the same
  // text, which must not matter.
  CheckedCommand command = [&](const std::vector<std::string>& args) -> std::string {
    commands.push_back(args);
    return "priority=0\ncom.camelgames.superking/.MainActivity";
  };
  auto& login = modules_.import_as<LoginModule>();
  const std::string activity = login.resolve_game_activity(command);
  // The activity is taken from the line with the component; passing on the whole output would
  // leave the priority line in it.
  EXPECT_EQ(activity, "com.camelgames.superking/.MainActivity");
  login.launch_game(command, activity);
  // Two commands and no more, in this order. The second uses the activity that the first one
  // found.
  EXPECT_EQ(
      commands,
      (std::vector<std::vector<std::string>>{
          {"shell", "cmd", "package", "resolve-activity", "--brief", "com.camelgames.superking"},
          {"shell", "am", "start", "-n", "com.camelgames.superking/.MainActivity"}}));
  EXPECT_EQ(StandInScript::names(script_.calls_at("login.launch_game").at(0)),
            (Names{"command", "activity"}));

  // The login keeps the email as written, while the identity holds it in small letters, so logins
  // that differ only in the case of the email have the same identity.
  auto castle = login.castle_login("A@Gmail.com", 812, 3, "Castle A", "key-1");
  EXPECT_EQ(castle->email(), "A@Gmail.com");
  EXPECT_EQ(castle->identity(), json_loads(R"(["a@gmail.com", 812, 3])"));
  EXPECT_EQ(castle->key(), "key-1");
  // A null email is refused with a TypeError when the login is made and not at a later use.
  EXPECT_THROW(login.castle_login(nullptr, 812, 3, "Castle A", "key-1"), TypeError);

  EXPECT_EQ(login_client_constant(modules_).size(), 32U);
  // The login module is loaded by now, yet the new script takes effect at once: it is read at the
  // call and not when the module is loaded.
  script_.write({{"login", {{"client_constant", nullptr}}}});
  EXPECT_EQ(error_text<RuntimeError>([&] { (void)login_client_constant(modules_); }),
            "The delivered login module does not supply the normal-user client constant");
}

TEST_F(StandInCallsTest, TheTaskRunnersAnswerOfAnyKindIsPassedOnUnchanged) {
  // Two attempts with answers of different kinds, a string and an object. The caller must get both
  // as they are.
  script_.write({{"answers",
                  {{"tasks.run_due_module:research", {"PACKET_UNAVAILABLE", {{"any", {1, 2}}}}}}}});
  auto bot = make_bot(nullptr);
  auto& tasks = modules_.import_as<TasksRunnerModule>();
  EXPECT_EQ(tasks.run_due_module(*bot, "research", false), Json("PACKET_UNAVAILABLE"));
  EXPECT_EQ(tasks.run_due_module(*bot, "research", false), json_loads(R"({"any": [1, 2]})"));
  // No answer is scripted for this task, which gives null and no error.
  EXPECT_EQ(tasks.run_due_module(*bot, "gather", true), Json(nullptr));
  EXPECT_EQ(script_.calls_at("tasks.run_due_module:gather").at(0)["args"],
            json_loads(R"([["bot", true], ["task_id", "gather"], ["scan_notifications", true]])"));
}

TEST_F(StandInCallsTest, CastleCreationGetsItsArgumentsInOrderAndCallsBackTheInstance) {
  script_.write({{"castle_creation", {{"instance_calls", {"stop_emulator", "restart_emulator"}}}}});
  std::vector<std::string> instance;
  auto& creation = modules_.import_as<CastleCreationModule>();
  // The restart and stop callbacks are neighbours of the same type, so the compiler would not
  // notice a swap. Their different texts make one visible in the order checked below.
  creation.run_castle_creation(
      nullptr, 2, control_,
      [this](auto kind, auto text) { reports_.push_back(kind + ": " + text); }, std::nullopt, 2,
      std::vector<std::string>{"a@gmail.com"}, "/data/castle-creation", 77,
      [&] { instance.push_back("restart"); }, [&] { instance.push_back("stop"); }, true);
  // The realm that was not given is recorded as null, and the callbacks as true.
  EXPECT_EQ(script_.calls_at("castle_creation.run_castle_creation").at(0)["args"],
            json_loads(R"([["manager", false], ["ldplayer_index", 2], ["control", true],
                           ["report", true], ["realm", null], ["count", 2],
                           ["emails", ["a@gmail.com"]], ["folder", "/data/castle-creation"],
                           ["inviter_id", 77], ["restart_emulator", true],
                           ["stop_emulator", true], ["ready_c8", true]])"));
  EXPECT_EQ(instance, (Names{"stop", "restart"}));
  // A count of 2 gives two rounds, each with a status before the castle and a log line after it.
  EXPECT_EQ(reports_, (Names{"status: CREATING · castle 1/2", "log: Stand-in castle 1/2 created",
                             "status: CREATING · castle 2/2", "log: Stand-in castle 2/2 created"}));

  script_.write(
      {{"answers",
        {{"castle_creation.run_castle_creation",
          {{"raise", "AndroidSystemActionRequired"}, {"message", "Google needs you"}}}}}});
  EXPECT_EQ(error_text<AndroidSystemActionRequired>([&] {
              // Report and both instance callbacks are empty here. The scripted error is raised
              // without any of them being needed.
              creation.run_castle_creation(nullptr, 2, control_, {}, 5, 1, std::nullopt, "/x",
                                           std::nullopt, {}, {}, false);
            }),
            "Google needs you");
  // Drops the scripted error first, so that the exception expected next can come only from the
  // stop.
  script_.write(Json::object());
  control_.set_stopped();
  EXPECT_THROW(creation.run_castle_creation(nullptr, 2, control_, {}, 5, 1, std::nullopt, "/x",
                                            std::nullopt, {}, {}, false),
               StopRequested);
}

// A stand-in on another thread may be writing its call's line while the test reads the
// record: that call is recorded once its line has its end, and then counts as an attempt.
TEST_F(StandInCallsTest, ACallWhoseLineIsStillBeingWrittenIsNotYetRecorded) {
  // Two different answers show afterwards which attempt the bot's call was counted as.
  script_.write({{"answers", {{"bot.switch_to_castle:Castle A", {1, 2}}}}});
  auto bot = make_bot(nullptr);
  const std::string line = json_dumps(Json{{"point", "bot.switch_to_castle:Castle A"},
                                           {"module", "zuv.vezer31_bot"},
                                           {"call", "switch_to_castle"},
                                           {"args", Json::array()}}) +
                           "\n";
  const auto append = [&](const std::string& text) {
    // Opened for appending, so that existing lines stay. The temporary stream closes at the end of
    // the statement, so the text is in the file before the next read.
    std::ofstream(script_.dir() / "calls.jsonl", std::ios::binary | std::ios::app) << text;
  };
  // Forty characters without a newline: the record must still show the constructor's call alone
  // and must not fail on half a line of JSON.
  append(line.substr(0, 40));
  EXPECT_EQ(script_.points(), (Names{"bot.Vezer31Bot"}));
  append(line.substr(40));
  EXPECT_EQ(script_.points(), (Names{"bot.Vezer31Bot", "bot.switch_to_castle:Castle A"}));
  // The line written by hand was the first attempt, so the bot's own call is the second and gets
  // the second answer.
  EXPECT_EQ(bot->switch_to_castle("a@gmail.com", "Castle A"), Json(2));
}

// The test rewrites the script while a stand-in on another thread answers from it: the
// stand-in reads the old script or the new one, never a part of one.
TEST_F(StandInCallsTest, AScriptRewrittenWhileAStandInAnswersFromItIsReadWhole) {
  // Long enough that writing it in place would take many reads' time.
  const std::string padding(100'000, ' ');
  // The two scripts differ in their answer alone. The padding makes a script over 100,000
  // characters long, so a partial write is likely to be seen.
  const auto scripted = [&padding](const char* answer) {
    return Json{{"answers", {{"tasks.run_due_module:research", answer}}}, {"padding", padding}};
  };
  // Written before the thread starts, so that the first call has an answer.
  script_.write(scripted("old"));
  auto bot = make_bot(nullptr);
  auto& tasks = modules_.import_as<TasksRunnerModule>();
  std::atomic<bool> answering = true;
  Names wrong;
  std::jthread standin([&] {
    // An exception that left the thread's function would end the whole process. Its text is kept
    // instead and fails the comparison below.
    try {
      for (int call = 0; call < 100; ++call) {
        const Json answer = tasks.run_due_module(*bot, "research", false);
        // Half a script would show as a parse error or as a missing answer, and both end up in
        // this list.
        if (answer != "old" && answer != "new") wrong.push_back(json_dumps(answer));
      }
    } catch (const std::exception& error) {
      wrong.push_back(error.what());
    }
    // Stands after the handler, so it is reached after an error too. Otherwise the loop below
    // would never end.
    answering = false;
  });
  // Begins with "new", since "old" is already in place, and goes on swapping until the other
  // thread has made its calls.
  for (int round = 0; answering; ++round)
    script_.write(scripted(round % 2 == 0 ? "new" : "old"));
  // The list of wrong answers has no lock, so it may be read only after the thread has ended.
  standin.join();
  EXPECT_EQ(wrong, Names{});
  // Rewriting the script must not lose recorded calls. An early failure in the thread would also
  // leave fewer than 100.
  EXPECT_EQ(script_.calls_at("tasks.run_due_module:research").size(), 100U);
}

// Two threads at one point at once: each call is its own attempt, so a script's list of
// answers is handed out one by one, none twice.
TEST_F(StandInCallsTest, CallsOfOnePointAtOnceEachGetTheirOwnAttempt) {
  constexpr int kCalls = 100;
  Json answers = Json::array();
  // The numbers 0 to 199, one for each of the 200 calls. As the last answer of a list repeats, a
  // list that was too short would hand out duplicates even with correct counting.
  for (int answer = 0; answer < 2 * kCalls; ++answer)
    answers.push_back(answer);
  script_.write({{"answers", {{"tasks.run_due_module:research", answers}}}});
  auto bot = make_bot(nullptr);
  auto& tasks = modules_.import_as<TasksRunnerModule>();
  // One list for each thread, so that the callers share nothing but the bot and the module.
  std::vector<Json> got[2];
  {
    // The threads join when this vector goes out of scope, so both lists are complete before they
    // are read.
    std::vector<std::jthread> callers;
    for (auto& mine : got) {
      // Capturing the loop's reference refers to the element of the array itself, so it stays
      // valid after the loop has moved on.
      callers.emplace_back([&] {
        for (int call = 0; call < kCalls; ++call)
          mine.push_back(tasks.run_due_module(*bot, "research", false));
      });
    }
  }
  // Equal answers fall together in the set: two calls counted as the same attempt would leave 199
  // or fewer.
  std::set<Json> distinct(got[0].begin(), got[0].end());
  distinct.insert(got[1].begin(), got[1].end());
  EXPECT_EQ(distinct.size(), 2U * kCalls);
}

TEST_F(StandInCallsTest, TheRemainingModulesAreThere) {
  // The script has to name effects by text, as JSON keys are strings. They come back as the
  // numbers 101 and 102, and the whole number 5 as 5.0.
  script_.write({{"gameplay", {{"effects", {{"101", 5}, {"102", 2.5}}}}}});
  EXPECT_EQ(delivered_effects(modules_, json_loads(R"({"wood": 1})")),
            (GameplayEffects{{101, 5.0}, {102, 2.5}}));
  EXPECT_EQ(script_.calls_at("gameplay.effects").at(0)["args"],
            json_loads(R"([["state", {"wood": 1}]])"));
  // For the transport module it is enough that its library loads and has the right interface.
  EXPECT_NO_THROW(modules_.import_as<TransportModule>());
}

}  // namespace
}  // namespace zuv
