// A stopped LDPlayer instance of the stand-ins is started by the lifecycle helper,
// proven by the target resolver and reported ready by the bounded recovery.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "android/adb_client.hpp"
#include "core/command_budget.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "ldplayer/recovery.hpp"
#include "sim_host.hpp"
#include "sim_install.hpp"
#include "support/test_env.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/recovery_proof.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;

// Gives each test its own simulated installation under a temporary folder, with the environment
// pointing at it. Member order matters: tmp_ comes first because local_ and tmpdir_ read its path
// while they are built, and reverse destruction ends those settings before the folder goes.
class RecoveryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR already names this folder, so it has to exist before the simulated programs start.
    fs::create_directories(root() / "tmp");
    install_ = sim::install_sim_ldplayer(
        root(), {SIM_CONSOLE, SIM_POWERSHELL, SIM_DEVICE, sim::find_on_path("adb")}, 1, false);
    // The system root is known only after the installation, which is why this setting is an
    // optional filled in here.
    system_root_.emplace("SystemRoot", install_.system_root.string());
    ASSERT_EQ(sim::start_adb_server(install_), 0);
  }
  void TearDown() override {
    // Quits the instances before the ADB server is stopped; this also runs after a failed test.
    sim::run_program({install_.console().string(), "quitall"});
    sim::run_program({install_.adb().string(), "kill-server"});
  }
  fs::path root() const { return tmp_.path(); }

  testing::TempDir tmp_;
  // A free port keeps this server apart from one already listening on the usual port.
  testing::ScopedEnv adb_port_{"ANDROID_ADB_SERVER_PORT",
                               std::to_string(sim::free_loopback_port())};
  testing::ScopedEnv socket_{"ADB_SERVER_SOCKET", std::nullopt};
  testing::ScopedEnv address_{"ANDROID_ADB_SERVER_ADDRESS", std::nullopt};
  testing::ScopedEnv local_{"LOCALAPPDATA", (tmp_.path() / "local").string()};
  testing::ScopedEnv tmpdir_{"TMPDIR", (tmp_.path() / "tmp").string()};
  std::optional<testing::ScopedEnv> system_root_;
  sim::SimInstall install_;
};

TEST_F(RecoveryEndToEnd, StoppedInstanceIsStartedProvenAndReported) {
  const auto runner = std::make_shared<Runner>();
  // Console and ADB share one runner.
  LDConsoleClient console(install_.console(), runner);
  ADBClient adb(install_.adb(), runner);
  EmulatorManagerOptions options;
  options.output_dir = root() / "shots";
  options.lock_dir = root() / "locks";
  EmulatorManager manager(console_access(console), adb_access(adb), options);
  ManagerTargetProof proof(manager, &adb);

  // Without this starting point the running check at the end would prove nothing.
  ASSERT_EQ(console.instances().at(0).is_running(), std::optional<bool>(false));
  RunControl control;
  std::vector<std::string> logs;
  std::vector<std::string> statuses;
  // Messages of kind "log" are collected in one list and those of other kinds in the second, which
  // is later compared as a whole.
  LDPlayerRecovery recovery(proof, 0, control,
                            [&](const std::string& kind, const std::string& message) {
                              (kind == "log" ? logs : statuses).push_back(message);
                            });
  ProvenBinding binding;
  {
    // Bounds only the recovery: the budget ends with this block, so the later listing runs outside
    // it.
    const auto budget = command_budget(real_clock().monotonic() + 360, &control);
    binding = recovery.run();
  }
  // Joined log lines are attached to failed checks, to show how far the recovery came.
  std::string transcript;
  for (const std::string& line : logs)
    transcript += line + "\n";
  EXPECT_EQ(binding.address.serial, "emulator-5554") << transcript;
  ASSERT_FALSE(logs.empty());
  const std::string success = "LDPlayer 0: Android boot, shell, root and target verified";
  EXPECT_EQ(logs.back().rfind(success, 0), 0u) << transcript;
  // The text "(emulator-5554)" is 15 characters long: 13 for the serial and two brackets.
  EXPECT_EQ(logs.back().substr(logs.back().size() - 15), "(emulator-5554)") << transcript;
  // The helper enabled root and local ADB and started the instance.
  EXPECT_NE(transcript.find("LDPlayer 0: Enabled root and local ADB: index=0"), std::string::npos)
      << transcript;
  EXPECT_EQ(statuses, (std::vector<std::string>{"CONNECTING · verifying LDPlayer ADB"}));
  EXPECT_EQ(console.instances().at(0).is_running(), std::optional<bool>(true));
}

}  // namespace
}  // namespace zuv
