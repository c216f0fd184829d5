/*
 * Runs one autonomous pass of stream 0 through the controller's own timer services, with fake
 * modules, a fake bot and a hand-driven clock, and checks what the pass leaves behind: the
 * registry on the worker record, the timer file, the status and the log. The shared helper wires
 * up the run and sends its events through the controller, so that the record and the sink can both
 * be read afterwards. Each test sets up the streams before it calls the helper.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/manual_clock.hpp"
#include "core/run_control.hpp"
#include "settings/account_queues.hpp"
#include "support/failing_folder_sync.hpp"
#include "workers/controller.hpp"
#include "workers/controller_fixture.hpp"
#include "workers/timer_registry.hpp"
#include "workers/timer_work_fakes.hpp"
#include "workers/worker_scheduler.hpp"

namespace zuv {
namespace {

using testing::ManualClock;
using testing::TimerBot;

class ControllerTimerWorkTest : public testing::ControllerTest {
 protected:
  // Runs stream 0's timer work once on its worker record: one pass, then the wait.
  void run_timer_work() {
    // The record enters the controller's table before the run, so that events emitted for stream 0
    // reach it and worker_snapshot(0) shows this run's status and logs.
    controller->_put_worker_record(record);
    ModuleRegistry modules{nullptr};
    testing::register_timer_modules(modules);
    // The wall clock starts 60 seconds before the due moment, at 14:04:09.75. The status the tests
    // expect ends in 14:05:09, so the fraction is cut off, not rounded up to 14:05:10.
    ManualClock clock;
    // The next pass falls due at 2026-03-01 14:05:09.75 UTC.
    clock.set_wall_offset(1772373909.75 - 60 - clock.monotonic());
    RunControl control(false, false, clock);

    PassRoundServices pass;
    pass.modules = &modules;
    pass.emit = [&](std::int64_t index, const std::string& kind, const std::string& message) {
      controller->_emit(index, kind, message);
    };
    pass.recover_castle_renames = [] {};
    TimerWorkServices services =
        controller_timer_services(*controller, record, pass, [] { return Json(1); });
    services.wall_clock = [&] { return clock.wall(); };
    services.monotonic_clock = [&] { return clock.monotonic(); };
    run.index = 0;
    run.control = &control;
    run.bot = &bot;
    run.targets = {std::make_shared<CastleTarget>(CastleTarget{"a@x.com", "Alpha"})};
    run.autonomous = true;  // the stored global switch is off: one pass, then the end
    run.timer_path = controller->_timer_path(0);

    run_worker_timer_work(services, run);
  }

  // Declared first, so that TZ is set before make() builds the controller and this member is
  // destroyed after the others. The expected status texts match only when local time is UTC.
  const testing::ScopedEnv zone{"TZ", "UTC0"};
  std::unique_ptr<MultiEmulatorController> controller = make();
  std::shared_ptr<WorkerRecord> record =
      std::make_shared<WorkerRecord>(0, std::make_shared<RunControl>());
  TimerBot bot;
  TimerWorkRun run;
};

TEST_F(ControllerTimerWorkTest, RunsOnTheStreamsRecordFileAndStatus) {
  controller->_initialize_streams();
  run_timer_work();

  EXPECT_EQ(bot.calls, (std::vector<std::string>{"switch:Alpha", "fresh", "collect", "run:Alpha"}));
  const auto expected_path = settings_file.parent_path() / "autonomous" / "stream-0.json";
  EXPECT_EQ(run.timer_path, expected_path);
  const auto timers = controller->_locked([&] { return record->timers; });
  ASSERT_TRUE(timers);
  EXPECT_EQ(timers->path(), expected_path);
  EXPECT_TRUE(std::filesystem::exists(expected_path));
  EXPECT_EQ(controller->worker_snapshot(0).status,
            "AUTONOMOUS · WAITING · next 2026-03-01 14:05:09");
  const auto sunk = events.events();
  ASSERT_FALSE(sunk.empty());
  EXPECT_EQ(
      sunk.back(),
      (WorkerEvent{0, "status", std::string("AUTONOMOUS · WAITING · next 2026-03-01 14:05:09")}));
}

// On a disk whose folder syncs fail the timer file is written all the same: the run
// goes on to its wait, and its log says once that the file may not survive a power cut.
TEST_F(ControllerTimerWorkTest, ATimerFileWithoutItsSyncKeepsTheRunAndIsToldOnce) {
  controller->_initialize_streams();
  {
    // The failure covers only the pass; the file is read back below with folder syncs working
    // again.
    const testing::FailingFolderSync failing;
    run_timer_work();
  }
  EXPECT_EQ(bot.calls, (std::vector<std::string>{"switch:Alpha", "fresh", "collect", "run:Alpha"}));
  EXPECT_EQ(controller->worker_snapshot(0).status,
            "AUTONOMOUS · WAITING · next 2026-03-01 14:05:09");
  const std::string told =
      "The timer file was saved, but may not survive a power cut: "
      "[Errno 5] Input/output error: '" +
      controller->_timer_path(0).string() + "'";
  EXPECT_EQ(controller->worker_snapshot(0).logs, std::vector<std::string>{told});
  const auto timers = controller->_locked([&] { return record->timers; });
  ASSERT_TRUE(timers);
  // A second registry opened on the same path finds the due time the run's own registry holds: the
  // content reached the file although the sync failed.
  EXPECT_EQ(EventRegistry(0, controller->_timer_path(0)).next_full_pass_at(),
            timers->next_full_pass_at());
}

}  // namespace
}  // namespace zuv
