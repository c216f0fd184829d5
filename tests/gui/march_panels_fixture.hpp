// The main window with the profile editor, the task workspace and the Collect,
// Monster Hunt, Gather and Change Lord Name panels, over a stream-mode controller
// in a private data folder, answered by scripted dialogs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "gui/main_window.hpp"
#include "gui/march_panels.hpp"
#include "gui/profile_editor.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_variable.hpp"
#include "profile_stand_ins.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"
#include "workers/controller_sandbox.hpp"

namespace zuv::testing {

class MarchPanelsTest : public TkTest, public ControllerSandbox {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    std::filesystem::create_directories(settings_file.parent_path());
  }
  void TearDown() override {
    window.reset();
    controller.reset();
    TkTest::TearDown();
  }

  // Stores the global profile as `edit` leaves it, then builds the window over a
  // controller with `streams` streams.
  void open(const std::function<void(Settings&)>& edit = {}, int streams = 1) {
    auto store = std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file));
    if (edit) {
      Settings settings = store->global_settings();
      edit(settings);
      store->set_global(settings);
    }
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    controller = std::make_shared<MultiEmulatorController>(store, std::move(options));
    for (int i = 0; i < streams; ++i)
      controller->add_stream();

    MainWindowServices services_in;
    services_in.controller = controller;
    services_in.dialogs = &dialogs;
    install_profile_editor(services_in.hooks);
    TaskWorkspaceNeighbours neighbours;
    install_march_panels(neighbours);
    install_task_workspace(services_in.hooks, std::move(neighbours));
    services_in.hooks._render_emulators = render_stream_profiles;
    window = std::make_unique<Vezer31Window>(app(), std::move(services_in));
    window->_render_emulators();
    app().call({"wm", "geometry", ".", "1260x900+0+0"});
    show_and_focus(root());
  }

  // Accounts: stream -> list of (email, castles, disabled castles).
  struct Account {
    std::string email;
    std::vector<std::string> castles;
    std::vector<std::string> disabled;
  };
  void give_accounts(const std::vector<std::pair<std::int64_t, std::vector<Account>>>& streams) {
    Json emulators = Json::object();
    for (const auto& [index, accounts] : streams) {
      Json queue = Json::array();
      for (const Account& account : accounts) {
        Json entry{{"email", account.email}, {"castles", account.castles}};
        if (!account.disabled.empty()) entry["disabled_castles"] = account.disabled;
        queue.push_back(entry);
      }
      emulators[std::to_string(index)] = queue;
    }
    save_account_data(emulators, nullptr, controller->accounts_path());
  }

  TkVariable& var(const std::string& path) { return *window->vars.at(path); }
  void show(const std::string& task) {
    window->workspace->_show_task(task);
    app().update();
  }

  ScriptedDialogs dialogs;
  std::shared_ptr<MultiEmulatorController> controller;
  std::unique_ptr<Vezer31Window> window;
};

}  // namespace zuv::testing
