// An Android session on a simulated LDPlayer: the delivered bootstrap's Android work for
// stream 0 runs on LDPlayer 1 under its turn and target lock, against real adb, and the
// instance is stopped afterwards while LDPlayer 0 keeps running.
#include <gtest/gtest.h>

#include "android/adb_client.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "ldplayer/instance_list.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "modules/game_login.hpp"
#include "modules/module_library.hpp"
#include "modules/standin_script.hpp"
#include "sim/ldplayer/sim_fixture.hpp"
#include "targets/emulator_manager.hpp"
#include "workers/android_turns.hpp"
#include "workers/worker_fakes.hpp"

namespace zuv::sim::testing {
namespace {

using zuv::testing::EventLog;
using zuv::testing::ScopedEnv;
using zuv::testing::StandInScript;

// The instance services over the system's console client and manager. Preparing only
// reports (the instances run already); stopping quits through the console.
class ConsoleInstances final : public AndroidInstanceServices {
 public:
  ConsoleInstances(EmulatorManager& manager, LDConsoleClient& ld, WorkerEmit emit)
      : manager_(manager), ld_(ld), emit_(std::move(emit)) {}
  EmulatorManager* manager() override { return &manager_; }
  // Reads the instance list from the console client on each call. A missing index raises an error
  // instead of returning an empty optional, so a wrong binding can't pass for an instance whose
  // state is unknown.
  std::optional<bool> instance_running(std::int64_t ldplayer_index) override {
    for (const auto& instance : ld_.instances())
      if (instance.index() == ldplayer_index) return instance.is_running();
    throw RuntimeError("LDPlayer " + std::to_string(ldplayer_index) + " was not found");
  }
  void prepare_instance(std::int64_t ldplayer_index, std::int64_t stream_index,
                        RunControl& control) override {
    (void)ldplayer_index;
    control.checkpoint();
    emit_(stream_index, "status", "PREPARING · root and local ADB");
  }
  void stop_instance(std::int64_t ldplayer_index, std::int64_t report_index) override {
    (void)report_index;
    // The quit goes straight to the console, past the manager, so the manager has to be told
    // afterwards. If the command throws, the invalidation is skipped and the manager keeps what it
    // holds for this index.
    ld_.command({"quit", "--index", std::to_string(ldplayer_index)});
    manager_.invalidate(ldplayer_index);
  }

 private:
  EmulatorManager& manager_;
  LDConsoleClient& ld_;
  WorkerEmit emit_;
};

class AndroidSessionSimTest : public SimLdPlayerTest {
 protected:
  // Builds from the bottom up: the clients wrap the simulated console and adb, the manager works
  // through both, and the instance services and the sessions hold references to what was built
  // before them.
  void SetUp() override {
    SimLdPlayerTest::SetUp();
    bring_up_two_instances();
    // A fatal assertion inside the bring-up helper returns from that helper alone, so SetUp has to
    // check for it before building on instances that may not be up.
    if (HasFatalFailure()) return;
    ld_client_ = std::make_unique<LDConsoleClient>(install_.console(), runner_);
    adb_client_ = std::make_unique<ADBClient>(install_.adb(), runner_);
    EmulatorManagerOptions options;
    options.output_dir = root_ / "shots";
    options.lock_dir = root_ / "locks";
    manager_ = std::make_unique<EmulatorManager>(console_access(*ld_client_),
                                                 adb_access(*adb_client_), options);
    instances_ = std::make_unique<ConsoleInstances>(*manager_, *ld_client_, events_.emit());
    sessions_ =
        std::make_unique<AndroidSessions>(*instances_, events_.emit(), [](std::int64_t stream) {
          return stream == 0 ? std::optional<std::int64_t>(1) : std::nullopt;
        });
  }
  void TearDown() override {
    // Taken down in reverse order of construction, because the sessions refer to the instance
    // services and those to the manager. The base fixture's teardown comes last, when nothing
    // built here on top of the clients is left.
    sessions_.reset();
    instances_.reset();
    manager_.reset();
    SimLdPlayerTest::TearDown();
  }

  // Set while the fixture is constructed, before SetUp runs. It can use root_ because base class
  // members are initialized first.
  ScopedEnv tmpdir_{"TMPDIR", root_.string()};  // the ADB lease's lock folder
  std::shared_ptr<Runner> runner_ = std::make_shared<Runner>();
  std::unique_ptr<LDConsoleClient> ld_client_;
  std::unique_ptr<ADBClient> adb_client_;
  std::unique_ptr<EmulatorManager> manager_;
  EventLog events_;
  std::unique_ptr<ConsoleInstances> instances_;
  std::unique_ptr<AndroidSessions> sessions_;
  StandInScript script_;
  ModuleRegistry modules_{std::make_shared<SharedLibraryModuleLoader>()};
  RunControl control_;
};

TEST_F(AndroidSessionSimTest, TheBootstrapWorksOnTheBoundInstanceAndLeavesItStopped) {
  script_.write({{"bootstrap", {{"screenshot", true}}}});
  (void)modules_.import_as<BootstrapModule>().bootstrap_accounts(
      manager_.get(), 1, control_, {}, {}, sessions_->hook(0, control_), nullptr);

  // The recorded arguments show what the session handed to the module: a manager, LDPlayer index 1
  // rather than stream 0, and a capture of 720 by 1280.
  EXPECT_EQ(
      script_.calls_at("bootstrap.android_session").at(0)["args"],
      json_loads(R"([["manager", true], ["ldplayer_index", 1], ["screenshot", [720, 1280]]])"));
  // Asks the simulation itself for the process, so the result doesn't depend on what the manager
  // or the sessions believe.
  EXPECT_FALSE(ld().running_pid(1).has_value());
  EXPECT_TRUE(ld().running_pid(0).has_value());
  // The first status comes from prepare_instance above, the second from the sessions once the
  // Android work is over.
  EXPECT_EQ(events_.of("status"),
            (std::vector<std::string>{"PREPARING · root and local ADB", "RUNNING"}));
  EXPECT_EQ(events_.of("log"),
            (std::vector<std::string>{"LDPlayer stopped after Zuv / Google authorization"}));
  // Everything is reported under stream 0, although the work and the stop were on LDPlayer 1.
  for (const auto& e : events_.events())
    EXPECT_EQ(e.index, 0);
  // After the session, no turn queue may remain for LDPlayer 1.
  EXPECT_FALSE(sessions_->turns().has_queue(1));
}

TEST_F(AndroidSessionSimTest, AFailedScreenReadLeavesTheInstanceRunning) {
  // The device's screen disagrees with its reported size: the capture is refused.
  ld().edit_device_config(1, [](Json& config) { config["screencap_size"] = {100, 100}; });
  script_.write({{"bootstrap", {{"screenshot", true}}}});
  // The refused capture must come out of bootstrap_accounts as an error. The session in between
  // reports it but doesn't swallow it.
  EXPECT_THROW((void)modules_.import_as<BootstrapModule>().bootstrap_accounts(
                   manager_.get(), 1, control_, {}, {}, sessions_->hook(0, control_), nullptr),
               ZuvError);
  EXPECT_TRUE(ld().running_pid(1).has_value());
  EXPECT_EQ(events_.of("log"),
            (std::vector<std::string>{"LDPlayer left running after authorization failed"}));
  // RUNNING is missing here, unlike after the successful session: a failed authorization must not
  // show the stream as running.
  EXPECT_EQ(events_.of("status"), (std::vector<std::string>{"PREPARING · root and local ADB"}));
}

}  // namespace
}  // namespace zuv::sim::testing
