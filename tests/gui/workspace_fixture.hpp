// A main window whose task workspace is built over a fresh settings store, with
// recording stand-ins for the panels and editors that other components build.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/main_window.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_variable.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"
#include "workers/controller_sandbox.hpp"

namespace zuv::testing {

class WorkspaceTest : public TkTest, public ControllerSandbox {
 protected:
  void TearDown() override {
    window.reset();
    controller.reset();
    TkTest::TearDown();
  }

  // Builds the window with the task workspace over `neighbours`; profile editing's
  // dirty marking is recorded in `dirty`.
  void build(TaskWorkspaceNeighbours neighbours = {}) {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    controller = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
    MainWindowServices window_services;
    window_services.controller = controller;
    window_services.dialogs = &dialogs;
    window_services.hooks._mark_profile_dirty = [this](Vezer31Window&,
                                                       const std::optional<std::string>& path) {
      dirty.push_back(path.value_or("<none>"));
    };
    if (install_hooks) install_hooks(window_services.hooks, neighbours);
    install_task_workspace(window_services.hooks, std::move(neighbours));
    window = std::make_unique<Vezer31Window>(app(), std::move(window_services));
    app().call({"wm", "geometry", ".", "1260x900+0+0"});
    show_and_focus(root());
  }

  TaskWorkspace& ws() { return *window->workspace; }
  TkVariable& var(const std::string& field) { return *window->vars.at(field); }
  bool truth(const std::string& field) { return var(field).get().to_bool(); }
  bool custom(const std::string& module) {
    return window->module_custom_vars.at(module)->get().to_bool();
  }
  void set_custom(const std::string& module, bool on) {
    window->module_custom_vars.at(module)->set(TclObj::boolean(on));
  }
  // A left click on a widget at (x, y) of its own.
  void click(const Widget& widget, int x = 5, int y = 5) {
    app().call(
        {"event", "generate", widget.path(), "<ButtonPress-1>", "-x", x, "-y", y, "-when", "now"});
    app().call({"event", "generate", widget.path(), "<ButtonRelease-1>", "-x", x, "-y", y, "-when",
                "now"});
  }

  // Runs before the workspace is installed: for components that add their own
  // hooks and builders.
  std::function<void(MainWindowHooks&, TaskWorkspaceNeighbours&)> install_hooks;
  ScriptedDialogs dialogs;
  std::shared_ptr<MultiEmulatorController> controller;
  std::unique_ptr<Vezer31Window> window;
  std::vector<std::string> dirty;
};

}  // namespace zuv::testing
