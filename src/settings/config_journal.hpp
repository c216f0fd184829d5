// The configuration journal: the settings file and the accounts file beside it
// replaced as one unit, and the gate of every ordinary settings-file write.
//
// A two-file change is staged whole in one journal file next to the settings
// file ("<settings name>.bundle-import.json"), replayed into both files and then
// deleted. Once the journal is on the disk the change is carried forward: the
// next reader of either file replays it before reading. Until then neither file
// has changed. While a journal exists, ordinary settings writes are refused.
//
// Locking: one re-entrant journal lock for the whole process, always taken
// last (controller, settings store, accounts, journal). It serialises the
// threads of one process only; nothing here locks across processes.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json_fwd.hpp"

namespace zuv {

// Every failure of the journal's own checks; a value error.
class ConfigTransactionError : public ValueError {
 public:
  using ValueError::ValueError;
};

// The refusal of an ordinary write while a journal is pending.
inline constexpr std::string_view kPendingImportMessage =
    "A staged configuration import is pending. Reopen Ferolin to recover it.";

// The durable file steps a commit and a replay take, in order: write the
// journal, write each target, remove the journal, sync the journal's folder. Tests
// put their own in place to fail or stop at any step; everything else uses
// durable_config_file_ops().
struct ConfigFileOps {
  // Replaces the file whole (atomic_write, which syncs the folder after its rename):
  // the old file or the new one, never part.
  std::function<void(const std::filesystem::path&, std::string_view)> write;
  // Removes the file; one that is already gone is not an error.
  std::function<void(const std::filesystem::path&)> remove;
  // Forces the folder's entries to the device (platform::sync_folder): a journal
  // whose removal a power cut undid would be replayed over every later save.
  std::function<void(const std::filesystem::path& folder)> sync_folder;
};
const ConfigFileOps& durable_config_file_ops();

// Checks a staged payload (already read as JSON) before anything is written;
// raises a value error whose text is the user's message. The settings store
// plugs in its full settings check, the account store its accounts check.
using ConfigPayloadCheck = std::function<void(const Json& payload)>;
struct ConfigPayloadChecks {
  ConfigPayloadCheck settings;
  ConfigPayloadCheck accounts;
};

// The journal lock. Callers that hold other locks take it last.
std::recursive_mutex& config_journal_lock();

// The journal's path for a settings file: its name followed by ".bundle-import.json".
std::filesystem::path transaction_path(const std::filesystem::path& settings_target);

// The absolute path with every existing link resolved, as the journal records its
// targets. Raises OSError when the file system refuses the lookup.
std::filesystem::path resolved_config_path(const std::filesystem::path& path);

// Replaces both files with the given complete contents (UTF-8 JSON texts).
// First, without any lock, each payload must be UTF-8 JSON
// ("Staged config import contains invalid JSON.") and pass its check of
// `checks` (whose errors pass unchanged), so that a commit can never stage
// something that would block the next start; both checks must be set
// (TypeError otherwise). Then, under the journal lock: an older journal is
// replayed first (its failure ends the commit, no new journal is written), the
// journal is written, replayed and deleted. Raises ConfigTransactionError and
// the OSError of a failed step: when that step came after the journal was
// written, the journal stays and the next recovery completes the change. The
// replay's NotSyncedError (see recover_pending_import) says that both files hold
// the change; a journal whose own folder sync failed is replayed all the same.
// Blocks on disk I/O; call it holding the settings store's lock and then the
// accounts lock.
void commit_config_files(const std::filesystem::path& settings_target,
                         const std::filesystem::path& accounts_target,
                         std::string_view settings_data, std::string_view accounts_data,
                         const ConfigPayloadChecks& checks,
                         const ConfigFileOps& ops = durable_config_file_ops());

// Replays and deletes a pending journal beside `settings_target`; returns at
// once when there is none. The whole journal is checked before anything is
// written (see _read_journal); a journal that fails is neither applied
// nor deleted, and every later call fails with the same message, which names
// the journal file. Each file is written to the expected target the journal's
// entry resolves to, never through the entry's own path text. Raises
// ConfigTransactionError and the OSError of a failed write (the journal then
// stays). Raises NotSyncedError once both files hold the change: when a file's
// folder sync failed (the other is still written, and the journal stays, so that
// the next recovery writes both again), or the journal's removal or the folder's
// sync after it failed, naming the journal (the removal is made durable by the next
// save in that folder). Takes the journal lock; blocks on disk I/O.
void recover_pending_import(const std::filesystem::path& settings_target,
                            const std::filesystem::path& accounts_target,
                            const ConfigFileOps& ops = durable_config_file_ops());

// One ordinary durable write of the settings file, refused with
// ConfigTransactionError(kPendingImportMessage) while a journal exists beside
// it (the file is then untouched). A link keeps its place: the file it resolves
// to (resolved_config_path) is replaced, as a replay does. Raises the OSError
// of the resolution or the write. Takes the journal lock; blocks on disk I/O.
void write_settings_file(const std::filesystem::path& target, std::string_view data,
                         const ConfigFileOps& ops = durable_config_file_ops());

// One checked entry of a journal.
struct StagedConfigFile {
  std::string written_path;      // the entry's "path" exactly as written
  std::filesystem::path target;  // the expected file it resolves to
  std::string data;              // the decoded bytes, UTF-8 JSON text
};

// Reads and checks a whole journal; `expected_targets` is (settings file,
// accounts file). Returns its two entries in journal order. Raises
// ConfigTransactionError, with the cause nested, each text followed by
// " Journal file: <path>":
//   "Cannot recover staged config import: <error>"  unreadable, not UTF-8, not JSON
//   "Staged config import journal is invalid; saved settings were not changed further."
//   "Staged config import journal does not contain both config files."
//   "Staged config import journal entry is invalid."  (also a "path" that is not text)
//   "Staged config import journal targets do not match this application."
//   "Staged config import contains invalid JSON."  (strict Base64 of UTF-8 JSON)
// Takes no lock; writes nothing.
std::vector<StagedConfigFile> _read_journal(
    const std::filesystem::path& path,
    const std::pair<std::filesystem::path, std::filesystem::path>& expected_targets);

// The journal text for two targets and contents, as a commit writes it.
// Raises ConfigTransactionError ("Staged config import journal targets do not
// match this application.") when both resolve to one file, OSError when a
// target cannot be resolved, UnicodeEncodeError when a target's path has no
// UTF-8 form.
std::string config_journal_text(const std::filesystem::path& settings_target,
                                const std::filesystem::path& accounts_target,
                                std::string_view settings_data, std::string_view accounts_data);

}  // namespace zuv
