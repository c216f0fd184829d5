// The stand-in modules where a real module touches the device: a screenshot inside
// the Android session, the capture bound to the proven device, and the game opened
// through the system's adb command, against Debian's real adb and the device stand-in.
#include <gtest/gtest.h>

#include "android/adb_client.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_capture.hpp"
#include "modules/game_login.hpp"
#include "modules/module_library.hpp"
#include "modules/standin_script.hpp"
#include "sim/ldplayer/sim_fixture.hpp"
#include "targets/emulator_manager.hpp"

namespace zuv::sim::testing {
namespace {

using zuv::testing::ScopedEnv;
using zuv::testing::StandInScript;

class StandInDeviceTest : public SimLdPlayerTest {
 protected:
  void SetUp() override {
    SimLdPlayerTest::SetUp();
    bring_up_two_instances();
    // A failed ASSERT in the helper leaves only the helper, so without this return the clients
    // would be built over instances that never came up.
    if (HasFatalFailure()) return;
    ld_client_ = std::make_unique<LDConsoleClient>(install_.console(), runner_);
    adb_client_ = std::make_unique<ADBClient>(install_.adb(), runner_);
    EmulatorManagerOptions options;
    options.output_dir = root_ / "shots";
    options.lock_dir = root_ / "locks";
    manager_ = std::make_unique<EmulatorManager>(console_access(*ld_client_),
                                                 adb_access(*adb_client_), options);
  }
  void TearDown() override {
    // The manager was built over the two clients and uses folders below root_, so it goes before
    // the base class takes the simulator down.
    manager_.reset();
    SimLdPlayerTest::TearDown();
  }

  // Only index and the shared collaborators are set; report, settings and sessions stay at their
  // defaults.
  std::unique_ptr<Vezer31Bot> make_bot(std::int64_t index) {
    BotArguments arguments;
    arguments.control = &control_;
    arguments.index = index;
    arguments.manager = manager_.get();
    arguments.runner = runner_;
    return default_bot_factory(modules_, std::move(arguments));
  }

  // Declared first among these members, so TMPDIR is already set when the runner, clients and
  // registry are constructed and is put back after they are gone.
  ScopedEnv tmpdir_{"TMPDIR", root_.string()};  // the ADB lease's lock folder
  std::shared_ptr<Runner> runner_ = std::make_shared<Runner>();
  std::unique_ptr<LDConsoleClient> ld_client_;
  std::unique_ptr<ADBClient> adb_client_;
  std::unique_ptr<EmulatorManager> manager_;
  StandInScript script_;
  ModuleRegistry modules_{std::make_shared<SharedLibraryModuleLoader>()};
  RunControl control_;
};

TEST_F(StandInDeviceTest, TheBootstrapTakesAScreenshotInsideTheAndroidSession) {
  script_.write({{"bootstrap", {{"screenshot", true}}}});
  int entered = 0;
  // The hook wraps the block in the manager's lock on instance 1, as a session on a real device
  // needs, and hands the block the manager and that index.
  AndroidSessionHook hook = [&](const AndroidBlock& block) {
    ++entered;
    manager_->target_lock(
        1, [&] { block(manager_.get(), 1); }, &control_);
  };
  auto source = modules_.import_as<BootstrapModule>().bootstrap_accounts(
      manager_.get(), 1, control_, {}, {}, hook, nullptr);
  EXPECT_EQ(entered, 1);
  // The third entry comes from the device itself: a screenshot 720 wide and 1280 high, recorded
  // after the arguments of the block.
  EXPECT_EQ(
      script_.calls_at("bootstrap.android_session").at(0)["args"],
      json_loads(R"([["manager", true], ["ldplayer_index", 1], ["screenshot", [720, 1280]]])"));
}

TEST_F(StandInDeviceTest, TheGameOpensThroughTheCommandOnTheCapturesDevice) {
  auto bot = make_bot(1);
  auto capture = modules_.import_as<CaptureModule>().start_capture(*bot, true);
  const DeviceAddress address = capture->binding().address();
  // Emulator serials go up by two from 5554, so instance 1 is 5554 + 2 * 1 = 5556.
  EXPECT_EQ(address.serial, "emulator-5556");

  // As the observed client runs them: on the capture's device, standard error kept,
  // the output stripped.
  CheckedCommand command = [&](const std::vector<std::string>& args) {
    // Stop and the capture's validity are both tested before the command goes out, so a stopped
    // run or a stale capture fails here and not on the device.
    control_.checkpoint();
    capture->validate();
    std::string output =
        adb_client_->target(ADBAddress{address.serial, address.transport_id}, args, true);
    // The empty test comes first because back() on an empty string is undefined. An output ending
    // in "\r\n" loses both characters.
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
      output.pop_back();
    return output;
  };
  auto& login = modules_.import_as<LoginModule>();
  const std::string activity = login.resolve_game_activity(command);
  EXPECT_EQ(activity, "com.camelgames.superking/.MainActivity");
  login.launch_game(command, activity);

  // The evidence is read from the simulated devices' own state, not from adb's answer: the game
  // runs on instance 1, and instance 0 shows that the command did not reach the other one.
  const auto config = json_loads(read_file(ld().device_dir(1) / "config.json"));
  EXPECT_EQ(config["running_packages"], Json::array({"com.camelgames.superking"}));
  const auto other = json_loads(read_file(ld().device_dir(0) / "config.json"));
  EXPECT_EQ(other["running_packages"], Json::array());
}

}  // namespace
}  // namespace zuv::sim::testing
