/*
 * Drives a planner with a hand-set clock and a registry backed by a file, and checks which work it
 * runs, in what order, and what state it leaves behind. A typical test queues timers or a
 * full-pass deadline, moves the clock, then dispatches; the planner calls back into the fixture,
 * which appends what it sees to one log. A timer takes its due time from the clock as it stands
 * when added, so the order of adding and moving matters.
 */
#include "workers/autonomous_planner.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/run_control.hpp"
#include "support/error_text.hpp"
#include "workers/timer_fixture.hpp"

namespace zuv {
namespace {

using testing::error_text;
using testing::timer_row;
using testing::TimerRegistryTest;

// A planner over the fixture's registry whose executors write what they see into
// `log`; the wall clock is the fixture's.
class PlannerTest : public TimerRegistryTest {
 protected:
  void SetUp() override {
    registry = open();
    AutonomousPlannerOptions options;
    // The callbacks read the members at call time, so a test can change the switch, the interval
    // or the clock after SetUp and the next dispatch sees it.
    options.autonomous_enabled = [this] { return enabled; };
    options.interval_minutes = [this] { return interval; };
    options.clock = [this] { return now_; };
    options.reconcile_events = [this] { log.push_back("reconcile"); };
    planner = std::make_unique<AutonomousPlanner>(
        *registry,
        [this](const ScheduledEvent& event) {
          // Logged from inside the executor, when the claim has already moved the registry to
          // EVENT; the second name is the phase it goes back to afterwards.
          log.push_back(event.source_id + " in " + registry->phase() + " from " +
                        registry->resume_phase());
          return on_event ? on_event(event) : Json("done");
        },
        [this] {
          log.push_back("pass in " + registry->phase());
          // The clock moves before on_pass runs, so a pass that throws has used its ten minutes
          // too.
          set_now(now_ + 600);  // a pass takes ten minutes
          if (on_pass) on_pass();
        },
        std::move(options));
  }

  // Replaces the task's list for Castle, so two calls for one task do not add up. The due time is
  // now_ plus remaining: 300 seconds added at 1000 falls due at 1300.
  void add(const std::string& task, const std::string& source, double remaining) {
    registry->replace_task_events("Castle", task, Json::array({timer_row(source, remaining)}));
  }
  ScheduledEvent only_event() {
    const auto events = registry->events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? ScheduledEvent{} : events[0];
  }

  std::unique_ptr<EventRegistry> registry;
  std::unique_ptr<AutonomousPlanner> planner;
  std::vector<std::string> log;
  bool enabled = true;
  Json interval = 30;
  std::function<Json(const ScheduledEvent&)> on_event;
  std::function<void()> on_pass;
};

// The lab falls due at 1001 and the shield at 1005, yet the shield runs first: priority comes
// before due time. The full pass, due since 1000, waits for both.
TEST_F(PlannerTest, RunsDueEventsByPriorityThenTheFullPassOneAtATime) {
  add("research", "lab", 1);
  add("city_shield", "shield", 5);
  registry->set_next_full_pass(1000.0);
  set_now(1010.0);

  EXPECT_EQ(planner->dispatch_ready(), "wait");
  EXPECT_EQ(log, (std::vector<std::string>{"reconcile", "shield in EVENT from IDLE",
                                           "lab in EVENT from IDLE", "pass in PASS"}));
  EXPECT_TRUE(registry->events().empty());
  // Thirty minutes from the end of the pass, by the clock read after it.
  EXPECT_EQ(registry->next_full_pass_at(), 1610.0 + 1800.0);
  EXPECT_EQ(registry->phase(), "IDLE");
}

// At first only the pass is due; the event follows at 1300. The pass moves the clock to 1600, so
// the same dispatch finds the event due and runs it before returning.
TEST_F(PlannerTest, EventsThatFallDueDuringThePassRunAfterIt) {
  registry->set_next_full_pass(1000.0);
  add("gather", "during", 300);
  EXPECT_EQ(planner->dispatch_ready(), "wait");
  EXPECT_EQ(log,
            (std::vector<std::string>{"reconcile", "pass in PASS", "during in EVENT from IDLE"}));
}

TEST_F(PlannerTest, NothingScheduledIsIdle) {
  EXPECT_EQ(planner->dispatch_ready(), "idle");
  EXPECT_EQ(log, (std::vector<std::string>{"reconcile"}));
}

TEST_F(PlannerTest, ADueFullPassWithAutonomyOffClearsTheDeadline) {
  registry->set_next_full_pass(900.0);
  registry->set_phase("WAITING");
  enabled = false;
  EXPECT_EQ(planner->dispatch_ready(), "disabled");
  EXPECT_EQ(registry->next_full_pass_at(), std::nullopt);
  EXPECT_EQ(registry->phase(), "IDLE");
  EXPECT_EQ(log, (std::vector<std::string>{"reconcile"}));
  // A second registry over the same file shows that the cleared deadline was saved, not just held
  // in memory.
  EXPECT_EQ(open()->next_full_pass_at(), std::nullopt);
}

// A bad interval does not keep the pass from running, because it is reported only afterwards. As
// the deadline then stays at 900, the pass is still due and the next dispatch runs it again.
TEST_F(PlannerTest, AnInvalidIntervalIsRaisedAfterThePassAndLeavesPhaseAndDeadline) {
  const std::string message =
      "Autonomous full-pass interval must be a positive whole number of minutes";
  for (const Json& bad : {Json(0), Json(-5), Json(2.5), Json(true), Json("30"), Json()}) {
    registry->set_next_full_pass(900.0);
    interval = bad;
    // Entries from earlier rounds would otherwise satisfy the check on the last entry.
    log.clear();
    EXPECT_EQ(error_text<ValueError>([&] { planner->dispatch_ready(); }), message) << bad.dump();
    EXPECT_EQ(log.back(), "pass in PASS") << "raised after the pass";
    EXPECT_EQ(registry->phase(), "PASS");
    EXPECT_EQ(registry->next_full_pass_at(), 900.0);
  }
  // The interval's error replaces the pass's own.
  on_pass = [] { throw std::runtime_error("pass failed"); };
  // The interval is still the null of the last round, so both errors compete here.
  EXPECT_EQ(error_text<ValueError>([&] { planner->dispatch_ready(); }), message);
}

TEST_F(PlannerTest, AFailedPassStillSchedulesTheNextOneBeforeItsErrorPassesUp) {
  registry->set_next_full_pass(900.0);
  on_pass = [] { throw StopRequested(); };
  EXPECT_THROW(planner->dispatch_ready(), StopRequested);
  EXPECT_EQ(registry->next_full_pass_at(), 1600.0 + 1800.0);
  EXPECT_EQ(registry->phase(), "IDLE");
}

TEST_F(PlannerTest, TheExecutorsAnswerEndsTheClaim) {
  struct Case {
    Json answer;
    bool kept;
    EventStatus status;
    double due_at;
    std::int64_t revision;
  };
  // Two answers keep the event. AUTH_UNAVAILABLE leaves it uncertain at its old due time of 1001;
  // PACKET_UNAVAILABLE makes it pending again, TIMER_RETRY_SECONDS after the dispatch at 1002. The
  // others, null and a number included, finish it, and their zeros are not compared.
  const std::vector<Case> cases = {
      {"done", false, EventStatus::kPending, 0, 0},
      {Json(), false, EventStatus::kPending, 0, 0},
      {5, false, EventStatus::kPending, 0, 0},
      {"AUTH_UNAVAILABLE", true, EventStatus::kUncertain, 1001.0, 1},
      {"PACKET_UNAVAILABLE", true, EventStatus::kPending, 1002.0 + TIMER_RETRY_SECONDS, 2},
  };
  for (const Case& c : cases) {
    set_now(1000.0);
    registry->replace_task_events("Castle", "gather", Json::array());
    add("gather", "x", 1);
    registry->set_phase("WAITING");
    set_now(1002.0);
    on_event = [&](const ScheduledEvent&) { return c.answer; };
    planner->dispatch_due_p0();  // a gather event is not priority 0
    EXPECT_EQ(registry->events().size(), 1u);
    // Deferred events are due again only later: one dispatch ends with a wait.
    EXPECT_EQ(planner->dispatch_ready(), c.kept ? (c.revision == 2 ? "wait" : "idle") : "idle")
        << c.answer.dump();
    EXPECT_EQ(registry->phase(), "WAITING") << "back to the phase before the claim";
    const auto events = registry->events();
    ASSERT_EQ(events.size(), c.kept ? 1u : 0u) << c.answer.dump();
    if (!c.kept) continue;
    EXPECT_EQ(events[0].status, c.status);
    EXPECT_EQ(events[0].due_at, c.due_at);
    EXPECT_EQ(events[0].revision, c.revision);
  }
}

TEST_F(PlannerTest, AnExecutorErrorKeepsTheEventUncertainAndPassesUpUnchanged) {
  add("gather", "x", 1);
  set_now(1001.0);
  registry->set_phase("WAITING");
  on_event = [](const ScheduledEvent&) -> Json { throw StopRequested(); };
  EXPECT_THROW(planner->dispatch_ready(), StopRequested);
  EXPECT_EQ(only_event().status, EventStatus::kUncertain);
  EXPECT_EQ(registry->phase(), "WAITING");
  EXPECT_EQ(planner->dispatch_ready(), "idle") << "never run again";

  // An error of another family passes through as it is.
  add("gather", "x", 1);
  set_now(1002.0);
  on_event = [](const ScheduledEvent&) -> Json { throw std::logic_error("module bug"); };
  EXPECT_THROW(planner->dispatch_ready(), std::logic_error);
  EXPECT_EQ(only_event().status, EventStatus::kUncertain);
}

TEST_F(PlannerTest, AFailureToRecordTheFailureBecomesANoteOnTheOriginalError) {
  add("gather", "x", 1);
  set_now(1001.0);
  // The executor breaks the storage while the event is claimed: with a plain file where the
  // directory was, the later save of the failure cannot succeed. Done before the dispatch, this
  // would disturb the claim itself.
  on_event = [this](const ScheduledEvent&) -> Json {
    std::filesystem::remove(file());
    std::filesystem::remove(file().parent_path());
    testing::spit(file().parent_path(), "in the way");
    throw ValueError("castle could not be verified");
  };
  try {
    planner->dispatch_ready();
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "castle could not be verified");
    ASSERT_EQ(error.notes().size(), 1u);
    EXPECT_TRUE(error.notes()[0].starts_with(
        "Could not persist the failed autonomous event state: [Errno "))
        << error.notes()[0];
  }
  // Memory holds the failure even though the file could not.
  EXPECT_EQ(only_event().status, EventStatus::kUncertain);
  EXPECT_EQ(registry->phase(), "IDLE");
}

// Due times are lab 1001, early 1010, late 1020 and later 1500. At 1030 the lab is due as well but
// is not priority 0, so it stays queued together with later.
TEST_F(PlannerTest, DueShieldEventsRunAtPassBoundariesEarliestFirst) {
  add("city_shield", "late", 20);
  registry->replace_task_events("Other", "city_shield", Json::array({timer_row("early", 10)}));
  add("research", "lab", 1);
  registry->replace_task_events("Third", "city_shield", Json::array({timer_row("later", 500)}));
  set_now(1030.0);
  registry->set_phase("PASS");
  planner->dispatch_due_p0();
  EXPECT_EQ(log, (std::vector<std::string>{"reconcile", "early in EVENT from PASS",
                                           "late in EVENT from PASS"}));
  EXPECT_EQ(registry->phase(), "PASS");
  EXPECT_EQ(registry->events().size(), 2u);
}

TEST_F(PlannerTest, TheNextShieldDeadlineIsTheEarliestPendingShield) {
  EXPECT_EQ(planner->next_p0_deadline(), std::nullopt);
  add("research", "lab", 1);
  EXPECT_EQ(planner->next_p0_deadline(), std::nullopt);
  // These fall due at a 1050, b 1005 and c 1002. Once c is claimed at 1003, b is the earliest
  // left.
  registry->replace_task_events("Castle", "city_shield",
                                Json::array({timer_row("a", 50), timer_row("b", 5)}));
  registry->replace_task_events("Other", "city_shield", Json::array({timer_row("c", 2)}));
  set_now(1003.0);
  // A claimed shield no longer counts; a past due time is returned as it is.
  ASSERT_TRUE(registry->mark_processing(registry->due_events(1003.0, 0)[0]));
  EXPECT_EQ(planner->next_p0_deadline(), 1005.0);
  set_now(2000.0);
  EXPECT_EQ(planner->next_p0_deadline(), 1005.0);
}

// Without a collector the call just answers an empty array. With one, task and rows reach it
// unchanged and its own answer is returned.
TEST(TimerSnapshotPublish, GoesToTheBotsCollectorWhenItHasOne) {
  const Json rows = Json::array({timer_row("s", 5)});
  EXPECT_EQ(publish_timer_snapshot(PublishTaskTimers(), "gather", rows), Json::array());
  std::vector<std::string> seen;
  const PublishTaskTimers collector = [&](std::string_view task, const Json& timers) {
    seen.push_back(std::string(task) + " " + timers.dump());
    return Json::array({"recorded"});
  };
  EXPECT_EQ(publish_timer_snapshot(collector, "gather", rows), Json::array({"recorded"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"gather " + rows.dump()}));
}

}  // namespace
}  // namespace zuv
