// The main window with the profile editor installed, over a stream-mode controller
// in a private data folder, answered by scripted dialogs. Until the task panels
// exist, the fixture's workspace registers a stand-in control under every setting
// path the form reads, a Custom switch per settings module, the City Shield castle
// list and stand-in editors for research, lord skills, Change Lord Name and the
// construction plan.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_variable.hpp"
#include "modules/module_registry.hpp"
#include "platform/files.hpp"
#include "profile_stand_ins.hpp"
#include "scripted_dialogs.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_tables.hpp"
#include "workers/controller.hpp"
#include "workers/controller_sandbox.hpp"

namespace zuv::testing {

class ProfileWindowTest : public TkTest, public ControllerSandbox {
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

  // A controller with `streams` streams, then the window.
  void open(int streams = 2) {
    make_controller(streams);
    open_window();
  }

  void make_controller(int streams) {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    options.services.login_cache_services = services;
    controller = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
    for (int i = 0; i < streams; ++i)
      controller->add_stream();
  }

  void open_window() {
    MainWindowHooks hooks;
    install_profile_editor(hooks);
    if (with_workspace) {
      hooks._build_task_workspace = [this](Vezer31Window& w, const Widget& parent) {
        stand_ins.build(w, app(), parent);
      };
    }
    hooks._worker_label = [this](Vezer31Window&, std::int64_t index) {
      for (const auto& [id, label] : controller->stream_labels()) {
        if (id == index) return label;
      }
      return std::string("Stream");
    };
    hooks._selected_indices = [this](Vezer31Window&) { return selected; };
    hooks._render_emulators = render_stream_profiles;
    MainWindowServices services_in;
    services_in.controller = controller;
    services_in.dialogs = &dialogs;
    services_in.modules = &modules;
    services_in.hooks = std::move(hooks);
    window = std::make_unique<Vezer31Window>(app(), std::move(services_in));
    window->_render_emulators();
  }

  ProfileEditor& editor() { return ProfileEditor::of(*window); }
  SettingsStore& store() { return *controller->settings; }
  TkVariable& var(const std::string& path) { return *window->field_vars.at(path); }
  void set(const std::string& path, const TclObj& value) { var(path).set(value); }
  Json file() const { return json_loads(platform::read_file(settings_file)); }
  std::string file_text() const { return platform::read_file(settings_file); }
  std::string caption(const std::optional<Widget>& button) const {
    return button->cget("-text").str();
  }

  // Switches the form to `label` as the profile selector does.
  void choose(const std::string& label) {
    window->profile_var.set(TclObj(label));
    window->_profile_changed();
  }
  std::string stream_label(std::int64_t index) {
    for (const auto& [id, label] : controller->stream_labels()) {
      if (id == index) return label;
    }
    return "";
  }

  // Accounts of stream `index`: one Gmail address with these castle nicknames.
  void give_castles(std::int64_t index, const std::string& email,
                    const std::vector<std::string>& castles) {
    Json emulators = Json::object();
    Json castle_list = Json::array();
    for (const std::string& castle : castles)
      castle_list.push_back(castle);
    emulators[std::to_string(index)] =
        Json::array({Json{{"email", email}, {"castles", castle_list}}});
    save_account_data(emulators, nullptr, controller->accounts_path());
  }

  ScriptedDialogs dialogs;
  ModuleRegistry modules{nullptr};
  std::shared_ptr<MultiEmulatorController> controller;
  std::unique_ptr<Vezer31Window> window;
  std::vector<std::int64_t> selected;
  ProfileStandIns stand_ins;
  bool with_workspace = true;
  std::shared_ptr<StandInOrder>& research_order = stand_ins.research_order;
  std::shared_ptr<StandInLordSkills>& lord_skills = stand_ins.lord_skills;
  std::shared_ptr<StandInChangeLordName>& change_lord_name = stand_ins.change_lord_name;
  std::shared_ptr<StandInConstruction>& construction = stand_ins.construction;
};

}  // namespace zuv::testing
