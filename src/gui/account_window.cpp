// The Gmail & Castle Accounts window: construction, lifecycle, the queue selector
// and the one save path of the shown queue.
#include "gui/account_window.hpp"

#include <set>
#include <utility>

#include "core/exceptions.hpp"
#include "core/text.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_theme.hpp"
#include "ldplayer/instance_list.hpp"
#include "settings/account_lists.hpp"
#include "settings/account_queues.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {
namespace {

Json empty_store() {
  Json store = Json::object();
  store["version"] = ACCOUNT_VERSION;
  store["emulators"] = Json::object();
  return store;
}

std::optional<std::int64_t> stored_selection(const MultiEmulatorController& controller) {
  if (!controller.settings) return 0;
  const Json index = controller.settings->last_selected_index();
  if (index.is_number_integer()) return index.get<std::int64_t>();
  return 0;
}

}  // namespace

Json _copy_accounts(const Json& accounts) {
  Json copy = Json::array();
  for (const Json& account : accounts) {
    Json record = Json::object();
    if (account.contains("email")) record["email"] = account["email"];
    if (account.contains("castles")) record["castles"] = account["castles"];
    const auto disabled = account.find("disabled_castles");
    if (disabled != account.end() && disabled->is_array() && !disabled->empty())
      record["disabled_castles"] = *disabled;
    copy.push_back(std::move(record));
  }
  return copy;
}

bool _castle_is_enabled(const Json& account, std::string_view nickname) {
  const auto disabled = account.find("disabled_castles");
  if (disabled == account.end() || !disabled->is_array()) return true;
  const std::string identity = name_identity(nickname);
  for (const Json& entry : *disabled)
    if (entry.is_string() && name_identity(entry.get<std::string>()) == identity) return false;
  return true;
}

GmailCastleWindow::GmailCastleWindow(const Widget& parent_widget,
                                     std::shared_ptr<MultiEmulatorController> owner,
                                     Dialogs& dialog_seam, AccountWindowHooks hooks)
    : parent(parent_widget),
      controller(std::move(owner)),
      dialogs(dialog_seam),
      stream_mode(controller->stream_mode),
      accounts_path(controller->accounts_path()),
      on_close(hooks.on_close ? std::move(hooks.on_close) : [](const AccountWindowView*) {}),
      on_config_import(hooks.on_config_import ? std::move(hooks.on_config_import) : [] {}),
      before_config_export(hooks.before_config_export ? std::move(hooks.before_config_export)
                                                      : [] { return true; }),
      window(Widget::create(parent, "toplevel", {{"-background", TclObj(gui_theme::APP_BG)}})) {
  TkApp& app = window.app();
  try {
    app.call({"wm", "title", window.path(), kTitle});
    app.call({"wm", "geometry", window.path(), "760x720"});
    app.call({"wm", "minsize", window.path(), 580, 460});
    ui_preferences = _load_ui_preferences();
    try {
      account_store = _load_account_data();
    } catch (const AccountDataError& error) {
      account_store = empty_store();
      account_storage_error = error.what();
    }
    selected_index = stored_selection(*controller);
    account_data = selected_queue();
    _build();
    app.call({"wm", "protocol", window.path(), "WM_DELETE_WINDOW",
              window.command([this](const CommandArgs&) { (void)close(); })});
  } catch (...) {
    *alive_ = false;
    try {
      window.destroy();
    } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): the first error matters
    }
    throw;
  }
}

GmailCastleWindow::~GmailCastleWindow() {
  *alive_ = false;
  if (!exists()) return;
  try {
    window.destroy();
  } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): nothing left to do
  }
}

// --- Lifecycle ----------------------------------------------------------------------

bool GmailCastleWindow::exists() const {
  // Widget::exists asks the root first, so a destroyed application is never called.
  try {
    return window.exists();
  } catch (const TclError&) {
    return false;
  }
}

bool GmailCastleWindow::close() {
  if (!_commit_all_castle_edits()) return false;
  if (exists()) window.destroy();
  on_close(this);
  return true;
}

void GmailCastleWindow::show() {
  TkApp& app = window.app();
  app.call({"wm", "deiconify", window.path()});
  app.call({"raise", window.path()});
  app.call({"focus", "-force", window.path()});
}

void GmailCastleWindow::_refresh_target_list() {
  if (stream_mode) {
    if (!_commit_all_castle_edits()) return;
    _refresh_emulator_choices();
    _render_accounts();
    return;
  }
  try {
    (void)controller->refresh_instances();
  } catch (const std::exception& error) {
    show_error("Refresh LDPlayer list", error.what());
  }
  _refresh_emulator_choices();
}

void GmailCastleWindow::reload_castle_names() {
  Json store = _load_account_data();
  account_store = std::move(store);
  // The file has just been read, so an error met at opening no longer holds.
  account_storage_error.clear();
  account_data = selected_queue();
  _render_accounts();
}

Json GmailCastleWindow::_load_account_data() const {
  return load_account_data(accounts_path);
}

Json GmailCastleWindow::selected_queue() const {
  if (!selected_index) return Json::array();
  const auto emulators = account_store.find("emulators");
  if (emulators == account_store.end() || !emulators->is_object()) return Json::array();
  const auto queue = emulators->find(std::to_string(*selected_index));
  if (queue == emulators->end() || !queue->is_array()) return Json::array();
  return *queue;
}

void GmailCastleWindow::show_error(std::string_view title, std::string_view message) {
  dialogs.show_message(window, MessageIcon::error, title, message);
}

// --- Queue selector -----------------------------------------------------------------

void GmailCastleWindow::_refresh_emulator_choices() {
  std::vector<std::pair<std::string, std::int64_t>> labels;
  if (stream_mode) {
    bool selected_listed = false;
    for (const auto& [number, label] : controller->stream_labels()) {
      labels.emplace_back(label, number);
      selected_listed = selected_listed || (selected_index && *selected_index == number);
    }
    if (!selected_listed) {
      selected_index = labels.empty() ? std::nullopt : std::optional(labels.front().second);
      account_data = selected_queue();
      account_collapsed.clear();
    }
  } else {
    std::map<std::int64_t, std::string> names;
    for (const auto& instance : controller->instances())
      names[instance->index()] = instance->name();
    std::set<std::int64_t> configured;
    if (account_storage_error.empty()) {
      try {
        const std::vector<std::int64_t> indices = configured_indices(account_store["emulators"]);
        configured.insert(indices.begin(), indices.end());
      } catch (const AccountDataError&) {  // NOLINT(bugprone-empty-catch): offer none then
      }
    }
    std::set<std::int64_t> candidates(configured);
    for (const auto& entry : names)
      candidates.insert(entry.first);
    if (selected_index) candidates.insert(*selected_index);
    candidates.insert(0);
    for (const std::int64_t index : candidates) {
      std::string text = "LDPlayer " + std::to_string(index) + " \u2014 ";
      const auto name = names.find(index);
      if (name != names.end() && !name->second.empty())
        text += name->second;
      else if (configured.contains(index))
        text += "saved configuration (offline or not listed)";
      else
        text += "not currently listed";
      labels.emplace_back(std::move(text), index);
    }
  }
  emulator_labels = std::move(labels);

  std::vector<TclObj> values;
  std::string shown;
  for (const auto& [text, number] : emulator_labels) {
    values.emplace_back(text);
    if (shown.empty() && selected_index && *selected_index == number) shown = text;
  }
  if (stream_mode) {
    emulator_combo->configure({{"-values", TclObj::list(values)},
                               {"-state", emulator_labels.empty() ? "disabled" : "readonly"}});
  } else {
    emulator_combo->configure({{"-values", TclObj::list(values)}});
    if (shown.empty() && !emulator_labels.empty()) shown = emulator_labels.front().first;
  }
  emulator_var->set(shown);

  if (stream_mode && export_menu) {
    const TclObj last = export_menu->call("index", {"end"});
    if (last.str() != "none") {
      for (long long entry = 0; entry <= last.to_int(); ++entry) {
        if (export_menu->call("type", {entry}).str() != "command") continue;
        if (export_menu->call("entrycget", {entry, "-label"}).str() != "Without settings") continue;
        export_menu->call("entryconfigure",
                          {entry, "-state", emulator_labels.empty() ? "disabled" : "normal"});
      }
    }
  }
}

void GmailCastleWindow::_emulator_changed() {
  if (!_commit_all_castle_edits()) {
    _refresh_emulator_choices();
    return;
  }
  const std::string text = emulator_var->text();
  for (const auto& [label, number] : emulator_labels) {
    if (label != text) continue;
    if (selected_index && *selected_index == number) return;
    selected_index = number;
    account_data = selected_queue();
    account_collapsed.clear();
    _render_accounts();
    return;
  }
}

std::string GmailCastleWindow::_target_label() const {
  if (!stream_mode)
    return "LDPlayer " + (selected_index ? std::to_string(*selected_index) : std::string("None"));
  if (selected_index) {
    for (const auto& [number, label] : controller->stream_labels())
      if (number == *selected_index) return label;
  }
  return "Stream";
}

// --- Saving -------------------------------------------------------------------------

bool GmailCastleWindow::_save_account_changes(Json accounts, bool render, bool scroll_to_end) {
  Json normalized;
  try {
    if (stream_mode &&
        (!selected_index || !controller->stream_bindings().contains(*selected_index)))
      throw AccountDataError("Select an existing stream first.");
    normalized = validate_accounts(std::move(accounts));
    if (!selected_index) throw AccountDataError("LDPlayer index must be a non-negative integer.");
    save_validated_accounts_for(*selected_index, normalized, accounts_path, &account_data);
  } catch (const AccountDataError& error) {
    show_error(kBoxTitle, error.what());
    return false;
  } catch (const OSError& error) {
    show_error(kBoxTitle, error.what());
    return false;
  }
  account_data = normalized;
  account_store["emulators"][std::to_string(*selected_index)] = std::move(normalized);
  account_storage_error.clear();
  if (render) _render_accounts(scroll_to_end);
  return true;
}

// --- Factory ------------------------------------------------------------------------

void install_account_window(StreamsWindowNeighbours& neighbours) {
  neighbours.make_account_window = [](Vezer31Window& host, AccountWindowHooks hooks) {
    return std::make_shared<GmailCastleWindow>(host.root, host.controller, host.dialogs,
                                               std::move(hooks));
  };
}

}  // namespace zuv
