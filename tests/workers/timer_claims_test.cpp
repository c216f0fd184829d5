/*
 * Checks how EventRegistry keeps the timers of castles, chooses the next piece of work and guards
 * an event while it is being worked on. Snapshots from replace_task_events create, refresh or
 * remove events; due_events and decide read them; mark_processing claims one, and finish_event,
 * fail_event or defer_event ends the claim. The revision ties these together, since a refresh
 * raises it and a claim on an older revision no longer affects the event. The clock is set by hand
 * and starts at 1000, so a timer with 20 seconds left is due at 1020. Several tests delete the
 * registry's file and look whether it comes back, which shows whether a call saved.
 */
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/error_text.hpp"
#include "workers/timer_fixture.hpp"

namespace zuv {
namespace {

using testing::error_text;
using testing::timer_row;
using testing::TimerRegistryTest;

// Keeps the order of the events, so comparing the result checks their order as well as which ones
// are there.
std::vector<std::string> sources(const std::vector<ScheduledEvent>& events) {
  std::vector<std::string> result;
  for (const ScheduledEvent& event : events)
    result.push_back(event.source_id);
  return result;
}

class TimerClaimsTest : public TimerRegistryTest {
 protected:
  // Opens the registry on the fixture's file before each test. A test that writes its own file has
  // to open it again to see the contents.
  void SetUp() override { registry = open(); }

  // The event stored under the key, or a default one with sequence 0.
  ScheduledEvent stored(const std::string& key) {
    for (const ScheduledEvent& event : registry->events())
      if (event.key == key) return event;
    // Numbers are given out from 1, so a sequence of 0 tells the caller that no event has this
    // key.
    return ScheduledEvent{.sequence = 0};
  }

  std::unique_ptr<EventRegistry> registry;
};

TEST_F(TimerClaimsTest, ASnapshotCreatesRefreshesAndRemovesOneCastlesTaskEvents) {
  // A numeric source id is stored as text, so 7 becomes "7". The second b replaces the due time of
  // the first, 1010, with 1020 but takes neither a new place nor a new number.
  const auto first = registry->replace_task_events(
      "Castle One", "gather",
      Json::array({timer_row("b", 10), timer_row("a", 5), timer_row("b", 20), timer_row(7, 1)}));
  // The same source twice: one event, last due time, first position and sequence.
  EXPECT_EQ(sources(first), (std::vector<std::string>{"b", "a", "7"}));
  EXPECT_EQ(first[0].due_at, 1020.0);
  EXPECT_EQ(first[0].sequence, 1);
  EXPECT_EQ(first[1].sequence, 2);
  EXPECT_EQ(first[2].sequence, 3);
  // These two take the numbers 4 and 5. The refresh that follows uses none, which is why
  // next_sequence is 6 at the end.
  registry->replace_task_events("Castle One", "research", Json::array({timer_row("a", 5)}));
  registry->replace_task_events("Castle Two", "gather", Json::array({timer_row("a", 5)}));

  set_now(2000.0);
  // Other case, spacing and composition address the same castle.
  const auto second = registry->replace_task_events(
      "  castle\u00a0 ONE ", "gather", Json::array({timer_row("a", 5), timer_row("b", 0)}));
  // Only a is left of the first snapshot: b now has 0 seconds remaining, and 7 is missing from the
  // new rows.
  ASSERT_EQ(second.size(), 1u);
  // The castle is matched loosely, but the event takes over the latest spelling, with the outer
  // spaces trimmed and the inner ones kept.
  EXPECT_EQ(second[0].target, "castle\u00a0 ONE");
  // A refresh keeps the sequence, 2 from the first snapshot, and raises the revision. The event
  // thus holds its place among events due at the same time.
  EXPECT_EQ(second[0].sequence, 2);
  EXPECT_EQ(second[0].revision, 2);
  EXPECT_EQ(second[0].due_at, 2005.0);
  EXPECT_EQ(registry->next_sequence(), 6);

  std::vector<std::string> left;
  for (const ScheduledEvent& event : registry->events())
    left.push_back(event.target + "/" + event.task_id + "/" + event.source_id);
  // Research of the same castle and gather of another castle are untouched, because a snapshot
  // speaks for one castle and one task.
  EXPECT_EQ(left, (std::vector<std::string>{"castle\u00a0 ONE/gather/a", "Castle One/research/a",
                                            "Castle Two/gather/a"}));
}

TEST_F(TimerClaimsTest, AnEmptySnapshotKeepsOnlyAClaimedEventAndWritesOnlyOnChange) {
  const auto events = registry->replace_task_events(
      "A", "gather", Json::array({timer_row("run", 1), timer_row("wait", 5), timer_row("x", 9)}));
  set_now(1001.0);
  ASSERT_TRUE(registry->mark_processing(events[0]));
  // "wait" is due at 1005 and the clock stands at 1001, so a claim does not require the event to
  // be due. Failing it makes it uncertain, which does not protect it from the empty snapshot.
  ASSERT_TRUE(registry->mark_processing(events[1]));
  registry->fail_event(events[1]);

  // The result is empty although "run" stays in the registry, since the call returns the events of
  // the snapshot and not what was kept.
  EXPECT_TRUE(registry->replace_task_events("a", "gather", Json::array()).empty());
  ASSERT_EQ(registry->events().size(), 1u);
  EXPECT_EQ(registry->events()[0].status, EventStatus::kProcessing);

  // With the file gone, any save would create it again. The same trick is used in the tests below.
  std::filesystem::remove(file());
  EXPECT_TRUE(registry->replace_task_events("a", "gather", Json::array()).empty());
  EXPECT_FALSE(std::filesystem::exists(file())) << "nothing changed, nothing written";

  // An unchanged timer reported again still counts as a refresh and is written.
  registry->replace_task_events("B", "recruit", Json::array({timer_row("r", 5)}));
  std::filesystem::remove(file());
  const auto again =
      registry->replace_task_events("B", "recruit", Json::array({timer_row("r", 4)}));
  EXPECT_EQ(again[0].revision, 2);
  EXPECT_TRUE(std::filesystem::exists(file()));
}

// A snapshot is checked as a whole before any of it is applied. Otherwise the good rows ahead of
// the bad one would already have changed the registry when the error is thrown.
TEST_F(TimerClaimsTest, ABadSnapshotChangesNothing) {
  registry->replace_task_events("A", "gather", Json::array({timer_row("old", 5)}));
  const std::string before = file_text();
  // A copy for comparing whole events, so a changed due time or revision of "old" would show up as
  // well.
  const std::vector<ScheduledEvent> events = registry->events();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string target;
    std::string task;
    Json bad_row;
    std::string message;
  };
  // The first two cases fail on the castle or task although their rows are fine. A boolean is
  // refused as a number of seconds, and so is a number given as text.
  const std::vector<Case> cases = {
      {" \t", "gather", timer_row("n", 1), "Scheduled events need a castle target label"},
      {"A", "hunt", timer_row("n", 1), "Unsupported autonomous timer task: hunt"},
      {"A", "gather", Json{{"source_id", "n"}},
       "Timer snapshots need source_id and remaining_seconds"},
      {"A", "gather", Json{{"remaining_seconds", 1}},
       "Timer snapshots need source_id and remaining_seconds"},
      {"A", "gather", Json::array({"n", 1}),
       "Timer snapshots need source_id and remaining_seconds"},
      {"A", "gather", timer_row("", 1), "Timer source_id cannot be empty"},
      {"A", "gather", timer_row("n", true), "Timer remaining_seconds must be a number"},
      {"A", "gather", timer_row("n", "5"), "Timer remaining_seconds must be a number"},
      {"A", "gather", timer_row("n", inf), "Timer remaining_seconds must be finite"},
      {"A", "gather", timer_row("n", nan), "Timer remaining_seconds must be finite"},
  };
  for (const Case& c : cases) {
    // Good rows, one of them new, before the bad one.
    const Json rows = Json::array({timer_row("old", 50), timer_row("new", 5), c.bad_row});
    EXPECT_EQ(
        error_text<ValueError>([&] { registry->replace_task_events(c.target, c.task, rows); }),
        c.message);
    EXPECT_EQ(registry->events(), events) << c.message;
    // "old" took number 1. A refused snapshot must not use up a number for "new" either, so the
    // next one is still 2.
    EXPECT_EQ(registry->next_sequence(), 2);
    EXPECT_EQ(file_text(), before);
  }
  // A whitespace-only source id is a source like any other.
  EXPECT_EQ(registry->replace_task_events("A", "gather", Json::array({timer_row(" ", 1)})).size(),
            1u);
}

TEST_F(TimerClaimsTest, AClockThatIsNotFiniteIsRefused) {
  set_now(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(error_text<ValueError>([&] {
              registry->replace_task_events("A", "gather", Json::array({timer_row("n", 1)}));
            }),
            "Scheduler clock must return a finite timestamp");
  // Called without a time, decide reads the clock, which still gives NaN. The loop below passes
  // the time in and meets the same check.
  EXPECT_EQ(error_text<ValueError>([&] { registry->decide(); }),
            "Scheduler clock must return a finite timestamp");
  for (const double now :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    EXPECT_EQ(error_text<ValueError>([&] { registry->decide(now); }),
              "Scheduler clock must return a finite timestamp");
  EXPECT_TRUE(registry->events().empty());
}

TEST_F(TimerClaimsTest, DueEventsComeByPriorityThenDueTimeThenSequence) {
  registry->replace_task_events("A", "research",
                                Json::array({timer_row("r1", 10), timer_row("r2", 5)}));
  registry->replace_task_events("A", "city_shield",
                                Json::array({timer_row("s1", 30), timer_row("s2", 20)}));
  registry->replace_task_events("B", "gather",
                                Json::array({timer_row("g1", 5), timer_row("late", 31)}));
  // The shields come first, due at 1020 and 1030, although the others are due earlier. r2 and g1
  // are both due at 1005 and follow their sequence numbers, 2 and 5. "late" is due at 1031 and
  // stays out.
  EXPECT_EQ(sources(registry->due_events(1030.0)),
            (std::vector<std::string>{"s2", "s1", "r2", "g1", "r1"}));
  // With 0 as the second argument only the city_shield events are left.
  EXPECT_EQ(sources(registry->due_events(1030.0, 0)), (std::vector<std::string>{"s2", "s1"}));
  EXPECT_EQ(sources(registry->due_events(1005.0)), (std::vector<std::string>{"r2", "g1"}));
  set_now(1010.0);
  // Without a time the clock decides. r1 is due at exactly 1010, and an event counts as due from
  // that very second.
  EXPECT_EQ(sources(registry->due_events()), (std::vector<std::string>{"r2", "g1", "r1"}));
}

TEST_F(TimerClaimsTest, EqualSequenceNumbersFromAFileKeepFileOrder) {
  // All three are due at 5, so only the sequence and the place in the file can order them. The
  // names are chosen so that sorting by source id would give a different result.
  write_file(R"({"version": 1, "ldplayer_index": 3, "next_sequence": 1, "events": [
    {"target": "A", "task_id": "gather", "source_id": "second", "due_at": 5, "sequence": 7, "revision": 1},
    {"target": "A", "task_id": "gather", "source_id": "first", "due_at": 5, "sequence": 7, "revision": 1},
    {"target": "A", "task_id": "gather", "source_id": "zero", "due_at": 5, "sequence": 6, "revision": 1}]})");
  registry = open();
  EXPECT_EQ(sources(registry->due_events(10.0)),
            (std::vector<std::string>{"zero", "second", "first"}));
  EXPECT_EQ(registry->decide(10.0).event->source_id, "zero");
  // The full list is ordered by sequence too: "zero" comes first although it is the last entry in
  // the file.
  EXPECT_EQ(sources(registry->events()), (std::vector<std::string>{"zero", "second", "first"}));
}

TEST_F(TimerClaimsTest, DecideChoosesEventThenFullPassThenWaitThenIdle) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, double>> shields_and_gathers;  // source, due offset
    // A point in time, unlike the offsets above, which are counted from the clock's 1000.
    std::optional<double> full_pass;
    double now;
    DecisionKind kind;
    std::optional<double> due_at;
    std::string event;
  };
  // A due event goes before a full pass that has been due for longer, as with g at 1010 and the
  // pass at 900. When nothing is due, the earlier of the two times is waited for: g at 1100 and a
  // pass at 1070 give 1070.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt, 1000, DecisionKind::kIdle, std::nullopt, ""},
      {"due exactly now", {{"g", 10}}, std::nullopt, 1010, DecisionKind::kEvent, 1010, "g"},
      {"event before due pass", {{"g", 10}}, 900, 1010, DecisionKind::kEvent, 1010, "g"},
      {"shield before earlier gather",
       {{"g", 1}, {"s", 9}},
       std::nullopt,
       1010,
       DecisionKind::kEvent,
       1009,
       "s"},
      {"pass due, event later", {{"g", 100}}, 1050, 1060, DecisionKind::kFullPass, 1050, ""},
      {"wait for event", {{"g", 100}}, 1500, 1060, DecisionKind::kWait, 1100, ""},
      {"wait for pass", {{"g", 100}}, 1070, 1060, DecisionKind::kWait, 1070, ""},
      {"pass only", {}, 2000, 1000, DecisionKind::kWait, 2000, ""},
  };
  for (const Case& c : cases) {
    // The registry is shared by all cases, so both tasks are emptied first. An event left from the
    // case before would change the decision.
    registry->replace_task_events("A", "gather", Json::array());
    registry->replace_task_events("A", "city_shield", Json::array());
    // Each call replaces the whole list of its task, so a case can hold at most one shield and one
    // gather.
    for (const auto& [source, offset] : c.shields_and_gathers)
      registry->replace_task_events("A", source == "s" ? "city_shield" : "gather",
                                    Json::array({timer_row(source, offset)}));
    // Set in each case, also to nullopt, so that the time of the case before does not remain.
    registry->set_next_full_pass(c.full_pass);
    const Decision decision = registry->decide(c.now);
    EXPECT_EQ(decision.kind, c.kind) << c.name;
    EXPECT_EQ(decision.due_at, c.due_at) << c.name;
    EXPECT_EQ(decision.event ? decision.event->source_id : "", c.event) << c.name;
  }
}

TEST_F(TimerClaimsTest, ClaimedAndUncertainEventsAreNeitherChosenNorWaitedFor) {
  const auto events = registry->replace_task_events(
      "A", "gather", Json::array({timer_row("claimed", 1), timer_row("failed", 2)}));
  set_now(1005.0);
  ASSERT_TRUE(registry->mark_processing(events[0]));
  ASSERT_TRUE(registry->mark_processing(events[1]));
  registry->fail_event(events[1]);
  // At 2000 both events are past their due times of 1001 and 1002, and at 0 both lie ahead. Idle
  // in both cases shows that they are neither run nor waited for.
  EXPECT_EQ(registry->decide(2000.0).kind, DecisionKind::kIdle);
  EXPECT_EQ(registry->decide(0.0).kind, DecisionKind::kIdle);
  registry->set_next_full_pass(3000.0);
  EXPECT_EQ(registry->decide(2000.0).due_at, 3000.0);
}

TEST_F(TimerClaimsTest, AClaimIsTakenOnceAndEndsByFinishFailOrDefer) {
  // Gives the claims below a phase and a key to interrupt, other than the idle defaults, so that
  // restoring them can be seen.
  registry->set_phase("PASS", "outer");
  const auto events = registry->replace_task_events(
      "A", "city_shield", Json::array({timer_row("done", 1), timer_row("failed", 1)}));
  set_now(1001.0);

  // finish: consumed, phase back to what the claim interrupted.
  ASSERT_TRUE(registry->mark_processing(events[0]));
  EXPECT_FALSE(registry->mark_processing(events[0])) << "already processing";
  // The claim puts its own phase and key in place of "PASS" and "outer" and keeps the old phase to
  // return to.
  EXPECT_EQ(registry->phase(), "EVENT");
  EXPECT_EQ(registry->current_event(), events[0].key);
  EXPECT_EQ(registry->resume_phase(), "PASS");
  EXPECT_EQ(stored(events[0].key).status, EventStatus::kProcessing);
  registry->finish_event(events[0]);
  EXPECT_EQ(stored(events[0].key).sequence, 0) << "removed";
  EXPECT_EQ(registry->phase(), "PASS");
  EXPECT_EQ(registry->current_event(), "outer");

  // fail: kept as uncertain, never chosen again.
  ASSERT_TRUE(registry->mark_processing(events[1]));
  registry->fail_event(events[1]);
  EXPECT_EQ(stored(events[1].key).status, EventStatus::kUncertain);
  EXPECT_EQ(registry->phase(), "PASS");
  EXPECT_TRUE(registry->due_events().empty());
  // Uses the event as it is stored now, so the refusal comes from its uncertain state and not from
  // an outdated revision.
  EXPECT_FALSE(registry->mark_processing(stored(events[1].key)));

  // defer: pending again 30 s on, revision + 1; the finish after it keeps it.
  const auto deferred =
      registry->replace_task_events("A", "gather", Json::array({timer_row("d", 1)}));
  // The timer was reported at 1001 and is due at 1002. The retry counts from the present clock and
  // not from that due time, hence 1100 + 30 = 1130.
  set_now(1100.0);
  ASSERT_TRUE(registry->mark_processing(deferred[0]));
  registry->defer_event(deferred[0], TIMER_RETRY_SECONDS);
  EXPECT_EQ(registry->phase(), "EVENT") << "defer leaves the phase";
  // The deferred event is pending again with revision 2, so this finish finds nothing of its claim
  // to remove. It still has to be called, because it brings the phase back.
  registry->finish_event(deferred[0]);
  const ScheduledEvent after = stored(deferred[0].key);
  EXPECT_EQ(after.status, EventStatus::kPending);
  EXPECT_EQ(after.due_at, 1130.0);
  EXPECT_EQ(after.sequence, deferred[0].sequence);
  EXPECT_EQ(after.revision, 2);
  EXPECT_EQ(registry->phase(), "PASS");

  // The file holds what memory holds after each ending.
  EXPECT_EQ(open()->events().size(), 2u);
}

TEST_F(TimerClaimsTest, AStaleClaimLeavesTheRefreshedEventAloneButStillRestoresAndSaves) {
  const auto events =
      registry->replace_task_events("A", "gather", Json::array({timer_row("x", 1)}));
  set_now(1001.0);

  // Refreshed before the claim: refused, nothing changes.
  registry->replace_task_events("A", "gather", Json::array({timer_row("x", 1)}));
  // The event passed in has revision 1 while the stored one has 2 after the refresh.
  EXPECT_FALSE(registry->mark_processing(events[0]));
  EXPECT_EQ(registry->phase(), "IDLE");

  // Refreshed while it runs: neither finish nor fail nor defer touches it.
  const ScheduledEvent claim = stored(events[0].key);
  for (const std::string ending : {"finish", "fail", "defer"}) {
    registry->set_phase("WAITING");
    // From the second ending on, the event is due at 1051 with the clock still at 1001. The claim
    // succeeds all the same.
    ASSERT_TRUE(registry->mark_processing(stored(claim.key))) << ending;
    // Taken after the claim and before the refresh, like the copy a worker holds while it runs the
    // event.
    const ScheduledEvent running = stored(claim.key);
    const auto refreshed =
        registry->replace_task_events(" a ", "gather", Json::array({timer_row("x", 50)}));
    // Removed after the refresh has saved, so a file found later can only come from the ending
    // itself.
    std::filesystem::remove(file());
    // A defer that no longer matches writes nothing. It does not end the claim either, so this
    // case goes on to finish_event below, which restores the phase and saves.
    if (ending == "defer") {
      registry->defer_event(running, 30);
      EXPECT_FALSE(std::filesystem::exists(file())) << "nothing deferred";
    }
    if (ending == "fail")
      registry->fail_event(running);
    else
      registry->finish_event(running);
    // Compares the whole event: due time, state and revision must be those of the refresh.
    EXPECT_EQ(stored(claim.key), refreshed[0]) << ending;
    EXPECT_EQ(registry->phase(), "WAITING") << ending;
    EXPECT_TRUE(std::filesystem::exists(file())) << ending << " saves even when stale";
  }
}

TEST_F(TimerClaimsTest, EndingWithNothingClaimedRestoresIdleAndSaves) {
  const auto events =
      registry->replace_task_events("A", "gather", Json::array({timer_row("x", 1)}));
  registry->set_phase("PASS", "k");
  std::filesystem::remove(file());
  registry->finish_event(events[0]);
  // set_phase alone does not record a phase to return to; a claim does that. Without one the
  // registry falls back to idle, and "PASS" and "k" are dropped.
  EXPECT_EQ(registry->phase(), "IDLE");
  EXPECT_EQ(registry->current_event(), std::nullopt);
  EXPECT_EQ(registry->events().size(), 1u) << "no current event: nothing removed";
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(TimerClaimsTest, AFailedSaveKeepsTheChangeInMemory) {
  const auto events =
      registry->replace_task_events("A", "gather", Json::array({timer_row("x", 1)}));
  const std::string before = file_text();
  set_now(1001.0);
  // A file where the temporary file's folder should be makes every write fail.
  std::filesystem::remove(file());
  // std::filesystem::remove deletes a folder only when it is empty, so the file inside has to go
  // first.
  std::filesystem::remove(file().parent_path());
  testing::spit(file().parent_path(), "in the way");
  EXPECT_THROW(registry->mark_processing(events[0]), OSError);
  // The claim is entered in memory before the save is tried, and the error does not undo it. A
  // caller that catches OSError therefore still holds the claim and has to end it.
  EXPECT_EQ(registry->phase(), "EVENT");
  EXPECT_EQ(stored(events[0].key).status, EventStatus::kProcessing);
  std::filesystem::remove(file().parent_path());
  // With the obstacle gone, the next save makes the folder again and writes the present state, so
  // the failed save leaves no gap in the file.
  registry->finish_event(events[0]);
  EXPECT_TRUE(open()->events().empty());
  EXPECT_NE(before, file_text());
}

}  // namespace
}  // namespace zuv
