// ferolin-dev run as a user would against the LDPlayer and device stand-ins:
// a simulated LDPlayer folder with two running instances and a private adb
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/digest.hpp"
#include "core/json.hpp"
#include "sim_host.hpp"
#include "sim_install.hpp"
#include "sim_state.hpp"
#include "support/test_env.hpp"
#include "tools/cli_run.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

// Starts two simulated LDPlayer instances and a private adb server under a temporary folder, then
// runs ferolin-dev against them and checks its exit status, its printed JSON and the files it
// leaves. Each test gets its own folder and port. SetUp returns normally only once adb lists both
// devices, so a test body may rely on serials emulator-5554 and emulator-5556. Tests then call
// run() for the program itself, tool() for the console and adb, and ld() to reach into the
// simulated folder for device settings and logs.
class SimCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = sim::install_sim_ldplayer(
        root_ / "sim", {SIM_CONSOLE, SIM_POWERSHELL, SIM_DEVICE, sim::find_on_path("adb")}, 2,
        true);
    // The work folder must exist before run() uses it as the current folder; HOME and TMPDIR get
    // theirs too, while appdata is only named in the environment.
    fs::create_directories(work_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
    env_ = {{"PATH", "/usr/bin:/bin"},
            {"HOME", (root_ / "home").string()},
            {"LOCALAPPDATA", (root_ / "appdata").string()},
            {"TMPDIR", (root_ / "tmp").string()},
            {"ANDROID_ADB_SERVER_PORT", port_},
            {"ZUV_LDCONSOLE", install_.console().string()},
            {"ZUV_ADB", install_.adb().string()}};
    // The server comes before the launches because the devices announce themselves to it. A failed
    // assertion here skips the test body, but TearDown still runs.
    ASSERT_EQ(tool({install_.owned().string(), install_.adb().string(), "start-server"}), 0);
    for (const char* index : {"0", "1"})
      ASSERT_EQ(tool({install_.console().string(), "launch", "--index", index}), 0);
    // A launch that returned 0 does not yet mean adb knows the device, so the listing is polled
    // before any test starts.
    ASSERT_TRUE(wait_for_listing({"emulator-5554\tdevice", "emulator-5556\tdevice"}));
  }

  void TearDown() override {
    // Instances quit before their server goes. Both results are ignored, since this also runs
    // after a SetUp that failed halfway, and both programs must be called while the temporary
    // folder still exists.
    tool({install_.console().string(), "quitall"});
    tool({install_.adb().string(), "kill-server"});
  }

  // Runs a stand-in or adb with the test's adb server port.
  int tool(const std::vector<std::string>& argv, std::string* output = nullptr) {
    return sim::run_program(argv, output);
  }

  // Waits until adb lists exactly these lines of this folder's two serials; the bound
  // only keeps a broken run short.
  bool wait_for_listing(const std::vector<std::string>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::string output;
      tool({install_.adb().string(), "devices"}, &output);
      // Filled in the fixed order 5554, 5556, whatever order adb prints, so `wanted` must use that
      // order too. A serial adb doesn't list is skipped: wanting only the 5554 line means waiting
      // until 5556 is gone, not merely offline.
      std::vector<std::string> seen;
      for (const char* serial : {"emulator-5554\t", "emulator-5556\t"}) {
        const auto at = output.find(serial);
        // Takes the text from the serial to the line's end, such as "emulator-5554\tdevice". With
        // no newline left, the huge length is cut to the end of the output.
        if (at != std::string::npos) seen.push_back(output.substr(at, output.find('\n', at) - at));
      }
      if (seen == wanted) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  CliRun run(const std::vector<std::string>& args) {
    return run_program_in(FEROLIN_DEV, args, env_, work_, root_ / "captures");
  }

  sim::LdFolder ld() const { return sim::LdFolder(install_.ld_folder); }

  TempDir temp_;
  // Members initialize in declaration order: root_ needs temp_, work_ needs root_, and port_env_
  // needs port_. Moving one above its source would read an unconstructed object.
  const fs::path root_ = temp_.path();
  const fs::path work_ = root_ / "work";
  const std::string port_ = std::to_string(sim::free_loopback_port());
  // A private adb server: the devices announce themselves to it only.
  ScopedEnv port_env_{"ANDROID_ADB_SERVER_PORT", port_};
  sim::SimInstall install_;
  std::map<std::string, std::string> env_;
};

TEST_F(SimCliTest, DoctorProvesBothRunningInstances) {
  const CliRun result = run({"doctor"});
  SCOPED_TRACE("printed: " + result.out + result.err);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const Json report = json_loads(result.out);
  EXPECT_EQ(report["status"], "PASS");
  EXPECT_EQ(report["errors"], Json::array());
  EXPECT_EQ(report["host_tools"]["ldconsole_version"], "LDPlayer console (Ferolin stand-in) 9.0");
  // Fatal, because the loop indexes both rows.
  ASSERT_EQ(report["mapping"].size(), 2u);
  for (int index : {0, 1}) {
    const Json& row = report["mapping"][index];
    EXPECT_EQ(row["ld_index"], index);
    // Serials step by two per instance: index 0 gives 5554, index 1 gives 5556.
    EXPECT_EQ(row["adb_serial"], "emulator-" + std::to_string(5554 + 2 * index));
    EXPECT_EQ(row["mapping_status"], "verified");
    EXPECT_TRUE(row["evidence"].is_array());
  }
  EXPECT_EQ(report["real_multi_instance"]["status"], "NOT_RUN");
  // The saved report is byte for byte what was printed, less the final newline.
  EXPECT_EQ(slurp(report["report_path"].get<std::string>()) + "\n", result.out);
}

TEST_F(SimCliTest, DoctorFailsWhenARunningInstanceStaysUnresolved) {
  // Instance 1 keeps running for the console, but adb loses its device.
  ld().edit_device_config(1, [](Json& config) { config["faults"]["drop_connection"] = true; });
  // The device drops its connection some time after the edit; without this wait doctor could still
  // find both devices and pass.
  ASSERT_TRUE(wait_for_listing({"emulator-5554\tdevice"}));
  const CliRun result = run({"doctor"});
  SCOPED_TRACE("printed: " + result.out + result.err);
  EXPECT_EQ(result.status, 1) << result.err;
  // A failing doctor still prints its full report on standard output, and the unresolved instance
  // keeps its row, with a null serial.
  const Json report = json_loads(result.out);
  EXPECT_EQ(report["status"], "FAIL");
  EXPECT_EQ(
      report["errors"],
      Json::array({"Some running targets are unresolved; input is blocked for those targets"}));
  EXPECT_EQ(report["mapping"][0]["mapping_status"], "verified");
  EXPECT_EQ(report["mapping"][1]["mapping_status"], "unresolved");
  EXPECT_EQ(report["mapping"][1]["adb_serial"], nullptr);
  EXPECT_EQ(report["real_multi_instance"]["status"], "NOT_RUN");
}

TEST_F(SimCliTest, ListShowsTheRunningInstancesAndTheirDevices) {
  const CliRun result = run({"list"});
  SCOPED_TRACE("printed: " + result.out + result.err);
  ASSERT_EQ(result.status, 0) << result.err;
  const Json listing = json_loads(result.out);
  ASSERT_EQ(listing["instances"].size(), 2u);
  EXPECT_EQ(listing["instances"][1]["index"], 1);
  EXPECT_EQ(listing["instances"][1]["is_running"], true);
  EXPECT_EQ(listing["instances"][1]["source_format"], "extended10");
  std::vector<std::string> serials;
  for (const auto& device : listing["devices"])
    serials.push_back(device["serial"]);
  // Searched rather than indexed, so the order of devices doesn't matter.
  EXPECT_NE(std::find(serials.begin(), serials.end(), "emulator-5556"), serials.end());
  EXPECT_EQ(listing["encoding"], "utf-8-sig");
}

TEST_F(SimCliTest, ScreenshotLeavesItsPngAndCompanion) {
  const CliRun result = run({"--output-dir", "shots", "screenshot", "--index", "1"});
  SCOPED_TRACE("printed: " + result.out + result.err);
  ASSERT_EQ(result.status, 0) << result.err;
  const Json shot = json_loads(result.out);
  std::vector<std::string> keys;
  for (const auto& item : shot.items())
    keys.push_back(item.key());
  // Compares order as well as names: "index" precedes "adb_serial", so this also needs json_loads
  // to keep the printed order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"index", "adb_serial", "width", "height", "png_path",
                                      "sha256", "timestamp", "physical_size", "override_size"}));
  EXPECT_EQ(shot["index"], 1);
  EXPECT_EQ(shot["adb_serial"], "emulator-5556");
  EXPECT_EQ(shot["physical_size"], Json::array({720, 1280}));
  EXPECT_EQ(shot["override_size"], nullptr);
  const fs::path png = shot["png_path"].get<std::string>();
  // The relative "shots" resolves against the program's current folder, work_.
  EXPECT_EQ(png.parent_path(), work_ / "shots");
  EXPECT_TRUE(png.filename().string().starts_with("1_")) << png;
  const std::string bytes = slurp(png);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(shot["sha256"], sha256_hex(bytes));
  fs::path companion = png;
  companion.replace_extension(".json");
  // The companion shares the PNG's name, with .json in place of its extension, and repeats the
  // same hash.
  EXPECT_EQ(json_loads(slurp(companion))["sha256"], shot["sha256"]);
}

TEST_F(SimCliTest, InputReachesTheDevice) {
  struct Case {
    std::vector<std::string> args;
    Json parameters;
    std::string input_line;
  };
  // The swipe passes no duration, so its 350 is the program's default, expected both in the report
  // and in the device's input line.
  const std::vector<Case> cases = {
      {{"tap", "--index", "0", "--x", "10", "--y", "20"}, {{"x", 10}, {"y", 20}}, "tap 10 20"},
      {{"swipe", "--index", "0", "--x1", "1", "--y1", "2", "--x2", "30", "--y2", "40"},
       {{"x1", 1}, {"y1", 2}, {"x2", 30}, {"y2", 40}, {"duration", 350}},
       "swipe 1 2 30 40 350"},
      {{"back", "--index", "0"}, Json::object(), "keyevent KEYCODE_BACK"},
      {{"home", "--index", "0"}, Json::object(), "keyevent KEYCODE_HOME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input_line);
    const fs::path log = ld().device_dir(0) / "input.log";
    // All cases share one growing log, so its earlier content is measured first. Before the swipe
    // it holds "tap 10 20\n", 10 bytes, and the check below reads from offset 10. The first case
    // may find no log yet.
    const std::string before = fs::exists(log) ? slurp(log) : "";
    const CliRun result = run(c.args);
    SCOPED_TRACE("printed: " + result.out + result.err);
    ASSERT_EQ(result.status, 0) << result.err;
    const Json action = json_loads(result.out);
    Json expected = Json::object();
    expected["index"] = 0;
    expected["adb_serial"] = "emulator-5554";
    expected["action"] = c.args[0];
    expected["status"] = "sent";
    expected["mapping_status"] = "verified";
    expected["parameters"] = c.parameters;
    // Whole objects are compared, so an extra or missing key fails; back and home must report an
    // empty object as parameters.
    EXPECT_EQ(action, expected);
    EXPECT_EQ(slurp(log).substr(before.size()), c.input_line + "\n");
  }
  // Outside the screen: refused before any input is sent.
  const CliRun outside = run({"tap", "--index", "0", "--x", "5000", "--y", "1"});
  EXPECT_EQ(outside.status, 1);
  // Unlike a failing doctor, a refused tap leaves standard output empty and reports on standard
  // error.
  EXPECT_EQ(outside.out, "");
  EXPECT_NE(outside.err.find("\"status\": \"FAIL\""), std::string::npos) << outside.err;
}

}  // namespace
}  // namespace zuv::testing
