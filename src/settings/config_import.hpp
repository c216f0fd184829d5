// Bringing exported configuration back: the reader of a chosen configuration
// text (an accounts-only list or a complete bundle, validated whole before
// anything uses it) and the commit of a complete bundle into the settings file
// and the accounts file together, through the configuration journal.
//
// An import applies completely or changes nothing: every check of the new
// state runs before the journal is written, and the store adopts the state in
// memory only after both files hold it. A commit interrupted after its journal
// was written is carried forward by the next read of either file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "settings/config_export.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_record.hpp"

namespace zuv {

class SettingsStore;

enum class ConfigImportKind { AccountsOnly, CompleteBundle };

// The settings of a complete bundle, as the reader returns them and the commit
// takes them.
struct BundleSettings {
  std::int64_t schema_version = 0;  // the current schema version once read
  Settings global;                  // the global profile
  Json overrides;                   // stream number as decimal text -> overlay
  Json last_selected_index;         // an int of at least 0
  // The stream table when the bundle carries one. A commit refuses a table
  // that is present but null: it would erase the stream table.
  std::optional<Json> streams;
};

struct ParsedConfigImport {
  ConfigImportKind kind = ConfigImportKind::AccountsOnly;
  // AccountsOnly: the validated queue. CompleteBundle: new version-2 accounts
  // data ("version", "emulators", "unassigned_legacy" only when not null).
  Json accounts;
  // CompleteBundle only.
  std::optional<BundleSettings> settings;
};

// Reads the whole text of a chosen file (UTF-8; a byte-order mark is refused
// as the JSON reader refuses it). Raises ConfigBundleError, the cause nested:
//   "Invalid JSON at line L, column C: <reason>."  (also for nesting past the
//       reader's limit and for text that is not UTF-8)
//   "JSON root must be an object."
//   an accounts-only list's own message (root members exactly "accounts" and
//       "version"), for example "Unsupported accounts-only version. Expected version 1."
//   "JSON must be a complete ZuvBot bundle or a version 1 accounts-only file."
//   "Unsupported bundle version. Expected version 1."
//   "This JSON bundle was not exported by ZuvBot."
//   "Invalid gameplay settings: <message>"  (the settings, overlays, stream
//       table, or any stream's construction plan with the catalog test)
//   "Bundle accounts must use the version 2 per-emulator schema."
//   "Invalid per-emulator Gmail/castle lists: <message>"
// The settings are checked before the accounts. Pure: no lock, no file.
ParsedConfigImport parse_config_import(std::string_view raw_text);

// Commits a complete bundle: both files rewritten through one configuration
// journal, then the store adopts the global profile, overlays, last selected
// stream and stream table in memory without writing again. The stream table is
// the bundle's, else the store's current one. Returns parsed.accounts itself.
//
// Before the journal is written (nothing changed on any failure):
//   ConfigBundleError "A complete validated bundle is required for full
//     configuration import." (not a complete bundle), "Settings and account
//     files must remain companion files in the same ZuvBot config folder." (an
//     `account_target` other than "gmail-castle-accounts.json" beside the
//     settings file);
//   ValueError "Streams must use the saved streams format" (a null table), the
//     stream table's, the whole-state replacement's and the saved settings'
//     checks, and the accounts payload's ("Bundle accounts must use the
//     version 2 per-emulator schema.", "Invalid per-emulator Gmail/castle
//     lists: ..."); UnicodeEncodeError for text that UTF-8 cannot hold.
// From the journal on: a refused leftover journal (ConfigTransactionError) or
// a failed file step (OSError) passes unchanged; when the journal is then on
// disk the store is marked as holding an incomplete import (every ordinary
// write refused until a later commit succeeds), and the next read of either
// file completes the change. Memory is unchanged on every failure but one: a
// NotSyncedError says that both files hold the bundle (only a sync after them, or
// the journal's removal, failed), and the store takes it over before it passes
// (unmarked: a journal left behind refuses ordinary writes until a read replays it).
//
// Takes the store's lock, then the accounts lock (the journal lock inside);
// a caller may hold the controller's lock and the store's lock. Blocks on disk I/O.
const Json& commit_config_bundle(
    SettingsStore& settings_store, const ParsedConfigImport& parsed,
    const std::optional<std::filesystem::path>& account_target = std::nullopt,
    const ConfigFileOps& ops = durable_config_file_ops());

// The construction plans of a bundle's settings (the global plan and every
// stream's effective plan, per-castle plans as stored) against the building
// catalogue, as the reader checks them. Raises ConfigBundleError "Invalid
// gameplay settings: <message>". Pure.
void check_bundle_plans(const Settings& global, const Json& overrides);

// The check a two-file commit runs on its staged accounts text (already read
// as JSON): version-2 accounts data that the accounts file's reader accepts.
// Raises ConfigBundleError with the import's accounts messages.
void check_bundle_accounts_payload(const Json& payload);

}  // namespace zuv
