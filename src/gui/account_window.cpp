// The Gmail & Castle Accounts window: construction, lifecycle, the queue selector
// and the one save path of the shown queue.
#include "gui/account_window.hpp"

#include <set>
#include <tuple>
#include <utility>

#include "core/exceptions.hpp"
#include "core/text.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_theme.hpp"
#include "gui/save_failure.hpp"
#include "ldplayer/instance_list.hpp"
#include "settings/account_lists.hpp"
#include "settings/account_queues.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {
namespace {

// Runs the accounts window from opening to closing, lets the user pick whose queue is shown, and
// saves that queue. The account store is the window's copy of the file, the selected index names
// one queue in it, and the account data is a separate copy of that queue for showing and editing.
// Changing the selection therefore means reloading the data, clearing its checked mark and
// redrawing, after pending edits have been committed. A save validates the edited accounts, writes
// them, and only then updates both copies, so a refused save leaves the window as it was.
Json empty_store() {
  Json store = Json::object();
  store["version"] = ACCOUNT_VERSION;
  store["emulators"] = Json::object();
  return store;
}

// Falls back to index 0 without settings or when the stored value is not an integer, so the result
// here is never empty.
std::optional<std::int64_t> stored_selection(const MultiEmulatorController& controller) {
  if (!controller.settings) return 0;
  const Json index = controller.settings->last_selected_index();
  if (index.is_number_integer()) return index.get<std::int64_t>();
  return 0;
}

// Whether `account` already holds exactly the record _copy_accounts would build
// from it, so that it can be copied whole.
bool copies_as_is(const Json& account) {
  if (!account.is_object()) return false;
  const auto& members = account.get_ref<const Json::object_t&>();
  const auto key = members.begin();
  // The size is tested first, so the keys are read only when they exist. Order counts too:
  // "castles" before "email" is rebuilt rather than copied.
  if (members.size() < 2 || members.size() > 3 || key[0].first != "email" ||
      key[1].first != "castles")
    return false;
  // An empty "disabled_castles" fails here, because the rebuilt record would leave it out.
  return members.size() == 2 ||
         (key[2].first == "disabled_castles" && key[2].second.is_array() && !key[2].second.empty());
}

// Makes `shown` equal to `queue`, copying only the accounts that differ: an
// edit changes one account of the queue.
void take_changes(Json& shown, const Json& queue) {
  // After an account is added or removed the positions no longer match, so the whole queue is
  // copied.
  if (!shown.is_array() || shown.size() != queue.size()) {
    shown = queue;
    return;
  }
  for (std::size_t i = 0; i < queue.size(); ++i)
    if (shown[i] != queue[i]) shown[i] = queue[i];
}

}  // namespace

// Builds records with at most "email", "castles" and "disabled_castles", in that order, and drops
// other members. A missing email or castle list stays missing rather than being filled in.
Json _copy_accounts(const Json& accounts) {
  Json copy = Json::array();
  if (accounts.is_array()) copy.get_ref<Json::array_t&>().reserve(accounts.size());
  for (const Json& account : accounts) {
    if (copies_as_is(account)) {
      copy.push_back(account);
      continue;
    }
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

// A castle is enabled unless its nickname is in "disabled_castles". Names are compared by their
// identity from name_identity, not letter by letter, and entries that are not strings are skipped.
bool _castle_is_enabled(const Json& account, std::string_view nickname) {
  const auto disabled = account.find("disabled_castles");
  if (disabled == account.end() || !disabled->is_array()) return true;
  const std::string identity = name_identity(nickname);
  for (const Json& entry : *disabled)
    if (entry.is_string() && name_identity(entry.get<std::string>()) == identity) return false;
  return true;
}

// An empty second value means the file was read. On bad account data the window gets an empty
// store and the error text, so it can still open; other exceptions pass through.
std::pair<Json, std::string> _read_account_store(const std::filesystem::path& accounts_path) {
  try {
    return {load_account_data(accounts_path), std::string()};
  } catch (const AccountDataError& error) {
    return {empty_store(), error.what()};
  }
}

// Gathers everything the constructor takes from files and settings before a widget exists. It
// reads only through the controller, which must have its accounts path set.
AccountWindowState load_account_window_state(const MultiEmulatorController& controller) {
  AccountWindowState state;
  state.ui_preferences = _load_ui_preferences();
  std::tie(state.account_store, state.account_storage_error) =
      _read_account_store(controller.accounts_path());
  state.selected_index = stored_selection(controller);
  return state;
}

// Loads the state itself and delegates to the constructor below; the owner is dereferenced here
// and so must not be null.
GmailCastleWindow::GmailCastleWindow(const Widget& parent_widget,
                                     const std::shared_ptr<MultiEmulatorController>& owner,
                                     Dialogs& dialog_seam, AccountWindowHooks hooks)
    : GmailCastleWindow(parent_widget, owner, dialog_seam, load_account_window_state(*owner),
                        std::move(hooks)) {}

// Missing hooks are replaced by ones that do nothing, or that answer true for the export, so later
// calls need no test. The owner has been moved from, which is why the later initializers read the
// controller member.
GmailCastleWindow::GmailCastleWindow(const Widget& parent_widget,
                                     std::shared_ptr<MultiEmulatorController> owner,
                                     Dialogs& dialog_seam, AccountWindowState state,
                                     AccountWindowHooks hooks)
    : parent_(parent_widget),
      controller_(std::move(owner)),
      dialogs_(dialog_seam),
      stream_mode_(controller_->stream_mode),
      accounts_path_(controller_->accounts_path()),
      on_close_(hooks.on_close ? std::move(hooks.on_close) : [](const AccountWindowView*) {}),
      on_config_import_(hooks.on_config_import ? std::move(hooks.on_config_import) : [] {}),
      before_config_export_(hooks.before_config_export ? std::move(hooks.before_config_export)
                                                       : [] { return true; }),
      window_(Widget::create(parent_, "toplevel", {{"-background", TclObj(gui_theme::APP_BG)}})) {
  TkApp& app = window_.app();
  try {
    app.call({"wm", "title", window_.path(), kTitle});
    app.call({"wm", "geometry", window_.path(), "760x720"});
    app.call({"wm", "minsize", window_.path(), 580, 460});
    ui_preferences_ = std::move(state.ui_preferences);
    account_store_ = std::move(state.account_store);
    account_storage_error_ = std::move(state.account_storage_error);
    selected_index_ = state.selected_index;
    account_collapsed_ = std::move(state.account_collapsed);
    // Needs the store and the index set above, and must come before the build, which draws this
    // queue.
    account_data_ = selected_queue();
    // The queue comes straight from the store and not from a save of this window, so the first
    // save validates it without a known good base.
    account_data_checked_ = false;
    _build();
    // A refused close simply leaves the window open, so the result is not needed.
    app.call({"wm", "protocol", window_.path(), "WM_DELETE_WINDOW",
              window_.command([this](const CommandArgs&) { (void)close(); })});
  } catch (...) {
    *alive_ = false;
    // The destructor does not run when a constructor throws, so the toplevel has to be destroyed
    // here.
    try {
      window_.destroy();
    } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): the first error matters
    }
    throw;
  }
}

// Clearing the flag first tells a wait still running in a member function, such as the deletion
// confirmation, that the object is gone. Tcl errors are swallowed because a destructor must not
// throw.
GmailCastleWindow::~GmailCastleWindow() {
  *alive_ = false;
  if (!exists()) return;
  try {
    window_.destroy();
  } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): nothing left to do
  }
}

// --- Lifecycle ----------------------------------------------------------------------

bool GmailCastleWindow::exists() const {
  // Widget::exists asks the root first, so a destroyed application is never called.
  try {
    return window_.exists();
  } catch (const TclError&) {
    // A window that can no longer be asked counts as gone.
    return false;
  }
}

// Returns false and keeps the window when a pending edit cannot be committed. The hook runs last,
// and nothing of the window is read after it.
bool GmailCastleWindow::close() {
  if (!_commit_all_castle_edits()) return false;
  if (exists()) window_.destroy();
  on_close_(this);
  return true;
}

void GmailCastleWindow::show() {
  TkApp& app = window_.app();
  app.call({"wm", "deiconify", window_.path()});
  app.call({"raise", window_.path()});
  app.call({"focus", "-force", window_.path()});
}

void GmailCastleWindow::_refresh_target_list() {
  // A stream refresh redraws the rows, so typed text is committed first and a failed commit stops
  // the refresh. The LDPlayer branch below only rebuilds the choices and leaves the rows alone.
  if (stream_mode_) {
    if (!_commit_all_castle_edits()) return;
    const std::optional<std::int64_t> shown = selected_index_;
    _refresh_emulator_choices();
    // The shown stream may be gone: another one then opens at its top.
    draw_list(selected_index_ == shown ? ListPlace::kept : ListPlace::top);
    return;
  }
  try {
    (void)controller_->refresh_instances();
  } catch (const std::exception& error) {
    // After a failed refresh the choices are still rebuilt, from the instances the controller has.
    show_error("Refresh LDPlayer list", error.what());
  }
  _refresh_emulator_choices();
}

void GmailCastleWindow::reload_castle_names() {
  // Read into a local first: if loading throws, the window keeps its old store and queue.
  Json store = _load_account_data();
  account_store_ = std::move(store);
  // The file has just been read, so an error met at opening no longer holds.
  account_storage_error_.clear();
  account_data_ = selected_queue();
  account_data_checked_ = false;
  _render_accounts();
}

Json GmailCastleWindow::_load_account_data() const {
  return load_account_data(accounts_path_);
}

// Returns a copy, and an empty array whenever the selection, the "emulators" object or the queue
// is missing or of the wrong type, so callers can rely on an array.
Json GmailCastleWindow::selected_queue() const {
  if (!selected_index_) return Json::array();
  const auto emulators = account_store_.find("emulators");
  if (emulators == account_store_.end() || !emulators->is_object()) return Json::array();
  const auto queue = emulators->find(std::to_string(*selected_index_));
  if (queue == emulators->end() || !queue->is_array()) return Json::array();
  return *queue;
}

void GmailCastleWindow::show_error(std::string_view title, std::string_view message) {
  dialogs_.show_message(window_, MessageIcon::error, title, message);
}

// --- Queue selector -----------------------------------------------------------------

void GmailCastleWindow::_refresh_emulator_choices() {
  // Pairs each label with its number; the pairs become the selector's values and later turn the
  // chosen text back into a number.
  std::vector<std::pair<std::string, std::int64_t>> labels;
  if (stream_mode_) {
    bool selected_listed = false;
    for (const auto& [number, label] : controller_->stream_labels()) {
      labels.emplace_back(label, number);
      selected_listed = selected_listed || (selected_index_ && *selected_index_ == number);
    }
    // The shown stream is gone, so the first one takes its place, or no selection if there is
    // none. The rows are not redrawn here: callers compare the selection before and after and do
    // it themselves.
    if (!selected_listed) {
      selected_index_ = labels.empty() ? std::nullopt : std::optional(labels.front().second);
      account_data_ = selected_queue();
      account_data_checked_ = false;
      account_collapsed_.clear();
    }
  } else {
    std::map<std::int64_t, std::string> names;
    for (const auto& instance : controller_->instances())
      names[instance->index()] = instance->name();
    std::set<std::int64_t> configured;
    if (account_storage_error_.empty()) {
      try {
        const std::vector<std::int64_t> indices = configured_indices(account_store_["emulators"]);
        configured.insert(indices.begin(), indices.end());
      } catch (const AccountDataError&) {  // NOLINT(bugprone-empty-catch): offer none then
      }
    }
    // The set merges and sorts the sources: configured 0 and 3, listed 1 and selected 5 give 0, 1,
    // 3, 5.
    std::set<std::int64_t> candidates(configured);
    for (const auto& entry : names)
      candidates.insert(entry.first);
    if (selected_index_) candidates.insert(*selected_index_);
    // Index 0 is offered even with nothing configured or listed, so this mode never has an empty
    // selector.
    candidates.insert(0);
    for (const std::int64_t index : candidates) {
      std::string text = "LDPlayer " + std::to_string(index) + " \u2014 ";
      const auto name = names.find(index);
      // A listed name wins over the saved configuration text; an empty name is treated as if the
      // instance were not listed.
      if (name != names.end() && !name->second.empty())
        text += name->second;
      else if (configured.contains(index))
        text += "saved configuration (offline or not listed)";
      else
        text += "not currently listed";
      labels.emplace_back(std::move(text), index);
    }
  }
  emulator_labels_ = std::move(labels);

  std::vector<TclObj> values;
  std::string shown;
  for (const auto& [text, number] : emulator_labels_) {
    values.emplace_back(text);
    if (shown.empty() && selected_index_ && *selected_index_ == number) shown = text;
  }
  if (stream_mode_) {
    emulator_combo_->configure({{"-values", TclObj::list(values)},
                                {"-state", emulator_labels_.empty() ? "disabled" : "readonly"}});
  } else {
    emulator_combo_->configure({{"-values", TclObj::list(values)}});
    // Reached with no selection only, since a selected index is among the candidates; the first
    // label is shown, but the selection itself stays empty.
    if (shown.empty() && !emulator_labels_.empty()) shown = emulator_labels_.front().first;
  }
  emulator_var_->set(shown);

  if (stream_mode_ && export_menu_) {
    const TclObj last = export_menu_->call("index", {"end"});
    // An empty menu answers "none" instead of a number, and then there is no entry to walk.
    if (last.str() != "none") {
      for (long long entry = 0; entry <= last.to_int(); ++entry) {
        // Separators have no label, and asking one for it would raise an error.
        if (export_menu_->call("type", {entry}).str() != "command") continue;
        if (export_menu_->call("entrycget", {entry, "-label"}).str() != "Without settings")
          continue;
        export_menu_->call("entryconfigure",
                           {entry, "-state", emulator_labels_.empty() ? "disabled" : "normal"});
      }
    }
  }
}

void GmailCastleWindow::_emulator_changed() {
  if (!_commit_all_castle_edits()) {
    // The shown stream may be gone: the choices then move the window to another
    // queue, whose rows must be drawn before any of them can be committed or acted
    // on; the old rows' pending text belongs to no stream any more.
    const std::optional<std::int64_t> shown = selected_index_;
    // Also sets the selector back to the queue still shown, undoing the user's pick.
    _refresh_emulator_choices();
    if (selected_index_ != shown) draw_list(ListPlace::top);
    return;
  }
  const std::string text = emulator_var_->text();
  for (const auto& [label, number] : emulator_labels_) {
    if (label != text) continue;
    // Picking the shown queue again must not clear its folded accounts or send the list to its
    // top.
    if (selected_index_ && *selected_index_ == number) return;
    selected_index_ = number;
    account_data_ = selected_queue();
    account_data_checked_ = false;
    account_collapsed_.clear();
    // Another queue opens at its top.
    draw_list(ListPlace::top);
    return;
  }
}

// Stream labels are read from the controller at each call, so a new label shows up at once. A
// stream that is no longer there gives just "Stream".
std::string GmailCastleWindow::_target_label() const {
  if (!stream_mode_)
    return "LDPlayer " + (selected_index_ ? std::to_string(*selected_index_) : std::string("None"));
  if (selected_index_) {
    for (const auto& [number, label] : controller_->stream_labels())
      if (number == *selected_index_) return label;
  }
  return "Stream";
}

// --- Saving -------------------------------------------------------------------------

Json* GmailCastleWindow::_stored_shown_queue() {
  // Gives a pointer into the store, good only until the store changes. Unlike selected_queue it
  // accepts a value that is not an array, since a queue handed out for editing leaves a null that
  // must be found again.
  if (!selected_index_) return nullptr;
  const auto emulators = account_store_.find("emulators");
  if (emulators == account_store_.end() || !emulators->is_object()) return nullptr;
  const auto queue = emulators->find(std::to_string(*selected_index_));
  return queue == emulators->end() ? nullptr : &*queue;
}

Json GmailCastleWindow::_edited_accounts() {
  // The window's copy of the file holds the shown queue too: handing that over
  // spares copying the whole queue. _save_account_changes puts it back unless
  // the save succeeds.
  Json* stored = _stored_shown_queue();
  // Handed over only when equal to the shown queue, so the account data can restore it exactly.
  // Until the save ends, the store holds null in its place.
  if (stored != nullptr && stored->is_array() && *stored == account_data_)
    return std::exchange(*stored, Json());
  return _copy_accounts(account_data_);
}

// Returns true once the file holds the accounts, even if the sync failed. On false, or when an
// exception passes through, the shown queue and the store are as before.
bool GmailCastleWindow::_save_account_changes(Json accounts, bool render, bool scroll_to_end) {
  // Called before any box can run the event pump.
  const auto put_back = [this] {
    Json* stored = _stored_shown_queue();
    // A null marks a queue taken by _edited_accounts; if the caller worked on a copy instead, the
    // stored queue is intact and stays untouched.
    if (stored != nullptr && stored->is_null()) *stored = account_data_;
  };
  Json normalized;
  std::optional<std::string> unsynced;  // the file holds the save, without its sync
  try {
    // The stream may have been removed while its rows were still on show.
    if (stream_mode_ &&
        (!selected_index_ || !controller_->stream_bindings().contains(*selected_index_)))
      throw AccountDataError("Select an existing stream first.");
    // Once a save has succeeded, the shown queue is known to be validated and is passed along as
    // the base to compare with.
    normalized = account_data_checked_ ? validate_accounts(std::move(accounts), account_data_)
                                       : validate_accounts(std::move(accounts));
    // Stops a save without a selection in LDPlayer mode, and guards the dereferences of the index
    // below.
    if (!selected_index_) throw AccountDataError("LDPlayer index must be a non-negative integer.");
    save_validated_accounts_for(*selected_index_, normalized, accounts_path_, &account_data_);
  } catch (const AccountDataError& error) {
    put_back();
    show_error(kBoxTitle, error.what());
    return false;
  } catch (const NotSyncedError& error) {
    // Not a failure: control goes on to update the window, and the warning waits until the end.
    unsynced = error.what();  // in the file: the window follows it
  } catch (const OSError& error) {
    put_back();
    show_error(kBoxTitle, error.what());
    return false;
  } catch (...) {
    put_back();
    throw;
  }
  // Must come before the next assignment, which moves the normalized queue away.
  take_changes(account_data_, normalized);
  account_data_checked_ = true;
  // Fills the null left by _edited_accounts, or adds the queue if this index had none.
  account_store_["emulators"][std::to_string(*selected_index_)] = std::move(normalized);
  account_storage_error_.clear();
  if (render) _render_accounts(scroll_to_end);
  if (unsynced) {
    // Shown last, because a box can run the event pump and handlers must then find the saved state
    // in place.
    dialogs_.show_message(window_, MessageIcon::warning, kBoxTitle,
                          were_saved_unsynced("The Gmail accounts", *unsynced));
  }
  return true;
}

// --- Factory ------------------------------------------------------------------------

void install_account_window(StreamsWindowNeighbours& neighbours) {
  // Uses the constructor that loads its own state, so each window made here starts from the file
  // as it is then. The window shares ownership of the host's controller, which must not be null.
  neighbours.make_account_window = [](Vezer31Window& host, AccountWindowHooks hooks) {
    return std::make_shared<GmailCastleWindow>(host.root, host.controller, host.dialogs,
                                               std::move(hooks));
  };
}

}  // namespace zuv
