// sim/start-ldplayer and sim/stop-ldplayer, as the README's run command uses them.
#include <gtest/gtest.h>

#include <map>

#include "sim_fixture.hpp"

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;

// The stop script runs before the first check, because a failed ASSERT leaves the test at once and
// the started instances and adb server would outlive it. So everything the checks need is gathered
// while the instances run.
TEST(StartLdplayerScript, BringsUpRunningInstancesAndStopTearsThemDown) {
  zuv::testing::TempDir temp;
  const fs::path folder = temp.path() / "demo";
  zuv::testing::ScopedEnv bin("ZUV_SIM_BIN", ZUV_BINARY_DIR);
  // Stays empty until the script has printed its port; the adb call below then reaches the server
  // the script started, and the old value comes back when the test ends.
  std::optional<zuv::testing::ScopedEnv> adb_port;
  const std::string stop = std::string(ZUV_SOURCE_DIR) + "/sim/stop-ldplayer";
  std::string output;
  int status = run_program({ZUV_SOURCE_DIR "/sim/start-ldplayer", "2", folder.string()}, &output);
  std::map<std::string, std::string> env;
  std::vector<std::string> names;
  for (const auto& line : lines_of(output)) {
    auto eq = line.find('=');
    // Other output is skipped. The prefix is 7 characters long, so "export ZUV_ADB=/a" has its
    // equals sign at 14 and gives the name ZUV_ADB and the value /a.
    if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
    names.push_back(line.substr(7, eq - 7));
    env[names.back()] = line.substr(eq + 1);
  }
  std::optional<LdFolder> ld;
  if (env.count("ZUV_LDPLAYER_HOME")) ld.emplace(env["ZUV_LDPLAYER_HOME"]);
  std::vector<long> pids;
  std::string devices;
  if (ld) {
    // An instance that is not running is kept as -1, so the count still matches and the check for
    // a positive pid fails.
    for (int index : ld->indexes())
      pids.push_back(ld->running_pid(index).value_or(-1));
    adb_port.emplace("ANDROID_ADB_SERVER_PORT", env["ANDROID_ADB_SERVER_PORT"]);
    run_program({env["ZUV_ADB"], "devices"}, &devices);
  }
  std::string ignored;
  int stop_status = run_program({stop, folder.string()}, &ignored);

  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(names, (std::vector<std::string>{"ZUV_LDPLAYER_HOME", "ZUV_LDCONSOLE", "ZUV_ADB",
                                             "ANDROID_ADB_SERVER_PORT", "SystemRoot"}));
  EXPECT_EQ(env["ZUV_LDCONSOLE"], (folder / "LDPlayer" / "ldconsole.exe").string());
  EXPECT_EQ(env["SystemRoot"], (folder / "Windows").string());
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_GT(pids[0], 0);
  EXPECT_GT(pids[1], 0);
  EXPECT_NE(devices.find("emulator-5554\tdevice"), std::string::npos) << devices;
  EXPECT_NE(devices.find("emulator-5556\tdevice"), std::string::npos) << devices;
  EXPECT_EQ(stop_status, 0);
  EXPECT_FALSE(fs::exists(folder));
  for (long pid : pids)
    EXPECT_FALSE(process_alive(pid, "--state"));
}

}  // namespace
}  // namespace zuv::sim::testing
