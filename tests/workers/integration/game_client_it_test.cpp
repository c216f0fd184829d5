// The observed game client on a simulated LDPlayer: stream 0 bound to LDPlayer 1, the
// game opened through real adb on that instance's device and closed through the console.
#include <gtest/gtest.h>

#include "android/adb_client.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_capture.hpp"
#include "modules/module_library.hpp"
#include "modules/standin_script.hpp"
#include "sim/ldplayer/sim_fixture.hpp"
#include "support/error_text.hpp"
#include "targets/emulator_manager.hpp"
#include "workers/game_client.hpp"
#include "workers/worker_fakes.hpp"

namespace zuv::sim::testing {
namespace {

using zuv::testing::error_text;
using zuv::testing::EventLog;
using zuv::testing::ScopedEnv;
using zuv::testing::StandInScript;

class GameClientSimTest : public SimLdPlayerTest {
 protected:
  void SetUp() override {
    SimLdPlayerTest::SetUp();
    bring_up_two_instances();
    // A fatal assertion inside a helper returns from that helper only; without this check the
    // set-up would go on without its instances.
    if (HasFatalFailure()) return;
    ld_client_ = std::make_unique<LDConsoleClient>(install_.console(), runner_);
    adb_client_ = std::make_unique<ADBClient>(install_.adb(), runner_);
    EmulatorManagerOptions options;
    options.output_dir = root_ / "shots";
    options.lock_dir = root_ / "locks";
    manager_ = std::make_unique<EmulatorManager>(console_access(*ld_client_),
                                                 adb_access(*adb_client_), options);
    devices_ = system_game_client_devices(*manager_, *ld_client_, *adb_client_);
    client_ = std::make_unique<GameClient>(modules_, *devices_, events_.emit());
    BotArguments arguments;
    // The bot gets raw pointers to control_ and manager_, so both must outlive bot_.
    arguments.control = &control_;
    arguments.index = 0;  // the stream id
    arguments.manager = manager_.get();
    arguments.runner = runner_;
    bot_ = default_bot_factory(modules_, std::move(arguments));
  }
  void TearDown() override {
    // Users go before what they were built from, and all of them before the base fixture's
    // teardown, which would otherwise run ahead of the members' own destruction.
    bot_.reset();
    client_.reset();
    devices_.reset();
    manager_.reset();
    SimLdPlayerTest::TearDown();
  }

  Json running(int index) const { return ld().device_config(index)["running_packages"]; }
  void script(Json extra) {
    // Console port 5554 plus twice the index: instance 1 gives 5556. A "capture" entry passed in
    // by a test is overwritten.
    extra["capture"] = {{"serial", "emulator-5556"}};  // LDPlayer 1's device
    script_.write(std::move(extra));
  }

  ScopedEnv tmpdir_{"TMPDIR", root_.string()};  // the ADB lease's lock folder
  std::shared_ptr<Runner> runner_ = std::make_shared<Runner>();
  std::unique_ptr<LDConsoleClient> ld_client_;
  std::unique_ptr<ADBClient> adb_client_;
  std::unique_ptr<EmulatorManager> manager_;
  std::unique_ptr<GameClientDevices> devices_;
  StandInScript script_;
  ModuleRegistry modules_{std::make_shared<SharedLibraryModuleLoader>()};
  EventLog events_;
  std::unique_ptr<GameClient> client_;
  RunControl control_;
  std::unique_ptr<Vezer31Bot> bot_;
};

TEST_F(GameClientSimTest, TheGameOpensAndClosesOnTheBoundInstanceOnly) {
  script(Json::object());
  auto capture = modules_.import_as<CaptureModule>().start_capture(*bot_, true);
  client_->open_game_app(1, control_, *capture);
  EXPECT_EQ(running(1), Json::array({"com.camelgames.superking"}));
  // Stream id 0 wrongly taken as an instance index would start the game here.
  EXPECT_EQ(running(0), Json::array());

  // The stream id comes first and the LDPlayer index second, while open_game_app takes the
  // LDPlayer index first.
  client_->close_game_app(0, 1);
  EXPECT_EQ(running(1), Json::array());
  EXPECT_EQ(
      events_.events(),
      (std::vector<zuv::testing::Event>{{0, "log", "Official Zuv client closed for packet work"}}));
}

TEST_F(GameClientSimTest, ALateLoginIsObservedAfterOneRestart) {
  // One answer per call: the first wait for the login raises the timeout, the second returns null
  // and lets the login through.
  script({{"answers",
           {{"capture.context",
             Json::array({{{"raise", "SessionWaitTimeout"}, {"message", "late"}}, nullptr})}}}});
  client_->prepare_observed_client(*bot_, control_, 0, 1);
  EXPECT_EQ(script_.calls_at("capture.start_capture").size(), 2U);
  EXPECT_EQ(script_.calls_at("login.launch_game").size(), 2U);
  EXPECT_EQ(script_.calls_at("capture.rebind_after_app_command").size(), 1U);
  EXPECT_EQ(running(1), Json::array());  // closed after the login
  // The closing line comes twice, once for the restart and once after the successful login.
  EXPECT_EQ(events_.of("log"),
            (std::vector<std::string>{
                "Zuv did not log in within 5 minutes; restarting the game on this LDPlayer",
                "Official Zuv client closed for packet work",
                "Official Zuv client closed for packet work"}));
  // Events carry the stream id 0, not the LDPlayer index 1.
  for (const auto& e : events_.events())
    EXPECT_EQ(e.index, 0);
}

TEST_F(GameClientSimTest, AConsoleErrorLineLeavesTheGameRunning) {
  script(Json::object());
  auto capture = modules_.import_as<CaptureModule>().start_capture(*bot_, true);
  client_->open_game_app(1, control_, *capture);
  // The fault covers killapp alone and gives only output text, with the error on its second line
  // after an ordinary "Killing".
  write_file_atomic(ld().state_dir() / "console.json",
                    R"({"faults": {"killapp": {"output": "Killing\r\nError: busy\r\n"}}})");
  EXPECT_EQ(error_text<RuntimeError>([&] { client_->close_game_app(0, 1); }),
            "LDPlayer could not close Zuv");
  EXPECT_EQ(running(1), Json::array({"com.camelgames.superking"}));
  // The closing line is logged only for a close that succeeded, so a failed one leaves no event.
  EXPECT_TRUE(events_.events().empty());
}

}  // namespace
}  // namespace zuv::sim::testing
