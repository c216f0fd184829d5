// The worker thread's frame: what it hands the bootstrap and the bot, its one
// final status per way of ending, its clean-up and "finished" as the last event.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "workers/worker_fixture.hpp"

namespace zuv::testing {
namespace {

using Events = std::vector<WorkerTest::Seen>;

// Each case lets the pass end in its own way and compares the complete list of statuses, so a
// second final status would fail the test as surely as a missing one. The record must agree with
// the last status event and keep an error text only for endings that have one.
TEST_F(WorkerTest, EachWayOfEndingGivesOneFinalStatusThenCleanUpAndFinished) {
  struct Case {
    const char* name;
    std::function<void()> pass;
    const char* status;
    std::optional<std::string> error;
    std::optional<std::string> line;
  };
  // A stop leaves neither an error nor a log line. The two other exceptions give both, and the log
  // line is the error with a prefix: 'castle' is stored as it is and logged as ERROR: 'castle'.
  const std::vector<Case> cases = {
      {"normal end", nullptr, "IDLE", std::nullopt, std::nullopt},
      {"stop", [] { throw StopRequested(); }, "STOPPED · IDLE", std::nullopt, std::nullopt},
      {"android", [] { throw AndroidSystemActionRequired("Tap Allow on the Google screen"); },
       "WAITING · Android system action required", "Tap Allow on the Google screen",
       "Android system action required: Tap Allow on the Google screen"},
      {"failure", [] { throw KeyError("'castle'"); }, "ERROR · IDLE", "'castle'",
       "ERROR: 'castle'"},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    script.pass = c.pass;
    const WorkerRecordPtr record = run_inline(0);
    std::vector<std::string> tail;
    if (c.line) tail.push_back(*c.line);
    const std::vector<std::string> logs = texts_of(0, "log");
    // Three lines come before any ending: the authorization check, the bootstrap's greeting and
    // the packet worker's. The guard keeps begin() + 3 within the list; what follows must be the
    // ending's own line, or nothing.
    ASSERT_GE(logs.size(), 3U);
    EXPECT_EQ(logs.front(),
              "Checking 2 enabled Gmail/castle pairs against the Zuv authorization cache for "
              "\"Alpha\"");
    EXPECT_EQ(std::vector<std::string>(logs.begin() + 3, logs.end()), tail);
    EXPECT_EQ(texts_of(0, "status"), (std::vector<std::string>{"RUNNING", c.status}));
    EXPECT_EQ(events_of(0).back(), (Seen{0, "finished", ""}));
    EXPECT_EQ(record->error, c.error);
    EXPECT_EQ(record->status, c.status);
  }
}

// A run whose record the stream's table no longer holds keeps its failure out of
// every record: the newer record the stream shows, and its own replaced one.
TEST_F(WorkerTest, TheFailureOfAReplacedRunIsWrittenIntoNoRecord) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"failure", [] { throw KeyError("'castle'"); }, "ERROR: 'castle'"},
      {"android", [] { throw AndroidSystemActionRequired("Tap Allow on the Google screen"); },
       "Android system action required: Tap Allow on the Google screen"},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // Only the plan's settings and targets are used: the test makes the records itself, since it
    // has to hold both the old and the new one.
    auto plan = controller->_prepare_start(0, false).value();
    const auto old_run = std::make_shared<WorkerRecord>(0, std::make_shared<RunControl>());
    controller->_put_worker_record(old_run);
    const auto newer = std::make_shared<WorkerRecord>(0, std::make_shared<RunControl>());
    // The swap happens inside the pass, before it throws, so the failure is handled when the table
    // already holds the newer record.
    script.pass = [&] {
      controller->_put_worker_record(newer);
      c.fail();
    };
    controller->_run_worker(old_run, *plan.settings, plan.targets, true);
    const std::vector<std::string> logs = texts_of(0, "log");
    // The failure is still told: its line goes out as a log event, while the error field stays
    // empty on both records and in the snapshot.
    EXPECT_NE(std::find(logs.begin(), logs.end(), c.line), logs.end());
    EXPECT_EQ(newer->error, std::nullopt);
    EXPECT_EQ(old_run->error, std::nullopt);
    EXPECT_EQ(controller->worker_snapshot(0).error, std::nullopt);
  }
}

// The work runs under the worker's control, so that Stop reaches every host command
// of the bootstrap and the bot; the clean-up afterwards runs without it.
TEST_F(WorkerTest, TheWorksHostCommandsObeyTheWorkersStopAndTheCleanUpRunsWithoutIt) {
  make();
  // One entry per stage, in the order bootstrap, pass, close_tasks: the first two must be the
  // record's own control and the third null.
  std::vector<const RunControl*> seen;
  script.bootstrap = [&] { seen.push_back(command_limits().control); };
  script.pass = [&] { seen.push_back(command_limits().control); };
  script.close_tasks = [&] { seen.push_back(command_limits().control); };
  const WorkerRecordPtr record = run_inline(0);
  EXPECT_EQ(seen, (std::vector<const RunControl*>{record->control.get(), record->control.get(),
                                                  nullptr}));
  EXPECT_EQ(command_limits().control, nullptr);
}

// The fakes write into one journal, so comparing the whole list checks the order as well as the
// calls: packet tasks are closed first, then the capture, then the sessions.
TEST_F(WorkerTest, PacketSessionsGoToTheBotAndAreClosedLastInCloserOrder) {
  modules.register_module(CaptureModule::kName, std::make_shared<StreamFakeCapture>(journal));
  make();
  const WorkerRecordPtr record = run_inline(0);
  // Stream 0 is bound to LDPlayer 1: the LDPlayer index reaches every Android
  // step and the bot, the stream id only the records.
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{
                                 "bootstrap emulator=1 targets=2 store=yes",
                                 "android block ld=1",
                                 "bot index=0 emulator=1 sessions=yes",
                                 "passes stream=0 emulator=1 castles=2",
                                 "close_packet_tasks",
                                 "close_capture",
                                 "sessions.close",
                             }));
  EXPECT_TRUE(rename_check_set);
  EXPECT_EQ(texts_of(0, "log"),
            (std::vector<std::string>{
                "Checking 2 enabled Gmail/castle pairs against the Zuv authorization cache for "
                "\"Alpha\"",
                "bootstrap says hi", "Packet worker ready"}));
  controller->_locked([&] {
    EXPECT_NE(record->sessions, nullptr);
    EXPECT_EQ(record->targets.size(), 2U);
  });
}

// Stream 1 is bound to device index 0 and has one castle. With no sessions from the bootstrap, the
// observed client step comes in between the bot and the passes, and the closers shrink to the one
// for packet tasks.
TEST_F(WorkerTest, WithoutSessionsTheObservedClientRunsAndNoSessionCloserExists) {
  script.sessions = false;
  make();
  run_inline(1);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{
                                 "bootstrap emulator=0 targets=1 store=yes",
                                 "android block ld=0",
                                 "bot index=1 emulator=0 sessions=absent",
                                 "observed client stream=1 emulator=0",
                                 "passes stream=1 emulator=0 castles=1",
                                 "close_packet_tasks",
                             }));
  EXPECT_FALSE(rename_check_set);
  EXPECT_FALSE(journal.has("close_capture"));  // the capture module was never loaded
}

// The empty queue is found inside the worker, not by _prepare_start, which still returns a plan.
// The run therefore shows RUNNING, the error and finished like other failed runs, but the empty
// journal proves that neither the bootstrap nor a bot was reached.
TEST_F(WorkerTest, EmptyQueueFailsBeforeTheBootstrap) {
  write_json(accounts_file(), json_loads(R"({"version": 2, "emulators": {}})"));
  make();
  auto plan = controller->_prepare_start(0, false).value();
  EXPECT_TRUE(plan.targets.empty());
  auto record = std::make_shared<WorkerRecord>(0, std::make_shared<RunControl>());
  controller->_put_worker_record(record);
  controller->_run_worker(record, *plan.settings, plan.targets, true);
  const std::string text =
      "No enabled Gmail/castle pairs for this stream. Select this stream in Gmail & Castles and "
      "enable at least one pair.";
  EXPECT_EQ(events_of(0), (Events{{0, "status", "RUNNING"},
                                  {0, "log", "ERROR: " + text},
                                  {0, "status", "ERROR · IDLE"},
                                  {0, "finished", ""}}));
  EXPECT_TRUE(journal.lines().empty());
  EXPECT_EQ(record->error, text);
}

// The first closer's failure must not keep the second from running, and neither may change the
// outcome: the work ended normally, so the status stays IDLE and the failures appear only as log
// lines.
TEST_F(WorkerTest, FailedClosersAreEachReportedBeforeFinished) {
  script.close_tasks_fails = true;
  script.close_sessions_fails = true;
  make();
  run_inline(0);
  const Events all = events_of(0);
  ASSERT_GE(all.size(), 4U);
  EXPECT_EQ(Events(all.end() - 4, all.end()),
            (Events{{0, "status", "IDLE"},
                    {0, "log", "Could not close packet connections: tasks stuck"},
                    {0, "log", "Could not close game sessions: socket gone"},
                    {0, "finished", ""}}));
}

// The refused event is the final status itself, sent after the pass has failed. Clean-up and
// finished must not depend on its delivery: the sessions are closed and finished is still last.
TEST_F(WorkerTest, AnEventThatCannotBeDeliveredStillEndsWithFinished) {
  script.pass = [] { throw RuntimeError("pass broke"); };
  make();
  fail_sink_on = "ERROR · IDLE";
  run_inline(0);  // nothing escapes the body
  EXPECT_EQ(events_of(0).back(), (Seen{0, "finished", ""}));
  EXPECT_TRUE(journal.has("sessions.close"));
}

// The missing bootstrap is reported before a bot is made, hence the count of zero; the run ends
// like a failed one, with the text kept on its record.
TEST_F(WorkerTest, WithoutALoginBootstrapTheWorkerReportsItAndEnds) {
  make([](MultiEmulatorController::Options& options) { options.packet_bootstrap = nullptr; });
  const WorkerRecordPtr record = run_inline(0);
  EXPECT_EQ(record->status, "ERROR · IDLE");
  EXPECT_EQ(record->error, "The login bootstrap of the game modules is not available");
  EXPECT_EQ(events_of(0).back(), (Seen{0, "finished", ""}));
  EXPECT_EQ(bots_built.load(), 0);
}

TEST_F(WorkerTest, TheControllerLockIsFreeWhileModulesRun) {
  make();
  std::vector<bool> free_while;
  // The try must come from a second thread: on the thread that holds a mutex, a try either
  // succeeds, if the mutex is recursive, or is undefined, and so tells nothing. The join comes
  // before got is read, so the two threads do not race on it.
  const auto probe = [&] {
    bool got = false;
    std::thread other([&] { got = controller->_try_locked([] {}); });
    other.join();
    free_while.push_back(got);
  };
  script.bootstrap = probe;
  script.pass = probe;
  run_inline(0);
  // One entry from the bootstrap and one from the pass; a false would mean that the controller
  // held its lock across that call.
  EXPECT_EQ(free_while, (std::vector<bool>{true, true}));
}

TEST_F(WorkerTest, AutoRssRunsTheSelectedCastleOnceAndClosesTasksRightAfter) {
  const Json overlay = {{"0",
                         {{"auto_rss_enabled", true},
                          {"auto_rss_farms", json_loads(R"([{"x": 1, "y": 2, "attacks": 1}])")},
                          {"auto_rss_castle", "a@x.com / A2"}}}};
  write_json(settings_file, settings_payload(overlay, {{"autonomous_enabled", true}}));
  struct Case {
    Json answer;
    bool collect_fails;
    std::vector<std::string> calls;
    const char* status;
    std::optional<std::string> error;
  };
  // Only a JSON true counts as the castle being selected: the answer 1 ends the run before the
  // fresh pass. close_packet_tasks appears twice where the collection was begun, once right after
  // it, even when it failed, and once in the clean-up; the refused switch leaves only the
  // clean-up's.
  const std::vector<Case> cases = {
      {true,
       false,
       {"switch a@x.com / A2", "start_fresh_pass", "auto_collect_rss", "close_packet_tasks",
        "close_packet_tasks", "sessions.close"},
       "IDLE",
       std::nullopt},
      {1,
       false,
       {"switch a@x.com / A2", "close_packet_tasks", "sessions.close"},
       "ERROR · IDLE",
       "Could not verify the selected Auto RSS castle"},
      {true,
       true,
       {"switch a@x.com / A2", "start_fresh_pass", "auto_collect_rss", "close_packet_tasks",
        "close_packet_tasks", "sessions.close"},
       "ERROR · IDLE",
       "farm moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump() + (c.collect_fails ? " failing" : ""));
    script.switch_answer = c.answer;
    script.collect_fails = c.collect_fails;
    journal.clear();
    make();
    const WorkerRecordPtr record = run_inline(0);
    std::vector<std::string> lines = journal.lines();
    lines.erase(lines.begin(), lines.begin() + 3);  // bootstrap, android block, bot
    EXPECT_EQ(lines, c.calls);
    EXPECT_EQ(record->status, c.status);
    EXPECT_EQ(record->error, c.error);
    EXPECT_EQ(record->timers, nullptr);  // autonomy is on, but Auto RSS wins
    // The start-time settings, afresh on every call.
    const auto first = last_provider();
    // The two pointers must differ while their contents match: each call built its own settings
    // object and did not hand out a shared one.
    const auto second = last_provider();
    EXPECT_NE(first, second);
    EXPECT_TRUE(*first == *second);
  }
}

TEST_F(WorkerTest, AutonomousWorkBeginsWithAFullPassAndEndsIdle) {
  write_json(settings_file, settings_payload(Json::object(), {{"autonomous_enabled", true},
                                                              {"autonomous_interval_minutes", 7}}));
  make();
  const WorkerRecordPtr record = run_inline(0);
  EXPECT_EQ(record->status, "IDLE");
  // The interval of 7 comes from the settings file, and start_now=true asks for the full pass at
  // once. The plain passes step must be absent: the autonomous work takes its place.
  EXPECT_TRUE(journal.has("autonomous stream=0 emulator=1 start_now=true castles=2 interval=7"));
  EXPECT_FALSE(journal.has("passes stream=0 emulator=1 castles=2"));
}

// Each case removes one fake step, so the system's own step runs in its place. The first fails for
// want of the tools; the second keeps the fake android session and so gets as far as the pass
// round, where the missing module ends it.
TEST_F(WorkerTest, WithoutFakesTheSystemsOwnStepsRunOnTheBoundLDPlayer) {
  struct Case {
    const char* name;
    std::function<void(WorkerSteps&)> unset;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Stream 0 is bound to LDPlayer 1, and no LDPlayer tools were found.
      {"android session", [](WorkerSteps& steps) { steps.android_session = nullptr; },
       "LDPlayer 1 is required for authorization but LDPlayer is unavailable"},
      {"pass round", [](WorkerSteps& steps) { steps.target_passes = nullptr; },
       "No module named 'zuv.packet_account_login'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(
        [&](MultiEmulatorController::Options& options) { c.unset(options.services.worker_steps); });
    const WorkerRecordPtr record = run_inline(0);
    EXPECT_EQ(record->status, "ERROR · IDLE");
    EXPECT_EQ(record->error, c.error);
    EXPECT_EQ(events_of(0).back(), (Seen{0, "finished", ""}));
    events.clear();
  }
}

}  // namespace
}  // namespace zuv::testing
