/*
 * Checks how one timer event is carried out on the right castle and what its outcome tells the
 * planner. The planner picks due events and calls back into WorkerTimerEvents, which brings the
 * bot to the event's castle by restoring or switching, prepares it and runs the task's module. The
 * later tests cover a city shield that interrupts a running pass: gameplay is detached, the shield
 * runs, the bot returns to its castle and gameplay is attached again. Fakes write each step to
 * bot.calls, so most expectations are ordered call lists. Events and planner refer to each other,
 * so the fixture builds the planner first and links them afterwards.
 */
#include "workers/worker_timer_events.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/run_control.hpp"
#include "settings/account_queues.hpp"
#include "workers/autonomous_planner.hpp"
#include "workers/timer_fixture.hpp"
#include "workers/timer_work_fakes.hpp"

namespace zuv::worker_timer_events_test {
namespace {

using testing::answer;
using testing::EventLog;
using testing::FakeGameplay;
using testing::Outcome;
using testing::raise;
using testing::timer_row;
using testing::TimerBot;

const CastleTarget kAlpha{"a@x.com", "Alpha"};
const CastleTarget kBravo{"b@x.com", "Bravo"};

std::string label(const CastleTarget& target) {
  return castle_target_label(target.email, target.castle);
}

// A stream with castles Alpha and Bravo, its bot on Alpha, a registry on the
// fixture's clock and the timer events of one run over them.
class TimerEventsTest : public testing::TimerRegistryTest {
 protected:
  // Table tests call this again for each row, so it has to rebuild the state and not merely fill
  // it in once.
  void SetUp() override {
    set_now(1000);
    // Released from the user down to the used: events points at the planner and registry, and the
    // planner refers to the registry. The registry must be gone before its file is deleted.
    events.reset();
    planner.reset();
    registry.reset();
    std::filesystem::remove(file());  // a table's cases each start empty
    registry = open();
    log = std::make_unique<EventLog>();
    bot.calls.clear();
    bot.switches.clear();
    tasks = testing::register_timer_modules(modules);
    bot.put_on(kAlpha.email, kAlpha.castle);
    AutonomousPlannerOptions options;
    options.autonomous_enabled = [] { return true; };
    options.interval_minutes = [] { return Json(1); };
    options.clock = [this] { return registry->now(); };
    // The callback looks up the events member when it is called, not now. That lets the planner
    // exist before the events do, and keeps it working after make_events swaps in another
    // instance.
    planner = std::make_unique<AutonomousPlanner>(
        *registry, [this](const ScheduledEvent& event) { return events->execute_event(event); },
        [] {}, std::move(options));
    make_events(true);
  }

  // With false, run.sessions stays unset, which is how a case models a client whose sessions the
  // worker does not own. Each new instance needs set_planner again, since the link belongs to the
  // instance.
  void make_events(bool worker_sessions) {
    TimerEventRun run;
    run.services.modules = &modules;
    run.services.emit = log->emit();
    run.index = 4;
    run.bot = &bot;
    if (worker_sessions) run.sessions = bot.sessions;
    run.targets = {std::make_shared<CastleTarget>(kAlpha), std::make_shared<CastleTarget>(kBravo)};
    run.registry = registry.get();
    events = std::make_unique<WorkerTimerEvents>(std::move(run));
    events->set_planner(*planner);
  }

  // One event of `task` on `castle_label`, due 10 s from now.
  ScheduledEvent add(const std::string& castle_label, const std::string& task,
                     const std::string& source = "s1") {
    // Rows of the same castle and task are replaced, not added to, so the new row is the only one
    // and sits at index 0.
    return registry->replace_task_events(castle_label, task,
                                         Json::array({timer_row(source, 10)}))[0];
  }
  // Every event as "<task>@<label>".
  std::set<std::string> left() const {
    // Several sources of one task and castle fold into a single name, so this shows which pairs
    // remain and not how many rows.
    std::set<std::string> names;
    for (const auto& event : registry->events())
      names.insert(event.task_id + "@" + event.target);
    return names;
  }

  // Members are destroyed in reverse order, so events goes first, then the planner, then the
  // registry, and the bot and modules they use go last.
  ModuleRegistry modules{nullptr};
  std::shared_ptr<testing::FakeTasks> tasks;
  TimerBot bot;
  std::unique_ptr<EventLog> log;
  std::unique_ptr<EventRegistry> registry;
  std::unique_ptr<AutonomousPlanner> planner;
  std::unique_ptr<WorkerTimerEvents> events;
};

TEST_F(TimerEventsTest, EachOutcomeGivesThePlannersResultWord) {
  struct Case {
    const char* name;
    Outcome on_switch;  // the switch to Bravo
    Outcome on_module;
    Json result;
    std::vector<std::string> emitted;   // through the worker's event path
    std::vector<std::string> bot_logs;  // through the bot's log
    bool module_runs;
  };
  // Only a literal true counts as a successful switch; null and 1 are handled like false. A
  // transport error means the timer is deferred and gives PACKET_UNAVAILABLE, while a refusal or
  // changed session skips it with AUTH_UNAVAILABLE. Switch failures are reported through the
  // worker, module failures through the bot's log.
  const std::vector<Case> cases = {
      {"served", answer(true), answer("done"), "done", {}, {}, true},
      {"module's own word",
       answer(true),
       answer("PACKET_UNAVAILABLE"),
       "PACKET_UNAVAILABLE",
       {},
       {},
       true},
      {"switch false",
       answer(false),
       nullptr,
       "AUTH_UNAVAILABLE",
       {"Skipped research timer: castle could not be verified"},
       {},
       false},
      {"switch null",
       answer(nullptr),
       nullptr,
       "AUTH_UNAVAILABLE",
       {"Skipped research timer: castle could not be verified"},
       {},
       false},
      {"switch 1",
       answer(1),
       nullptr,
       "AUTH_UNAVAILABLE",
       {"Skipped research timer: castle could not be verified"},
       {},
       false},
      {"switch transient",
       raise<AccountLoginTransportError>("link down"),
       nullptr,
       "PACKET_UNAVAILABLE",
       {"Deferred research timer: link down"},
       {},
       false},
      {"switch refused",
       raise<AccountLoginError>("refused"),
       nullptr,
       "AUTH_UNAVAILABLE",
       {"Skipped research timer: refused"},
       {},
       false},
      {"switch session changed",
       raise<SessionChanged>("moved"),
       nullptr,
       "AUTH_UNAVAILABLE",
       {"Skipped research timer: moved"},
       {},
       false},
      {"module transient",
       answer(true),
       raise<AccountLoginTransportError>("link down"),
       "PACKET_UNAVAILABLE",
       {},
       {"log:Deferred research timer: link down"},
       true},
      {"module refused",
       answer(true),
       raise<AccountLoginError>("refused"),
       "AUTH_UNAVAILABLE",
       {},
       {"log:Skipped research timer: refused"},
       true},
      {"module session changed",
       answer(true),
       raise<SessionChanged>("moved"),
       "AUTH_UNAVAILABLE",
       {},
       {"log:Skipped research timer: moved"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // SetUp puts the bot on Alpha after its own clearing, so the list is emptied once more to hold
    // just the calls of this event.
    bot.calls.clear();
    bot.switches["Bravo"] = c.on_switch;
    tasks->outcome = c.on_module;
    // The bot stands on Alpha, so an event for Bravo forces the switch whose outcome the row sets.
    const Json result = events->execute_event(add(label(kBravo), "research"));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(log->of("log"), c.emitted);
    std::vector<std::string> bot_logs;
    bool ran = false;
    for (const auto& call : bot.calls) {
      if (call.rfind("log:", 0) == 0) bot_logs.push_back(call);
      if (call.rfind("module:", 0) == 0) ran = true;
    }
    EXPECT_EQ(bot_logs, c.bot_logs);
    EXPECT_EQ(ran, c.module_runs);
  }
}

TEST_F(TimerEventsTest, CastleThatLeftTheQueueLosesItsEventsOfThatTask) {
  const std::string gone = castle_target_label("c@x.com", "Gone");
  // Two sources, to show that executing one event removes all of the castle's research rows and
  // not only its own.
  registry->replace_task_events(gone, "research",
                                Json::array({timer_row("s1", 10), timer_row("s2", 20)}));
  add(gone, "gather");
  add(label(kAlpha), "research");
  // The expectations below need this to be one of the lost castle's research rows, as Alpha's
  // would be run normally.
  const ScheduledEvent event = registry->events()[0];

  // The result is null and not one of the planner's words, and the bot is never called: the queue
  // is checked before any session work.
  EXPECT_EQ(events->execute_event(event), Json(nullptr));
  EXPECT_EQ(log->of("log"),
            std::vector<std::string>{"Skipped research timer for a castle no longer in the queue"});
  EXPECT_EQ(left(), (std::set<std::string>{"gather@" + gone, "research@" + label(kAlpha)}));
  EXPECT_TRUE(bot.calls.empty());
}

TEST_F(TimerEventsTest, OnTheEventsCastleTheSessionIsRestoredInsteadOfSwitched) {
  struct Case {
    const char* name;
    bool worker_sessions;
    std::string event_label;
    std::vector<std::string> calls;
  };
  // The first label differs from Alpha's in case and spacing, yet it leads to a restore and the
  // module still sees Alpha. Restoring is followed by a validation, which a switch does not need.
  const std::vector<Case> cases = {
      {"same castle after folding",
       true,
       "  A@X.COM /   alpha ",
       {"restore", "validate", "fresh", "collect", "module:research@Alpha"}},
      {"another castle",
       true,
       label(kBravo),
       {"switch:Bravo", "fresh", "collect", "module:research@Bravo"}},
      // An observed client: the worker has no sessions to restore, so it switches.
      {"observed client",
       false,
       label(kAlpha),
       {"switch:Alpha", "fresh", "collect", "module:research@Alpha"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    make_events(c.worker_sessions);
    bot.calls.clear();
    EXPECT_EQ(events->execute_event(add(c.event_label, "research")), Json("done"));
    EXPECT_EQ(bot.calls, c.calls);
  }
}

TEST_F(TimerEventsTest, PriorityDecidesFreshPassCollectionAndTheEventLeftOnTheBot) {
  struct Case {
    const char* name;
    const char* task;
    bool pass_active;
    std::vector<std::string> calls;
    bool event_stays;  // the bot keeps the event after the run
  };
  // Shield work has priority 0 and skips the fresh step. It also skips collecting when a pass is
  // already doing so, as the third case shows.
  const std::vector<Case> cases = {
      {"priority 1",
       "research",
       false,
       {"restore", "validate", "fresh", "collect", "module:research@Alpha"},
       true},
      {"priority 0",
       "city_shield",
       false,
       {"restore", "validate", "collect", "module:city_shield@Alpha"},
       false},
      {"priority 0 inside a collecting pass",
       "city_shield",
       true,
       {"restore", "validate", "module:city_shield@Alpha"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    bot.calls.clear();
    // A marker for what the bot held earlier. Comparing shared pointers later proves that this
    // very object was put back, not an equal copy.
    const auto before = std::make_shared<const ScheduledEvent>();
    bot.state.autonomous_event = before;
    bot.autonomous_pass_active = c.pass_active;
    ScheduledEvent seen;
    // Reads the event while the module runs, since a priority 0 event is taken off the bot again
    // before execute_event returns.
    tasks->outcome = [&]() -> Json {
      seen = *bot.state.autonomous_event;
      return "done";
    };
    const ScheduledEvent event = add(label(kAlpha), c.task);
    events->execute_event(event);
    EXPECT_EQ(bot.calls, c.calls);
    EXPECT_EQ(seen, event);
    if (c.event_stays)
      EXPECT_EQ(*bot.state.autonomous_event, event);
    else
      EXPECT_EQ(bot.state.autonomous_event, before);
    // What collection hands the bot is the planner's deadline.
    if (bot.deadline) {
      // Added at 1000 and due 10 s later, so the planner's next priority 0 deadline is 1010.
      add(label(kBravo), "city_shield", "shield");
      EXPECT_EQ(bot.deadline(), std::optional<double>(1010));
    }
    // SetUp does not reset these callbacks, and it destroys the planner behind them. Clearing them
    // also keeps the check above from running in the case that never collects.
    bot.deadline = nullptr;
    bot.dispatcher = nullptr;
  }
}

// A city-shield timer of Bravo falls due while the bot plays Alpha's pass.
class ShieldDrainTest : public TimerEventsTest {
 protected:
  // The shield is added at 1000, due at 1010, and the clock then jumps to 1020, so it is overdue
  // before a test begins. The phase PASS makes the drain detach the gameplay.
  void SetUp() override {
    TimerEventsTest::SetUp();
    bot._packet_gameplay = gameplay;
    add(label(kBravo), "city_shield");
    set_now(1020);
    registry->set_phase("PASS");
    tasks->outcome = [this]() -> Json {
      attached_during_module = bot._packet_gameplay != nullptr;
      return "done";
    };
  }
  std::shared_ptr<FakeGameplay> gameplay = std::make_shared<FakeGameplay>();
  // Starts true so that a module which never ran cannot pass for one that ran detached.
  bool attached_during_module = true;
};

TEST_F(ShieldDrainTest, InterruptsThePassAndReturnsToItsCastle) {
  events->dispatch_pass_shield();
  // There is no fresh step on either leg, and the last call brings the bot back to Alpha, where
  // the pass was interrupted.
  EXPECT_EQ(bot.calls, (std::vector<std::string>{"switch:Bravo", "collect",
                                                 "module:city_shield@Bravo", "switch:Alpha"}));
  EXPECT_FALSE(attached_during_module);
  EXPECT_EQ(gameplay->suspended, 1);
  EXPECT_EQ(bot._packet_gameplay, gameplay);
  EXPECT_EQ(bot.castle(), "Alpha");
  EXPECT_TRUE(registry->events().empty());
  EXPECT_EQ(registry->phase(), "PASS");
}

TEST_F(ShieldDrainTest, FailedWayBackLeavesThePassDetached) {
  // The shield itself succeeds and only the return fails, which leaves the bot on Bravo. Keeping
  // the gameplay detached stops Alpha's pass from carrying on there.
  bot.switches["Alpha"] = answer(false);
  try {
    events->dispatch_pass_shield();
    FAIL() << "no error";
  } catch (const AccountLoginError& error) {
    EXPECT_STREQ(error.what(), "Could not restore the castle pass after P0 Shield work");
  }
  EXPECT_EQ(bot._packet_gameplay, nullptr);
}

TEST_F(ShieldDrainTest, StopInTheShieldEventReattachesThePass) {
  // Stop travels through as an exception and is not turned into a result word. Unlike a failed
  // return, it still reattaches the gameplay.
  tasks->outcome = []() -> Json { throw StopRequested(); };
  EXPECT_THROW(events->dispatch_pass_shield(), StopRequested);
  EXPECT_EQ(bot._packet_gameplay, gameplay);
  EXPECT_EQ(bot.calls.back(), "module:city_shield@Bravo");  // no way back after Stop
}

TEST_F(ShieldDrainTest, WithoutACurrentSessionNothingRuns) {
  // Without a session there is no castle to come back to, so the overdue shield stays stored for a
  // later attempt.
  bot.sessions->now = nullptr;
  events->dispatch_pass_shield();
  EXPECT_TRUE(bot.calls.empty());
  EXPECT_EQ(registry->events().size(), 1u);
}

TEST_F(ShieldDrainTest, ShieldOnTheSameCastleNeedsNoWayBack) {
  // The empty array removes Bravo's timer. Alpha's is then added at 1020, due at 1030, and the
  // step to 1040 makes it overdue.
  registry->replace_task_events(label(kBravo), "city_shield", Json::array());
  add(label(kAlpha), "city_shield");
  set_now(1040);
  events->dispatch_pass_shield();
  EXPECT_EQ(bot.calls, (std::vector<std::string>{"restore", "validate", "collect",
                                                 "module:city_shield@Alpha"}));
  EXPECT_EQ(bot._packet_gameplay, gameplay);
}

TEST_F(ShieldDrainTest, OutsideAPassTheGameplayIsNotTouched) {
  registry->set_phase("WAITING");
  // Goes through the planner directly, because outside a pass no gameplay has to be suspended and
  // the shield runs like an ordinary event.
  planner->dispatch_due_p0();
  EXPECT_TRUE(attached_during_module);
  EXPECT_EQ(gameplay->suspended, 0);
  EXPECT_EQ(bot._packet_gameplay, gameplay);
}

}  // namespace
}  // namespace zuv::worker_timer_events_test
