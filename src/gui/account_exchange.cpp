// The legacy list assignment, the JSON export and the JSON import of the Gmail &
// Castle Accounts window.
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "gui/account_window.hpp"
#include "gui/dialogs.hpp"
#include "gui/profile_editor.hpp"
#include "gui/save_failure.hpp"
#include "platform/files.hpp"
#include "settings/account_lists.hpp"
#include "settings/account_queues.hpp"
#include "settings/account_store.hpp"
#include "settings/config_export.hpp"
#include "settings/config_import.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

// Moves account lists and whole configurations into and out of the account window: it takes over a
// preserved legacy list, writes JSON to a chosen file and replaces stored data from one. Each
// command commits the pending nickname edits before it reads or replaces a list, and stops if that
// fails. An import is read, parsed and confirmed before it replaces anything; its kind decides
// between one queue and everything. account_store_ holds the whole mapping and account_data_ the
// selected queue, so replacing the first means deriving the second again before drawing.
const std::vector<FileType> kAccountJsonTypes = {{"JSON files", "*.json"}, {"All files", "*.*"}};

// A chosen import file is read whole into memory; anything larger is no
// configuration this program wrote.
constexpr std::size_t kImportByteLimit = std::size_t{64} << 20;

constexpr const char* kExportTitle = "Export ZuvBot configuration";
constexpr const char* kAccountsExportTitle = "Export accounts JSON";
constexpr const char* kBundleImportTitle = "Import ZuvBot configuration";

// A list member of `data`, or an empty list when it is missing or null.
Json list_member(const Json& data, const char* key) {
  const auto found = data.find(key);
  // Any value that is not an array counts as empty too, so callers can take the size or iterate
  // without a check of their own.
  if (found == data.end() || !found->is_array()) return Json::array();
  return *found;
}

// The text of a chosen file as Python's text mode reads it: UTF-8 after an
// optional byte-order mark, CR LF and CR read as LF.
std::string read_import_text(const std::string& path) {
  // The size limit applies to the bytes read, before decoding. Failures are not handled here:
  // _import_accounts catches the OSError and UnicodeDecodeError and reports both as an unreadable
  // file.
  const std::string raw =
      decode_utf8_sig_strict(platform::read_file_limited(path, kImportByteLimit));
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      text.push_back(raw[i]);
      continue;
    }
    text.push_back('\n');
    // Skips the LF of a CR LF pair, whose line end was already written for the CR. For example
    // "a\r\n\rb" becomes "a\n\nb": the pair gives one LF and the lone CR another. The bound check
    // covers a CR that ends the text.
    if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
  }
  return text;
}

// Totals shown in the import preview. They start at zero, so a part the bundle does not have is
// counted as 0.
struct BundleCounts {
  std::size_t overrides = 0;
  std::size_t accounts = 0;
  std::size_t castles = 0;
  std::size_t queues = 0;
  std::size_t pending = 0;
};

// Works on a complete bundle, whose accounts are an object with the queues under "emulators"; an
// accounts-only import holds a plain list there and never gets here. With queues "0" of two
// accounts, having two castles and none, and "3" empty, the result is 2 queues, 2 accounts and 2
// castles.
BundleCounts count_bundle(const ParsedConfigImport& parsed) {
  BundleCounts counts;
  if (parsed.settings && parsed.settings->overrides.is_object()) {
    counts.overrides = parsed.settings->overrides.size();
  }
  const auto emulators = parsed.accounts.find("emulators");
  if (emulators != parsed.accounts.end() && emulators->is_object()) {
    counts.queues = emulators->size();
    for (const auto& [key, queue] : emulators->items()) {
      counts.accounts += queue.size();
      for (const Json& account : queue)
        counts.castles += list_member(account, "castles").size();
    }
  }
  counts.pending = list_member(parsed.accounts, "unassigned_legacy").size();
  return counts;
}

}  // namespace

void GmailCastleWindow::_assign_legacy() {
  if (!account_storage_error_.empty()) return;
  if (!_commit_all_castle_edits()) return;
  if (!selected_index_) return;  // the banner is shown only for a selected queue
  // A copy taken before the question. It decides both the wording, assign or replace, and the
  // replace flag passed on below, so the request made matches what the user agreed to.
  const Json existing = selected_queue();
  const std::size_t pending = list_member(account_store_, "unassigned_legacy").size();
  const std::string label = _target_label();
  const std::string prompt = existing.empty()
                                 ? "Assign the preserved legacy list of " +
                                       std::to_string(pending) + " account(s) to " + label + "?"
                                 : "Replace the Gmail/castle list for " + label +
                                       " with the preserved legacy list of " +
                                       std::to_string(pending) + " account(s)?";
  if (!dialogs_.ask_yes_no(window_, "Assign legacy Gmail list", prompt)) return;
  std::optional<std::string> unsynced;  // the file holds the change, without its sync
  try {
    account_store_ = assign_unassigned_legacy(*selected_index_, !existing.empty(), accounts_path_);
  } catch (const AccountDataError& e) {
    show_error("Assign legacy Gmail list", e.what());
    return;
  } catch (const NotSyncedError& e) {
    unsynced = e.what();
    // The exception left no returned store to take over, so the mapping is read back from the
    // file, together with any error of that read.
    std::tie(account_store_, account_storage_error_) = _read_account_store(accounts_path_);
  }
  account_data_ = selected_queue();
  // Wherever this code replaces account_data_ with selected_queue(), it clears this flag as well,
  // so a mark set for the old list does not carry over to the new one.
  account_data_checked_ = false;
  _refresh_emulator_choices();
  _render_accounts();
  if (unsynced) {
    dialogs_.show_message(window_, MessageIcon::warning, "Assign legacy Gmail list",
                          were_saved_unsynced("The Gmail accounts", *unsynced));
  }
}

void GmailCastleWindow::_export_config() {
  if (!_commit_all_castle_edits()) return;
  const std::optional<std::string> chosen = dialogs_.ask_save_file(
      window_, "Export JSON", "zuvbot-full-config.json", ".json", kAccountJsonTypes);
  if (!chosen || chosen->empty()) return;
  // A false result ends the export without a message from here and before the chosen file is
  // touched.
  if (!before_config_export_()) return;
  try {
    // The whole text first: a failure to build it leaves the chosen file alone.
    const std::string text = config_bundle_json(*controller_->settings);
    // Replaced in one step, so a failed write leaves the old file whole.
    atomic_write(*chosen, encode_utf8_strict(text));
  } catch (const NotSyncedError& e) {
    // Exported all the same: the box below follows this one.
    dialogs_.show_message(window_, MessageIcon::warning, kExportTitle,
                          was_saved_unsynced("The configuration export", e.what()));
  } catch (const OSError& e) {
    show_error(kExportTitle, was_not_saved("The configuration export", e.what()));
    return;
  } catch (const ValueError& e) {  // accounts, bundle and Unicode errors
    // Reached when the bundle cannot be built or encoded. Both happen before the write, so the
    // error text is shown as it is, without the "not saved" wording used for a file error.
    show_error(kExportTitle, e.what());
    return;
  }
  dialogs_.show_message(window_, MessageIcon::info, "Export complete",
                        stream_mode_ ? "Exported global settings, stream settings, LDPlayer "
                                       "assignments and Gmail/castle lists."
                                     : "Exported the global gameplay profile, all per-LDPlayer "
                                       "overrides, and all per-LDPlayer Gmail/castle lists.");
}

void GmailCastleWindow::_export_accounts_only() {
  if (!_commit_all_castle_edits()) return;
  if (!account_storage_error_.empty()) {
    show_error(kAccountsExportTitle, account_storage_error_);
    return;
  }
  if (!selected_index_) return;  // the menu entry is disabled without a queue
  std::string text;
  try {
    // What is stored, not what the list shows.
    const Json data = _load_account_data();
    const auto legacy = data.find("unassigned_legacy");
    // Only a missing or null entry lets the export go on; even an empty list stops it. The error
    // thrown here is a ValueError and is shown by the handler at the end of this same try.
    if (legacy != data.end() && !legacy->is_null()) {
      throw AccountDataError(
          "Assign the preserved legacy Gmail list before exporting accounts-only JSON.");
    }
    // Queues are keyed by the index as decimal text, so index 3 is looked up as "3". A queue that
    // was never stored is exported as an empty list, not treated as an error.
    Json queue = Json::array();
    const auto emulators = data.find("emulators");
    if (emulators != data.end() && emulators->is_object()) {
      const auto stored = emulators->find(std::to_string(*selected_index_));
      if (stored != emulators->end()) queue = *stored;
    }
    text = accounts_only_json(queue);
  } catch (const OSError& e) {
    show_error(kAccountsExportTitle, e.what());
    return;
  } catch (const ValueError& e) {
    show_error(kAccountsExportTitle, e.what());
    return;
  }
  // With index 3 this gives "zuvbot-accounts-v1-stream-3.json" in stream mode and
  // "zuvbot-accounts-v1-ldplayer-3.json" otherwise.
  const std::string name = std::string("zuvbot-accounts-v1-") +
                           (stream_mode_ ? "stream" : "ldplayer") + "-" +
                           std::to_string(*selected_index_) + ".json";
  if (!save_json_file(dialogs_, window_, name, text, kAccountsExportTitle)) return;
  dialogs_.show_message(
      window_, MessageIcon::info, "Export complete",
      "Exported the Gmail/castle queue for " + _target_label() + " as accounts-only JSON v1.");
}

void GmailCastleWindow::_import_accounts() {
  if (!_commit_all_castle_edits()) return;
  const std::optional<std::string> path =
      dialogs_.ask_open_file(window_, "Import JSON", kAccountJsonTypes);
  if (!path || path->empty()) return;
  std::string text;
  try {
    text = read_import_text(*path);
  } catch (const OSError& e) {
    show_error("Import JSON", std::string("Could not read the selected file: ") + e.what());
    return;
  } catch (const UnicodeDecodeError& e) {
    show_error("Import JSON", std::string("Could not read the selected file: ") + e.what());
    return;
  }
  ParsedConfigImport parsed;
  try {
    // Parsing comes before any question, so a malformed file is turned down while the stored data
    // is still untouched.
    parsed = parse_config_import(text);
  } catch (const ValueError& e) {  // ConfigBundleError, AccountDataError
    show_error("Invalid JSON", e.what());
    return;
  }

  if (parsed.kind == ConfigImportKind::AccountsOnly) {
    if (!selected_index_) {
      show_error("Import JSON", "Add a stream before importing an account list.");
      return;
    }
    // This import changes one queue inside the existing mapping, so that mapping must be readable.
    // The bundle path below has no such check because it replaces the mapping whole, which makes
    // it the way out of this state.
    if (!account_storage_error_.empty()) {
      show_error("Cannot safely import accounts-only JSON",
                 "The saved account mapping is unreadable. Import a complete ZuvBot bundle to "
                 "replace it.");
      return;
    }
    const std::string question = "Replace the list for " + _target_label() + " with " +
                                 std::to_string(parsed.accounts.size()) +
                                 " Gmail account(s) (currently " +
                                 std::to_string(account_data_.size()) + ")?";
    if (!dialogs_.ask_yes_no(window_, "Replace selected accounts", question)) return;
    // Saved without drawing, because the collapsed set still holds addresses of the old list. It
    // is cleared first, so the new accounts are all drawn expanded.
    if (!_save_account_changes(parsed.accounts, /*render=*/false)) return;
    account_collapsed_.clear();
    _render_accounts();
    return;
  }

  const BundleCounts counts = count_bundle(parsed);
  std::string preview =
      "Replace the complete saved ZuvBot configuration with this validated bundle?";
  preview += "\n\n\u2022 Global gameplay settings and " + std::to_string(counts.overrides) +
             " override profile(s)";
  preview += "\n\u2022 " + std::to_string(counts.accounts) + " Gmail account(s) and " +
             std::to_string(counts.castles) + " castle target(s) across " +
             std::to_string(counts.queues) + " " +
             (stream_mode_ ? "stream(s)" : "LDPlayer index(es)");
  // The line is left out at zero, since most of its meaning is that a list still waits to be
  // assigned.
  if (counts.pending != 0) {
    preview += "\n\u2022 Preserve " + std::to_string(counts.pending) +
               " unassigned legacy Gmail account(s)";
  }
  preview +=
      "\n\nLDPlayer indices on another machine may map to different emulators; review the target "
      "mapping before starting workers.";
  if (!dialogs_.ask_yes_no(window_, "Preview and replace ZuvBot configuration", preview)) return;

  Json committed;
  std::optional<std::string> unsynced;  // both files hold the bundle, without their sync
  try {
    committed = controller_->import_complete_bundle(parsed);
  } catch (const NotSyncedError& e) {
    unsynced = e.what();
    // The import threw instead of returning the stored accounts, so the parsed ones stand in for
    // them. This handler must come before the std::exception one, which would report a stored
    // bundle as failed and return.
    committed = parsed.accounts;
  } catch (const std::exception& e) {  // refused or failed: nothing of the window changed
    show_error(kBundleImportTitle,
               dynamic_cast<const OSError*>(&e)
                   ? were_not_saved("The imported settings and accounts", e.what())
                   : std::string(e.what()));
    return;
  }

  // Both files now hold the bundle: whatever happens while the window follows,
  // the main window must still take the new settings.
  try {
    account_store_ = std::move(committed);
    // A bundle without settings gives a null here. The reference keeps the temporary alive until
    // the end of the block.
    const Json& last = parsed.settings ? parsed.settings->last_selected_index : Json();
    selected_index_ = json_int64(last);
    account_storage_error_.clear();
    account_collapsed_.clear();
    _refresh_emulator_choices();
    // Read after the choices are refreshed, so the list belongs to the selection that stands at
    // that point.
    account_data_ = selected_queue();
    account_data_checked_ = false;
    _render_accounts();
  } catch (const std::exception& e) {
    _reload_after_import_failure(e.what());
  }
  // Runs after a failed redraw too, and before the sync warning, so the main window does not wait
  // for that box to be closed.
  on_config_import_();
  if (unsynced) {
    dialogs_.show_message(window_, MessageIcon::warning, kBundleImportTitle,
                          were_saved_unsynced("The imported settings and accounts", *unsynced));
  }
}

// Recovers when the stored bundle could not be shown. The store and its error are replaced
// together from the file, in place of whatever the interrupted update left.
void GmailCastleWindow::_reload_after_import_failure(const std::string& error) {
  std::tie(account_store_, account_storage_error_) = _read_account_store(accounts_path_);
  // Set once before the try, so the list already matches the reloaded store if refreshing the
  // choices throws again. Inside the try it is read a second time, after the refresh.
  account_data_ = selected_queue();
  account_data_checked_ = false;
  try {
    _refresh_emulator_choices();
    account_data_ = selected_queue();
    account_data_checked_ = false;
    _render_accounts();
  } catch (const std::exception&) {
    // The box below says what happened; the window shows what it could.
  }
  show_error(kBundleImportTitle,
             "The configuration was imported, but the window could not show it: " + error +
                 "\n\nThe Gmail/castle lists were reloaded from the saved file.");
}

}  // namespace zuv
