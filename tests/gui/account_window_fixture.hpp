// The Gmail & Castle Accounts window on a real Tk, over the real main window and a
// stream-mode controller in a private data folder, with scripted dialogs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "gui/account_window.hpp"
#include "settings/account_store.hpp"
#include "streams_window_fixture.hpp"

namespace zuv::testing {

class AccountWindowTest : public StreamsWindowTest {
 public:
  void TearDown() override {
    accounts.reset();
    StreamsWindowTest::TearDown();
  }

  // Builds the window over the main window's root (or `root_widget`) and lets Tk
  // settle.
  GmailCastleWindow& open(std::shared_ptr<MultiEmulatorController> over = nullptr,
                          std::optional<Widget> root_widget = std::nullopt) {
    accounts =
        std::make_unique<GmailCastleWindow>(root_widget ? *root_widget : window->root,
                                            over ? over : controller, dialog_seam(), hooks());
    app().update();
    return *accounts;
  }
  // The same on what the window reads from the files, with `change` made to it.
  GmailCastleWindow& open_with(const std::function<void(AccountWindowState&)>& change) {
    AccountWindowState state = load_account_window_state(*controller);
    change(state);
    accounts = std::make_unique<GmailCastleWindow>(window->root, controller, dialog_seam(),
                                                   std::move(state), hooks());
    app().update();
    return *accounts;
  }
  AccountWindowHooks hooks() {
    return {[this](const AccountWindowView*) { ++closed; }, [this] { ++imported; },
            [] { return true; }};
  }
  Dialogs& dialog_seam() { return seam != nullptr ? *seam : dialogs; }

  std::filesystem::path accounts_file() const { return controller->accounts_path(); }
  // Stores these queues (and an unassigned legacy list) as another writer would.
  void store(const Json& emulators, const Json* legacy = nullptr) {
    save_account_data(emulators, legacy, accounts_file());
  }
  // Writes these bytes as the accounts file.
  void write_raw(const std::string& text) {
    std::filesystem::create_directories(accounts_file().parent_path());
    std::ofstream(accounts_file(), std::ios::binary) << text;
  }
  std::string file_text() const {
    std::ifstream in(accounts_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  Json stored_queue(std::int64_t index) const {
    const Json data = load_account_data(accounts_file());
    const auto queue = data["emulators"].find(std::to_string(index));
    return queue == data["emulators"].end() ? Json::array() : *queue;
  }

  // Every widget below `top` in Tk's order, depth first.
  std::vector<Widget> widgets(const Widget& top) {
    std::vector<Widget> out;
    for (const TclObj& child : top.winfo("children").elements()) {
      const Widget widget(app(), child.str());
      out.push_back(widget);
      for (const Widget& inner : widgets(widget))
        out.push_back(inner);
    }
    return out;
  }
  std::string widget_class(const Widget& widget) { return widget.winfo("class").str(); }
  // The class and text of every label and button of the list in list order: each
  // block of rows (a canvas window item) by its place, depth first. Only the rows
  // near the view are drawn, so a list longer than its view is paged through and
  // then put back where it was.
  std::vector<std::pair<std::string, std::string>> list_texts() {
    const Widget& canvas = *accounts->accounts_canvas();
    std::map<double, std::vector<std::pair<std::string, std::string>>> blocks;
    const auto collect = [&] {
      for (const TclObj& item : canvas.call("find", {"all"}).elements()) {
        if (canvas.call("type", {item}).str() != "window") continue;
        const std::string frame = canvas.call("itemcget", {item, "-window"}).str();
        if (frame.empty()) continue;
        const double top = canvas.call("coords", {item}).elements().at(1).to_double();
        if (blocks.contains(top)) continue;
        std::vector<std::pair<std::string, std::string>> inside;
        for (const Widget& widget : widgets(Widget(app(), frame))) {
          const std::string kind = widget_class(widget);
          if (kind == "Label" || kind == "TLabel" || kind == "TButton")
            inside.emplace_back(kind, widget.cget("-text").str());
        }
        blocks.emplace(top, std::move(inside));
      }
    };
    collect();
    const auto view = [&] { return canvas.call("yview").elements(); };
    const double start = view().at(0).to_double();
    if (start > 0 || view().at(1).to_double() < 1) {
      canvas.call("yview", {"moveto", 0});
      app().update();
      collect();
      while (view().at(1).to_double() < 1) {
        canvas.call("yview", {"scroll", 1, "pages"});
        app().update();
        collect();
      }
      canvas.call("yview", {"moveto", start});
      app().update();
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [top, inside] : blocks)
      out.insert(out.end(), inside.begin(), inside.end());
    return out;
  }
  // The texts of the labels (classic and themed) of the list, in order.
  std::vector<std::string> list_labels() {
    std::vector<std::string> out;
    for (const auto& [kind, text] : list_texts())
      if (kind == "Label" || kind == "TLabel") out.push_back(text);
    return out;
  }
  std::vector<std::string> list_buttons() {
    std::vector<std::string> out;
    for (const auto& [kind, text] : list_texts())
      if (kind == "TButton") out.push_back(text);
    return out;
  }
  // The first widget of this class and text in the window (fails the test when none).
  Widget find(const std::string& kind, const std::string& text) {
    for (const Widget& widget : widgets(accounts->window()))
      if (widget_class(widget) == kind && widget.cget("-text").str() == text) return widget;
    ADD_FAILURE() << "no " << kind << " " << text;
    return accounts->window();
  }
  // The check box bound to this variable.
  Widget check_of(const TkVariable& variable) {
    for (const Widget& widget : widgets(*accounts->accounts_content()))
      if (widget_class(widget) == "TCheckbutton" &&
          widget.cget("-variable").str() == variable.name())
        return widget;
    ADD_FAILURE() << "no check box for " << variable.name();
    return accounts->window();
  }
  // The drawn nickname entry bound to this variable, if its row is drawn.
  std::optional<Widget> drawn_entry_of(const TkVariable& variable) {
    for (const Widget& widget : widgets(*accounts->accounts_content()))
      if (widget_class(widget) == "TEntry" && widget.cget("-textvariable").str() == variable.name())
        return widget;
    return std::nullopt;
  }
  // The nickname entry bound to this variable.
  Widget entry_of(const TkVariable& variable) {
    if (std::optional<Widget> entry = drawn_entry_of(variable)) return *entry;
    ADD_FAILURE() << "no entry for " << variable.name();
    return accounts->window();
  }
  std::string menu_state(const std::string& label) {
    const Widget& menu = *accounts->export_menu();
    const long long last = menu.call("index", {"end"}).to_int();
    for (long long entry = 0; entry <= last; ++entry)
      if (menu.call("entrycget", {entry, "-label"}).str() == label)
        return menu.call("entrycget", {entry, "-state"}).str();
    return "missing";
  }
  // Chooses this text in the selector, as the user would.
  void choose(const std::string& text) {
    accounts->emulator_combo()->call("set", {text});
    app().call({"event", "generate", accounts->emulator_combo()->path(), "<<ComboboxSelected>>"});
    app().update();
  }
  // The error boxes shown so far, as "title|message".
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& asked : dialogs.asked)
      if (asked.kind == "error") out.push_back(asked.title + "|" + asked.text);
    return out;
  }
  void delete_stream(std::int64_t index) { controller->delete_stream(index); }
  void select_last(std::int64_t index) {
    controller->settings->replace_all(controller->settings->global_settings(), Json::object(),
                                      index);
  }

  // The deletion confirmation's path while it is up, else "".
  std::string confirmation() {
    for (const Widget& widget : widgets(accounts->window()))
      if (widget_class(widget) == GmailCastleWindow::kConfirmClass) return widget.path();
    return "";
  }
  // Presses this button of the open confirmation.
  void press(const std::string& dialog, const std::string& text) {
    for (const Widget& widget : widgets(Widget(app(), dialog)))
      if (widget_class(widget) == "TButton" && widget.cget("-text").str() == text) {
        widget.call("invoke");
        return;
      }
    ADD_FAILURE() << "no button " << text << " in " << dialog;
  }

  std::unique_ptr<GmailCastleWindow> accounts;
  int closed = 0;
  int imported = 0;
};

// The scripted dialogs with a step run before each question or box is answered
// (the nested event loop of a real dialog, where other events are handled).
class SteppingDialogs final : public Dialogs {
 public:
  explicit SteppingDialogs(ScriptedDialogs& answers) : script(answers) {}
  void show_message(const Widget& parent, MessageIcon icon, std::string_view title,
                    std::string_view message) override {
    script.show_message(parent, icon, title, message);
    if (before) before("message");
  }
  bool ask_yes_no(const Widget& parent, std::string_view title, std::string_view message) override {
    if (before) before("yes_no");
    return script.ask_yes_no(parent, title, message);
  }
  std::optional<std::string> ask_open_file(const Widget& parent, std::string_view title,
                                           const std::vector<FileType>& types) override {
    if (before) before("open");
    return script.ask_open_file(parent, title, types);
  }
  std::optional<std::string> ask_save_file(const Widget& parent, std::string_view title,
                                           std::string_view initial_file,
                                           std::string_view default_extension,
                                           const std::vector<FileType>& types) override {
    if (before) before("save");
    return script.ask_save_file(parent, title, initial_file, default_extension, types);
  }
  std::optional<std::string> ask_string(const Widget& parent, std::string_view title,
                                        std::string_view prompt,
                                        std::string_view initial) override {
    if (before) before("string");
    return script.ask_string(parent, title, prompt, initial);
  }

  ScriptedDialogs& script;
  std::function<void(const std::string& kind)> before;
};

// Three Gmails, as stored: three castles with the second switched off, none, one.
inline Json sample_queue() {
  return json_loads(R"([
    {"email": "a@b.co", "castles": ["One", "Two", "Three"], "disabled_castles": ["Two"]},
    {"email": "c@d.co", "castles": []},
    {"email": "e@f.co", "castles": ["Solo"]}
  ])");
}

// Gmails "g<n>@x.co" with castles "C<n>a", "C<n>b" and "C<n>c".
inline Json numbered_queue(std::size_t gmails) {
  Json queue = Json::array();
  for (std::size_t a = 0; a < gmails; ++a) {
    const std::string n = std::to_string(a);
    queue.push_back(Json{{"email", "g" + n + "@x.co"},
                         {"castles", Json::array({"C" + n + "a", "C" + n + "b", "C" + n + "c"})}});
  }
  return queue;
}

}  // namespace zuv::testing
