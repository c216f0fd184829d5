// The Gmail & Castle Accounts window on a real Tk over a stream-mode controller in
// a private data folder, with scripted dialogs that can act while a box is up, and
// helpers that answer the deletion confirmation as a user would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "gui/account_window.hpp"
#include "gui/gui_theme.hpp"
#include "gui/tk_fixture.hpp"
#include "scripted_dialogs.hpp"
#include "settings/account_queues.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"
#include "workers/controller_sandbox.hpp"

namespace zuv::testing {

// ScriptedDialogs that also run `on_ask` with each question once it is recorded,
// inside the box's modal wait as it were.
class ActingDialogs final : public Dialogs {
 public:
  ScriptedDialogs script;
  std::function<void(const ScriptedDialogs::Asked&)> on_ask;

  void show_message(const Widget& parent, MessageIcon icon, std::string_view title,
                    std::string_view message) override {
    script.show_message(parent, icon, title, message);
    act();
  }
  bool ask_yes_no(const Widget& parent, std::string_view title, std::string_view message) override {
    const bool answer = script.ask_yes_no(parent, title, message);
    act();
    return answer;
  }
  std::optional<std::string> ask_open_file(const Widget& parent, std::string_view title,
                                           const std::vector<FileType>& types) override {
    auto answer = script.ask_open_file(parent, title, types);
    act();
    return answer;
  }
  std::optional<std::string> ask_save_file(const Widget& parent, std::string_view title,
                                           std::string_view initial_file,
                                           std::string_view default_extension,
                                           const std::vector<FileType>& types) override {
    auto answer = script.ask_save_file(parent, title, initial_file, default_extension, types);
    act();
    return answer;
  }
  std::optional<std::string> ask_string(const Widget& parent, std::string_view title,
                                        std::string_view prompt,
                                        std::string_view initial) override {
    auto answer = script.ask_string(parent, title, prompt, initial);
    act();
    return answer;
  }

 private:
  void act() {
    if (on_ask) on_ask(script.asked.back());
  }
};

inline Json json(const char* text) {
  return Json::parse(text);
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class AccountEditsTest : public TkTest, public ControllerSandbox {
 protected:
  void TearDown() override {
    window.reset();
    controller.reset();
    theme.reset();
    TkTest::TearDown();
  }

 public:
  // A stream-mode controller with `count` streams.
  void make(int count) {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    options.services.login_cache_services = services;
    controller = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
    for (int i = 0; i < count; ++i)
      streams.push_back(controller->add_stream());
  }

  // Opens the window on the files, or on `state` when given.
  void open(std::optional<AccountWindowState> state = std::nullopt) {
    // The styles the main window configures at start-up.
    if (!theme) theme = std::make_unique<GuiTheme>(app());
    AccountWindowHooks hooks;
    hooks.on_close = [this](const AccountWindowView*) { calls.push_back("on_close"); };
    hooks.on_config_import = [this] { calls.push_back("on_config_import"); };
    hooks.before_config_export = [this] {
      calls.push_back("before_config_export");
      return export_answer;
    };
    window =
        state ? std::make_unique<GmailCastleWindow>(root(), controller, dialogs, std::move(*state),
                                                    std::move(hooks))
              : std::make_unique<GmailCastleWindow>(root(), controller, dialogs, std::move(hooks));
    app().update();
  }
  // Opens the window (anew) on the files as they are now, with `change` made to
  // what it reads at opening.
  void open_with(const std::function<void(AccountWindowState&)>& change) {
    AccountWindowState state = load_account_window_state(*controller);
    change(state);
    window.reset();
    open(std::move(state));
  }
  // Opens the window anew as if the accounts file had been unreadable at opening,
  // though it still shows the queue.
  void open_unreadable(const std::string& error) {
    open_with([&](AccountWindowState& state) { state.account_storage_error = error; });
  }

  std::filesystem::path accounts_file() const { return controller->accounts_path(); }
  void store(std::int64_t stream, const Json& queue) {
    save_accounts_for(stream, queue, accounts_file());
  }
  Json stored(std::int64_t stream) const { return load_accounts(accounts_file(), stream); }

  TkVariable& castle_var(std::size_t account, std::size_t castle) {
    return *window->castle_vars().at({account, castle});
  }
  TkVariable& enabled_var(std::size_t account, std::size_t castle) {
    return *window->castle_enabled_vars().at({account, castle});
  }

  std::vector<ScriptedDialogs::Asked>& asked() { return dialogs.script.asked; }
  // "kind|title|text" of every question so far, to compare whole.
  std::vector<std::string> questions() {
    std::vector<std::string> out;
    for (const auto& a : asked())
      out.push_back(a.kind + "|" + a.title + "|" + a.text);
    return out;
  }

  // --- The deletion confirmation ---------------------------------------------------

  // The confirmation dialog's path while it is up, else "".
  std::string confirmation() {
    if (!window || !window->exists()) return "";
    for (const TclObj& child :
         app().call({"winfo", "children", window->window().path()}).elements()) {
      if (app().call({"winfo", "class", child}).str() == GmailCastleWindow::kConfirmClass)
        return child.str();
    }
    return "";
  }

  // Runs `answer` with the dialog's path once it is up, drawn and holding the grab.
  void when_confirming(std::function<void(const std::string&)> answer) {
    app().after(20, [this, answer = std::move(answer)] {
      const std::string dialog = confirmation();
      if (!dialog.empty() && app().call({"winfo", "viewable", dialog}).to_bool() &&
          app().call({"grab", "current"}).str() == dialog) {
        app().update();
        ++confirmations;
        answer(dialog);
      } else {
        when_confirming(answer);
      }
    });
  }

  // A descendant of `window` whose -text is `text`.
  std::string find_by_text(const std::string& parent, const std::string& text) {
    for (const TclObj& child : app().call({"winfo", "children", parent}).elements()) {
      try {
        if (app().call({child, "cget", "-text"}).str() == text) return child.str();
      } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): no -text option
      }
      std::string found = find_by_text(child.str(), text);
      if (!found.empty()) return found;
    }
    return "";
  }
  void press(const std::string& dialog, const std::string& text) {
    app().call({find_by_text(dialog, text), "invoke"});
  }
  void tick_never_ask(const std::string& dialog) {
    press(dialog, "Never ask before deleting Gmail accounts or castle nicknames");
  }
  // A key pressed where the keyboard focus is (inside the dialog).
  void key(const std::string& keysym) {
    const std::string focus = app().call({"focus"}).str();
    app().call({"event", "generate", focus, "<KeyPress-" + keysym + ">"});
  }
  void close_by_window_manager(const std::string& dialog) {
    app().call({"eval", app().call({"wm", "protocol", dialog, "WM_DELETE_WINDOW"})});
  }

  ActingDialogs dialogs;
  std::unique_ptr<GuiTheme> theme;
  std::shared_ptr<MultiEmulatorController> controller;
  std::unique_ptr<GmailCastleWindow> window;
  std::vector<std::int64_t> streams;
  std::vector<std::string> calls;
  bool export_answer = true;
  int confirmations = 0;
};

}  // namespace zuv::testing
