// The controller prepares and stops LDPlayer instances of the stand-ins for a
// stream: stream 0 is bound to LDPlayer 1, so every progress line must land under
// the stream while the instance events name the LDPlayer index.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "android/adb_client.hpp"
#include "core/clock.hpp"
#include "core/command_budget.hpp"
#include "core/exceptions.hpp"
#include "core/manual_clock.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "ldplayer/instance_list.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "settings/settings_store.hpp"
#include "sim_host.hpp"
#include "sim_install.hpp"
#include "support/test_env.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/target_resolver.hpp"
#include "workers/android_turns.hpp"
#include "workers/controller.hpp"
#include "workers/controller_fixture.hpp"
#include "workers/controller_instances.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using testing::RecordingSink;

// Stream and LDPlayer index differ on purpose: an event filed under the wrong one fails the index
// checks below.
constexpr std::int64_t kStream = 0;
constexpr std::int64_t kPlayer = 1;

// The lifecycle helper's clock: the real one until a test hands over its own.
class HandedClock final : public Clock {
 public:
  // Atomic because a test can swap the clock while other threads read it. The pointer doesn't own
  // its target, so a test that hands over a local clock must put the real one back before that
  // clock is destroyed.
  std::atomic<const Clock*> current{&real_clock()};

  double monotonic() const override { return current.load()->monotonic(); }
  double wall() const override { return current.load()->wall(); }
  // The clock is looked up once, at the start of the wait. A wait already under way stays on the
  // clock it began with, so a swap has to happen before the call that is meant to use it.
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds,
                const std::function<bool()>& ready) const override {
    return current.load()->wait_for(cv, lock, seconds, ready);
  }
};

class InstancesOnStandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR already names this folder through the member below, so it has to exist before a
    // program is started.
    fs::create_directories(root() / "tmp");
    install_ = sim::install_sim_ldplayer(
        root(), {SIM_CONSOLE, SIM_POWERSHELL, SIM_DEVICE, sim::find_on_path("adb")}, 2, false);
    system_root_.emplace("SystemRoot", install_.system_root.string());
    // On failure SetUp ends here with no controller. TearDown still runs, and resetting the empty
    // pointer does nothing.
    ASSERT_EQ(sim::start_adb_server(install_), 0);
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    options.runner = std::make_shared<Runner>();
    options.ld = std::make_shared<LDConsoleClient>(install_.console(), options.runner);
    options.event_sink = events.sink();
    // Handed over by address, so the clock must outlive the controller. TearDown resets the
    // controller while the fixture's members still exist.
    options.services.lifecycle_hooks.clock = &helper_clock;
    controller = std::make_unique<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(root() / "data" / "settings.json")),
        std::move(options));
  }
  void TearDown() override {
    // The controller goes first, so that it is not there to see its instances and adb server
    // disappear. The environment members are still set at this point, so kill-server reaches this
    // test's own server port.
    controller.reset();
    sim::run_program({install_.console().string(), "quitall"});
    sim::run_program({install_.adb().string(), "kill-server"});
  }
  fs::path root() const { return tmp_.path(); }

  // Looks at the instances the controller holds, without asking the console. An empty result means
  // that the index is not held or that its state is unknown. Checks through controller->ld() read
  // from the console client instead.
  std::optional<bool> running_in_map(std::int64_t index) const {
    for (const auto& instance : controller->instances()) {
      if (instance->index() == index) return instance->is_running();
    }
    return std::nullopt;
  }
  std::vector<WorkerEvent> of_kind(const std::string& kind) const {
    std::vector<WorkerEvent> found;
    for (const WorkerEvent& event : events.events()) {
      if (event.kind == kind) found.push_back(event);
    }
    return found;
  }
  // Throws std::bad_variant_access if the message holds something other than a string, which fails
  // the test.
  static std::string text(const WorkerEvent& event) { return std::get<std::string>(event.message); }

  // Declared first because the environment members below build their values from its path.
  testing::TempDir tmp_;
  // A free port per test keeps this adb server apart from one already running on the machine's
  // default port.
  testing::ScopedEnv adb_port_{"ANDROID_ADB_SERVER_PORT",
                               std::to_string(sim::free_loopback_port())};
  // When set, adb takes its whole server socket from this variable, which would bypass the port
  // chosen above.
  testing::ScopedEnv socket_{"ADB_SERVER_SOCKET", std::nullopt};
  testing::ScopedEnv address_{"ANDROID_ADB_SERVER_ADDRESS", std::nullopt};
  testing::ScopedEnv local_{"LOCALAPPDATA", (tmp_.path() / "local").string()};
  testing::ScopedEnv tmpdir_{"TMPDIR", (tmp_.path() / "tmp").string()};
  std::optional<testing::ScopedEnv> system_root_;
  sim::SimInstall install_;
  RecordingSink events;
  HandedClock helper_clock;
  std::unique_ptr<MultiEmulatorController> controller;
};

TEST_F(InstancesOnStandIns, PreparationStartsTheBoundInstanceAndReportsUnderTheStream) {
  RunControl control;
  // Taken around the call to show that preparation leaves the caller's command limits as it found
  // them, both the deadline and the control.
  const CommandLimits before = command_limits();
  controller->_prepare_ldplayer_instance(kPlayer, kStream, &control);
  const CommandLimits after = command_limits();
  EXPECT_EQ(after.deadline, before.deadline);
  EXPECT_EQ(after.control, before.control);

  const auto seen = events.events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(),
            (WorkerEvent{kStream, "status", std::string("PREPARING · root and local ADB")}));
  // Progress under the stream, the instance's change under the LDPlayer index.
  for (const WorkerEvent& event : seen) {
    if (event.kind == "instance-state") {
      EXPECT_EQ(event.index, kPlayer);
      EXPECT_EQ(text(event), "");
    } else {
      EXPECT_EQ(event.index, kStream) << event.kind << ": " << text(event);
    }
  }
  EXPECT_EQ(of_kind("instance-state").size(), 1u);
  EXPECT_EQ(seen.back().kind, "instance-state");  // the re-read comes last
  const auto logs = of_kind("log");
  ASSERT_FALSE(logs.empty());
  // rfind with position 0 can match at the very start and nowhere else, so comparing with 0 is a
  // prefix test. The rest of the line is left open.
  EXPECT_EQ(text(logs.back()).rfind("LDPlayer 1: Android boot, shell, root and target verified", 0),
            0u)
      << text(logs.back());
  EXPECT_EQ(running_in_map(kPlayer), std::optional<bool>(true));
  const auto binding = controller->manager()->resolver().binding(kPlayer);
  ASSERT_NE(binding, nullptr);
  // A read through the console client for the other instance: starting LDPlayer 1 must not have
  // started LDPlayer 0.
  EXPECT_EQ(controller->ld()->instances().at(0).is_running(), std::optional<bool>(false));
}

TEST_F(InstancesOnStandIns, StopEndsTheInstanceAndVoidsItsAdbBinding) {
  RunControl control;
  controller->_prepare_ldplayer_instance(kPlayer, kStream, &control);
  ASSERT_NE(controller->manager()->resolver().binding(kPlayer), nullptr);
  // Remembered before the stop, because an empty binding alone would not show that the generation
  // moved too. The check below asks for a different value, not for a particular one.
  const auto generation = controller->manager()->resolver().generation(kPlayer);
  // Drops the events of the preparation, so the exact lists below cover the stop alone.
  events.clear();

  controller->_stop_ldplayer_instance(kPlayer, kStream);
  EXPECT_EQ(controller->manager()->resolver().binding(kPlayer), nullptr);
  EXPECT_NE(controller->manager()->resolver().generation(kPlayer), generation);
  EXPECT_EQ(running_in_map(kPlayer), std::optional<bool>(false));
  EXPECT_EQ(of_kind("instance-state"),
            (std::vector<WorkerEvent>{{kPlayer, "instance-state", std::string()}}));
  const auto logs = of_kind("log");
  ASSERT_FALSE(logs.empty());
  for (const WorkerEvent& line : logs) {
    EXPECT_EQ(line.index, kStream);
    EXPECT_EQ(text(line).rfind("LDPlayer 1: ", 0), 0u) << text(line);
  }
  // Stopping an instance reports log lines but no status, so the stream's displayed status stays
  // as it was.
  EXPECT_TRUE(of_kind("status").empty());

  // Stopped again without a report index: the helper's lines go under the LDPlayer
  // index, and an unchanged state emits no instance event.
  events.clear();
  controller->_stop_ldplayer_instance(kPlayer);
  EXPECT_TRUE(of_kind("instance-state").empty());
  ASSERT_FALSE(of_kind("log").empty());
  for (const WorkerEvent& line : of_kind("log"))
    EXPECT_EQ(line.index, kPlayer);
}

// A lifecycle helper that never returns: its time limit ends it with a time-out
// error of the operating-system family, which the callers handle as a failed stop;
// the binding is voided all the same and the instance is not re-read.
TEST_F(InstancesOnStandIns, AHungStopHelperFailsWithATimeOutAndStillVoidsTheBinding) {
  RunControl control;
  controller->_prepare_ldplayer_instance(kPlayer, kStream, &control);
  ASSERT_NE(controller->manager()->resolver().binding(kPlayer), nullptr);
  const fs::path powershell = install_.powershell();
  const fs::path started = root() / "helper-started";
  fs::remove(powershell);
  // The replacement leaves a marker once it really runs, then exec turns the shell itself into the
  // sleep. Ending the started process therefore ends the sleep, with no child left behind.
  testing::put_file(powershell, "#!/bin/sh\ntouch '" + started.string() + "'\nexec sleep 60\n");
  fs::permissions(powershell, fs::perms::owner_all);
  testing::ManualClock clock(false);
  // Swapped in after the preparation, which ran on real time, and before the stop, whose time
  // limit is now measured on the manual clock.
  helper_clock.current = &clock;
  events.clear();

  {
    // Stopped and joined on every way out, an unexpected error included.
    const std::jthread limit([&](const std::stop_token& done) {
      // Waits for the marker, so that time moves once the helper is running and not before its
      // limit has begun. If the stop call returns without a marker, the jthread's destructor
      // requests a stop, which ends this loop and lets the join finish.
      while (!fs::exists(started) && !done.stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // One jump stands in for the whole wait. It has to be larger than the helper's time limit,
      // so a longer limit needs a larger step here.
      clock.advance(361);
    });
    try {
      controller->_stop_ldplayer_instance(kPlayer, kStream);
      // Reached when the stop returns normally. An error of another type is not caught below and
      // fails the test after the thread has been joined.
      ADD_FAILURE() << "no error";
    } catch (const TimeoutError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("LDPlayer lifecycle timed out: ", 0), 0u)
          << error.what();
    }
  }
  // Needed before this function returns, since the controller lives on into TearDown and would
  // otherwise read a destroyed clock.
  helper_clock.current = &real_clock();  // the test's clock ends with the test
  EXPECT_EQ(controller->manager()->resolver().binding(kPlayer), nullptr);
  EXPECT_TRUE(of_kind("instance-state").empty());
  // The controller still holds the state from the preparation, because the failed stop did not
  // refresh it.
  EXPECT_EQ(running_in_map(kPlayer), std::optional<bool>(true));
}

// One Android session of stream 0 through the controller's own services: its
// LDPlayer 1 is started and proven for the block and stopped again afterwards.
TEST_F(InstancesOnStandIns, AnAndroidSessionPreparesAndStopsTheBoundInstanceThroughTheController) {
  ControllerInstanceServices services(*controller);
  AndroidSessions sessions(
      services,
      [&](std::int64_t index, const std::string& kind, const std::string& message) {
        // Sends the session's own lines through the controller, so they land in the same recorded
        // list and order as the lines from preparing and stopping.
        controller->_emit(index, kind, message);
      },
      [](std::int64_t stream) -> std::optional<std::int64_t> {
        return stream == kStream ? std::optional<std::int64_t>(kPlayer) : std::nullopt;
      });
  RunControl control;
  std::optional<std::int64_t> given;
  std::string serial;
  // The block runs while the instance is up. It copies the index and the serial out, because the
  // binding is gone by the time they are compared.
  sessions.stream_session(kStream, control, [&](EmulatorManager* manager, std::int64_t index) {
    given = index;
    serial = manager->_verified(index)->address.serial;
  });
  EXPECT_EQ(given, std::optional<std::int64_t>(kPlayer));
  // Emulator serials count up in steps of two from 5554, so LDPlayer 1 gives 5554 + 2 * 1 = 5556.
  // Index 0 would give emulator-5554, which makes a wrong target visible.
  EXPECT_EQ(serial, "emulator-5556");
  EXPECT_EQ(running_in_map(kPlayer), std::optional<bool>(false));
  EXPECT_EQ(controller->manager()->resolver().binding(kPlayer), nullptr);
  const auto seen = events.events();
  ASSERT_GE(seen.size(), 2u);
  // RUNNING comes after the instance has been stopped: it speaks for the stream, not for LDPlayer
  // 1.
  EXPECT_EQ(seen.back(), (WorkerEvent{kStream, "status", std::string("RUNNING")}));
  bool stopped_line = false;
  // Looks for the line anywhere in the log, since the helper's progress lines are recorded there
  // as well.
  for (const WorkerEvent& line : of_kind("log"))
    stopped_line =
        stopped_line || text(line) == "LDPlayer stopped after Zuv / Google authorization";
  EXPECT_TRUE(stopped_line);
  // Instance 1 went from stopped to running and back; nothing else was touched.
  EXPECT_EQ(of_kind("instance-state"),
            (std::vector<WorkerEvent>{{kPlayer, "instance-state", std::string()},
                                      {kPlayer, "instance-state", std::string()},
                                      {kPlayer, "instance-state", std::string()}}));
  EXPECT_EQ(controller->ld()->instances().at(0).is_running(), std::optional<bool>(false));
}

}  // namespace
}  // namespace zuv
