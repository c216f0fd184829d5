/*
 * Checks the timer worker from three sides: the text of its waiting status, the clearing of stored
 * timers that settings or queue no longer justify, and the loop that mixes full passes with due
 * events. The loop tests set up the fixture's bot, clock, settings and global switch, call
 * run_worker_timer_work, and then read what it left in bot.calls, waits and stored. Hooks such as
 * bot.on_run act in the middle of a pass, which is how a test makes a timer appear or fall due
 * while the worker is busy. Tables that reuse one fixture delete the registry file first, because
 * timers persist in it.
 */
#include "workers/worker_scheduler.hpp"
#include "settings/resource_settings.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/test_env.hpp"
#include "workers/autonomous_planner.hpp"
#include "workers/scheduler_fixture.hpp"
#include "workers/timer_registry.hpp"

namespace zuv {
namespace {

using testing::kAlphaCastle;
using testing::SchedulerTest;
using testing::timer_row;

TEST(AutonomousWaitingStatus, ShowsTheDueTimeInLocalTimeWithoutItsFraction) {
  // 2026-03-01 14:05:09.75 UTC.
  const double due = 1772373909.75;
  // POSIX zone offsets count westwards, so CET-1 is one hour ahead of UTC and EST5 five hours
  // behind. Rounding 09.75 would print :10, so the expected :09 shows that the fraction is cut
  // off.
  const struct {
    const char* zone;
    const char* text;
  } cases[] = {
      {"UTC0", "AUTONOMOUS · WAITING · next 2026-03-01 14:05:09"},
      {"CET-1", "AUTONOMOUS · WAITING · next 2026-03-01 15:05:09"},
      {"EST5", "AUTONOMOUS · WAITING · next 2026-03-01 09:05:09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const testing::ScopedEnv zone("TZ", c.zone);
    EXPECT_EQ(autonomous_waiting_status(due), c.text);
  }
}

TEST_F(SchedulerTest, ReconcilingDropsWhatTheSettingsOrTheQueueNoLongerServe) {
  const CastleTarget bravo{"b@x.com", "Bravo"};
  const std::string alpha_label = label();
  const std::string bravo_label = castle_target_label(bravo.email, bravo.castle);
  // This castle is in no target list, so its five timers must vanish in every case.
  const std::string gone_label = castle_target_label("c@x.com", "Gone");
  const std::vector<SharedCastleTarget> targets = {std::make_shared<CastleTarget>(kAlphaCastle),
                                                   std::make_shared<CastleTarget>(bravo)};
  // Resource rules stay at their defaults here, and the first case relies on those to keep gather
  // alive.
  const auto all_on = [&] {
    Settings s;
    for (const char* field : {"city_shield_enabled", "construction_enabled", "research_enabled",
                              "recruit_enabled", "gather_enabled"})
      s.set(field, true);
    // Only Alpha is shielded, named as a user might type it.
    s.set("city_shield_castle", Json::array({"A@X.com  /  ALPHA"}));
    return s;
  };
  // Rules beyond the end of the list are switched off: {} disables them all, and {false, false,
  // false, true} leaves the fourth alone enabled.
  const auto rules_enabled = [](std::vector<bool> enabled) {
    ResourceMap rules = _default_resources();
    for (std::size_t i = 0; i < rules.size(); ++i)
      std::get<ResourceSettings>(rules.value_at(i)).enabled = i < enabled.size() && enabled[i];
    return rules;
  };
  const std::set<std::string> everything_alpha = {
      "city_shield@" + alpha_label, "construction@" + alpha_label, "research@" + alpha_label,
      "recruit@" + alpha_label, "gather@" + alpha_label};
  const auto without = [&](std::set<std::string> names, const std::string& name) {
    names.erase(name + "@" + alpha_label);
    return names;
  };
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    std::set<std::string> left;
  };
  // Each change is applied on top of all_on and should cost Alpha at most one task. Gather depends
  // on two things, its own switch and at least one enabled resource rule, wherever that rule
  // stands in the map.
  const std::vector<Case> cases = {
      {"everything on", [](Settings&) {}, everything_alpha},
      {"research off", [](Settings& s) { s.set("research_enabled", false); },
       without(everything_alpha, "research")},
      {"construction off", [](Settings& s) { s.set("construction_enabled", false); },
       without(everything_alpha, "construction")},
      {"recruit off", [](Settings& s) { s.set("recruit_enabled", false); },
       without(everything_alpha, "recruit")},
      {"shield off", [](Settings& s) { s.set("city_shield_enabled", false); },
       without(everything_alpha, "city_shield")},
      {"Alpha not selected", [](Settings& s) { s.set("city_shield_castle", Json::array()); },
       without(everything_alpha, "city_shield")},
      {"gather off", [](Settings& s) { s.set("gather_enabled", false); },
       without(everything_alpha, "gather")},
      {"every resource rule off", [&](Settings& s) { s.set_resources(rules_enabled({})); },
       without(everything_alpha, "gather")},
      {"only a later rule on",
       [&](Settings& s) {
         s.set_resources(rules_enabled({false, false, false, true}));
       },
       everything_alpha},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's registry went out of scope with its iteration, so the file can be
    // removed before a new one opens it.
    std::filesystem::remove(file());
    auto registry = open();
    for (const char* task : {"city_shield", "construction", "research", "recruit", "gather"}) {
      registry->replace_task_events(alpha_label, task, Json::array({timer_row("1", 60)}));
      registry->replace_task_events(gone_label, task, Json::array({timer_row("1", 60)}));
    }
    // Bravo is in the queue but not among the shielded castles, so this timer must go even with
    // the shield switched on. It separates the castle selection from the queue check.
    registry->replace_task_events(bravo_label, "city_shield", Json::array({timer_row("1", 60)}));
    Settings s = all_on();
    c.change(s);
    reconcile_timer_events(*registry, s, targets);
    std::set<std::string> left;
    for (const auto& event : registry->events())
      left.insert(event.task_id + "@" + event.target);
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(SchedulerTest, FullPassesRunAtTheStreamsIntervalUntilAutonomyIsSwitchedOff) {
  struct Case {
    const char* name;
    int passes_while_on;  // the global switch turns off after this many passes
    // Seconds since t0, as are the waits. The last wait names a pass that never comes: after the
    // passes at 0, 120 and 240 the worker still waits for 360, then ends.
    std::vector<double> pass_times;
    std::vector<double> waits;
  };
  const std::vector<Case> cases = {
      // The first pass runs whatever the switch says by then.
      {"switched off before the start", 0, {0}, {120}},
      {"switched off after three passes", 3, {0, 120, 240}, {120, 240, 360}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    waits.clear();
    std::vector<double> pass_times;
    bot.on_run = [&] { pass_times.push_back(clock.wall() - t0); };
    // The switch follows the pass count: with 3 it reads true until the third pass records itself,
    // and false from then on. Both hooks refer to this iteration's pass_times, so each case has to
    // install its own.
    global_enabled = [&] { return static_cast<int>(pass_times.size()) < c.passes_while_on; };
    t0 = clock.wall();

    run_worker_timer_work(services, run);

    EXPECT_EQ(pass_times, c.pass_times);
    // The same due time may be told several times in a row, so neighbouring repeats are merged:
    // 120, 120, 240 becomes 120, 240.
    std::vector<double> told = waits;
    told.erase(std::unique(told.begin(), told.end()), told.end());
    EXPECT_EQ(told, c.waits);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path(), file());
    EXPECT_EQ(stored->next_full_pass_at(), std::nullopt);
    EXPECT_EQ(stored->phase(), "IDLE");
    EXPECT_TRUE(stored->client_closed());
  }
  EXPECT_EQ(log.of("status").front(), "RUNNING · castle 1/1");
}

TEST_F(SchedulerTest, DueEventsRunBeforeTheFirstPassAndPublishedTimersAreServed) {
  // Due at 5 s and the clock then moves 10 s, so this timer is already overdue when the worker
  // starts.
  seed("research", 5);
  clock.advance(10);
  global_enabled = [] { return false; };
  bot.on_run = [this] {
    bot.autonomous_timer_sink(label(), "research", Json::array({timer_row("b1", 30)}));
  };

  run_worker_timer_work(services, run);

  std::vector<std::string> work;
  for (const auto& call : bot.calls)
    if (call.rfind("module:", 0) == 0 || call.rfind("run:", 0) == 0) work.push_back(call);
  // The second module call is b1, published by the pass and due 30 s later. It is served although
  // the global switch is already off, because the worker still waits out the interval after its
  // one pass.
  EXPECT_EQ(work, (std::vector<std::string>{"module:research@Alpha", "run:Alpha",
                                            "module:research@Alpha"}));
  EXPECT_TRUE(stored->events().empty());
}

TEST_F(SchedulerTest, ShieldFallingDueMidPassRunsOnItsCastleAndThePassGoesOn) {
  const CastleTarget bravo{"b@x.com", "Bravo"};
  const std::string bravo_label = castle_target_label(bravo.email, bravo.castle);
  run.targets.push_back(std::make_shared<CastleTarget>(bravo));
  settings.set("city_shield_enabled", true);
  settings.set("city_shield_castle", Json::array({bravo_label}));
  {
    set_now(clock.wall());
    // The inner block closes this registry before the worker opens the same file.
    auto registry = open();
    registry->replace_task_events(bravo_label, "city_shield", Json::array({timer_row("s", 5)}));
  }
  global_enabled = [] { return false; };
  const auto gameplay = std::make_shared<testing::FakeGameplay>();
  bool dispatched = false;
  bot.on_run = [&] {
    // The hook also fires for Bravo's own pass, where a second dispatch would blur the expected
    // calls.
    if (dispatched) return;
    dispatched = true;
    bot._packet_gameplay = gameplay;
    clock.advance(10);  // the shield falls due during Alpha's pass
    ASSERT_TRUE(bot.dispatcher);
    bot.dispatcher();
  };

  run_worker_timer_work(services, run);

  // The detour runs from the first switch:Bravo to the return to Alpha. Alpha is not run again
  // afterwards; the pass simply moves on to Bravo, which gets its ordinary switch, fresh and
  // collect.
  EXPECT_EQ(bot.calls, (std::vector<std::string>{"switch:Alpha", "fresh", "collect", "run:Alpha",
                                                 "switch:Bravo", "collect",
                                                 "module:city_shield@Bravo", "switch:Alpha",
                                                 "switch:Bravo", "fresh", "collect", "run:Bravo"}));
  EXPECT_EQ(gameplay->suspended, 1);
  EXPECT_EQ(bot._packet_gameplay, gameplay);
  EXPECT_TRUE(stored->events().empty());
}

TEST_F(SchedulerTest, MissingErrorTypesEndTheRunBeforeTheRegistryExists) {
  ModuleRegistry bare{nullptr};
  services.pass.modules = &bare;
  EXPECT_THROW(run_worker_timer_work(services, run), ModuleNotFoundError);
  EXPECT_EQ(stored, nullptr);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace zuv
