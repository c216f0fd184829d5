// The console stand-in driving real devices that Debian's adb sees.
#include <fstream>

#include "sim_fixture.hpp"

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;

// Index 0 answers to the serial emulator-5554 and index 1 to emulator-5556, so a test acts on an
// instance through the console and checks the effect through adb.
class AdbRoundTripTest : public SimLdPlayerTest {
 protected:
  void SetUp() override {
    SimLdPlayerTest::SetUp();
    bring_up_two_instances();
    if (HasFatalFailure()) return;
  }
};

TEST_F(AdbRoundTripTest, TwoInstancesAppearAsEmulatorsAndQuitRemovesOne) {
  EXPECT_EQ(devices(),
            (std::vector<std::string>{"emulator-5554\tdevice", "emulator-5556\tdevice"}));
  ASSERT_EQ(console({"quit", "--index", "1"}).status, 0);
  // The list is polled because the adb server notices a device's end or start on its own schedule,
  // not at the moment the console returns.
  EXPECT_TRUE(wait_for_devices({"emulator-5554\tdevice"})) << adb({"devices"}).output;
  ASSERT_EQ(console({"launch", "--index", "1"}).status, 0);
  EXPECT_TRUE(wait_for_devices({"emulator-5554\tdevice", "emulator-5556\tdevice"}));
}

TEST_F(AdbRoundTripTest, IndexedMarkerReachesOnlyItsInstance) {
  const std::string nonce = "0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string path = "/data/local/tmp/zuv_stage1_probe_" + nonce;
  auto probe = console({"getprop", "--index", "1", "--key", "ro.build.version.release"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.output, "9\n");

  // The inner quotes keep the echo and its redirection in one argument, so the device's shell
  // writes the file rather than anything on the host.
  auto write =
      console({"adb", "--index", "1", "--command", "shell \"echo " + nonce + " > " + path + "\""});
  EXPECT_EQ(write.status, 0);
  EXPECT_EQ(write.output, "");
  EXPECT_EQ(adb({"-s", "emulator-5556", "shell", "cat", path}).output, nonce + "\n");
  // The same path must be absent on index 0, which shows that the index chose the device.
  EXPECT_NE(adb({"-s", "emulator-5554", "shell", "cat", path}).status, 0);

  auto remove = console({"adb", "--index", "1", "--command", "shell rm -f " + path});
  EXPECT_EQ(remove.status, 0);
  EXPECT_EQ(remove.output, "");
  // rm -f also succeeds when there is nothing to delete, so its status proves little; the failing
  // cat does.
  EXPECT_NE(adb({"-s", "emulator-5556", "shell", "cat", path}).status, 0);
}

TEST_F(AdbRoundTripTest, PushAndPullThroughTheConsole) {
  auto local = root_ / "probe.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before push
  // reads it.
  std::ofstream(local) << "marker line\n";
  const std::string remote = "/data/local/tmp/zuv_probe.txt";
  ASSERT_EQ(console({"push", "--index", "0", "--remote", remote, "--local", local.string()}).status,
            0);
  EXPECT_EQ(adb({"-s", "emulator-5554", "shell", "cat", remote}).output, "marker line\n");
  auto back = root_ / "back.txt";
  ASSERT_EQ(console({"pull", "--index", "0", "--remote", remote, "--local", back.string()}).status,
            0);
  EXPECT_EQ(read_file(back), "marker line\n");
  // Nothing reached the other instance.
  EXPECT_NE(adb({"-s", "emulator-5556", "shell", "cat", remote}).status, 0);
}

TEST_F(AdbRoundTripTest, RunappAndKillappAreSeenByTheDevice) {
  const std::string game = "com.camelgames.superking";
  // pidof exits with 0 if a process of that name runs and with nonzero otherwise, so the status
  // alone answers.
  auto pidof = [&] { return adb({"-s", "emulator-5554", "shell", "pidof", game}).status; };
  EXPECT_NE(pidof(), 0);
  ASSERT_EQ(console({"runapp", "--index", "0", "--packagename", game}).status, 0);
  EXPECT_EQ(pidof(), 0);
  ASSERT_EQ(console({"killapp", "--index", "0", "--packagename", game}).status, 0);
  EXPECT_NE(pidof(), 0);
}

}  // namespace
}  // namespace zuv::sim::testing
