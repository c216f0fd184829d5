// The Streams window's actions: the stream table edits, Start, Pause and Stop, and
// the hooks of the Gmail & Castles window.
#include <map>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/dialogs.hpp"
#include "gui/save_failure.hpp"
#include "gui/streams_window.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

// "<prefix>" followed by the labels of the streams that got a new worker.
std::string start_line(const std::string& prefix, const std::vector<std::string>& labels) {
  // Labels A and B after "Start: " give "Start: A, B"; an empty list gives "Start: no new runs".
  if (labels.empty()) return prefix + "no new runs";
  std::string line = prefix;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) line += ", ";
    line += labels[i];
  }
  return line;
}

}  // namespace

// Without a hook there is nothing to save, which counts as success. Callers go on only when this
// returns true.
bool StreamsWindow::save_global() {
  if (!window_.hooks._save_global) return true;
  return window_.hooks._save_global(window_, true);
}

// Runs one controller edit and tells whether it took effect; on false the user has already been
// shown why, so callers just return.
bool StreamsWindow::attempt(const char* title, const std::function<void()>& call) {
  // What a controller edit refuses with: operating-system errors, the value-error
  // family and runtime errors. Anything else passes. An edit in the files without
  // its sync is made: the window follows it.
  try {
    call();
    return true;
  } catch (const NotSyncedError& e) {
    // The first matching handler wins, so this one stands ahead of the OSError handler: the edit
    // was made and must not be reported as refused.
    const Widget parent = window_.emulator_window ? *window_.emulator_window : window_.root;
    window_.dialogs.show_message(parent, MessageIcon::warning, title,
                                 were_saved_unsynced("The stream changes", e.what()));
    return true;
  } catch (const OSError& e) {
    refused(title, e);
  } catch (const ValueError& e) {
    refused(title, e);
  } catch (const RuntimeError& e) {
    refused(title, e);
  }
  return false;
}

void StreamsWindow::refused(const char* title, const std::exception& error) {
  const Widget parent = window_.emulator_window ? *window_.emulator_window : window_.root;
  // An operating-system error gets the "were not saved" sentence around its text; the other kinds
  // already carry a message meant to be shown as it is.
  const bool file_error = dynamic_cast<const OSError*>(&error) != nullptr;
  window_.dialogs.show_message(
      parent, MessageIcon::error, title,
      file_error ? were_not_saved("The stream changes", error.what()) : error.what());
}

// Holding the object is not enough, as its Tk window may be gone already; both are checked before
// the window is used.
bool StreamsWindow::account_window_open() const {
  return window_.account_window && window_.account_window->exists();
}

// --- Stream table edits -------------------------------------------------------------

void StreamsWindow::_assign_stream_emulator() {
  const std::vector<std::int64_t> selected = _selected_indices();
  if (selected.size() != 1 || !window_.stream_binding_combo) return;
  const std::string text = window_.stream_binding_combo->call("get").str();
  std::optional<std::int64_t> emulator;
  // The combobox yields only its text, so the label is matched back to its value. The first match
  // counts, and text that matches nothing leaves `emulator` empty.
  for (const auto& [choice, value] : window_.stream_binding_choices) {
    if (choice == text) {
      emulator = value;
      break;
    }
  }
  (void)attempt("Assign LDPlayer",
                [&] { window_.controller->bind_stream(selected.front(), emulator); });
  // Drawn after a refusal as well, so the table shows the binding that is really in force.
  _render_emulators();
}

// Adds an empty-source stream, or with `duplicate` one made from the single selected stream.
// Duplicating first saves the global settings and stops if that fails; a plain add does neither
// check.
void StreamsWindow::_add_stream(bool duplicate) {
  const std::vector<std::int64_t> selected = _selected_indices();
  std::optional<std::int64_t> source;
  if (duplicate) {
    if (selected.size() != 1) return;
    if (!save_global()) return;
    source = selected.front();
  }
  std::optional<std::int64_t> added;
  // When add_stream throws, the assignment to `added` never happens. attempt() still returns true
  // for an edit that only missed its sync, which is why `added` can be empty past this line.
  if (!attempt("Add stream", [&] { added = window_.controller->add_stream(source); })) return;
  if (!added) {
    // Added without its sync: the stream took the table's last number.
    const std::optional<Json> table = window_.store->streams();
    // next_index is the number the next stream will get, so a value of 6 means the new stream is
    // 5.
    if (table) added = table->at("next_index").get<std::int64_t>() - 1;
  }
  _render_emulators();
  // Selecting needs the row to exist, so this follows the render. Tree ids are the stream numbers
  // written as text.
  if (window_.emulator_tree && added) {
    const std::string id = std::to_string(*added);
    window_.emulator_tree->call("selection", {"set", TclObj::list({id})});
    window_.emulator_tree->call("see", {id});
  }
  if (account_window_open()) window_.account_window->_refresh_target_list();
}

void StreamsWindow::_rename_stream() {
  const std::vector<std::int64_t> selected = _selected_indices();
  if (selected.size() != 1) return;
  const std::int64_t index = selected.front();
  // Stays empty when the table, its names or this stream's entry is absent, so the dialog then
  // opens with a blank field.
  std::string stored;
  if (const std::optional<Json> table = window_.store->streams()) {
    const auto names = table->find("names");
    if (names != table->end() && names->is_object()) {
      const auto name = names->find(std::to_string(index));
      if (name != names->end() && name->is_string()) stored = name->get<std::string>();
    }
  }
  const std::optional<std::string> answer =
      window_.dialogs.ask_string(*window_.emulator_window, "Rename stream",
                                 "Stream name (leave blank to use the default name)", stored);
  // No answer means the dialog was cancelled and changes nothing; an empty answer is passed on as
  // the request for the default name.
  if (!answer) return;
  if (!attempt("Rename stream", [&] { window_.controller->rename_stream(index, *answer); })) return;
  _render_emulators();
  if (account_window_open()) window_.account_window->_refresh_target_list();
}

// Deletes the single selected stream after a confirmation, then detaches the editors that were
// showing it. They are left alone when the deletion is refused.
void StreamsWindow::_delete_stream() {
  const std::vector<std::int64_t> selected = _selected_indices();
  if (selected.size() != 1) return;
  const std::int64_t index = selected.front();
  // The account window goes first, and if it declines to close the deletion ends here, before the
  // question. It stays closed if the user then answers no.
  if (account_window_open() && !window_.account_window->close()) return;
  const std::string question =
      "Delete " + _worker_label(index) + " and its saved settings and Gmail queue?";
  if (!window_.dialogs.ask_yes_no(*window_.emulator_window, "Delete stream", question)) return;
  if (!attempt("Delete stream", [&] { window_.controller->delete_stream(index); })) return;
  // The deleted stream must not stay loaded in the profile editor, so the window goes back to
  // showing none.
  if (window_.profile_index == index) window_._load_profile(std::nullopt);
  if (window_.autonomy_auto_rss_editor && window_.auto_rss_profile_index == index) {
    // Cleared before the refresh, so the editor does not refresh with the deleted stream's number
    // still set.
    window_.auto_rss_profile_index.reset();
    window_.autonomy_auto_rss_editor->refresh();
  }
  _render_emulators();
}

// --- Run controls -------------------------------------------------------------------

void StreamsWindow::_start_selected() {
  // Saving comes first so that a failed save starts no stream at all.
  if (!save_global()) return;
  const std::vector<std::int64_t> selected = _selected_indices();
  if (selected.empty()) {
    window_.dialogs.show_message(window_.root, MessageIcon::info, "Streams",
                                 "Select one or more streams.");
    return;
  }
  const std::map<std::int64_t, bool> started = window_.controller->start_many(selected);
  _render_emulators();
  std::vector<std::string> labels;
  // The map runs in ascending stream number, whatever the order of selection. Streams marked false
  // got no new worker and are left out: 1 true, 2 false, 3 true logs only 1 and 3.
  for (const auto& [index, fresh] : started) {
    if (fresh) labels.push_back(_worker_label(index));
  }
  window_._append_log(start_line("Start: ", labels));
}

void StreamsWindow::_start_all() {
  if (!save_global()) return;
  const std::map<std::int64_t, bool> started = window_.controller->start_all();
  std::vector<std::string> labels;
  for (const auto& [index, fresh] : started) {
    if (fresh) labels.push_back(_worker_label(index));
  }
  _render_emulators();
  window_._append_log(start_line("Start all: ", labels));
}

// Return values are dropped here and in the stop actions, so the redrawn table is what shows the
// outcome. An empty selection only redraws.
void StreamsWindow::_pause_selected() {
  for (const std::int64_t index : _selected_indices())
    (void)window_.controller->toggle_pause(index);
  _render_emulators();
}

void StreamsWindow::_stop_selected() {
  for (const std::int64_t index : _selected_indices())
    (void)window_.controller->stop(index);
  _render_emulators();
}

void StreamsWindow::_stop_all() {
  (void)window_.controller->stop_all();
  _render_emulators();
}

// --- Gmail & Castles window hooks ---------------------------------------------------

void StreamsWindow::_open_account_manager() {
  // At most one account window is kept: an open one is brought up instead of building a second.
  if (account_window_open()) {
    window_.account_window->show();
    return;
  }
  // Unsaved profile edits are stored before the window opens; if that fails, it is not opened.
  if (!_save_before_config_export()) return;
  if (!neighbours_.make_account_window) return;
  // The hooks capture `this`, so this StreamsWindow must outlive any account window that may still
  // call them.
  AccountWindowHooks hooks{
      [this](const AccountWindowView* closed) { _account_manager_closed(closed); },
      [this] { _config_bundle_imported(); }, [this] { return _save_before_config_export(); }};
  window_.set_account_window(neighbours_.make_account_window(window_, std::move(hooks)));
}

// True means the caller may go on: the profile had no edits, there is no hook to save it, or the
// save succeeded.
bool StreamsWindow::_save_before_config_export() {
  if (!window_.profile_dirty()) return true;
  if (!window_.hooks._save_profile) return true;
  return window_.hooks._save_profile(window_, true, false);
}

void StreamsWindow::_config_bundle_imported() {
  // The window's store and its copy of the global settings must point at the imported data before
  // the profile is loaded again. The dirty mark is dropped in between, as those edits belonged to
  // the replaced settings.
  window_.store = window_.controller->settings;
  window_.saved = window_.store->global_settings();
  window_.mark_profile_clean();
  window_._load_profile(window_.profile_index);
  _render_emulators();
}

void StreamsWindow::_account_manager_closed(const AccountWindowView* closed) {
  // A close reported by a window that is no longer the current one must not release its successor.
  if (window_.account_window.get() != closed) return;
  // The closing window is still inside its own close: its last reference is let go
  // only once the event loop is idle again.
  std::shared_ptr<AccountWindowView> closing = std::move(window_.account_window);
  window_.account_window.reset();
  // The callback's body is empty on purpose: its captured copy is what keeps the window object
  // alive until the callback is discarded.
  window_.app.after_idle([closing] {});
  // Castles may have been changed in the account window, so the lists built from them are read
  // again.
  if (window_.hooks._refresh_shield_castles)
    window_.hooks._refresh_shield_castles(window_, std::nullopt);
  if (window_.autonomy_auto_rss_editor) window_.autonomy_auto_rss_editor->refresh_castles();
}

}  // namespace zuv
