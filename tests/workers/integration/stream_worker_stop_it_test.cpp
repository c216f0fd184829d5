// Stop while a stream's Android session stops its LDPlayer instance after a
// successful login, on a simulated LDPlayer with the stand-in game modules: the
// console's quit never returns, so the lifecycle helper ends only when Stop reaches
// it through its cancel file, and the run ends as stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_login.hpp"
#include "modules/module_registry.hpp"
#include "modules/standin_script.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "sim/ldplayer/sim_fixture.hpp"
#include "workers/controller.hpp"
#include "workers/controller_fixture.hpp"

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;
using zuv::testing::RecordingSink;
using zuv::testing::ScopedEnv;
using zuv::testing::StandInScript;

std::string text_of(const WorkerEvent& event) {
  return std::holds_alternative<std::string>(event.message) ? std::get<std::string>(event.message)
                                                            : std::string("<pair>");
}

class StreamStopOnStandIns : public SimLdPlayerTest {
 protected:
  void SetUp() override {
    SimLdPlayerTest::SetUp();
    system_root_.emplace("SystemRoot", install_.system_root.string());
    start_machine_adb_server();
    Json global = Settings().to_dict();
    const Json settings = {
        {"schema_version", 35},
        {"global", global},
        {"overrides", Json::object()},
        {"last_selected_index", 0},
        {"streams", {{"next_index", 1}, {"bindings", {{"0", 1}}}, {"names", {{"0", "Alpha"}}}}}};
    write_json(settings_path(), settings);
    write_json(settings_path().parent_path() / "gmail-castle-accounts.json",
               json_loads(R"j({"version": 2, "emulators": {
                   "0": [{"email": "a@x.com", "castles": ["A1"]}]}})j"));
    script_.write({{"bootstrap", {{"sessions", true}}}});
  }

  void TearDown() override {
    controller_.reset();
    SimLdPlayerTest::TearDown();
  }

  fs::path settings_path() const { return root_ / "data" / "vezer31-settings.json"; }

  static void write_json(const fs::path& path, const Json& value) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << json_dumps(value, {2});
  }

  // From now on a stop of an instance hangs in the lifecycle helper as a console quit
  // that never returns does: after its first log line the helper waits for its cancel
  // file (or for this process to end), then gives up. Every other request runs the
  // stand-in itself.
  void hang_instance_stops() const {
    const fs::path powershell = install_.powershell();
    const fs::path real = powershell.parent_path() / "powershell-stand-in.exe";
    fs::rename(powershell, real);
    zuv::testing::put_file(
        powershell,
        "#!/bin/sh\n"
        "case \" $* \" in *\" -StopInstance \"*) ;; *) exec '" +
            real.string() +
            "' \"$@\" ;; esac\n"
            "cancel=; log=; previous=\n"
            "for argument; do\n"
            "  [ \"$previous\" = -CancelPath ] && cancel=$argument\n"
            "  [ \"$previous\" = -LogPath ] && log=$argument\n"
            "  previous=$argument\n"
            "done\n"
            "printf 'Dispatching LDPlayer quit: index=1\\r\\n' >> \"$log\"\n"
            ": > '" +
            stop_started().string() +
            "'\n"
            "owner=$PPID\n"
            "while [ ! -e \"$cancel\" ] && kill -0 \"$owner\" 2>/dev/null; do sleep 0.02; done\n"
            "printf 'Cancelled: the cancel file appeared\\r\\n' >> \"$log\"\n"
            "exit 1\n");
    fs::permissions(powershell, fs::perms::owner_all);
  }
  fs::path stop_started() const { return root_ / "instance-stop-started"; }

  void make_controller() {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    options.runner = std::make_shared<Runner>();
    options.ld = std::make_shared<LDConsoleClient>(install_.console(), options.runner);
    options.event_sink = events_.sink();
    options.packet_bootstrap = delivered_login_bootstrap(process_modules());
    options.bot_factory = [](BotArguments arguments) {
      return default_bot_factory(process_modules(), std::move(arguments));
    };
    controller_ = std::make_unique<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_path())), std::move(options));
  }

  // Polls until `ready` holds; the bound only keeps a broken run short.
  static bool wait_until(const std::function<bool()>& ready, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::vector<std::string> of(const std::string& kind) const {
    std::vector<std::string> found;
    for (const WorkerEvent& event : events_.events())
      if (event.index == 0 && event.kind == kind) found.push_back(text_of(event));
    return found;
  }
  std::string trail() const {
    std::string text = "stream 0:";
    for (const WorkerEvent& event : events_.events())
      if (event.index == 0) text += "\n  [" + event.kind + "] " + text_of(event);
    return text;
  }

  void join() {
    const auto thread =
        controller_->_locked([&] { return controller_->_worker_record(0)->thread; });
    thread->join();
  }

  StandInScript script_;
  ScopedEnv local_{"LOCALAPPDATA", made(root_ / "local").string()};
  ScopedEnv tmpdir_{"TMPDIR", made(root_ / "tmp").string()};
  std::optional<ScopedEnv> system_root_;
  RecordingSink events_;
  std::unique_ptr<MultiEmulatorController> controller_;
};

TEST_F(StreamStopOnStandIns, StopDuringTheInstanceStopAfterTheLoginEndsTheRunAsStopped) {
  hang_instance_stops();
  make_controller();
  ASSERT_TRUE(controller_->start(0));
  // The login went through; the instance's stop hangs.
  ASSERT_TRUE(wait_until([&] { return fs::exists(stop_started()); })) << trail();
  EXPECT_EQ(script_.calls_at("bootstrap.android_session").size(), 1U);

  EXPECT_TRUE(controller_->stop(0));
  join();

  SCOPED_TRACE(trail());
  const auto statuses = of("status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "STOPPED · IDLE");
  const auto logs = of("log");
  EXPECT_NE(std::find(logs.begin(), logs.end(), "LDPlayer 1: lifecycle cancelled"), logs.end());
  for (const std::string& line : logs) {
    EXPECT_FALSE(line.starts_with("ERROR")) << line;
    EXPECT_NE(line, "LDPlayer stopped after Zuv / Google authorization");
  }
  EXPECT_EQ(events_.events().back(), (WorkerEvent{0, "finished", std::string()}));
  EXPECT_EQ(controller_->worker_snapshot(0).error, std::nullopt);
  // Stop reached the helper through its cancel file, which is gone with the call.
  for (const auto& entry : fs::directory_iterator(root_ / "tmp"))
    EXPECT_NE(entry.path().extension(), ".cancel") << entry.path();
}

}  // namespace
}  // namespace zuv::sim::testing
