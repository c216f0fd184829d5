// The whole desktop as the program builds it, over a real stream-mode controller on
// the simulated LDPlayer with two running instances and the stand-in game modules,
// used through its widgets as a new user would: two streams are added in the Streams
// window and bound to their own instances, each is given a Gmail account and a
// castle in the Gmail & Castles window, both are started, paused, resumed and
// stopped; afterwards no worker thread, child process or game is left.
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
#include "gui/account_window.hpp"
#include "gui/desktop.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/tk_app.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "modules/game_bot.hpp"
#include "modules/game_login.hpp"
#include "modules/module_registry.hpp"
#include "modules/standin_script.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "sim/ldplayer/sim_fixture.hpp"
#include "support/thread_count.hpp"
#include "support/wait_until.hpp"
#include "workers/controller.hpp"

namespace zuv::sim::desktop_streams_testing {
namespace {

namespace fs = std::filesystem;
using testing::SimLdPlayerTest;
using zuv::testing::ScopedEnv;
using zuv::testing::ScriptedDialogs;
using zuv::testing::StandInScript;
using zuv::testing::wait_until;

class DesktopStreamsEndToEnd : public SimLdPlayerTest {
 protected:
  void SetUp() override {
    SimLdPlayerTest::SetUp();
    system_root_.emplace("SystemRoot", install_.system_root.string());
    start_machine_adb_server();
    // Both instances run before the user opens the program.
    for (const int index : {0, 1}) {
      const auto launched = console({"launch", "--index", std::to_string(index)});
      ASSERT_EQ(launched.status, 0) << launched.output;
      ASSERT_TRUE(wait_for_device(index));
    }
    // A fresh user: no settings file, no streams, no accounts. The stand-in game
    // has observed clients, and each pass lasts long enough to pause it; every
    // castle's research falls due again a second after each pass.
    const Json timer = {
        {"research", Json::array({{{"source_id", "r1"}, {"remaining_seconds", 1}}})}};
    script_.write(
        {{"bootstrap", {{"sessions", false}}},
         {"bot", {{"pass_seconds", 1.5}, {"timers", {{"castle-a", timer}, {"castle-b", timer}}}}}});

    // Work settings as the user keeps them: autonomous work with research, so that
    // a stream goes on playing its castles' research as it falls due.
    Json global = Settings().to_dict();
    global["autonomous_enabled"] = true;
    global["research_enabled"] = true;
    const Json payload = {
        {"schema_version", 35},
        {"global", global},
        {"overrides", Json::object()},
        {"last_selected_index", 0},
        {"streams", {{"next_index", 0}, {"bindings", Json::object()}, {"names", Json::object()}}}};
    const fs::path settings = settings_path();
    fs::create_directories(settings.parent_path());
    std::ofstream(settings, std::ios::binary) << json_dumps(payload, {2});

    // The controller the program opens, on this LDPlayer folder.
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    options.runner = std::make_shared<Runner>();
    options.ld = std::make_shared<LDConsoleClient>(install_.console(), options.runner);
    options.packet_bootstrap = delivered_login_bootstrap(process_modules());
    // The Android session stops the instance after the login; the official game
    // runs in the user's LDPlayer, which is up again by the time the bot plays.
    options.bot_factory = [this](BotArguments arguments) {
      const int ld_index = static_cast<int>(arguments.emulator.value());
      EXPECT_EQ(console({"launch", "--index", std::to_string(ld_index)}).status, 0);
      EXPECT_TRUE(wait_for_device(ld_index));
      return default_bot_factory(process_modules(), std::move(arguments));
    };
    controller_ = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load()), std::move(options));
    app_ = std::make_unique<TkApp>("ferolin");
    app_->set_background_error_handler(
        [this](const std::string& message) { background_errors_.push_back(message); });
    // Child processes share one null device, opened at the first start and kept; a
    // sanitizer's runtime starts a thread of its own at the first thread start; Tcl's
    // notifier may start its thread at the first wait for an event.
    { const platform::ChildProcess warm({"true"}); }
    bool waited = false;
    app_->after(5, [&waited] { waited = true; });
    while (!waited)
      app_->do_one_event(true);
    threads_before_ = zuv::testing::settled_thread_count();
    children_before_ = platform::child_process_count();
  }

  void TearDown() override {
    desktop_.destroy();
    controller_.reset();
    app_.reset();
    SimLdPlayerTest::TearDown();
  }

  bool wait_for_device(int index) const {
    const std::string wanted = device_serial(index) + "\tdevice";
    return wait_until([&] {
      const auto lines = devices();
      return std::find(lines.begin(), lines.end(), wanted) != lines.end();
    });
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
  void pump_for(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    pump_until([&] { return std::chrono::steady_clock::now() >= end; });
  }

  // The first widget below `top` whose -text is `text` (depth first).
  std::optional<Widget> find_by_text(const Widget& top, const std::string& text) {
    for (const TclObj& child : app_->call({"winfo", "children", top.path()}).elements()) {
      const Widget widget = Widget(*app_, child.str());
      try {
        if (widget.cget("-text").str() == text) return widget;
      } catch (const TclError&) {
        // no -text option
      }
      if (auto found = find_by_text(widget, text)) return found;
    }
    return std::nullopt;
  }
  void press(const Widget& top, const std::string& text) {
    const std::optional<Widget> button = find_by_text(top, text);
    ASSERT_TRUE(button) << text;
    button->call("invoke");
  }

  Vezer31Window& window() { return *desktop_.window; }
  Widget tree() { return *window().emulator_tree; }
  // The rows of the stream list: id, then "text | binding | status".
  std::vector<std::string> row_ids() {
    std::vector<std::string> ids;
    for (const TclObj& id : tree().call("children", {""}).elements())
      ids.push_back(id.str());
    return ids;
  }
  std::string status_of(const std::string& row) {
    return tree().call("set", {row, "worker"}).str();
  }
  void select(const std::vector<std::string>& rows) {
    std::vector<TclObj> ids(rows.begin(), rows.end());
    tree().call("selection", {"set", TclObj::list(ids)});
    app_->update();
  }
  static bool busy(const std::string& status) {
    return status.starts_with("RUNNING") || status.starts_with("AUTONOMOUS");
  }
  // Whether every live worker stands at a checkpoint, held by its pause.
  bool all_held() const {
    return controller_->_locked([this] {
      const std::vector<std::int64_t> live = controller_->active_worker_indices();
      return std::all_of(live.begin(), live.end(), [this](std::int64_t index) {
        return controller_->_worker_record(index)->control->held();
      });
    });
  }
  std::string run_log_text() {
    window().run_log()->flush();
    return window().run_log()->text_widget().call("get", {"1.0", "end"}).str();
  }
  // The game work done so far over both castles: the passes of the start, then the
  // research run each time it falls due.
  std::size_t passes() const {
    std::size_t count = 0;
    for (const std::string& point : script_.points())
      count += point.starts_with("bot.run:") || point == "tasks.run_due_module:research" ? 1 : 0;
    return count;
  }

  // Saves a PNG of `top` into gui-screenshots/ of the build tree.
  void screenshot(const Widget& top, const std::string& name) {
    const fs::path folder = fs::path(ZUV_BINARY_DIR) / "gui-screenshots";
    fs::create_directories(folder);
    const fs::path path = folder / ("DesktopStreamsEndToEnd-" + name + ".png");
    app_->call({"raise", top.path()});
    app_->update();
    app_->call({"package", "require", "img::window"});
    const TclObj image =
        app_->call({"image", "create", "photo", "-format", "window", "-data", top.path()});
    app_->call({image, "write", path.string(), "-format", "png"});
    app_->call({"image", "delete", image});
    EXPECT_TRUE(fs::exists(path));
  }

  StandInScript script_;
  ScopedEnv local_{"LOCALAPPDATA", made(root_ / "local").string()};
  ScopedEnv tmpdir_{"TMPDIR", made(root_ / "tmp").string()};
  std::optional<ScopedEnv> system_root_;
  std::shared_ptr<MultiEmulatorController> controller_;
  std::unique_ptr<TkApp> app_;
  ScriptedDialogs dialogs_;
  std::vector<std::string> background_errors_;
  Desktop desktop_;
  std::int64_t threads_before_ = 0;
  std::int64_t children_before_ = 0;
};

TEST_F(DesktopStreamsEndToEnd, TwoStreamsAreSetUpStartedPausedResumedAndStoppedThroughTheWidgets) {
  desktop_ = install_desktop(*app_, dialogs_, controller_);
  // The window settles once the first LDPlayer list is shown.
  ASSERT_TRUE(pump_until([&] { return window().status_var.text() == "Emulators detected: 2"; }))
      << window().status_var.text();

  // The Streams window from the toolbar; two streams added.
  press(window().root, "Streams");
  ASSERT_TRUE(window().emulator_window);
  const Widget streams = *window().emulator_window;
  press(streams, "Add stream");
  press(streams, "Add stream");
  ASSERT_EQ(row_ids().size(), 2U) << dialogs_.asked.size();
  const std::vector<std::string> rows = row_ids();

  // Each bound to its own instance through the LDPlayer combobox.
  const Widget combo = *window().stream_binding_combo;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    select({rows[i]});
    const std::vector<TclObj> values = combo.cget("-values").elements();
    const auto choice = std::find_if(values.begin(), values.end(), [&](const TclObj& value) {
      return value.str().starts_with(std::to_string(i) + " \u00b7 ");
    });
    ASSERT_NE(choice, values.end()) << combo.cget("-values").str();
    combo.call("set", {*choice});
    app_->call({"event", "generate", combo.path(), "<<ComboboxSelected>>"});
    app_->update();
  }
  EXPECT_EQ(controller_->stream_bindings().size(), 2U);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NE(tree().call("set", {rows[i], "name"}).str().find(std::to_string(i)),
              std::string::npos);
  }

  // One Gmail account and one castle for each stream in the Gmail & Castles window.
  press(window().root, "Gmail & Castles");
  ASSERT_TRUE(window().account_window);
  auto* accounts = dynamic_cast<GmailCastleWindow*>(window().account_window.get());
  ASSERT_NE(accounts, nullptr);
  const std::vector<std::pair<std::string, std::string>> given = {{"a@x.com", "castle-a"},
                                                                  {"b@x.com", "castle-b"}};
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string label = accounts->emulator_labels().at(i).first;
    accounts->emulator_combo()->call("set", {label});
    app_->call({"event", "generate", accounts->emulator_combo()->path(), "<<ComboboxSelected>>"});
    app_->update();
    dialogs_.text_answers = {given[i].first};
    accounts->add_account_button()->call("invoke");
    dialogs_.text_answers = {given[i].second};
    press(accounts->window(), "Add another castle");
    app_->update();
  }
  screenshot(accounts->window(), "accounts");
  const Json stored = accounts->_load_account_data();
  EXPECT_NE(stored.dump().find("castle-a"), std::string::npos) << stored.dump();
  EXPECT_NE(stored.dump().find("castle-b"), std::string::npos) << stored.dump();
  ASSERT_TRUE(accounts->close());

  // Both started together: the two Android sessions prove their targets side by side and
  // both reach play; their statuses reach the rows and the run log.
  select(rows);
  press(streams, "Start selected");
  ASSERT_TRUE(pump_until([&] {
    return !script_.calls_at("bot.run:castle-a").empty() &&
           !script_.calls_at("bot.run:castle-b").empty();
  })) << run_log_text();
  EXPECT_TRUE(pump_until([&] { return busy(status_of(rows[0])) && busy(status_of(rows[1])); }))
      << status_of(rows[0]) << " / " << status_of(rows[1]);
  EXPECT_EQ(controller_->active_worker_indices().size(), 2U);
  screenshot(streams, "running");
  // A pass's line reaches the run log a little after the pass itself has begun.
  EXPECT_TRUE(pump_until([&] {
    const std::string text = run_log_text();
    return text.find("Stand-in pass on castle-a") != std::string::npos &&
           text.find("Stand-in pass on castle-b") != std::string::npos;
  })) << run_log_text();

  // Pause: the rows say so, and no pass runs while paused.
  press(streams, "Pause / Resume");
  ASSERT_TRUE(pump_until([&] {
    return status_of(rows[0]).starts_with("PAUSED") && status_of(rows[1]).starts_with("PAUSED");
  })) << status_of(rows[0])
      << " / " << status_of(rows[1]);
  // The status is shown at the press; the passes end only when each worker stands at
  // its next safe boundary.
  EXPECT_EQ(controller_->active_worker_indices().size(), 2U);
  ASSERT_TRUE(pump_until([&] { return all_held(); })) << run_log_text();
  const std::size_t paused_passes = passes();
  pump_for(3.0);  // the research falls due meanwhile
  EXPECT_EQ(passes(), paused_passes);
  screenshot(streams, "paused");

  // Resume: passes run again.
  press(streams, "Pause / Resume");
  EXPECT_TRUE(pump_until([&] { return passes() >= paused_passes + 2; })) << run_log_text();

  // Stop: both end stopped, and nothing of the run is left.
  press(streams, "Stop selected");
  ASSERT_TRUE(pump_until([&] { return controller_->active_worker_indices().empty(); }));
  EXPECT_TRUE(pump_until([&] {
    return status_of(rows[0]) == "STOPPED \u00b7 IDLE" &&
           status_of(rows[1]) == "STOPPED \u00b7 IDLE";
  })) << status_of(rows[0])
      << " / " << status_of(rows[1]);
  EXPECT_EQ(background_errors_, std::vector<std::string>());
  EXPECT_TRUE(dialogs_.text_answers.empty());

  desktop_.destroy();
  controller_.reset();
  EXPECT_TRUE(zuv::testing::thread_count_comes_to(threads_before_));
  EXPECT_EQ(platform::child_process_count(), children_before_);
  for (const int index : {0, 1})
    EXPECT_EQ(ld().device_config(index)["running_packages"], Json::array());
}

}  // namespace
}  // namespace zuv::sim::desktop_streams_testing
