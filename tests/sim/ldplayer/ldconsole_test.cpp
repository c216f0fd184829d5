/*
 * Drives the console through its command line and checks exit status, output and the state left
 * behind. A test arranges its case by editing instance records, device configs or console.json,
 * runs verbs through console() and reads the result back through ld(). Tests that need a pid or
 * running packages launch first, since a stopped instance has no pid and refuses apps. Instance n
 * listens on port 5555 + 2n and has the adb serial emulator-(5554 + 2n).
 */
#include <fstream>

#include "sim_fixture.hpp"

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;

class ConsoleTest : public SimLdPlayerTest {
 protected:
  // Writes console.json anew with the layout as its one setting, so an encoding or faults set
  // earlier in the same test would be gone.
  void set_layout(const std::string& layout) const {
    write_file_atomic(ld().state_dir() / "console.json",
                      Json{{"list2_layout", layout}}.dump() + "\n");
  }

  Json device_config(int index) const { return ld().device_config(index); }
};

TEST_F(ConsoleTest, List2InEachLayout) {
  ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
  // The pid differs from run to run, so the expected lines are built from it; the layouts that
  // show it do so twice.
  long pid = *ld().running_pid(0);
  std::string p = std::to_string(pid);
  // One layout and boot state with the line expected for running instance 0 and stopped instance
  // 1. While instance 0 boots, the fifth field is 0 in legacy7 and 2 in extended10, and status6
  // says "stopped" although the process is alive.
  struct Case {
    std::string layout;
    bool booted;
    std::string running_line;
    std::string stopped_line;
  };
  // Handles of instance 0 are 65578 and 65594; a booting instance has no "started" 1.
  const std::vector<Case> cases = {
      {"legacy7", true, "0,LDPlayer,65578,65594,1," + p + "," + p, "1,LDPlayer-1,0,0,0,-1,-1"},
      {"legacy7", false, "0,LDPlayer,65578,65594,0," + p + "," + p, "1,LDPlayer-1,0,0,0,-1,-1"},
      {"extended10", true, "0,LDPlayer,65578,65594,1," + p + "," + p + ",720,1280,320",
       "1,LDPlayer-1,0,0,0,-1,-1,720,1280,320"},
      {"extended10", false, "0,LDPlayer,65578,65594,2," + p + "," + p + ",720,1280,320",
       "1,LDPlayer-1,0,0,0,-1,-1,720,1280,320"},
      {"status6", true, "0,LDPlayer,running,720,1280,320", "1,LDPlayer-1,stopped,720,1280,320"},
      {"status6", false, "0,LDPlayer,stopped,720,1280,320", "1,LDPlayer-1,stopped,720,1280,320"},
  };
  for (const auto& c : cases) {
    set_layout(c.layout);
    // The boot flag is changed under the running device instead of relaunching it, so the same pid
    // holds for all the cases.
    ld().edit_device_config(0, [&](Json& config) { config["boot_completed"] = c.booted; });
    auto listing = console({"list2"});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(lines_of(listing.output), (std::vector<std::string>{c.running_line, c.stopped_line}))
        << c.layout << " booted=" << c.booted;
    // lines_of drops the line endings, so the Windows ending needs a check of its own.
    EXPECT_NE(listing.output.find("\r\n"), std::string::npos);
  }
}

TEST_F(ConsoleTest, LaunchQuitRebootAndQuitall) {
  ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
  ASSERT_EQ(console({"launch", "--index", "1"}).status, 0);
  auto first = ld().running_pid(0);
  ASSERT_TRUE(first);
  ASSERT_TRUE(ld().running_pid(1));
  EXPECT_TRUE(port_listening(5555));
  EXPECT_TRUE(port_listening(5557));
  // A second launch of a running instance changes nothing.
  ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
  // An unchanged pid shows that the running process was kept and not replaced.
  EXPECT_EQ(ld().running_pid(0), first);

  ASSERT_EQ(console({"reboot", "--index", "0"}).status, 0);
  auto second = ld().running_pid(0);
  ASSERT_TRUE(second);
  // A reboot ends the old process and starts a new one, so the pid must change.
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(process_alive(*first, ld().device_dir(0).string()));

  ASSERT_EQ(console({"quit", "--index", "0"}).status, 0);
  // These checks follow without any wait, so quit may return only after the device has ended and
  // its port is free; instance 1 must not notice.
  EXPECT_FALSE(ld().running_pid(0));
  EXPECT_FALSE(process_alive(*second, ld().device_dir(0).string()));
  EXPECT_FALSE(port_listening(5555));
  EXPECT_TRUE(ld().running_pid(1));

  ASSERT_EQ(console({"quitall"}).status, 0);
  EXPECT_FALSE(ld().running_pid(1));
  EXPECT_FALSE(port_listening(5557));
  // Quitting a stopped instance is no error.
  EXPECT_EQ(console({"quit", "--index", "1"}).status, 0);
}

TEST_F(ConsoleTest, LaunchRefusesAPortInUse) {
  // 5557 is the port of instance 1 (5555 + 2 * 1), taken here by a device that the console did not
  // start.
  long foreign = start_foreign_device(5557);
  ASSERT_GT(foreign, 0);
  auto launch = console({"launch", "--index", "1"});
  // Ended as soon as the launch has returned, so that it does not outlive the test whatever the
  // checks say.
  terminate_process(foreign, 5.0);
  EXPECT_EQ(launch.status, 1);
  EXPECT_EQ(launch.output,
            "Error: LDPlayer 1 cannot start: port 5557 is in use by another program\r\n");
  EXPECT_FALSE(ld().running_pid(1));
}

TEST_F(ConsoleTest, LaunchAppliesTheRootSettingAndAStaleDeviceIsNotRunning) {
  // The record is saved before the launch because that is when root_enabled becomes the device's
  // "rooted"; instance 0 keeps its default and must come out false.
  auto record = ld().instance(1);
  record["root_enabled"] = true;
  ld().save_instance(1, record);
  ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
  ASSERT_EQ(console({"launch", "--index", "1"}).status, 0);
  EXPECT_EQ(device_config(0)["rooted"], false);
  EXPECT_EQ(device_config(1)["rooted"], true);
  ASSERT_EQ(console({"quitall"}).status, 0);

  // A pid file left by a device that died, naming a process that is not a device.
  std::ofstream(ld().device_dir(0) / "pid") << 1;
  // Pid 1 exists on any Linux system, so testing for a live process is not enough: the pid must
  // belong to this instance's device.
  EXPECT_FALSE(ld().running_pid(0));
  EXPECT_EQ(lines_of(console({"list2"}).output)[0], "0,LDPlayer,0,0,0,-1,-1,720,1280,320");
}

TEST_F(ConsoleTest, RunappAndKillappEditTheRunningPackages) {
  ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
  const std::string game = "com.camelgames.superking";
  auto run_app = console({"runapp", "--index", "0", "--packagename", game});
  EXPECT_EQ(run_app.status, 0);
  EXPECT_EQ(run_app.output, "");
  EXPECT_EQ(console({"runapp", "--index", "0", "--packagename", game}).status, 0);
  EXPECT_EQ(console({"runapp", "--index", "0", "--packagename", "other.app"}).status, 0);
  // The package list behaves as a set: the second runapp of the same game adds no second entry,
  // and the repeated killapp below succeeds without changing anything.
  EXPECT_EQ(device_config(0)["running_packages"], (Json{game, "other.app"}));
  EXPECT_EQ(console({"killapp", "--index", "0", "--packagename", game}).status, 0);
  EXPECT_EQ(device_config(0)["running_packages"], (Json{"other.app"}));
  EXPECT_EQ(console({"killapp", "--index", "0", "--packagename", game}).status, 0);
  EXPECT_EQ(device_config(0)["running_packages"], (Json{"other.app"}));
  // Apps do not survive the instance.
  ASSERT_EQ(console({"quit", "--index", "0"}).status, 0);
  EXPECT_EQ(device_config(0)["running_packages"], Json::array());
}

TEST_F(ConsoleTest, ErrorsOfTheVerbs) {
  // The output is compared by its start alone, so a case needs no more than the part of the
  // message that tells the errors apart.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output_start;
  };
  // An index that is no number gets the same error as one that does not exist, and a flag without
  // its value is a bad argument, not a missing one.
  const std::vector<Case> cases = {
      // A stopped instance: an error line that the caller reads, not an exit status.
      {{"killapp", "--index", "1", "--packagename", "a.b"}, 0, "Error: LDPlayer 1 is not running"},
      {{"runapp", "--index", "1", "--packagename", "a.b"}, 0, "Error: LDPlayer 1 is not running"},
      {{"launch", "--index", "7"}, 1, "Error: no LDPlayer instance with index 7"},
      {{"quit", "--index", "x"}, 1, "Error: no LDPlayer instance with index x"},
      {{"launch"}, 1, "Error: missing --index"},
      {{"runapp", "--index", "0"}, 1, "Error: missing --packagename"},
      {{"launch", "--index"}, 1, "Error: bad argument --index"},
      {{"frobnicate", "--index", "0"}, 1, "Error: unknown command frobnicate"},
  };
  for (const auto& c : cases) {
    auto result = console(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    // rfind with position 0 can match nowhere but at the start, which makes it a prefix test.
    EXPECT_EQ(result.output.rfind(c.output_start, 0), 0u) << result.output;
  }
}

TEST_F(ConsoleTest, HelpStartsWithItsVersionLine) {
  // The empty list runs the console without a verb, which must print the same help and succeed.
  for (auto args : std::vector<std::vector<std::string>>{{"help"}, {}}) {
    auto help = console(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(lines_of(help.output).at(0), "LDPlayer console (Ferolin stand-in) 9.0");
  }
}

TEST_F(ConsoleTest, AddCreatesTheNextIndex) {
  ASSERT_EQ(console({"add", "--name", "Farm, second"}).status, 0);
  // The fixture starts with instances 0 and 1, so the new one gets index 2.
  EXPECT_EQ(ld().indexes(), (std::vector<int>{0, 1, 2}));
  // The comma in the name is written unescaped: the line splits into 11 pieces instead of the
  // layout's 10, so a reader must count the fixed fields from the end.
  EXPECT_EQ(lines_of(console({"list2"}).output).at(2), "2,Farm, second,0,0,0,-1,-1,720,1280,320");
}

TEST_F(ConsoleTest, WritesInTheConfiguredEncoding) {
  auto record = ld().instance(1);
  record["name"] = "雷电";
  ld().save_instance(1, record);
  write_file_atomic(ld().state_dir() / "console.json",
                    Json{{"output_encoding", "GBK"}, {"list2_layout", "legacy7"}}.dump());
  // 雷电 in GBK.
  EXPECT_EQ(lines_of(console({"list2"}).output).at(1), "1,\xC0\xD7\xB5\xE7,0,0,0,-1,-1");
  // ASCII has no bytes for the name still stored in the record, so the listing must fail with an
  // error instead of printing a damaged name.
  write_file_atomic(ld().state_dir() / "console.json", Json{{"output_encoding", "ASCII"}}.dump());
  auto unencodable = console({"list2"});
  EXPECT_EQ(unencodable.status, 1);
  EXPECT_EQ(unencodable.output.rfind("Error: ", 0), 0u);
}

TEST_F(ConsoleTest, ConfiguredFaultsReplaceTheVerb) {
  // Faults are keyed by verb. An omitted status means 0 and an omitted output means none: killapp
  // prints its error yet exits with 0, and help prints nothing. list2 has no entry and works as
  // usual.
  write_file_atomic(ld().state_dir() / "console.json",
                    Json{{"faults",
                          {{"killapp", {{"output", "Error: player is busy\r\n"}}},
                           {"launch", {{"output", "player don't exist!\r\n"}, {"status", 3}}},
                           {"help", Json::object()}}}}
                        .dump());
  auto killapp = console({"killapp", "--index", "0", "--packagename", "a.b"});
  EXPECT_EQ(killapp.status, 0);
  EXPECT_EQ(killapp.output, "Error: player is busy\r\n");
  auto launch = console({"launch", "--index", "0"});
  EXPECT_EQ(launch.status, 3);
  EXPECT_EQ(launch.output, "player don't exist!\r\n");
  // The configured output replaced the launch itself, so no device was started.
  EXPECT_FALSE(ld().running_pid(0));
  EXPECT_EQ(console({"help"}).output, "");
  EXPECT_EQ(console({"list2"}).status, 0);
}

// The adb verbs run adb.exe against the instance's serial; a recording adb shows the argv.
TEST_F(ConsoleTest, AdbVerbsPassTheInstanceSerialAndArguments) {
  auto recorder = root_ / "record-adb";
  // The script puts brackets around each argument, which makes the boundaries visible: "/tmp/l x"
  // must arrive as one [/tmp/l x], not as two.
  std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\necho\n";
  fs::permissions(recorder, fs::perms::owner_all);
  // The console runs whatever stands at the adb path, so the old entry makes way for a link to the
  // recorder.
  fs::remove(install_.adb());
  fs::create_symlink(recorder, install_.adb());
  struct Case {
    std::vector<std::string> args;
    std::string argv;
  };
  // The console names remote and local by flag, while adb goes by position: push takes the local
  // path first, pull the remote one.
  const std::vector<Case> cases = {
      {{"adb", "--index", "1", "--command", R"(shell "echo 0a1b > /data/local/tmp/zuv_m")"},
       "[-s][emulator-5556][shell][echo 0a1b > /data/local/tmp/zuv_m]"},
      {{"adb", "--index", "0", "--command", "shell rm -f /data/local/tmp/zuv_m"},
       "[-s][emulator-5554][shell][rm][-f][/data/local/tmp/zuv_m]"},
      {{"push", "--index", "0", "--remote", "/data/local/tmp/r", "--local", "/tmp/l x"},
       "[-s][emulator-5554][push][/tmp/l x][/data/local/tmp/r]"},
      {{"pull", "--index", "1", "--remote", "/data/local/tmp/r", "--local", "/tmp/l"},
       "[-s][emulator-5556][pull][/data/local/tmp/r][/tmp/l]"},
      {{"getprop", "--index", "0", "--key", "ro.build.version.release"},
       "[-s][emulator-5554][shell][getprop][ro.build.version.release]"},
  };
  for (const auto& c : cases) {
    auto result = console(c.args);
    EXPECT_EQ(result.status, 0);
    // The line ends in a bare newline because adb's output passes through unchanged, unlike the
    // console's own lines with \r\n.
    EXPECT_EQ(result.output, c.argv + "\n");
  }
}

}  // namespace
}  // namespace zuv::sim::testing
