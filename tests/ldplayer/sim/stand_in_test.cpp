// Tool discovery and the console client against the LDPlayer, PowerShell and device
// stand-ins.
#include <gtest/gtest.h>

#include <memory>

#include "core/errors.hpp"
#include "core/runner.hpp"
#include "ldplayer/discovery.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "sim/ldplayer/sim_fixture.hpp"

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;
using zuv::testing::ScopedEnv;

class StandInTest : public SimLdPlayerTest {
 protected:
  void set_layout(const std::string& layout) {
    write_file_atomic(ld().state_dir() / "console.json", "{\"list2_layout\": \"" + layout + "\"}");
  }

  // The ADB lease's lock folder.
  ScopedEnv tmpdir_{"TMPDIR", root_.string()};
  std::shared_ptr<Runner> runner_ = std::make_shared<Runner>();
};

TEST_F(StandInTest, ConsoleClientDrivesAnInstance) {
  start_adb_server();
  LDConsoleClient client(install_.console(), runner_);
  auto rows = client.instances();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name(), "LDPlayer-1");
  EXPECT_EQ(rows[1].is_running(), false);
  EXPECT_EQ(rows[1].source_format(), "extended10");
  EXPECT_EQ(client.last_encoding(), "utf-8-sig");

  const LDInstance running = client.launch(1);
  EXPECT_EQ(running.is_running(), true);
  EXPECT_GT(running.metadata_int("vbox_pid", -1), 0);
  EXPECT_EQ(client.lifecycle_epoch(1), std::make_pair(std::int64_t{0}, std::int64_t{1}));
  EXPECT_EQ(client.lifecycle_epoch(0), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  (void)client.indexed_adb(1, "wait-for-device");
  EXPECT_EQ(client.indexed_adb(1, "shell getprop sys.boot_completed"), "1");
  EXPECT_EQ(client.run_app(1, "com.camelgames.superking"), "");
  EXPECT_EQ(client.run_app(0, "com.camelgames.superking"), "Error: LDPlayer 0 is not running");

  for (const std::string layout : {"legacy7", "status6"}) {
    set_layout(layout);
    rows = client.instances();
    ASSERT_EQ(rows.size(), 2u) << layout;
    EXPECT_EQ(rows[1].source_format(), layout);
    EXPECT_EQ(rows[1].is_running(), true) << layout;
    EXPECT_EQ(rows[0].is_running(), false) << layout;
  }
  EXPECT_EQ(client.quit(1).is_running(), false);
  EXPECT_EQ(client.topology_epoch(), 4);
}

TEST_F(StandInTest, DiscoveryFindsTheStandInFolder) {
  const fs::path ldconsole = fs::canonical(install_.console());
  const fs::path adb = fs::canonical(install_.adb());
  ScopedEnv path("PATH", (root_ / "empty-bin").string());
  ScopedEnv explicit_console("ZUV_LDCONSOLE", std::nullopt);
  ScopedEnv explicit_adb("ZUV_ADB", std::nullopt);
  ScopedEnv home("ZUV_LDPLAYER_HOME", std::nullopt);
  ScopedEnv system_root("SystemRoot", install_.system_root.string());
  // Nothing runs: PowerShell reports no player and no usual folder exists here.
  const auto failure = [&] {
    try {
      (void)discover(std::nullopt, std::nullopt, runner_.get());
    } catch (const ZuvError& e) {
      return std::string(e.what());
    }
    return std::string("<no error>");
  };
  EXPECT_EQ(failure(), "LDPlayer not found; use --ldconsole or ZUV_LDCONSOLE.");
  {
    ScopedEnv folder("ZUV_LDPLAYER_HOME", install_.ld_folder.string());
    const auto tools = discover(std::nullopt, std::nullopt, runner_.get());
    EXPECT_EQ(tools.ldconsole, ldconsole);
    EXPECT_EQ(tools.adb, adb);
  }
  // A running player names its folder.
  ASSERT_EQ(console({"launch", "--index", "0"}).status, 0);
  const auto tools = discover(std::nullopt, std::nullopt, runner_.get());
  EXPECT_EQ(tools.ldconsole, ldconsole);
  EXPECT_EQ(tools.adb, adb);
  EXPECT_EQ(installation_dirs(*runner_).front(), install_.ld_folder.string());
  // The explicit value still comes first.
  ScopedEnv other("ZUV_LDCONSOLE", (root_ / "missing.exe").string());
  EXPECT_EQ(failure(), "LDConsole does not exist: " + (root_ / "missing.exe").string());
}

}  // namespace
}  // namespace zuv::sim::testing
