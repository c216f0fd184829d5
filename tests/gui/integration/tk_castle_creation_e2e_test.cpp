// The Create Castles window over a real stream-mode controller on the simulated
// LDPlayer, with the stand-in castle-creation module: one job runs to its end, a
// second is stopped from the window; the window follows both through its poll only,
// and afterwards no thread of the jobs is left.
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
#include "gui/castle_creation_window.hpp"
#include "gui/gui_theme.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/tk_app.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "modules/standin_script.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "sim/ldplayer/sim_fixture.hpp"
#include "support/thread_count.hpp"
#include "workers/controller.hpp"

namespace zuv::sim::testing {
namespace {

namespace fs = std::filesystem;
using zuv::testing::ScopedEnv;
using zuv::testing::ScriptedDialogs;
using zuv::testing::StandInScript;

class CastleCreationEndToEnd : public SimLdPlayerTest {
 protected:
  void SetUp() override {
    SimLdPlayerTest::SetUp();
    system_root_.emplace("SystemRoot", install_.system_root.string());
    start_machine_adb_server();
    const fs::path settings = root_ / "data" / "vezer31-settings.json";
    fs::create_directories(settings.parent_path());
    const Json payload = {
        {"schema_version", 35},
        {"global", Settings().to_dict()},
        {"overrides", Json::object()},
        {"last_selected_index", 0},
        {"streams", {{"next_index", 1}, {"bindings", {{"0", 1}}}, {"names", {{"0", "Alpha"}}}}}};
    std::ofstream(settings, std::ios::binary) << json_dumps(payload, {2});

    MultiEmulatorController::Options options;
    options.stream_mode = true;
    options.runner = std::make_shared<Runner>();
    options.ld = std::make_shared<LDConsoleClient>(install_.console(), options.runner);
    controller_ = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings)), std::move(options));
    controller_->refresh_instances();
    app_ = std::make_unique<TkApp>();
    theme_ = std::make_unique<GuiTheme>(*app_);
    // Child processes share one null device, opened at the first start and kept; a
    // sanitizer's runtime starts a thread of its own at the first thread start.
    { const platform::ChildProcess warm({"true"}); }
    // Tcl's notifier may start its thread at the first wait for an event.
    bool waited = false;
    app_->after(5, [&waited] { waited = true; });
    while (!waited)
      app_->do_one_event(true);
    threads_before_ = zuv::testing::settled_thread_count();
  }
  void TearDown() override {
    window_.reset();
    theme_.reset();
    app_.reset();
    controller_.reset();
    SimLdPlayerTest::TearDown();
  }

  // Runs Tk's events until `done` holds; the bound only keeps a broken run short.
  bool pump_until(const std::function<bool()>& done, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      app_->do_one_event(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // What the user puts into the form: the widget writes its variable.
  void enter(const TkVariable& variable, const TclObj& value) {
    app_->call({"set", variable.name(), value});
  }
  std::string running_state() const {
    const auto state = [](const std::optional<Widget>& widget) {
      return widget->cget("-state").str();
    };
    return state(window_->start_button()) + "/" + state(window_->stop_button());
  }

  StandInScript script_;
  ScopedEnv local_{"LOCALAPPDATA", made(root_ / "local").string()};
  ScopedEnv tmpdir_{"TMPDIR", made(root_ / "tmp").string()};
  std::optional<ScopedEnv> system_root_;
  std::shared_ptr<MultiEmulatorController> controller_;
  std::unique_ptr<TkApp> app_;
  std::unique_ptr<GuiTheme> theme_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<CastleCreationWindow> window_;
  std::int64_t threads_before_ = 0;
};

TEST_F(CastleCreationEndToEnd, AJobRunsToItsEndAndASecondStopsLeavingNoThreadBehind) {
  window_ = std::make_unique<CastleCreationWindow>(
      app_->root(), castle_creation_controller(controller_), dialogs_);
  CastleCreationWindow& w = *window_;
  w.show(0);
  ASSERT_EQ(w.target().text(), "Stream 1 \u00b7 Alpha \u00b7 LDPlayer 1");
  enter(w.bind(), TclObj(false));

  // Two castles with the app data cleared on LDPlayer 1, to the end.
  enter(w.count(), "2");
  dialogs_.yes_no_answers = {true};
  w.start_button()->call("invoke");
  ASSERT_EQ(w.run_index(), 0);
  EXPECT_EQ(running_state(), "disabled/normal");
  ASSERT_TRUE(pump_until([&] { return !w.run_index(); })) << w.status().text();
  const WorkerSnapshot done = controller_->worker_snapshot(0);
  EXPECT_EQ(done.status, "IDLE");
  ASSERT_FALSE(done.logs.empty());
  EXPECT_EQ(w.status().text(), done.logs.back());
  EXPECT_NE(std::find(done.logs.begin(), done.logs.end(), "Stand-in castle 2/2 created"),
            done.logs.end());
  EXPECT_EQ(running_state(), "normal/disabled");
  const std::vector<Json> calls = script_.calls_at("castle_creation.run_castle_creation");
  ASSERT_EQ(calls.size(), 1U);
  const Json& args = calls[0]["args"];
  EXPECT_EQ(args[1], Json::array({"ldplayer_index", 1}));
  EXPECT_EQ(args[4], Json::array({"realm", nullptr}));
  EXPECT_EQ(args[5], Json::array({"count", 2}));

  // A long job in a chosen kingdom, stopped from the window once it reports.
  enter(w.reset_app_data(), TclObj(false));
  w._toggle_reset();
  enter(w.kingdom(), "12");
  enter(w.count(), "100000000");
  w.start_button()->call("invoke");
  ASSERT_EQ(w.run_index(), 0);
  ASSERT_TRUE(pump_until([&] { return w.status().text().ends_with("/100000000 created"); }))
      << w.status().text();
  w.stop_button()->call("invoke");
  ASSERT_TRUE(pump_until([&] { return !w.run_index(); })) << w.status().text();
  EXPECT_EQ(controller_->worker_snapshot(0).status, "STOPPED \u00b7 IDLE");
  EXPECT_EQ(running_state(), "normal/disabled");
  EXPECT_TRUE(dialogs_.asked.size() == 1U) << dialogs_.asked.back().text;

  // The jobs' threads are gone with the window and the controller.
  window_.reset();
  controller_.reset();
  EXPECT_TRUE(zuv::testing::thread_count_comes_to(threads_before_));
}

}  // namespace
}  // namespace zuv::sim::testing
