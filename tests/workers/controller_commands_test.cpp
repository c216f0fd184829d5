// Pause, resume and stop of live workers on real threads, and the guard that keeps
// a command's status from replacing a worker's final status.
#include <atomic>
#include <future>
#include <thread>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "workers/controller_fixture.hpp"

namespace zuv::testing {
namespace {

// These texts are compared whole with what the controller stores and sends, so a changed character
// in any of them fails the tests.
const std::string kPaused = "PAUSED · safe boundary";
const std::string kStopping = "STOPPING · safe boundary";
const std::string kStoppedIdle = "STOPPED · IDLE";  // the final status of launch_until_stopped

WorkerEvent status(std::int64_t index, const std::string& text) {
  return WorkerEvent{index, "status", text};
}

// The statuses the commands wrote: a stopped worker's own final status may land
// among them at any moment.
std::vector<WorkerEvent> command_statuses(const std::vector<WorkerEvent>& events) {
  std::vector<WorkerEvent> kept;
  // Each event is compared with the idle status of its own stream, so final statuses of several
  // workers are dropped in one pass and the order of the rest is kept.
  for (const WorkerEvent& event : events)
    if (event != status(event.index, kStoppedIdle)) kept.push_back(event);
  return kept;
}

// Worker bodies capture the fixture and use its controller, counters and flag from their own
// threads, so each thread has to end before these members are destroyed.
class CommandsTest : public ControllerTest {
 protected:
  void SetUp() override { controller = make(); }
  void TearDown() override {
    // Every worker of a test ends: stopped and joined.
    for (const std::int64_t index : controller->active_worker_indices()) {
      (void)controller->stop(index);
      // The result of stop does not decide this: it is false for a worker whose final status is
      // out while its thread still runs, and that thread must be joined too.
      join(*controller, index);
    }
  }

  // A worker that passes checkpoints until Stop, then writes its final status.
  // `stopped` is told when StopRequested was raised; `after_stop` runs after the
  // final status, before the body returns.
  void launch_until_stopped(std::int64_t index, std::function<void()> after_stop = nullptr) {
    // An omitted after_stop arrives as an empty function, which is why the body tests it before
    // the call.
    controller->_launch_worker(
        index, [this, after_stop = std::move(after_stop)](const WorkerRecordPtr& record) {
          try {
            for (;;) {
              // Seen before the checkpoint that blocks while paused.
              if (record->control->paused()) at_pause.store(true);
              // Blocks while paused and throws StopRequested after a stop, which is the loop's way
              // out. The counter below therefore grows only when a checkpoint let the worker
              // through.
              record->control->checkpoint();
              passes.fetch_add(1);
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          } catch (const StopRequested&) {
            controller->_emit_final_status(record, kStoppedIdle);
          }
          if (after_stop) after_stop();
        });
  }
  // Runs a worker to its end before returning. The thread is joined, but the record stays and can
  // still be looked up with its final status.
  void ended_run(std::int64_t index, const std::string& final_status) {
    controller->_launch_worker(index, [this, final_status](const WorkerRecordPtr& record) {
      controller->_emit_final_status(record, final_status);
    });
    join(*controller, index);
  }
  WorkerRecordPtr record(std::int64_t index) { return controller->_worker_record(index); }

  std::unique_ptr<MultiEmulatorController> controller;
  std::atomic<int> passes{0};         // checkpoints passed by the workers
  // Set once and not reset, so it serves one pause per test.
  std::atomic<bool> at_pause{false};  // a worker reached a checkpoint while paused
};

TEST_F(CommandsTest, StreamsWithoutALiveWorkerAreLeftAlone) {
  for (const std::string final_status : {"IDLE", "STOPPED · IDLE", "ERROR · IDLE"}) {
    SCOPED_TRACE(final_status);
    ended_run(4, final_status);
    events.clear();
    // Stream 4 has a record whose thread has ended, while 9 and -1 were not launched at all; all
    // three must be refused alike.
    for (const std::int64_t index : {4, 9, -1}) {
      EXPECT_FALSE(controller->toggle_pause(index));
      EXPECT_FALSE(controller->resume(index));
      EXPECT_FALSE(controller->stop(index));
    }
    // stop_many answers for each requested stream, even one without a record, whereas stop_all
    // covers live workers only and so returns an empty map here.
    EXPECT_EQ(controller->stop_many(std::vector<std::int64_t>{9}),
              (std::map<std::int64_t, bool>{{9, false}}));
    EXPECT_TRUE(controller->stop_all().empty());
    EXPECT_TRUE(events.events().empty());
    const WorkerSnapshot snapshot = controller->worker_snapshot(4);
    EXPECT_EQ(snapshot.status, final_status);
    EXPECT_FALSE(snapshot.paused);
    EXPECT_FALSE(record(4)->control->stopped());
  }
}

TEST_F(CommandsTest, PauseToggleAndResumeWriteTheirStatusesInOrder) {
  launch_until_stopped(1);
  // The launch has written its RUNNING status by the time it returns. Clearing here removes it, so
  // the list compared below begins with the first pause.
  events.clear();
  EXPECT_FALSE(controller->resume(1));  // not paused: nothing
  EXPECT_TRUE(controller->toggle_pause(1));
  EXPECT_TRUE(controller->worker_snapshot(1).paused);
  EXPECT_EQ(controller->worker_snapshot(1).status, kPaused);
  EXPECT_TRUE(controller->toggle_pause(1));
  EXPECT_FALSE(controller->worker_snapshot(1).paused);
  EXPECT_TRUE(controller->toggle_pause(1));
  // Unlike the toggle, resume acts only on a paused worker, so the repeated call returns false
  // instead of pausing again.
  EXPECT_TRUE(controller->resume(1));
  EXPECT_FALSE(controller->resume(1));
  // Six commands leave four events, because the two refused resumes write nothing.
  EXPECT_EQ(events.events(), (std::vector<WorkerEvent>{status(1, kPaused), status(1, "RUNNING"),
                                                       status(1, kPaused), status(1, "RUNNING")}));
  EXPECT_EQ(controller->worker_snapshot(1).status, "RUNNING");
  EXPECT_FALSE(record(1)->control->stopped());
}

TEST_F(CommandsTest, StopOfAPausedWorkerEndsItWithoutResumingItsWork) {
  std::promise<void> ended;
  launch_until_stopped(2, [&] { ended.set_value(); });
  ASSERT_TRUE(controller->toggle_pause(2));
  // Wait until the worker is at its checkpoint while paused.
  for (int i = 0; i < 10000 && !at_pause.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(at_pause.load());
  events.clear();
  // Stable from here on: the worker counted its last pass before it set at_pause, and its next
  // checkpoint blocks. One resumed pass would make the count differ by one.
  const int passes_before = passes.load();

  EXPECT_TRUE(controller->stop(2));
  // The promise is set after the final status but before the thread ends, so the join further down
  // is still needed.
  ended.get_future().wait();
  EXPECT_TRUE(record(2)->control->stopped());
  EXPECT_FALSE(record(2)->control->paused());
  EXPECT_EQ(passes.load(), passes_before);  // no work after the pause
  join(*controller, 2);
  EXPECT_EQ(events.events(),
            (std::vector<WorkerEvent>{status(2, kStopping), status(2, "STOPPED · IDLE")}));
  EXPECT_EQ(controller->worker_snapshot(2).status, "STOPPED · IDLE");
  EXPECT_FALSE(controller->stop(2));
}

TEST_F(CommandsTest, CommandsAfterStopRepeatWhileTheThreadLives) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  // The body never looks at its control, so a stop cannot end it and the thread stays alive for as
  // long as the test needs.
  controller->_launch_worker(3, [released](const WorkerRecordPtr&) { released.wait(); });
  events.clear();
  EXPECT_TRUE(controller->stop(3));
  EXPECT_TRUE(controller->stop(3));
  EXPECT_TRUE(controller->toggle_pause(3));  // still flips; Stop stays final
  EXPECT_TRUE(record(3)->control->stopped());
  // The control is paused as well at this point. Stop has to win over pause, or this call would
  // block the test's own thread.
  EXPECT_THROW(record(3)->control->checkpoint(), StopRequested);
  EXPECT_EQ(events.events(), (std::vector<WorkerEvent>{status(3, kStopping), status(3, kStopping),
                                                       status(3, kPaused)}));
  // Without this the join in TearDown would wait forever.
  go.set_value();
}

TEST_F(CommandsTest, StopManyConvertsEveryValueFirstAndStopsInAscendingOrder) {
  launch_until_stopped(5);
  launch_until_stopped(2);
  launch_until_stopped(8);
  events.clear();

  struct Refused {
    const char* values;
    bool type_error;
  };
  // Every list starts with the valid 5 and 2, so stopping while still converting would show up as
  // a stopped worker. Unusable text and NaN give ValueError, null and a nested list TypeError.
  for (const Refused& refused :
       {Refused{R"([5, 2, "five"])", false}, Refused{R"([5, 2, "2.5"])", false},
        Refused{R"([5, 2, NaN])", false}, Refused{R"([5, 2, null])", true},
        Refused{R"([5, 2, [8]])", true}}) {
    SCOPED_TRACE(refused.values);
    const Json values = json_loads(refused.values);
    if (refused.type_error) {
      EXPECT_THROW(controller->stop_many(values), TypeError);
    } else {
      EXPECT_THROW(controller->stop_many(values), ValueError);
    }
    EXPECT_FALSE(record(5)->control->stopped());
    EXPECT_FALSE(record(2)->control->stopped());
    EXPECT_TRUE(events.events().empty());
  }

  // The four values convert to 5, 5, 2 and 2. Duplicates collapse, so two streams are stopped once
  // each; the number 2.7 is cut to 2, although the text "2.5" was refused above.
  EXPECT_EQ(controller->stop_many(json_loads(R"([5, " 5 ", 2.7, 2])")),
            (std::map<std::int64_t, bool>{{2, true}, {5, true}}));
  // Stream 2 may write its final status before stream 5 is told to stop, so those statuses are
  // filtered out before the order is compared.
  EXPECT_EQ(command_statuses(events.events()),
            (std::vector<WorkerEvent>{status(2, kStopping), status(5, kStopping)}));
  EXPECT_FALSE(record(8)->control->stopped());
  // An empty list means no stream, not all of them: stream 8 is still running here.
  EXPECT_TRUE(controller->stop_many(Json::array()).empty());
}

TEST_F(CommandsTest, StopAllStopsEveryLiveWorkerAndLeavesEndedOnes) {
  launch_until_stopped(3);
  ended_run(2, "ERROR · IDLE");
  launch_until_stopped(1);
  events.clear();
  EXPECT_EQ(controller->stop_all(), (std::map<std::int64_t, bool>{{1, true}, {3, true}}));
  join(*controller, 1);
  join(*controller, 3);
  EXPECT_EQ(controller->worker_snapshot(2).status, "ERROR · IDLE");
  EXPECT_FALSE(record(2)->control->stopped());
  const auto seen = events.events();
  ASSERT_GE(seen.size(), 2u);
  // Only the first place is certain, since worker 1 may write its final status before or after the
  // stop of stream 3.
  EXPECT_EQ(seen.at(0), status(1, kStopping));
  EXPECT_EQ(controller->worker_snapshot(1).status, "STOPPED · IDLE");
  EXPECT_EQ(controller->worker_snapshot(3).status, "STOPPED · IDLE");
  EXPECT_TRUE(controller->stop_all().empty());
}

// The worker's final status is out but its thread still runs its clean-up: the
// record has ended for every command, and no status replaces the final one.
TEST_F(CommandsTest, AFinalStatusOutlivesCommandsOfTheCleanUp) {
  std::promise<void> final_out;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  controller->_launch_worker(6, [&, released](const WorkerRecordPtr& record) {
    controller->_emit_final_status(record, "ERROR · IDLE");
    final_out.set_value();
    released.wait();
    controller->_emit(6, "finished", std::string());
  });
  final_out.get_future().wait();
  EXPECT_FALSE(controller->toggle_pause(6));
  EXPECT_FALSE(controller->resume(6));
  EXPECT_FALSE(controller->stop(6));
  EXPECT_FALSE(record(6)->control->paused());
  EXPECT_FALSE(record(6)->control->stopped());
  // The thread is still alive, so stream 6 is listed, but with false because its stop is refused.
  // Once the thread has ended, the map would be empty.
  EXPECT_EQ(controller->stop_all(), (std::map<std::int64_t, bool>{{6, false}}));
  EXPECT_EQ(controller->begin_shutdown(), (std::vector<std::int64_t>{6}));
  EXPECT_EQ(controller->worker_snapshot(6).status, "ERROR · IDLE");
  go.set_value();
  join(*controller, 6);
  // Nothing was cleared in this test, so the launch's RUNNING comes first. The "finished" event
  // shows that other kinds still reach the sink after the final status.
  EXPECT_EQ(events.events(),
            (std::vector<WorkerEvent>{status(6, "RUNNING"), status(6, "ERROR · IDLE"),
                                      WorkerEvent{6, "finished", std::string()}}));
}

// Commands race the worker's own end: whatever interleaving, the final status is
// the last status stored and the last status the sink receives.
TEST_F(CommandsTest, NoCommandStatusLandsAfterTheFinalOneUnderConcurrentCommands) {
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    events.clear();
    launch_until_stopped(7);
    std::atomic<bool> done{false};
    std::vector<std::thread> commanders;
    for (int n = 0; n < 2; ++n) {
      // The loop variable n is copied because it changes while the threads run; the other locals
      // are shared by reference and outlive the threads, which are joined in the same round.
      commanders.emplace_back([&, n] {
        while (!done.load()) {
          (void)(n == 0 ? controller->toggle_pause(7) : controller->resume(7));
          (void)controller->stop_many(std::vector<std::int64_t>{7});
          if (n == 1) (void)controller->begin_shutdown();
        }
      });
    }
    // Waits 0, 1 or 2 milliseconds in turn, so the stop meets the worker at different points of
    // its run.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    (void)controller->stop(7);
    join(*controller, 7);
    // Set only after the worker's thread has ended, so the commanders keep sending commands
    // before, during and after its final status.
    done = true;
    for (auto& commander : commanders)
      commander.join();
    // One commander began a shutdown; it is withdrawn before the next round launches stream 7
    // again.
    ASSERT_TRUE(controller->cancel_shutdown());
    EXPECT_EQ(controller->worker_snapshot(7).status, "STOPPED · IDLE");
    const auto seen = events.events();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), status(7, "STOPPED · IDLE"));
  }
}

}  // namespace
}  // namespace zuv::testing
