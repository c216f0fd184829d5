// The accounts file "gmail-castle-accounts.json": every stream's queue of Gmail
// accounts and castles, and the queue a migrated single-list (version 1) file
// left unassigned. Locates, reads, migrates and writes it.
//
// Accounts data (what the reads return and the writes take) is the version-2
// file object: {"version": 2, "emulators": {stream key: queue, ...}} with an
// optional "unassigned_legacy" queue. Every failure is an AccountDataError
// whose message the windows show unchanged.
//
// Locking: account_data_lock() is the process-wide re-entrant accounts lock.
// Lock order: controller, settings store, accounts, configuration journal.
// Every read-modify-write of the file holds it from the read to the write; a
// plain read takes it only to migrate a version-1 file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/json_fwd.hpp"
#include "settings/account_lists.hpp"

namespace zuv {

// The version of the accounts file this program writes.
inline constexpr int ACCOUNT_VERSION = 2;

// ACCOUNT_DATA_LOCK: one re-entrant lock for the whole process.
std::recursive_mutex& account_data_lock();

// "gmail-castle-accounts.json" in the per-user data folder (beside the
// settings file). Creates nothing.
std::filesystem::path accounts_path();

// The settings file whose configuration journal gates writes of `accounts`:
// "vezer31-settings.json" in the same folder.
std::filesystem::path companion_settings_path(const std::filesystem::path& accounts);

// Reads the accounts data of `path` (default accounts_path()). First replays a
// pending configuration journal beside it (a replay whose files are in place but
// not synced is read all the same). A missing file reads as empty data
// and writes nothing. A version-1 file is backed up once (its name +
// ".v1.bak", or + ".v1-<32 hex>.bak" when that name holds other bytes; written
// through atomic_create, so whole or absent and never over an existing entry)
// and replaced by its version-2 form, under the accounts lock. A version-2 file
// is never rewritten by a read. Returns a new object no other caller shares.
// Raises AccountDataError. Blocks on disk I/O; may be called with or without
// the accounts lock held.
Json load_account_data(const std::optional<std::filesystem::path>& path = std::nullopt);

// Replaces the whole file with `emulators` (a per-stream map) and, unless it
// is absent or JSON null, `unassigned_legacy` (a queue). Validation failures raise before the
// lock is taken; then, under the accounts lock, a pending configuration
// journal refuses the save ("A staged configuration import is pending. Reopen
// Ferolin to recover it."), and the file is replaced through atomic_write
// ("Could not save Gmail accounts: <error>" on failure; the old file stays). A
// NotSyncedError of the write passes unchanged: the new file is in place, only the
// folder's sync after it failed.
// A link keeps its place: the file it resolves to is replaced, as a
// configuration journal's replay does; so is it by a version-1 migration.
void save_account_data(const Json& emulators, const Json* unassigned_legacy = nullptr,
                       const std::optional<std::filesystem::path>& path = std::nullopt);

// save_account_data's steps after its validation, for accounts data that
// _account_payload or a read returned (or built from such parts by replacing a
// stream's queue with a validate_accounts result, the map's keys kept in
// ascending stream order): nothing is validated again. The text written and
// `data` are kept for load_account_data_for_update.
void write_account_data(Json&& data,
                        const std::optional<std::filesystem::path>& path = std::nullopt);

// load_account_data for a read-modify-write, under the accounts lock (taken
// here too): when the file holds exactly the text this process last wrote
// through write_account_data, returns the data written instead of parsing and
// validating that text again (the same data).
Json load_account_data_for_update(const std::optional<std::filesystem::path>& path = std::nullopt);

// New validated accounts data from a per-stream map and an optional unassigned
// queue (absent or JSON null: none). Pure; raises AccountDataError.
Json _account_payload(const Json& emulators, const Json* unassigned_legacy = nullptr);

// The version-2 file text of validated accounts data: two-blank indentation,
// non-ASCII as it is, one final line feed. Raises AccountDataError ("Could not
// save Gmail accounts: ...") for text that cannot be written as UTF-8.
std::string account_file_text(const Json& data);

// The validated list of an accounts-only document ({"version": 1, "accounts":
// [...]}, given as UTF-8 text). Raises AccountDataError: "Invalid JSON at line
// L, column C: <reason>." (also for text that is not UTF-8, nesting past the
// reader's limit and whole numbers past its digit limit; see
// invalid_json_message), "Accounts-only JSON must contain 'version' and
// 'accounts'.", "Unsupported accounts-only version. Expected version 1.", or
// the list's own failure. Touches no file, takes no lock.
Json parse_accounts_json(std::string_view raw_text);

// An independent copy of one stream's queue (an empty list when it has none),
// read with load_account_data. Raises AccountDataError ("LDPlayer index must be
// a non-negative integer." before anything is read, or the read's failure).
Json load_accounts(const std::optional<std::filesystem::path>& path = std::nullopt,
                   std::int64_t index = 0);

// Refuses a negative stream number with "LDPlayer index must be a non-negative
// integer."
void check_stream_number(std::int64_t index);

}  // namespace zuv
