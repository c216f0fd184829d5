// Target proof, captures and input against the real adb server and the LDPlayer stand-in
// with two running instances.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "android/adb_client.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "sim/ldplayer/sim_fixture.hpp"
#include "targets/emulator_manager.hpp"

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;
using zuv::testing::ScopedEnv;

// Proves the target layer end to end with two running simulated instances. The console client and
// the adb client share one Runner and feed an EmulatorManager, whose resolver finds out which adb
// serial belongs to which index before a capture or an input is sent. SetUp needs the instances up
// before it builds the clients, and the clients before the manager. Tests steer the run through
// now_, the clock the manager reads, and through files in the device folders, which set what a
// device reports and show what input it received.
class TargetStandInTest : public SimLdPlayerTest {
 protected:
  void SetUp() override {
    SimLdPlayerTest::SetUp();
    bring_up_two_instances();
    // A fatal assertion inside the helper returns from the helper alone, so without this check
    // SetUp would go on building clients over instances that did not come up.
    if (HasFatalFailure()) return;
    ld_client_ = std::make_unique<LDConsoleClient>(install_.console(), runner_);
    adb_client_ = std::make_unique<ADBClient>(install_.adb(), runner_);
    EmulatorManagerOptions options;
    options.output_dir = root_ / "shots";
    options.lock_dir = root_ / "locks";
    // Reads the member at call time, so assigning now_ in a test moves the manager's time.
    options.clock = [this] { return now_; };
    manager_ = std::make_unique<EmulatorManager>(console_access(*ld_client_),
                                                 adb_access(*adb_client_), options);
  }
  void TearDown() override {
    // Member destructors run after TearDown, so without this reset the manager would outlive the
    // base fixture's teardown.
    manager_.reset();
    SimLdPlayerTest::TearDown();
  }

  // A device without a log file reads as empty, so a test can compare with "" whether or not the
  // file was ever made.
  std::string input_log(int index) {
    const auto path = ld().device_dir(index) / "input.log";
    return fs::exists(path) ? read_file(path) : std::string();
  }
  // The value is JSON text: "[600, 800]" is parsed into an array and replaces that one member,
  // while the rest of the config is written back as it was.
  void set_device(int index, const std::string& member, const std::string& value) {
    const auto path = ld().device_dir(index) / "config.json";
    auto config = json_loads(read_file(path));
    config[member] = json_loads(value);
    write_file_atomic(path, json_dumps(config));
  }
  TargetResolver& resolver() { return manager_->resolver(); }

  ScopedEnv tmpdir_{"TMPDIR", root_.string()};  // the ADB lease's lock folder
  std::shared_ptr<Runner> runner_ = std::make_shared<Runner>();
  std::unique_ptr<LDConsoleClient> ld_client_;
  std::unique_ptr<ADBClient> adb_client_;
  double now_ = 100.0;
  std::unique_ptr<EmulatorManager> manager_;
};

TEST_F(TargetStandInTest, TwoInstancesAreProvenToTheirOwnSerials) {
  const auto [rows, before] = resolver().resolve_all();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].adb_serial, "emulator-5554");
  EXPECT_EQ(rows[1].adb_serial, "emulator-5556");
  EXPECT_EQ(rows[0].evidence.back(), "own temporary marker removed");
  // The last entry records the marker's removal, so the match count is the one before it.
  EXPECT_EQ(rows[1].evidence[rows[1].evidence.size() - 2],
            "indexed-adb-marker: exact marker matches=1");
  EXPECT_TRUE(fs::is_empty(ld().device_dir(0) / "files"));
}

TEST_F(TargetStandInTest, ReuseLifecycleAndServerEpoch) {
  const auto zero = resolver().resolve(0);
  const auto one = resolver().resolve(1);
  ASSERT_TRUE(zero->address.transport_id.has_value());
  EXPECT_EQ(resolver().resolve(0), zero);  // within the window
  // The proof made at 100.0 is now three seconds old and past reuse: the resolver hands out a new
  // binding, although the address in it is the same.
  now_ = 103.0;
  const auto challenged = resolver().resolve(0);
  EXPECT_NE(challenged, zero);
  EXPECT_EQ(challenged->address, zero->address);
  // The clock goes back so that age plays no part below. Index 1 was proven at 100.0, and at 103.0
  // it would be renewed for its age alone.
  now_ = 100.0;

  // A lifecycle verb on index 1 voids only index 1's binding.
  EXPECT_EQ(ld_client_->run_app(1, "com.camelgames.superking"), "");
  EXPECT_EQ(resolver().resolve(0), challenged);
  const auto one_again = resolver().resolve(1);
  EXPECT_NE(one_again, one);

  // A restart of the server (its epoch file touched) voids all.
  const auto epoch = *ADBClient::_server_path("epoch");
  std::ofstream(epoch, std::ios::app).close();
  // Opening for append and closing writes no bytes, so the stamp set here, five seconds ahead, is
  // what makes the file differ from the one seen before.
  fs::last_write_time(epoch, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  EXPECT_NE(resolver().resolve(0), challenged);
  EXPECT_NE(resolver().resolve(1), one_again);
}

// The extra connection gives instance 0's device a second serial beside emulator-5554. One marker
// is then read back under both, and two matches prove neither.
TEST_F(TargetStandInTest, AMarkerSeenUnderTwoSerialsIsNotOneToOne) {
  (void)adb_client_->connect("127.0.0.1:5555");
  // The new transport is listed before it is online; the bound only keeps a broken run short.
  const auto online = [&] {
    int count = 0;
    for (const auto& device : adb_client_->devices())
      count += device.state == "device";
    return count;
  };
  // With 50 ms between tries, 200 tries sleep for ten seconds at most.
  for (int tries = 0; tries < 200 && online() < 3; ++tries)
    sleep_ms(50);
  ASSERT_EQ(online(), 3);
  const auto rows = resolver().resolve_all(std::nullopt, std::nullopt, 0).first;
  ASSERT_EQ(rows.size(), 1U);
  // resolve_all reports a failed proof as a row with its status and evidence, so the test can look
  // at the reason without catching an error.
  EXPECT_EQ(rows[0].mapping_status, "unresolved");
  EXPECT_NE(std::find(rows[0].evidence.begin(), rows[0].evidence.end(),
                      "indexed-adb-marker: exact marker matches=2"),
            rows[0].evidence.end());
  EXPECT_TRUE(fs::is_empty(ld().device_dir(0) / "files"));
}

TEST_F(TargetStandInTest, TheMarkerIsPushedWhenTheAdbChannelFails) {
  // The fault makes the console's adb verb print an error and exit with 1, so the marker has to
  // arrive by push, and the evidence names that route.
  write_file_atomic(ld().state_dir() / "console.json",
                    R"({"faults": {"adb": {"output": "error: closed\r\n", "status": 1}}})");
  const auto rows = resolver().resolve_all(std::nullopt, std::nullopt, 1).first;
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].adb_serial, "emulator-5556");
  EXPECT_EQ(rows[0].evidence[rows[0].evidence.size() - 2],
            "indexed-push-marker: exact marker matches=1");
  EXPECT_TRUE(fs::is_empty(ld().device_dir(1) / "files"));
}

TEST_F(TargetStandInTest, InputReachesOnlyTheProvenDevice) {
  const auto record = manager_->act(1, "tap", Json{{"x", 10}, {"y", 20}});
  EXPECT_EQ(record["adb_serial"], "emulator-5556");
  EXPECT_EQ(input_log(1), "tap 10 20\n");
  // Instance 0 is running too, so its empty log shows that the tap did not stray.
  EXPECT_EQ(input_log(0), "");
}

TEST_F(TargetStandInTest, ACaptureDisagreeingWithTheScreenSizeIsRefused) {
  // This read fills the geometry cache, which the refused capture below must leave empty.
  EXPECT_EQ(manager_->get_resolution(0), ScreenSize(720, 1280));
  set_device(0, "screencap_size", "[600, 800]");
  EXPECT_EQ(zuv::testing::error_text<ZuvError>([&] { manager_->screenshot_memory(0); }),
            "wm size (720, 1280) disagrees with PNG (600, 800); input blocked");
  EXPECT_FALSE(manager_->cached_geometry(0).has_value());
}

TEST_F(TargetStandInTest, AUiSnapshotOnOneProof) {
  const auto snapshot = manager_->android_ui_snapshot(0);
  EXPECT_NE(snapshot.hierarchy.find("<hierarchy"), std::string::npos);
  EXPECT_EQ(snapshot.frame.adb_serial, "emulator-5554");
  EXPECT_EQ(snapshot.frame.width, 720);
  const auto shot = manager_->screenshot(0);
  EXPECT_TRUE(fs::exists(shot.png_path));
}

TEST_F(TargetStandInTest, AReusedReadNeverReachesAnotherInstanceAfterAServerRestart) {
  set_device(1, "physical_size", "[540, 960]");  // tells the two screens apart
  EXPECT_EQ(manager_->screenshot_memory(0).width, 720);
  const auto proven = resolver().binding(0);
  ASSERT_NE(proven, nullptr);
  // The id a restarted server gives the first device it finds.
  ASSERT_EQ(proven->address.transport_id, "1");

  // Outside the program: instance 0 goes down and the server is restarted, so that
  // instance 1 comes back under index 0's old transport id.
  ASSERT_EQ(console({"quit", "--index", "0"}).status, 0);
  // Neither command goes through ld_client_ or adb_client_, so the resolver gets no notice from
  // its own clients that index 0's binding is out of date.
  ASSERT_EQ(adb({"kill-server"}).status, 0);
  start_adb_server();
  ASSERT_TRUE(wait_for_devices({"emulator-5556\tdevice"}));
  const auto listed = adb_client_->devices();
  ASSERT_EQ(listed.size(), 1U);
  // Instance 1 now holds the id that index 0's binding is pinned to. A read sent by that id would
  // bring back a 540x960 screen.
  ASSERT_EQ(ADBAddress::from_device(listed[0]).transport_id, "1");

  // Still inside the reuse window: the read is refused, not served by instance 1.
  EXPECT_EQ(zuv::testing::error_text<MappingError>([&] {
              manager_->screenshot_memory(0);
            }).rfind("Target 0 unresolved: ", 0),
            0U);
  // Back up, index 0 is proven afresh and read from its own device.
  ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
  ASSERT_TRUE(wait_for_devices({"emulator-5554\tdevice", "emulator-5556\tdevice"}));
  const auto again = manager_->screenshot_memory(0);
  EXPECT_EQ(again.adb_serial, "emulator-5554");
  // A width of 540 here would mean that instance 1 had answered.
  EXPECT_EQ(again.width, 720);
}

}  // namespace
}  // namespace zuv::sim::testing
