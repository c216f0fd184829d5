#include <atomic>
#include <fstream>
#include <thread>

#include "sim_fixture.hpp"

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;

// With -Compress, ConvertTo-Json prints a bare string for one path and an array for several;
// without a match nothing is printed. A reader must handle all three forms.
const std::string kProcessQuery =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding; Get-CimInstance "
    "Win32_Process | Where-Object { $_.Name -in @('dnplayer.exe','ldplayer.exe') } | "
    "Select-Object -ExpandProperty ExecutablePath | ConvertTo-Json -Compress";

class PowerShellTest : public SimLdPlayerTest {
 protected:
  void SetUp() override {
    SimLdPlayerTest::SetUp();
    log_ = root_ / "setup.log";
    cancel_ = root_ / "setup.cancel";
    // The program writes the first line before the helper appends its own.
    std::ofstream(log_) << "\xEF\xBB\xBF"
                        << "Ferolin lifecycle helper, LDPlayer 0\r\n";
  }

  // The helper's command line as the program builds it.
  std::vector<std::string> helper_args(int index, const std::string& action, bool with_log = true,
                                       bool recover = false) const {
    // The action is itself a switch, such as -StartInstance, so it stands in the list without a
    // value.
    std::vector<std::string> args = {"-NoProfile",
                                     "-NonInteractive",
                                     "-ExecutionPolicy",
                                     "Bypass",
                                     "-File",
                                     SIM_HELPER_SCRIPT,
                                     "-LDDirectory",
                                     install_.ld_folder.string(),
                                     "-InstanceIndex",
                                     std::to_string(index),
                                     action,
                                     "-CancelPath",
                                     cancel_.string()};
    // With a log path the helper's lines go to that file; without one they come back on standard
    // output.
    if (with_log) args.insert(args.end(), {"-LogPath", log_.string()});
    if (recover) args.push_back("-RecoverInstance");
    return args;
  }

  // Helper lines of the setup log, after the program's own first line.
  std::vector<std::string> log_lines() const {
    auto lines = lines_of(read_file(log_));
    // The log must hold at least one line, since erasing from an empty list is undefined. The byte
    // order mark belongs to the first line and goes with it.
    lines.erase(lines.begin());
    return lines;
  }

  fs::path log_;
  // Not created during setup: the mere existence of this file tells the helper to stop.
  fs::path cancel_;
};

TEST_F(PowerShellTest, ProcessQueryListsOnePlayerPerRunningInstance) {
  const std::vector<std::string> query = {"-NoProfile", "-NonInteractive", "-Command",
                                          kProcessQuery};
  // dump() adds the quotes and escapes that the JSON output of the query will carry.
  std::string player = Json((install_.ld_folder / "dnplayer.exe").string()).dump();
  auto none = powershell(query);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.output, "");
  ASSERT_EQ(console({"launch", "--index", "1"}).status, 0);
  EXPECT_EQ(powershell(query).output, player + "\r\n");
  ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
  // Both instances run the same executable, so its path appears twice; the count, not the text,
  // tells how many players run.
  EXPECT_EQ(powershell(query).output, "[" + player + "," + player + "]\r\n");
}

TEST_F(PowerShellTest, RefusesWhatItDoesNotInterpret) {
  // An unknown command, a missing script, an unknown script switch and no action at all must each
  // end in status 1 with some message, never in silent success.
  const std::vector<std::vector<std::string>> cases = {
      {"-NoProfile", "-NonInteractive", "-Command", "Get-Process"},
      {"-NoProfile", "-File", (root_ / "missing.ps1").string()},
      {"-NoProfile", "-File", SIM_HELPER_SCRIPT, "-Bogus"},
      {"-NoProfile"},
  };
  for (const auto& args : cases) {
    auto result = powershell(args);
    EXPECT_EQ(result.status, 1) << args.back();
    EXPECT_FALSE(result.output.empty());
  }
}

TEST_F(PowerShellTest, StartConfiguresOnceThenStopAndInspect) {
  auto start = powershell(helper_args(0, "-StartInstance"));
  EXPECT_EQ(start.status, 0) << start.output;
  // The record starts without root and local ADB, so the first start enables them before it
  // launches; the second start below no longer logs that step.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Enabled root and local ADB: index=0",
                                                   "Starting LDPlayer instance 0",
                                                   "LDPlayer instance 0 is ready: adb port=5555"}));
  ASSERT_TRUE(ld().running_pid(0));
  // The setting must reach both places: the instance record, which lasts, and the config that the
  // running device reads.
  EXPECT_EQ(ld().instance(0)["root_enabled"], true);
  EXPECT_EQ(ld().device_config(0)["rooted"], true);

  // Truncating drops the lines of the last run. The header is written again because log_lines()
  // discards the first line, which would otherwise be one of the helper's.
  std::ofstream(log_, std::ios::trunc) << "Ferolin lifecycle helper, LDPlayer 0\r\n";
  ASSERT_EQ(powershell(helper_args(0, "-StartInstance")).status, 0);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"LDPlayer instance 0 is already running",
                                                   "LDPlayer instance 0 is ready: adb port=5555"}));

  std::ofstream(log_, std::ios::trunc) << "Ferolin lifecycle helper, LDPlayer 0\r\n";
  ASSERT_EQ(powershell(helper_args(0, "-InspectADB")).status, 0);
  auto pid = std::to_string(*ld().running_pid(0));
  // An owner is given as pid:process name, so the verdict "owned" is tied to the very device that
  // the console launched.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"ADB listener: owned port=5555 owners=" + pid +
                                                   ":sim-android-device"}));

  std::ofstream(log_, std::ios::trunc) << "Ferolin lifecycle helper, LDPlayer 0\r\n";
  ASSERT_EQ(powershell(helper_args(0, "-StopInstance")).status, 0);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Dispatching LDPlayer quit: index=0",
                                                   "LDPlayer backend stopped: index=0"}));
  EXPECT_FALSE(ld().running_pid(0));

  // Without -LogPath the lines reach the caller on standard output.
  auto missing = powershell(helper_args(0, "-InspectADB", false));
  // Instance 0 is stopped by now, so nothing listens on 5555 and the owner list stays empty.
  EXPECT_EQ(missing.output, "ADB listener: missing port=5555 owners=\r\n");
}

TEST_F(PowerShellTest, InspectionOfAForeignListenerIsUnverified) {
  // Something that is not instance 1's device listens on its port.
  ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
  // 5557 is the port of instance 1, which is not running, so the listener cannot be its device.
  long foreign = start_foreign_device(5557);
  ASSERT_GT(foreign, 0);
  auto result = powershell(helper_args(1, "-InspectADB", false));
  terminate_process(foreign, 5.0);
  EXPECT_EQ(result.output, "ADB listener: unverified port=5557 owners=unknown\r\n");
}

TEST_F(PowerShellTest, RecoverRestartsARunningInstance) {
  auto record = ld().instance(0);
  // Both settings are already on, so the log starts with the recovery and has no line about
  // enabling them.
  record["root_enabled"] = record["local_adb_enabled"] = true;
  ld().save_instance(0, record);
  ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
  auto before = *ld().running_pid(0);
  ASSERT_EQ(powershell(helper_args(0, "-StartInstance", true, true)).status, 0);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Recovery: restarting LDPlayer instance 0",
                             "Dispatching LDPlayer quit: index=0",
                             "LDPlayer backend stopped: index=0",
                             "Starting LDPlayer instance 0",
                             "LDPlayer instance 0 is ready: adb port=5555",
                         }));
  ASSERT_TRUE(ld().running_pid(0));
  // A new pid proves a real restart; without -RecoverInstance a running instance would be left as
  // it is.
  EXPECT_NE(*ld().running_pid(0), before);
}

TEST_F(PowerShellTest, DeniedConfigurationEditFailsBeforeStarting) {
  auto record = ld().instance(0);
  // Makes the helper's edit of the configuration fail, which must stop the run before any launch.
  record["config_edit_denied"] = true;
  ld().save_instance(0, record);
  auto result = powershell(helper_args(0, "-StartInstance"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "Failed: Could not edit the configuration of LDPlayer 0: Access is denied."}));
  // The reason has to reach the caller's output as well as the log.
  EXPECT_NE(result.output.find("Access is denied."), std::string::npos);
  EXPECT_FALSE(ld().running_pid(0));
}

TEST_F(PowerShellTest, CancelFileEndsTheBootWait) {
  // Android that never finishes booting keeps the helper waiting until it is cancelled.
  fs::create_directories(ld().device_dir(0));
  // Written before the first launch, because a device keeps a config that it finds.
  write_file_atomic(ld().device_dir(0) / "config.json", R"({"boot_completed": false})");
  auto record = ld().instance(0);
  // Nothing is left to configure, so "Starting" is the first line the helper logs.
  record["root_enabled"] = record["local_adb_enabled"] = true;
  ld().save_instance(0, record);
  Outcome result;
  std::atomic<bool> done = false;
  // powershell() returns when the helper ends, so it runs on a second thread while this one
  // creates the cancel file.
  std::thread helper([&] {
    result = powershell(helper_args(0, "-StartInstance"));
    done = true;
  });
  // Waiting for this line makes the cancel hit the boot wait, not an earlier step. The done flag
  // ends the loop if the helper exits without logging it.
  while (!done && read_file(log_).find("Starting LDPlayer instance 0") == std::string::npos) {
    sleep_ms(20);
  }
  // Opening the stream creates the empty file, and that is all the helper looks for.
  std::ofstream(cancel_).flush();
  // result is not atomic, so it may be read only after the join.
  helper.join();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Starting LDPlayer instance 0",
                             "Cancelled: the cancel file appeared; stopping the lifecycle helper",
                         }));
}

TEST_F(PowerShellTest, CancelFileBeforeTheRunStartsNothing) {
  // The file exists before the helper begins, so both actions must fail at once.
  std::ofstream(cancel_).flush();
  for (const char* action : {"-StartInstance", "-StopInstance"}) {
    EXPECT_EQ(powershell(helper_args(1, action, false)).status, 1);
  }
  EXPECT_FALSE(ld().running_pid(1));
}

// The whole lifecycle as Ferolin drives it: the helper starts both instances, adb reaches them,
// the helper inspects and stops one.
TEST_F(PowerShellTest, HelperDrivesInstancesThatAdbReaches) {
  start_adb_server();
  ASSERT_EQ(powershell(helper_args(0, "-StartInstance")).status, 0);
  ASSERT_EQ(powershell(helper_args(1, "-StartInstance")).status, 0);
  ASSERT_TRUE(wait_for_devices({"emulator-5554\tdevice", "emulator-5556\tdevice"}));

  // The helper enabled root, so su works.
  auto id = adb({"-s", "emulator-5556", "shell", "su -c 'id -u'"});
  EXPECT_EQ(id.output, "0\n");
  // exec-out hands over raw bytes; a terminal's newline translation would damage the image.
  auto png = adb({"-s", "emulator-5554", "exec-out", "screencap", "-p"});
  // The checks below read bytes 0 to 23: 8 of signature, 8 of chunk length and type, then 4 each
  // of width and height.
  ASSERT_GT(png.output.size(), 24u);
  EXPECT_EQ(png.output.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR width and height, big-endian: 720 x 1280.
  EXPECT_EQ(png.output.substr(16, 8), std::string("\0\0\x02\xd0\0\0\x05\0", 8));
  ASSERT_EQ(adb({"-s", "emulator-5554", "shell", "input", "tap", "10", "20"}).status, 0);
  EXPECT_EQ(read_file(ld().device_dir(0) / "input.log"), "tap 10 20\n");

  auto inspect = powershell(helper_args(1, "-InspectADB", false));
  // The pid after "owners=" is not known here, so the start of the line is compared.
  EXPECT_EQ(inspect.output.rfind("ADB listener: owned port=5557 owners=", 0), 0u);
  ASSERT_EQ(powershell(helper_args(1, "-StopInstance")).status, 0);
  EXPECT_TRUE(wait_for_devices({"emulator-5554\tdevice"}));
}

}  // namespace
}  // namespace zuv::sim::testing
