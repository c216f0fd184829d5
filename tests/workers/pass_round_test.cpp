/*
 * Runs run_target_passes over queues of made-up castles and compares what a scripted bot was asked
 * to do with the statuses and log lines the round emitted. A turn shows in the bot's calls as a
 * switch, then "fresh", then the pass, so a castle whose switch did not succeed leaves the switch
 * alone. The fixture's services refer to its own registry, event log and replay counter, and a
 * test swaps single services before it starts a round. Errors are scripted per castle, which shows
 * which ones delay a castle, skip it or end the round. The closing test covers the controller's
 * lookup of a castle by its label.
 */
#include "workers/pass_round.hpp"

#include "workers/controller.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "core/run_control.hpp"
#include "modules/game_login.hpp"
#include "modules/module_registry.hpp"
#include "support/error_text.hpp"
#include "workers/worker_fakes.hpp"

namespace zuv::testing::pass_round_test {
namespace {

// The targets are shared objects, so a test that keeps the returned vector can rename a castle
// while a round is working through it.
std::vector<SharedCastleTarget> queue(const std::vector<std::string>& castles) {
  std::vector<SharedCastleTarget> targets;
  for (const auto& castle : castles)
    targets.push_back(std::make_shared<CastleTarget>(CastleTarget{"owner@example.com", castle}));
  return targets;
}

class PassRoundTest : public ::testing::Test {
 protected:
  PassRoundTest() {
    // The round looks the login module up by this name before anything else. Without the entry it
    // throws ModuleNotFoundError, as WithoutTheLoginModuleNothingHappens checks.
    modules_.register_module(LoginModule::kName, std::make_shared<DeliveredModule>());
    services_.modules = &modules_;
    services_.emit = events_.emit();
    // The count goes up before the scripted failure is thrown, so replays_ counts attempts, failed
    // ones included. The check is needed because calling an empty std::function throws
    // std::bad_function_call.
    services_.recover_castle_renames = [this] {
      ++replays_;
      if (rename_failure_) rename_failure_();
    };
  }

  // For tests content with the fixture's bot and control. Those that need a second bot with an
  // empty call list, or a control not yet stopped, call run_target_passes themselves.
  void round(const std::vector<std::string>& castles, const PassRoundOptions& options = {}) {
    run_target_passes(services_, bot_, control_, 7, queue(castles), options);
  }

  ModuleRegistry modules_{nullptr};
  EventLog events_;
  PassRoundServices services_;
  int replays_ = 0;
  std::function<void()> rename_failure_;
  ScriptedBot bot_;
  RunControl control_;
};

// Scripts of switch and run outcomes, and the turns, statuses and lines they give.
struct RoundCase {
  const char* name;
  std::vector<std::string> castles;
  // Outcomes by castle name, used from the front, one for each attempt. A castle without an entry
  // switches successfully, and the last outcome stays in force: the single "down" of the second
  // case answers both of A's turns.
  std::map<std::string, std::deque<Outcome>> switches;
  // What the pass itself does, by castle name. It is reached after a successful switch, so an
  // entry for a castle that is not switched would have no effect.
  std::map<std::string, std::deque<Outcome>> runs;
  std::vector<std::string> calls;
  // The number is the castle's place in the queue and not a count of turns. In the first case four
  // castles give six statuses, and the repeated turns show 1/4 and 3/4 again.
  std::vector<std::string> statuses;
  std::vector<std::string> logs;
};

TEST_F(PassRoundTest, TurnsStatusesAndLinesFollowTheLoginOutcomes) {
  // The same error type has a different effect in each step. A transport error while switching
  // puts the castle back once and skips it the second time, whereas during a pass it is logged as
  // an interruption and the castle gets no further turn.
  const std::vector<RoundCase> cases = {
      {"castles 1 and 3 of 4 put back once come last, in the order they were put back",
       {"A", "B", "C", "D"},
       {{"A", {raise<AccountLoginTransportError>("busy A"), answer(true)}},
        {"C", {raise<AccountLoginTransportError>("busy C"), answer(true)}}},
       {},
       {"switch:A", "switch:B", "fresh", "run:B", "switch:C", "switch:D", "fresh", "run:D",
        "switch:A", "fresh", "run:A", "switch:C", "fresh", "run:C"},
       {"RUNNING · castle 1/4", "RUNNING · castle 2/4", "RUNNING · castle 3/4",
        "RUNNING · castle 4/4", "RUNNING · castle 1/4", "RUNNING · castle 3/4"},
       {"Deferred 'A' to the end of this round: Zuv login unavailable (busy A)",
        "Deferred 'C' to the end of this round: Zuv login unavailable (busy C)"}},
      {"still unavailable on its second turn: skipped once, after every other castle",
       {"A", "B"},
       {{"A", {raise<AccountLoginTransportError>("down")}}},
       {},
       {"switch:A", "switch:B", "fresh", "run:B", "switch:A"},
       {"RUNNING · castle 1/2", "RUNNING · castle 2/2", "RUNNING · castle 1/2"},
       {"Deferred 'A' to the end of this round: Zuv login unavailable (down)",
        "Skipped 'A' for this round: Zuv login still unavailable (down)"}},
      {"a refused login is never retried",
       {"A", "B"},
       {{"A", {raise<AccountLoginError>("refused")}}},
       {},
       {"switch:A", "switch:B", "fresh", "run:B"},
       {"RUNNING · castle 1/2", "RUNNING · castle 2/2"},
       {"Skipped 'A': Zuv authorization failed (refused)"}},
      {"only the boolean true is a switched castle",
       {"F", "N", "One", "Text", "T"},
       {{"F", {answer(false)}},
        {"N", {answer(nullptr)}},
        {"One", {answer(1)}},
        {"Text", {answer("true")}}},
       {},
       {"switch:F", "switch:N", "switch:One", "switch:Text", "switch:T", "fresh", "run:T"},
       {"RUNNING · castle 1/5", "RUNNING · castle 2/5", "RUNNING · castle 3/5",
        "RUNNING · castle 4/5", "RUNNING · castle 5/5"},
       {}},
      {"a pass that cannot restore its login moves on, whichever login error it is",
       {"A", "B", "C"},
       {},
       {{"A", {raise<AccountLoginError>("expired")}},
        {"B", {raise<AccountLoginTransportError>("gone")}}},
       {"switch:A", "fresh", "run:A", "switch:B", "fresh", "run:B", "switch:C", "fresh", "run:C"},
       {"RUNNING · castle 1/3", "RUNNING · castle 2/3", "RUNNING · castle 3/3"},
       {"Pass interrupted for 'A': could not restore Zuv login (expired)",
        "Pass interrupted for 'B': could not restore Zuv login (gone)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBot bot;
    bot.switches = c.switches;
    bot.runs = c.runs;
    EventLog events;
    services_.emit = events.emit();
    // Without options the round is not autonomous, so no "collect" may appear among the expected
    // calls.
    run_target_passes(services_, bot, control_, 7, queue(c.castles));
    EXPECT_EQ(bot.calls, c.calls);
    EXPECT_EQ(events.of("status"), c.statuses);
    EXPECT_EQ(events.of("log"), c.logs);
    // The 7 passed to the round has to come back on each event, whatever its kind.
    for (const auto& e : events.events())
      EXPECT_EQ(e.index, 7);
  }
  // Nothing carries over: the next round defers again.
  ScriptedBot bot;
  // Each round uses up two outcomes, an error and then a success. If the first round's deferral
  // were remembered, the error "y" would count as A's second failure and A would be skipped
  // without another switch.
  bot.switches["A"] = {raise<AccountLoginTransportError>("x"), answer(true),
                       raise<AccountLoginTransportError>("y"), answer(true)};
  EventLog events;
  services_.emit = events.emit();
  run_target_passes(services_, bot, control_, 7, queue({"A"}));
  run_target_passes(services_, bot, control_, 7, queue({"A"}));
  // One line for each round. The count alone would not tell a deferral from a skip, but the calls
  // compared next do, since they show A switched again and passed in both rounds.
  EXPECT_EQ(events.of("log").size(), 2U);
  EXPECT_EQ(bot.calls, (std::vector<std::string>{"switch:A", "switch:A", "fresh", "run:A",
                                                 "switch:A", "switch:A", "fresh", "run:A"}));
}

TEST_F(PassRoundTest, OtherFailuresOfTheBotEndTheRound) {
  // An error that is not a login error is neither logged nor retried. It leaves the round
  // unchanged in type and text, and C gets no turn.
  bot_.switches["B"] = {raise<ValueError>("broken switch")};
  EXPECT_EQ(error_text<ValueError>([&] { round({"A", "B", "C"}); }), "broken switch");
  EXPECT_EQ(bot_.calls, (std::vector<std::string>{"switch:A", "fresh", "run:A", "switch:B"}));

  ScriptedBot bot;
  // The same rule for the pass itself: the error escapes after run:A and B is not even switched.
  bot.runs["A"] = {raise<RuntimeError>("pass crashed")};
  EXPECT_EQ(error_text<RuntimeError>([&] {
              run_target_passes(services_, bot, control_, 7, queue({"A", "B"}));
            }),
            "pass crashed");
  EXPECT_EQ(bot.calls, (std::vector<std::string>{"switch:A", "fresh", "run:A"}));
}

TEST_F(PassRoundTest, RenameReplayFailuresOfFileOrValueAreLoggedAndTheRoundGoesOn) {
  struct Case {
    const char* name;
    // Thrown by the rename replay at the start of the round. An empty function stands for a replay
    // that succeeds.
    std::function<void()> failure;
    std::vector<std::string> logs;
  };
  const std::vector<Case> cases = {
      {"nothing pending", nullptr, {}},
      {"unreadable journal",
       [] { throw FileNotFoundError(2, std::string("journal.json")); },
       {"Change Lord Name: local synchronization is still pending ([Errno 2] No such file or "
        "directory: 'journal.json')"}},
      {"journal that cannot be applied",
       [] { throw ValueError("The castle is no longer configured in Gmail & Castles"); },
       {"Change Lord Name: local synchronization is still pending (The castle is no longer "
        "configured in Gmail & Castles)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog events;
    services_.emit = events.emit();
    rename_failure_ = c.failure;
    ScriptedBot bot;
    run_target_passes(services_, bot, control_, 7, queue({"A"}));
    EXPECT_EQ(events.of("log"), c.logs);
    // The calls are the same in all three cases, so a replay failure of these two kinds costs a
    // log line and no castle its turn.
    EXPECT_EQ(bot.calls, (std::vector<std::string>{"switch:A", "fresh", "run:A"}));
  }

  // Only the file and value errors above are tolerated. A RuntimeError passes through, and the
  // empty call list shows that the replay comes before the first switch.
  rename_failure_ = [] { throw RuntimeError("lock broken"); };
  EXPECT_EQ(error_text<RuntimeError>([&] { round({"A"}); }), "lock broken");
  EXPECT_TRUE(bot_.calls.empty());
}

TEST_F(PassRoundTest, AnEmptyQueueOnlyReplaysTheRenames) {
  round({});
  // The replay does not depend on there being castles, so a round with nothing to do still brings
  // pending renames up to date.
  EXPECT_EQ(replays_, 1);
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(bot_.calls.empty());
}

TEST_F(PassRoundTest, WithoutTheLoginModuleNothingHappens) {
  ModuleRegistry empty(nullptr);
  services_.modules = &empty;
  EXPECT_EQ(error_text<ModuleNotFoundError>([&] { round({"A"}); }),
            "No module named 'zuv.packet_account_login'");
  // Zero replays proves the order: the module lookup fails before the rename replay is tried.
  EXPECT_EQ(replays_, 0);
  EXPECT_TRUE(bot_.calls.empty());
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(PassRoundTest, AutonomousRoundsHandTheTimerHooksToEveryPassedCastle) {
  bot_.offers_collection = true;
  // B's switch answers false, so B must get neither "fresh" nor "collect". Hooks go only to
  // castles that are really passed.
  bot_.switches["B"] = {answer(false)};
  int dispatched = 0;
  PassRoundOptions options;
  options.autonomous = true;
  // Counts its calls so that the zero expected below proves the round hands the function on
  // without using it.
  options.p0_dispatcher = [&] { ++dispatched; };
  options.p0_deadline = [] { return std::optional<double>(42.0); };
  round({"A", "B", "C"}, options);
  EXPECT_EQ(bot_.calls,
            (std::vector<std::string>{"switch:A", "fresh", "collect", "run:A", "switch:B",
                                      "switch:C", "fresh", "collect", "run:C"}));
  EXPECT_EQ(dispatched, 0);  // handed through, never called by the round
  // Asserted and not just expected, because the next line calls the function and an empty one
  // would throw.
  ASSERT_TRUE(bot_.collected_deadline);
  EXPECT_EQ(bot_.collected_deadline(), 42.0);

  // Not autonomous: the bot's collection stays untouched.
  ScriptedBot plain;
  plain.offers_collection = true;
  run_target_passes(services_, plain, control_, 7, queue({"A"}));
  EXPECT_EQ(plain.calls, (std::vector<std::string>{"switch:A", "fresh", "run:A"}));

  // A bot without collection cannot serve an autonomous round; its pass had begun.
  ScriptedBot lacking;
  // The missing support is noticed after the switch and "fresh" but before the pass, so the call
  // list ends there.
  EXPECT_EQ(error_text<TypeError>(
                [&] { run_target_passes(services_, lacking, control_, 7, queue({"A"}), options); }),
            "Autonomous workers must support module timer collection");
  EXPECT_EQ(lacking.calls, (std::vector<std::string>{"switch:A", "fresh"}));
}

TEST_F(PassRoundTest, StopEndsTheRoundBeforeTheNextCastle) {
  // The stop arrives while A's pass is running and that pass still returns normally. The round
  // notices it before B: StopRequested is thrown and no "castle 2/2" status goes out.
  bot_.runs["A"] = {[this]() -> Json {
    control_.set_stopped();
    return nullptr;
  }};
  EXPECT_THROW(round({"A", "B"}), StopRequested);
  EXPECT_EQ(bot_.calls, (std::vector<std::string>{"switch:A", "fresh", "run:A"}));
  EXPECT_EQ(events_.of("status"), (std::vector<std::string>{"RUNNING · castle 1/2"}));

  // A stop raised by the bot itself is not a login error either.
  RunControl fresh;
  // control_ is already stopped at this point. With a control of its own, this round can only end
  // through the exception the bot throws.
  ScriptedBot bot;
  bot.switches["A"] = {[]() -> Json { throw StopRequested(); }};
  EXPECT_THROW(run_target_passes(services_, bot, fresh, 7, queue({"A", "B"})), StopRequested);
  EXPECT_EQ(bot.calls, (std::vector<std::string>{"switch:A"}));
}

TEST_F(PassRoundTest, EachCastleIsReadAfreshWhenItsTurnComes) {
  auto targets = queue({"A", "B"});
  std::vector<std::string> reads;
  // Notes the name at the moment of reading. A round that copied its queue at the start would
  // record "B" here instead of "B2".
  services_.read_target = [&](const SharedCastleTarget& target) {
    reads.push_back(target->castle);
    return *target;
  };
  // A rename confirmed during A's pass reaches B's turn.
  bot_.runs["A"] = {[&]() -> Json {
    targets[1]->castle = "B2";
    return nullptr;
  }};
  // Scripted under the new name, so the refusal happens only if the switch uses the name just
  // read. The log line must carry it too.
  bot_.switches["B2"] = {raise<AccountLoginError>("refused")};
  run_target_passes(services_, bot_, control_, 7, targets);
  EXPECT_EQ(reads, (std::vector<std::string>{"A", "B2"}));
  EXPECT_EQ(bot_.calls, (std::vector<std::string>{"switch:A", "fresh", "run:A", "switch:B2"}));
  EXPECT_EQ(events_.of("log"),
            (std::vector<std::string>{"Skipped 'B2': Zuv authorization failed (refused)"}));
}

// The controller's lookup, which every caller of a round uses to find a castle.
TEST(TargetForLabelTest, MatchesByNameIdentityFirstInQueueOrder) {
  // The first and last entries have the same identity once case and spacing are ignored, which
  // lets the cases show that the earlier one wins.
  const std::vector<SharedCastleTarget> targets = {
      std::make_shared<CastleTarget>(CastleTarget{"one@example.com", "Castle  North"}),
      std::make_shared<CastleTarget>(CastleTarget{"two@example.com", "Straße"}),
      std::make_shared<CastleTarget>(CastleTarget{"two@example.com", "Cafe\u0301"}),  // decomposed
      std::make_shared<CastleTarget>(CastleTarget{"ONE@example.com", "castle north"}),
  };
  struct Case {
    const char* label;
    // Index into targets, or nullopt where the lookup must return a null pointer.
    std::optional<std::size_t> found;
  };
  const std::vector<Case> cases = {
      {"one@example.com / Castle  North", 0},
      {"  ONE@EXAMPLE.COM   /\tcastle north ", 0},  // case and white space; first of two
      {"two@example.com / STRASSE", 1},
      {"two@example.com / Café", 2},  // composed
      {"two@example.com / Castle North", std::nullopt},
      {"one@example.com/Castle North", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto found = MultiEmulatorController::_target_for_label(targets, c.label);
    // Compares pointers and not contents, so returning the last entry in place of the first would
    // fail although their labels match.
    EXPECT_EQ(found, c.found ? targets[*c.found] : nullptr);
  }
  EXPECT_EQ(MultiEmulatorController::_target_for_label({}, "a / b"), nullptr);
}

}  // namespace
}  // namespace zuv::testing::pass_round_test
