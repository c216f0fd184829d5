// Reading one LDPlayer instance through the console for a worker, and the
// preparation of a controller that has no console.
#include "android/adb_client.hpp"
#include "android/adb_fakes.hpp"
#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "core/file_lock.hpp"
#include "ldplayer/instance_list.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/target_resolver.hpp"
#include "workers/controller_fixture.hpp"

namespace zuv::testing {
namespace {

// Takes one LDPlayer instance through the controller's read, prepare and stop steps against a
// scripted console, and compares the events sent, the instances remembered and the console calls
// made. A test that wants a console calls find_console() before make(), since construction is
// where the tools are looked for. The members redirect the temp and Windows folders into the
// test's own directory and clear the ADB server variables, so the machine's own setup has no part
// in the result. The stop test relies on this: its lease and its PowerShell both lie in that
// directory.
class InstancesTest : public ControllerTest {
 protected:
  // A PowerShell whose every run leaves a mark: the lifecycle helper was started.
  void marking_powershell() {
    put_file(powershell(), "#!/bin/sh\ntouch '" + (tmp.path() / "helper-ran").string() + "'\n");
    // Without the execute permission a launch would fail before leaving its mark, and helper_ran()
    // would read false although the helper had been tried.
    fs::permissions(powershell(), fs::perms::owner_all);
  }
  // The folder above System32 must agree with the SystemRoot value set by system_root below, or
  // the marking script would lie outside the Windows folder that the code is told about.
  fs::path powershell() const {
    return tmp.path() / "Windows" / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  }
  bool helper_ran() const { return fs::exists(tmp.path() / "helper-ran"); }

  // tmp belongs to the base class, so it exists before these members are built. The folder is only
  // named here; a test that needs it creates it.
  ScopedEnv temp_dir{"TMPDIR", (tmp.path() / "tmp").string()};
  ScopedEnv system_root{"SystemRoot", (tmp.path() / "Windows").string()};
  ScopedEnv adb_port{"ANDROID_ADB_SERVER_PORT", std::nullopt};
  ScopedEnv adb_socket{"ADB_SERVER_SOCKET", std::nullopt};
  ScopedEnv adb_address{"ANDROID_ADB_SERVER_ADDRESS", std::nullopt};
};

// row(3, "Farm", true) gives "3,Farm,10,20,1,300,400" and a CRLF. The line ending lets rows be
// joined into one listing with +. The name goes in unescaped, so a comma in it would shift the
// fields.
std::string row(int index, const std::string& name, bool running) {
  return std::to_string(index) + "," + name + (running ? ",10,20,1,300,400" : ",0,0,0,-1,-1") +
         "\r\n";
}

TEST_F(InstancesTest, ReadingRemembersTheRowAndReportsOnlyRunningChanges) {
  find_console();
  const auto controller = make();
  struct Step {
    std::string list;
    bool running;
    std::string name;
    bool event;
  };
  const std::vector<Step> steps = {
      {row(2, "Main", false) + row(3, "Farm", false), false, "Farm", true},  // first sight
      {row(3, "Farm", false), false, "Farm", false},                         // unchanged
      {row(3, "Farm", true), true, "Farm", true},                            // started
      {row(3, "Renamed", true), true, "Renamed", false},                     // name only
      {row(3, "Renamed", false), false, "Renamed", true},                    // stopped
  };
  // One controller goes through all the steps, so whether a step expects an event depends on the
  // row the step before it left behind; reordering them changes the expectations.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.list);
    console.list(step.list);
    events.clear();
    const auto read = controller->_read_ldplayer_instance(3);
    EXPECT_EQ(read->index(), 3);
    EXPECT_EQ(read->is_running(), std::optional<bool>(step.running));
    const auto known = controller->instances();
    ASSERT_EQ(known.size(), 1u);  // only the index read is remembered
    EXPECT_EQ(known.at(0)->name(), step.name);
    // The event carries just the index and an empty message. The new state itself has to be read
    // from instances().
    const std::vector<WorkerEvent> expected =
        step.event ? std::vector<WorkerEvent>{{3, "instance-state", std::string()}}
                   : std::vector<WorkerEvent>{};
    EXPECT_EQ(events.events(), expected);
  }
}

TEST_F(InstancesTest, AnUnlistedInstanceIsNotFoundAndLeavesTheMapAlone) {
  find_console();
  const auto controller = make();
  console.list(row(0, "Main", true));
  (void)controller->_read_ldplayer_instance(0);
  // The first sight of instance 0 sent an event; clearing it leaves the later check to the failed
  // read alone.
  events.clear();
  try {
    (void)controller->_read_ldplayer_instance(7);
    // ADD_FAILURE does not leave the test, so the checks after the block still run.
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "LDPlayer 7 was not found");
  }
  EXPECT_TRUE(events.events().empty());
  ASSERT_EQ(controller->instances().size(), 1u);
  EXPECT_EQ(controller->instances().at(0)->index(), 0);
}

TEST_F(InstancesTest, PreparationWithoutAConsoleDoesNothing) {
  const auto controller = make();  // discovery finds no console
  ASSERT_EQ(controller->ld(), nullptr);
  RunControl control;
  controller->_prepare_ldplayer_instance(1, 0, &control);
  controller->_prepare_ldplayer_instance(1);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(console.calls(), 0u);
}

TEST_F(InstancesTest, AStoppedPreparationLeavesItsStatusAndNoInstanceEvent) {
  find_console();
  const auto controller = make();
  console.list(row(1, "Farm", false));
  RunControl control;
  // The stop is set before the call. The preparation still sends its status, then throws before it
  // remembers the listed row of instance 1.
  control.set_stopped();
  // The exception has to leave these limits as they were, or later commands would run under the
  // deadline and control of a preparation that is over.
  const CommandLimits before = command_limits();
  EXPECT_THROW(controller->_prepare_ldplayer_instance(1, 0, &control), StopRequested);
  EXPECT_EQ(command_limits().deadline, before.deadline);
  EXPECT_EQ(command_limits().control, before.control);
  EXPECT_EQ(
      events.events(),
      (std::vector<WorkerEvent>{{0, "status", std::string("PREPARING · root and local ADB")}}));
  EXPECT_TRUE(controller->instances().empty());
}

// Another process recovers the ADB server (the exclusive lease) for longer than the
// stop may wait: the stop fails without starting the helper, and the binding of
// the index is voided all the same.
TEST_F(InstancesTest, AStopThatCannotTakeTheAdbLeaseNeverStartsTheHelper) {
  find_console();
  fs::create_directories(tmp.path() / "tmp");
  marking_powershell();
  const auto controller = make();
  const auto lease = ADBClient::_server_path("operations");
  ASSERT_TRUE(lease.has_value());
  // The lock is exclusive, so even a shared request for the lease has to wait. recovery lives to
  // the end of the test and so outlasts the stop.
  HeldLock recovery([&](const std::function<void()>& block) {
    file_lock(*lease, 5, FileLockOptions{.shared = false}, block);
  });
  const auto generation = controller->manager()->resolver().generation(2);
  events.clear();
  {
    // The deadline of 0.3 seconds applies while budget lives, so the stop has to be called inside
    // this block.
    const auto budget = command_budget(real_clock().monotonic() + 0.3, nullptr);
    try {
      controller->_stop_ldplayer_instance(2, 0);
      ADD_FAILURE() << "no error";
    } catch (const ADBError& error) {
      EXPECT_EQ(error.what(),
                "Timed out waiting for the shared ADB server lease (" + lease->string() + ")");
    }
  }
  EXPECT_FALSE(helper_ran());
  EXPECT_NE(controller->manager()->resolver().generation(2), generation);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(console.calls(), 0u);
}

}  // namespace
}  // namespace zuv::testing
