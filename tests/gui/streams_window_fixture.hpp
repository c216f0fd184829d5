// The Streams window on a real Tk, over the real main window and a real controller
// in a private data folder: LDPlayer instances seeded into its inventory (or, with
// find_console(), a scripted LDPlayer console), scripted dialogs and recording
// stand-ins for profile editing and the account window.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "core/run_control.hpp"
#include "gui/main_window.hpp"
#include "gui/streams_window.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/work_settings_window.hpp"
#include "ldplayer/instance_list.hpp"
#include "scripted_dialogs.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"
#include "workers/controller_fixture.hpp"
#include "workers/controller_sandbox.hpp"

namespace zuv::testing {

// A Gmail & Castles window without Tk: it records what is asked of it.
class RecordingAccountWindow final : public AccountWindowView {
 public:
  explicit RecordingAccountWindow(AccountWindowHooks window_hooks)
      : hooks(std::move(window_hooks)) {}
  bool exists() const override { return open; }
  bool close() override {
    calls.push_back("close");
    if (!closes) return false;
    open = false;
    hooks.on_close(this);
    return true;
  }
  void show() override { calls.push_back("show"); }
  void _refresh_target_list() override { calls.push_back("refresh_target_list"); }
  void reload_castle_names() override {}

  AccountWindowHooks hooks;
  bool open = true;
  bool closes = true;
  std::vector<std::string> calls;
};

class RecordingAutoRSSEditor final : public AutoRSSEditorView {
 public:
  bool confirm_close() override { return true; }
  void refresh() override { calls.push_back("refresh"); }
  void refresh_profile_choices() override { calls.push_back("refresh_profile_choices"); }
  void refresh_castles() override { calls.push_back("refresh_castles"); }
  std::vector<std::string> calls;
};

class StreamsWindowTest : public TkTest, public ControllerSandbox {
 protected:
  void TearDown() override {
    streams.reset();
    window.reset();
    controller.reset();
    TkTest::TearDown();
  }

  // A stream-mode controller with these LDPlayer instances in its inventory and
  // `count` streams, the main window over it and the Streams window installed; with
  // `settle`, after the start-up refresh has answered.
  void make(int count, const std::vector<int>& ld_indices = {}, bool settle = true) {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    for (const int index : ld_indices)
      options.instances.push_back(ld_instance(index, "LD" + std::to_string(index), false));
    options.services.login_cache_services = services;
    // The commits' file steps are `config_file_ops` as they are at each step.
    options.services.config_file_ops.write = [this](const std::filesystem::path& path,
                                                    std::string_view data) {
      config_file_ops.write(path, data);
    };
    options.services.config_file_ops.remove = [this](const std::filesystem::path& path) {
      config_file_ops.remove(path);
    };
    options.services.config_file_ops.sync_folder = [this](const std::filesystem::path& folder) {
      config_file_ops.sync_folder(folder);
    };
    controller = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
    for (int i = 0; i < count; ++i)
      streams_made.push_back(controller->add_stream());
    MainWindowServices window_services;
    window_services.controller = controller;
    window_services.dialogs = seam != nullptr ? seam : &dialogs;
    window_services.hooks._load_profile = [this](Vezer31Window& w, std::optional<std::int64_t> i) {
      if (load_profile) return load_profile(w, i);
      loaded_profiles.push_back(i);
    };
    window_services.hooks._save_global = [this](Vezer31Window&, bool show_error) {
      if (!save_global_error.empty()) throw RuntimeError(save_global_error);
      calls.push_back(show_error ? "save_global" : "save_global quiet");
      return save_answer;
    };
    window_services.hooks._save_profile = [this](Vezer31Window&, bool show_error,
                                                 bool refresh_views) {
      calls.push_back(std::string("save_profile") + (show_error ? " boxes" : "") +
                      (refresh_views ? " refresh" : ""));
      return save_answer;
    };
    window_services.hooks._update_reset_label = [this](Vezer31Window&) { ++reset_labels; };
    window_services.hooks._refresh_shield_castles =
        [this](Vezer31Window&, const std::optional<std::vector<std::string>>&) {
          calls.push_back("shield_castles");
        };
    window_services.hooks.log_gui = [this](const std::string& message) {
      gui_log.push_back(message);
    };
    window = std::make_unique<Vezer31Window>(app(), std::move(window_services));
    window->set_on_settled([this] { settled = true; });
    loaded_profiles.clear();
    streams = std::make_unique<StreamsWindow>(*window, neighbours());
    streams->install();
    if (settle) {
      ASSERT_TRUE(pump_until([this] { return settled; }));
      log_start = window->run_log()->history().size();
    }
  }

  // Installs the Work settings window with `editor` as its Auto RSS editor (none:
  // without one) and opens it.
  void open_work_settings(std::shared_ptr<AutoRSSEditorView> editor) {
    window->install_hooks([editor](MainWindowHooks& hooks) {
      install_work_settings_window(hooks);
      hooks._make_auto_rss_editor = [editor](Vezer31Window&, const Widget&) { return editor; };
    });
    window->_open_autonomy_settings();
  }

  StreamsWindowNeighbours neighbours() {
    StreamsWindowNeighbours n;
    n.make_account_window = [this](Vezer31Window&, AccountWindowHooks hooks) {
      calls.push_back("make_account_window");
      auto made = std::make_shared<RecordingAccountWindow>(std::move(hooks));
      account = made;
      return made;
    };
    return n;
  }

  // The run log's lines since make() without their time stamps.
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    const auto history = window->run_log()->history();
    for (std::size_t i = log_start; i < history.size(); ++i)
      lines.push_back(history[i].first.substr(history[i].first.find("] ") + 2));
    return lines;
  }

  // Opens the Streams window and selects these streams, as a click would.
  void open(const std::vector<std::int64_t>& selected = {}) {
    streams->_open_emulator_manager();
    select(selected);
  }
  void select(const std::vector<std::int64_t>& selected) {
    std::vector<TclObj> ids;
    for (const std::int64_t id : selected)
      ids.emplace_back(std::to_string(id));
    tree().call("selection", {"set", TclObj::list(ids)});
    app().update();  // delivers <<TreeviewSelect>>
  }

  Widget tree() { return window->emulator_tree.value(); }
  Widget combo() { return window->stream_binding_combo.value(); }
  std::string state(const std::optional<Widget>& widget) { return widget->cget("-state").str(); }
  std::vector<std::string> texts(const TclObj& list) {
    std::vector<std::string> out;
    for (const TclObj& item : list.elements())
      out.push_back(item.str());
    return out;
  }
  // (text, binding, status) of every row, in order.
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> out;
    for (const TclObj& id : tree().call("children", {""}).elements()) {
      std::vector<std::string> row{id.str(), tree().call("item", {id, "-text"}).str()};
      for (const std::string& value : texts(tree().call("item", {id, "-values"})))
        row.push_back(value);
      out.push_back(row);
    }
    return out;
  }
  // Finds the button of the Streams window with this text.
  Widget button(const std::string& text) {
    std::vector<std::string> pending{window->emulator_window->path()};
    while (!pending.empty()) {
      const std::string path = pending.back();
      pending.pop_back();
      const Widget widget(app(), path);
      if (widget.winfo("class").str() == "TButton" && widget.cget("-text").str() == text)
        return widget;
      for (const TclObj& child : widget.winfo("children").elements())
        pending.push_back(child.str());
    }
    ADD_FAILURE() << "no button " << text;
    return Widget(app(), ".");
  }
  // Stores the stream table with these bindings (instances need not exist).
  void bind_raw(std::int64_t index, std::optional<std::int64_t> emulator) {
    Json table = controller->settings->streams().value();
    table["bindings"][std::to_string(index)] = emulator ? Json(*emulator) : Json(nullptr);
    controller->settings->set_streams(table);
  }
  // A finished run of the stream with this status and error.
  void finished_run(std::int64_t index, const std::string& status,
                    std::optional<std::string> error) {
    auto record = std::make_shared<WorkerRecord>(index, std::make_shared<RunControl>());
    record->status = status;
    record->error = std::move(error);
    controller->_put_worker_record(record);
  }

  ScriptedDialogs dialogs;
  Dialogs* seam = nullptr;  // set before make(): the window asks through it instead
  // The file steps of the controller's commits; a test fails one by replacing it.
  ConfigFileOps config_file_ops = durable_config_file_ops();
  std::shared_ptr<MultiEmulatorController> controller;
  std::unique_ptr<Vezer31Window> window;
  std::unique_ptr<StreamsWindow> streams;
  std::vector<std::int64_t> streams_made;
  std::vector<std::optional<std::int64_t>> loaded_profiles;
  std::vector<std::string> calls;
  std::vector<std::string> gui_log;  // "zuv.gui" records: failed events
  int reset_labels = 0;
  bool settled = false;  // the start-up refresh has answered
  std::size_t log_start = 0;
  bool save_answer = true;
  std::string save_global_error;  // set: the global save raises RuntimeError with it
  // Set: the profile loads go here instead of into `loaded_profiles`.
  std::function<void(Vezer31Window&, std::optional<std::int64_t>)> load_profile;
  std::shared_ptr<RecordingAccountWindow> account;
};

}  // namespace zuv::testing
