// Worker records on real threads: the launch, events and log trimming, snapshots,
// the shutdown gate and the settings-changed wake-up.
#include <pthread.h>

#include <atomic>

#include "core/command_budget.hpp"
#include "core/exceptions.hpp"
#include "core/run_control.hpp"
#include "settings/settings_record.hpp"
#include "workers/controller_fixture.hpp"

namespace zuv::testing::controller_records_test {
namespace {

// Runs worker bodies on real threads through _launch_worker() and checks what records, snapshots
// and events show during and after a run. An emitted status or log line first changes the stream's
// record, where there is one, and then goes to the sink; other kinds go to the sink alone.
// begin_shutdown() closes a gate and stops the live workers, and cancel_shutdown() reopens it once
// none is left. Many bodies write to locals of their test by reference, so a test has to join the
// worker, or wait on a promise, before it reads them.
class RecordsTest : public ControllerTest {
 protected:
  void SetUp() override { controller = make(); }

  void launch(std::int64_t index, WorkerRun run) {
    controller->_launch_worker(index, std::move(run));
  }
  // A run whose body returns at once, joined.
  void ended_run(std::int64_t index, std::function<void(const WorkerRecordPtr&)> body = nullptr) {
    launch(index, [body = std::move(body)](const WorkerRecordPtr& record) {
      if (body) body(record);
    });
    // After the join the caller can read the record, and whatever the body wrote through
    // references, without a race.
    join(*controller, index);
  }
  WorkerRecordPtr record(std::int64_t index) { return controller->_worker_record(index); }

  std::unique_ptr<MultiEmulatorController> controller;
};

TEST_F(RecordsTest, AStreamThatNeverRanReadsIdle) {
  // Asking about an unknown stream is not an error: the answer is an idle snapshot with no logs
  // and no error.
  EXPECT_EQ(controller->worker_snapshot(7), (WorkerSnapshot{7, "IDLE", false, {}, {}, false}));
  EXPECT_TRUE(controller->active_worker_indices().empty());
}

TEST_F(RecordsTest, ARunIsActiveUntilItsBodyHasReturned) {
  HeldBody body;
  std::atomic<bool> active_at_the_end{false};
  std::string thread_name;
  // This part runs after body.release(), which is why the snapshot taken before the release shows
  // neither log nor error.
  launch(3, body.run([&](const WorkerRecordPtr& record) {
    // Linux limits a thread name to 15 characters and the terminator. "zuv-stream-" takes 11 of
    // them, which leaves room for a stream number of four digits.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    // Snapshots are read from other threads, so a body changes its record under the controller's
    // lock.
    controller->_locked([&] { record->error = "it broke"; });
    controller->_emit(3, "log", std::string("last line"));
    controller->_emit(3, "status", std::string("ERROR · IDLE"));
    controller->_emit(3, "finished", std::string());
    // Read after the "finished" event was sent and still true: that event does not mean that the
    // worker has ended.
    active_at_the_end = controller->worker_snapshot(3).active;
  }));
  // Checked before wait_started(), because the RUNNING event has been sent by the time launch()
  // returns, however far the thread has got.
  EXPECT_EQ(events.events().at(0), (WorkerEvent{3, "status", std::string("RUNNING")}));
  body.wait_started();
  EXPECT_EQ(controller->worker_snapshot(3), (WorkerSnapshot{3, "RUNNING", true, {}, {}, false}));
  EXPECT_EQ(controller->active_worker_indices(), (std::vector<std::int64_t>{3}));

  body.release();
  join(*controller, 3);
  EXPECT_TRUE(active_at_the_end);
  EXPECT_EQ(thread_name, "zuv-stream-3");
  EXPECT_EQ(controller->worker_snapshot(3),
            (WorkerSnapshot{3, "ERROR · IDLE", false, {"last line"}, "it broke", false}));
  EXPECT_TRUE(controller->active_worker_indices().empty());
  EXPECT_EQ(events.events().back(), (WorkerEvent{3, "finished", std::string()}));
}

TEST_F(RecordsTest, AStartReplacesTheStreamsEarlierRecord) {
  ended_run(4, [&](const WorkerRecordPtr& record) {
    controller->_emit(4, "log", std::string("first run"));
    controller->_locked([&] { record->error = "failed"; });
  });
  ended_run(4, [&](const WorkerRecordPtr&) { controller->_emit(4, "log", std::string("second")); });
  const auto snapshot = controller->worker_snapshot(4);
  EXPECT_EQ(snapshot.logs, (std::vector<std::string>{"second"}));
  // The second body never clears the error. It is gone because the new run has a record of its
  // own.
  EXPECT_EQ(snapshot.error, std::nullopt);
}

TEST_F(RecordsTest, LogsKeepAtMostFiveHundredLinesDroppingAHundredAtATime) {
  // The stream needs a record first, since log lines for a stream without one are not kept.
  ended_run(1);
  struct Case {
    int total;  // lines emitted so far
    std::size_t kept;
    std::string oldest;
  };
  const Case cases[] = {
      {500, 500, "line 1"}, {501, 401, "line 101"}, {600, 500, "line 101"}, {601, 401, "line 201"}};
  int emitted = 0;
  for (const auto& c : cases) {
    while (emitted < c.total)
      controller->_emit(1, "log", "line " + std::to_string(++emitted));
    const auto logs = controller->worker_snapshot(1).logs;
    EXPECT_EQ(logs.size(), c.kept) << c.total;
    EXPECT_EQ(logs.front(), c.oldest) << c.total;
    EXPECT_EQ(logs.back(), "line " + std::to_string(c.total));
  }
}

TEST_F(RecordsTest, OnlyStatusAndLogChangeARecordButEveryEventReachesTheSink) {
  ended_run(3);
  events.clear();
  const auto before = controller->worker_snapshot(3);
  const WorkerEvent cases[] = {
      {9, "status", std::string("RUNNING")},  // no record for 9
      {9, "log", std::string("stray line")},
      {3, "instance-state", std::string()},  // LDPlayer 3, not stream 3
      {3, "finished", std::string()},
      {3, "castle-renamed", std::pair<std::string, std::string>("a / Old", "a / New")},
      {3, "progress", std::string("42%")},
  };
  for (const auto& c : cases)
    controller->_emit(c.index, c.kind, c.message);
  EXPECT_EQ(events.events(), std::vector<WorkerEvent>(std::begin(cases), std::end(cases)));
  // The whole snapshot is compared, so none of the five events for index 3 may touch the status,
  // logs or error of stream 3.
  EXPECT_EQ(controller->worker_snapshot(3), before);
  // Emitting for a stream without a record does not create one: 9 still reads idle, although its
  // status event said RUNNING.
  EXPECT_EQ(controller->worker_snapshot(9), (WorkerSnapshot{9, "IDLE", false, {}, {}, false}));
}

TEST_F(RecordsTest, ASinkThatFailsReachesTheEmitterAfterTheRecordChanged) {
  ended_run(2);
  controller->set_event_sink([](std::int64_t, const std::string&, const WorkerMessage&) {
    throw RuntimeError("queue closed");
  });
  EXPECT_THROW(controller->_report(2, "status", std::string("PAUSED · safe boundary")),
               RuntimeError);
  // The exception passed through to the caller, but the status had been stored before the sink was
  // called and is not lost.
  EXPECT_EQ(controller->worker_snapshot(2).status, "PAUSED · safe boundary");
}

TEST_F(RecordsTest, AllSnapshotsCoverTheStreamTableAndEveryRecordInOrder) {
  controller->settings->set_streams(
      Json::parse(R"({"next_index": 3, "bindings": {"2": null, "0": 1}})"));
  ended_run(5,
            [&](const WorkerRecordPtr&) { controller->_emit(5, "status", std::string("IDLE")); });
  const auto all = controller->all_worker_snapshots();
  std::vector<std::int64_t> ids;
  for (const auto& [index, snapshot] : all) {
    ids.push_back(index);
    EXPECT_EQ(snapshot.index, index);
  }
  // 0 and 2 come from the table although neither has run, and 2 has no LDPlayer bound. 5 has a
  // record but is not in the table.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 2, 5}));
  EXPECT_EQ(all.at(0), (WorkerSnapshot{0, "IDLE", false, {}, {}, false}));
}

// --- Shutdown gate ------------------------------------------------------------

TEST_F(RecordsTest, ShutdownWithoutLiveWorkersOnlyClosesTheGate) {
  ended_run(1, [&](const WorkerRecordPtr&) {
    controller->_emit(1, "status", std::string("ERROR · IDLE"));
  });
  events.clear();
  EXPECT_TRUE(controller->begin_shutdown().empty());
  EXPECT_TRUE(controller->shutdown_requested());
  EXPECT_TRUE(events.events().empty());
  // An ended worker keeps its last status. If the shutdown wrote STOPPING over it, no worker would
  // be left to replace that.
  EXPECT_EQ(controller->worker_snapshot(1).status, "ERROR · IDLE");
  EXPECT_TRUE(controller->cancel_shutdown());
  EXPECT_FALSE(controller->shutdown_requested());
  EXPECT_TRUE(controller->cancel_shutdown());  // already open: unchanged
}

TEST_F(RecordsTest, ShutdownStopsAPausedWorkerAndStaysClosedWhileItLives) {
  std::promise<void> stop_seen;
  HeldBody body;
  // The worker waits at its checkpoint; after Stop it holds on until released.
  launch(6, [&, run = body.run()](const WorkerRecordPtr& record) {
    try {
      for (;;)
        record->control->checkpoint();
    } catch (const StopRequested&) {
      stop_seen.set_value();
    }
    run(record);
    controller->_emit(6, "status", std::string("STOPPED · IDLE"));
  });
  record(6)->control->set_paused(true);
  events.clear();

  EXPECT_EQ(controller->begin_shutdown(), (std::vector<std::int64_t>{6}));
  // Waits until the worker has really left its checkpoint. A stop flag that never reached the
  // paused thread would leave the test waiting here.
  stop_seen.get_future().wait();
  EXPECT_TRUE(record(6)->control->stopped());
  // The stop also lifts the pause, so that the worker is not kept waiting at its checkpoint.
  EXPECT_FALSE(record(6)->control->paused());
  EXPECT_EQ(events.events(),
            (std::vector<WorkerEvent>{{6, "status", std::string("STOPPING · safe boundary")}}));
  // Reopening is refused while stream 6 lives, and the refusal leaves the gate closed.
  EXPECT_FALSE(controller->cancel_shutdown());
  EXPECT_TRUE(controller->shutdown_requested());
  // Asked again while it still lives: the stop steps and the event repeat.
  EXPECT_EQ(controller->begin_shutdown(), (std::vector<std::int64_t>{6}));
  EXPECT_EQ(events.events().size(), 2u);

  body.release();
  join(*controller, 6);
  EXPECT_EQ(controller->worker_snapshot(6).status, "STOPPED · IDLE");
  EXPECT_TRUE(controller->begin_shutdown().empty());
  EXPECT_EQ(events.events().size(), 3u);  // the worker's own final status only
  EXPECT_TRUE(controller->cancel_shutdown());
}

// An instance stop is listed from its mark to its end, with its budget's deadline
// where no control is in force. One that ends without stopping its instance stays,
// as left running, only while the shutdown gate is closed, until the gate reopens.
TEST_F(RecordsTest, InstanceStopsAreListedWhileUnderWayAndLeftRunningOnesOnlyDuringAClose) {
  RunControl control;
  {
    const auto budget = command_budget(std::nullopt, &control);
    // The mark lives to the end of this block and ends without stopped(). The gate is open, so it
    // is forgotten and not listed as left running.
    const InstanceStopMark mark = controller->_mark_instance_stop(3, 7);
    EXPECT_EQ(controller->instance_stops(), (std::vector<InstanceStop>{{3, 7, std::nullopt}}));
  }
  EXPECT_TRUE(controller->instance_stops().empty());  // no close: nothing to name
  {
    // The budget takes seconds as a number while the stop reports a steady_clock time, so the
    // exact value is not at hand. One reading before the budget and one after the listing enclose
    // it: the deadline lies between the two, each plus 20 seconds.
    const auto before = std::chrono::steady_clock::now();
    const auto budget = command_budget(real_clock().monotonic() + 20.0, nullptr);
    InstanceStopMark mark = controller->_mark_instance_stop(4, 8);
    const std::vector<InstanceStop> stops = controller->instance_stops();
    ASSERT_EQ(stops.size(), 1u);
    ASSERT_TRUE(stops[0].deadline.has_value());
    EXPECT_GE(*stops[0].deadline, before + std::chrono::seconds(20));
    EXPECT_LE(*stops[0].deadline, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    (void)controller->begin_shutdown();
    // Marks the instance as really stopped. The gate is closed by now, so without this call the
    // entry would stay in the list after the block.
    mark.stopped();
  }
  EXPECT_TRUE(controller->instance_stops().empty());
  { const InstanceStopMark mark = controller->_mark_instance_stop(5, 9); }
  // The gate is still closed from the block above, so a mark dropped without stopped() stays, with
  // its last field true. No budget was in force, hence no deadline.
  EXPECT_EQ(controller->instance_stops(), (std::vector<InstanceStop>{{5, 9, std::nullopt, true}}));
  EXPECT_TRUE(controller->cancel_shutdown());
  EXPECT_TRUE(controller->instance_stops().empty());
}

TEST_F(RecordsTest, SettingsChangedWakesAWaitingWorker) {
  controller->settings_changed();  // nobody to wake
  std::promise<bool> woke;
  launch(2, [&](const WorkerRecordPtr& record) {
    // The deadline of 600 seconds lies far beyond the 30 seconds the test allows, so a wake-up in
    // time can only come from the settings change.
    const double far = record->control->clock().monotonic() + 600;
    woke.set_value(record->control->wait_for_settings_or_deadline(far));
  });
  // The worker may not have reached its wait yet. The test holds in either order only because a
  // change made before the wait is remembered.
  controller->settings_changed();
  auto answer = woke.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  join(*controller, 2);
}

TEST_F(RecordsTest, EffectiveSettingsAreTheStreamsMergedProfile) {
  SettingsStore::Init init;
  init.path = settings_file;
  init.overrides = Json{{"1", {{"autonomous_interval_minutes", 45}}}};
  const auto with_overlay = make(true, std::make_shared<SettingsStore>(init));
  // The overlay under "1" reaches stream 1 alone; stream 0 has none and reads the default.
  EXPECT_EQ(with_overlay->effective_settings(1).integer("autonomous_interval_minutes"), 45);
  EXPECT_EQ(with_overlay->effective_settings(0).integer("autonomous_interval_minutes"),
            Settings().integer("autonomous_interval_minutes"));
  EXPECT_EQ(error_text<ValueError>([&] { (void)with_overlay->effective_settings(-1); }),
            "Emulator index must be a non-negative integer");
}

TEST_F(RecordsTest, EventsBeforeAnySinkIsInstalledAreDropped) {
  MultiEmulatorController::Options options;
  options.stream_mode = true;
  // Built directly, because make() gives a controller that already reports to the fixture's
  // events.
  MultiEmulatorController silent(store(), options);
  silent._launch_worker(8, [](const WorkerRecordPtr&) {});
  join(silent, 8);
  EXPECT_NO_THROW(silent._emit(8, "log", std::string("nobody listens")));
  // Only the delivery is dropped: the line still enters the record. The sink installed next
  // receives later events and no replay of this one.
  EXPECT_EQ(silent.worker_snapshot(8).logs, (std::vector<std::string>{"nobody listens"}));
  silent.set_event_sink(events.sink());
  silent._emit(8, "status", std::string("IDLE"));
  EXPECT_EQ(events.events(), (std::vector<WorkerEvent>{{8, "status", std::string("IDLE")}}));
  // An empty sink is no sink, as at construction.
  silent.set_event_sink(EventSink());
  EXPECT_NO_THROW(silent._emit(8, "log", std::string("nobody again")));
  EXPECT_EQ(events.events().size(), 1u);
}

TEST_F(RecordsTest, DestroyingTheControllerStopsAndJoinsItsWorkers) {
  std::atomic<bool> stopped{false};
  launch(0, [&](const WorkerRecordPtr& record) {
    try {
      // The wait is renewed whenever it returns, so nothing but a stop request can end this
      // worker.
      for (;;)
        (void)record->control->wait_for_settings_or_deadline(record->control->clock().monotonic() +
                                                             600);
    } catch (const StopRequested&) {
      stopped = true;
    }
  });
  controller.reset();
  // reset() has to join the thread before it returns. Otherwise this could be read before the body
  // has set it.
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace zuv::testing::controller_records_test
