/*
 * Edits a JSON object that maps castle targets to new nicknames, shown as a table whose row ids
 * are the targets themselves. entries_ holds the data and the rows are a view of it, rebuilt as a
 * whole by load. Adding, editing and removing each change a copy of entries_ and hand it to
 * _update, which reloads the table and reports the profile as changed. Add and edit get their
 * values from a modal dialog through ask; since events run meanwhile, both check again afterwards
 * that the field is editable and copy entries_ only then.
 */
#include "gui/change_lord_name.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "gui/castle_name_dialog.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_panels.hpp"
#include "gui/main_window.hpp"
#include "settings/account_lists.hpp"
#include "settings/account_queues.hpp"
#include "settings/account_store.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

constexpr std::string_view kTargetSeparator = " / ";
constexpr const char* kAddTitle = "Add castle";

struct TableColumn {
  const char* id;
  const char* heading;
  int width;
};
// The ids must match the "-columns" list in make_lord_name_table, and their order is the order of
// the values that load inserts.
constexpr TableColumn kTableColumns[] = {
    {"current", "Current nickname", 165},
    {"new", "New nickname", 165},
    {"gmail", "Gmail", 220},
};

// The body frame and, in it, the table.
Widget make_lord_name_table(const Widget& panel) {
  const Widget body =
      Widget::create(panel, "ttk::frame",
                     {{"-style", "Panel.TFrame"}, {"-padding", TclObj::list({10, 8, 10, 8})}});
  body.pack({{"-fill", "x"}});
  panel.app().call({"grid", "columnconfigure", body.path(), 0, "-weight", 1});
  // The "browse" mode limits the selection to one row, which is why selected_target can take the
  // first element.
  Widget tree = Widget::create(body, "ttk::treeview",
                               {{"-columns", TclObj::list({"current", "new", "gmail"})},
                                {"-show", "headings"},
                                {"-height", 8},
                                {"-selectmode", "browse"},
                                {"-style", "TaskOrder.Treeview"}});
  for (const TableColumn& column : kTableColumns) {
    tree.call("heading", {column.id, "-text", column.heading, "-anchor", "w"});
    tree.call("column", {column.id, "-width", column.width, "-minwidth", 85});
  }
  tree.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
  return tree;
}

}  // namespace

// The panel's header must already be registered in _panel_headers under the panel's path. The
// button and table callbacks keep `this`, so the editor has to stay at its address for as long as
// they can fire.
ChangeLordNameEditor::ChangeLordNameEditor(Vezer31Window& host, const Widget& panel,
                                           const Json& initial)
    : window(host),
      json_buttons(zuv::json_buttons(
          window._panel_headers.at(panel.path()),
          [&host] { ProfileEditor::of(host)._export_change_lord_name_json(); },
          [&host] { ProfileEditor::of(host)._import_change_lord_name_json(); })),
      tree(make_lord_name_table(panel)) {
  const Widget body(window.app, tree.winfo("parent").str());
  const Widget bar = Widget::create(body, "ttk::scrollbar", {{"-orient", "vertical"}});
  bar.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ns"}});
  bar.configure({{"-command", TclObj::list({tree.path(), "yview"})}});
  tree.configure({{"-yscrollcommand", TclObj::list({bar.path(), "set"})}});

  const Widget controls = Widget::create(body, "ttk::frame", {{"-style", "Panel.TFrame"}});
  controls.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "w"}, {"-pady", TclObj::list({7, 0})}});
  // The order of these three matters: sync_controls addresses them by position, 0 for Add, 1 for
  // Edit and 2 for Remove.
  buttons.push_back(Widget::create(controls, "ttk::button",
                                   {{"-text", "Add castle"}, {"-command", [this] { add(); }}}));
  buttons.push_back(Widget::create(controls, "ttk::button",
                                   {{"-text", "Edit"}, {"-command", [this] { edit(); }}}));
  buttons.push_back(Widget::create(controls, "ttk::button",
                                   {{"-text", "Remove"}, {"-command", [this] { remove(); }}}));
  for (const Widget& button : buttons)
    button.pack({{"-side", "left"}, {"-padx", TclObj::list({0, 6})}});

  tree.bind(
      "<<TreeviewSelect>>", [this](const TkEvent&) { sync_controls(); }, true);
  tree.bind(
      "<Double-Button-1>", [this](const TkEvent&) { edit(); }, true);
  window.field_widgets[field] = {};
  // Loading comes last because it ends in sync_controls, which indexes the buttons created above.
  load(initial);
}

// A value that is not an object counts as an empty list. The old rows go first, since the treeview
// rejects an id that is already in use. `selected` must name a key of `entries`, because Tk raises
// an error for an unknown row.
void ChangeLordNameEditor::load(const Json& entries, const std::optional<std::string>& selected) {
  entries_ = entries.is_object() ? entries : Json::object();
  tree.call("delete", {tree.call("children", {""})});
  for (const auto& [target, nickname] : entries_.items()) {
    // "a@x / North" gives the Gmail "a@x" and the current nickname "North". Without a separator
    // the whole target is shown as the Gmail and the current nickname stays blank.
    const std::size_t at = target.find(kTargetSeparator);
    const std::string gmail = at == std::string::npos ? target : target.substr(0, at);
    const std::string current =
        at == std::string::npos ? std::string() : target.substr(at + kTargetSeparator.size());
    const std::string value =
        nickname.is_string() ? nickname.get<std::string>() : json_str(nickname);
    tree.call("insert",
              {"", "end", "-id", target, "-values", TclObj::list({current, value, gmail})});
  }
  if (selected) {
    // Targets can contain blanks, so the id is wrapped in a list; as plain text, "a@x / North"
    // would be read as three row ids.
    tree.call("selection", {"set", TclObj::list({*selected})});
    tree.call("see", {*selected});
  }
  sync_controls();
}

// The path for changes made by the user: load by itself does not mark the profile dirty, so it
// also serves to show data that is not an edit.
void ChangeLordNameEditor::_update(const Json& entries,
                                   const std::optional<std::string>& selected) {
  load(entries, selected);
  if (window.hooks._mark_profile_dirty)
    window.hooks._mark_profile_dirty(window, std::string(field));
}

bool ChangeLordNameEditor::editable() {
  return ProfileEditor::of(window)._field_state(field) == "normal";
}

std::optional<std::string> ChangeLordNameEditor::selected_target() const {
  const std::vector<TclObj> selection = tree.call("selection").elements();
  if (selection.empty()) return std::nullopt;
  return selection.front().str();
}

void ChangeLordNameEditor::sync_controls() {
  const bool can_edit = editable();
  const bool selected = selected_target().has_value();
  const char* state = can_edit ? "normal" : "disabled";
  json_buttons.first.configure({{"-state", state}});
  json_buttons.second.configure({{"-state", state}});
  buttons[0].configure({{"-state", state}});
  const char* row_state = can_edit && selected ? "normal" : "disabled";
  buttons[1].configure({{"-state", row_state}});
  buttons[2].configure({{"-state", row_state}});
}

std::optional<std::pair<std::string, std::string>> ChangeLordNameEditor::ask(
    const std::vector<std::string>& choices, const std::optional<std::string>& target,
    const std::string& nickname) {
  // The question is one flat list: target, nickname, then the choices. When adding, the first two
  // are empty strings, so a single choice gives {"", "", "a@x / North"}.
  std::vector<std::string> question{target.value_or(""), nickname};
  question.insert(question.end(), choices.begin(), choices.end());
  const Dialogs::CustomAnswer answer = window.dialogs.ask_custom(
      window.root, kDialogKind, target ? "Edit castle" : kAddTitle, question,
      [&]() -> Dialogs::CustomAnswer {
        const CastleNameDialog dialog(window.dialogs, window.root, choices, target, nickname);
        if (!dialog.result()) return std::nullopt;
        return std::vector<std::string>{dialog.result()->first, dialog.result()->second};
      });
  // A closed dialog and an answer of the wrong length are treated alike, as no change.
  if (!answer || answer->size() != 2) return std::nullopt;
  return std::make_pair((*answer)[0], (*answer)[1]);
}

// Castles are compared by name_identity, not by their exact text, so a differently written target
// updates the existing entry instead of adding a second one. The key returned is the one really
// stored, old spelling included; callers select the row by it, and the spelling passed in might
// have no row.
std::string ChangeLordNameEditor::put(Json& entries, const std::string& target,
                                      const std::string& nickname) const {
  const std::string identity = name_identity(target);
  for (auto& [key, value] : entries.items()) {
    if (name_identity(key) == identity) {
      value = nickname;
      return key;
    }
  }
  entries[target] = nickname;
  return target;
}

void ChangeLordNameEditor::add() {
  if (!editable()) return;
  Json data;
  try {
    data = load_account_data(window.controller->accounts_path());
  } catch (const AccountDataError& error) {
    window.dialogs.show_message(window.root, MessageIcon::error, kAddTitle, error.what());
    return;
  }
  // Starts with the castles already in the table and grows with each one offered. The insert below
  // succeeds once per identity, so a castle listed under two streams appears once in the choices.
  std::set<std::string> used;
  for (const auto& [target, nickname] : entries_.items())
    used.insert(name_identity(target));
  std::vector<std::string> choices;
  const Json& emulators = data["emulators"];
  for (const auto& [stream, accounts] : emulators.items()) {
    for (const Json& account : accounts) {
      const std::string email = account.at("email").get<std::string>();
      for (const Json& castle : account.at("castles")) {
        std::string target = castle_target_label(email, castle.get<std::string>());
        if (used.insert(name_identity(target)).second) choices.push_back(std::move(target));
      }
    }
  }
  if (choices.empty()) {
    window.dialogs.show_message(window.root, MessageIcon::info, kAddTitle,
                                "No additional castles are configured in Gmail & Castles.");
    return;
  }
  // Code-point order: UTF-8 bytes compare in that order.
  std::stable_sort(choices.begin(), choices.end(), [](const std::string& a, const std::string& b) {
    // Compares the labels the user will see, castle name first, while the list itself keeps the
    // unswapped targets that ask returns.
    return _castle_choice(a) < _castle_choice(b);
  });
  const auto answer = ask(choices, std::nullopt, "");
  // The dialog ran a nested event loop: a profile load or a castle rename may
  // have replaced the entries meanwhile.
  if (!answer || !editable()) return;
  // Copied after the dialog so that changes made meanwhile are kept. If the same castle was added
  // in that time, put overwrites its nickname.
  Json next = entries_;
  const std::string key = put(next, answer->first, answer->second);
  _update(next, key);
}

void ChangeLordNameEditor::edit() {
  const std::optional<std::string> target = selected_target();
  // A double click gets here without passing through the Edit button, so its disabled state is no
  // protection and both conditions are tested again.
  if (!target || !editable()) return;
  // A nickname that is not a string opens as an empty field, although the table shows its text
  // form.
  const auto current = entries_.find(*target);
  const std::string nickname =
      current != entries_.end() && current->is_string() ? current->get<std::string>() : "";
  // The selected castle is the sole choice, so the locked drop-down already has index 0 and OK is
  // enabled from the start.
  const auto answer = ask({*target}, target, nickname);
  if (!answer || !editable()) return;
  // Applied to the entry of the same castle as it is now; one that went away
  // meanwhile is not brought back.
  Json next = entries_;
  const std::string identity = name_identity(answer->first);
  bool present = false;
  for (const auto& [key, value] : next.items())
    present = present || name_identity(key) == identity;
  if (!present) return;
  const std::string key = put(next, answer->first, answer->second);
  _update(next, key);
}

// Acts at once, without a dialog. No row is selected afterwards, so the reload leaves Edit and
// Remove disabled until another row is picked.
void ChangeLordNameEditor::remove() {
  const std::optional<std::string> target = selected_target();
  if (!target) return;
  Json next = entries_;
  next.erase(*target);
  _update(next, std::nullopt);
}

}  // namespace zuv
