#include "settings/config_journal.hpp"

#include <cerrno>
#include <exception>
#include <optional>
#include <set>
#include <system_error>

#include "core/atomic_write.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "settings/json_members.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalSuffix = ".bundle-import.json";
constexpr const char* kCannotRecover = "Cannot recover staged config import: ";
constexpr const char* kInvalidJournal =
    "Staged config import journal is invalid; saved settings were not changed further.";
constexpr const char* kNotBothFiles =
    "Staged config import journal does not contain both config files.";
constexpr const char* kInvalidEntry = "Staged config import journal entry is invalid.";
constexpr const char* kWrongTargets =
    "Staged config import journal targets do not match this application.";
constexpr const char* kInvalidJson = "Staged config import contains invalid JSON.";

// Whether the file exists; only a missing file or folder counts as absent.
bool file_exists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error && error.value() != ENOENT && error.value() != ENOTDIR) {
    throw OSError(error.value(), path.string());
  }
  return fs::exists(status);
}

// Reads staged bytes as the journal's checks do: strict UTF-8, then JSON.
Json parse_payload(std::string_view data) {
  return json_loads(decode_utf8_strict(data));
}

// A journal failure that names the journal file, with the current error nested
// when there is one.
[[noreturn]] void fail(const std::string& message, const fs::path& journal, bool nest = false) {
  ConfigTransactionError error(message + " Journal file: " + journal.string());
  if (nest) std::throw_with_nested(error);
  throw error;
}

// The resolved expected target an entry's path text names, or none.
std::optional<fs::path> expected_target(const std::string& written,
                                        const std::vector<fs::path>& expected) {
  if (written.empty() || written.find('\0') != std::string::npos) return std::nullopt;
  fs::path target;
  try {
    target = resolved_config_path(fs::path(written));
  } catch (const OSError&) {
    return std::nullopt;
  }
  for (const auto& candidate : expected) {
    if (candidate == target) return candidate;
  }
  return std::nullopt;
}

}  // namespace

fs::path resolved_config_path(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (!error) absolute = fs::weakly_canonical(absolute, error);
  if (error) throw OSError(error.value(), path.string());
  return absolute;
}

const ConfigFileOps& durable_config_file_ops() {
  static const ConfigFileOps ops{
      [](const fs::path& target, std::string_view data) { atomic_write(target, data); },
      [](const fs::path& path) { platform::remove_file(path); },
      [](const fs::path& folder) { platform::sync_folder(folder); },
  };
  return ops;
}

std::recursive_mutex& config_journal_lock() {
  static std::recursive_mutex lock;
  return lock;
}

fs::path transaction_path(const fs::path& settings_target) {
  fs::path journal = settings_target;
  journal.replace_filename(settings_target.filename().string() + kJournalSuffix);
  return journal;
}

std::string config_journal_text(const fs::path& settings_target, const fs::path& accounts_target,
                                std::string_view settings_data, std::string_view accounts_data) {
  const fs::path settings_path = resolved_config_path(settings_target);
  const fs::path accounts_path = resolved_config_path(accounts_target);
  // The reader would refuse two entries for one file, and block every start.
  if (settings_path == accounts_path) throw ConfigTransactionError(kWrongTargets);
  Json files = Json::array();
  files.push_back(
      {{"path", settings_path.string()}, {"data_base64", base64_encode(settings_data)}});
  files.push_back(
      {{"path", accounts_path.string()}, {"data_base64", base64_encode(accounts_data)}});
  const Json journal = {{"version", 1}, {"files", std::move(files)}};
  std::string text = json_dumps(journal, {.indent = 2, .ensure_ascii = false}) + "\n";
  // A folder name holding a surrogate's bytes has no UTF-8 form: a journal
  // naming it would block every start that reads it.
  (void)encode_utf8_strict(text);
  return text;
}

std::vector<StagedConfigFile> _read_journal(const fs::path& path,
                                            const std::pair<fs::path, fs::path>& expected_targets) {
  Json journal;
  try {
    journal = json_loads(decode_utf8_strict(platform::read_file(path)));
  } catch (const OSError& e) {
    fail(kCannotRecover + std::string(e.what()), path, true);
  } catch (const ValueError& e) {  // decoding and syntax errors, a byte-order mark included
    fail(kCannotRecover + std::string(e.what()), path, true);
  } catch (const RuntimeError& e) {  // nested too deep to be a journal
    fail(kCannotRecover + std::string(e.what()), path, true);
  }

  if (!has_exactly(journal, {"files", "version"})) fail(kInvalidJournal, path);
  const Json& version = journal.at("version");
  if (!is_json_int(version) || json_int64(version) != 1) fail(kInvalidJournal, path);
  const Json& files = journal.at("files");
  if (!files.is_array() || files.size() != 2) fail(kNotBothFiles, path);

  const std::vector<fs::path> expected = {resolved_config_path(expected_targets.first),
                                          resolved_config_path(expected_targets.second)};
  std::vector<StagedConfigFile> entries;
  for (const Json& entry : files) {
    if (!has_exactly(entry, {"path", "data_base64"}) || !entry.at("path").is_string()) {
      fail(kInvalidEntry, path);
    }
    const std::string& written = entry.at("path").get_ref<const std::string&>();
    const std::optional<fs::path> target = expected_target(written, expected);
    if (!target) fail(kWrongTargets, path);
    for (const auto& earlier : entries) {
      if (earlier.target == *target) fail(kWrongTargets, path);
    }
    const Json& encoded = entry.at("data_base64");
    if (!encoded.is_string()) fail(kInvalidJson, path);
    std::string data;
    try {
      data = base64_decode_strict(encoded.get_ref<const std::string&>());
      (void)parse_payload(data);
    } catch (const ValueError&) {
      fail(kInvalidJson, path, true);
    } catch (const RuntimeError&) {
      fail(kInvalidJson, path, true);
    }
    entries.push_back({written, *target, std::move(data)});
  }
  return entries;
}

void recover_pending_import(const fs::path& settings_target, const fs::path& accounts_target,
                            const ConfigFileOps& ops) {
  const std::lock_guard guard(config_journal_lock());
  const fs::path journal = transaction_path(settings_target);
  if (!file_exists(journal)) return;
  const auto entries = _read_journal(journal, {settings_target, accounts_target});
  // Written through the resolved expected file, so a link planted at the
  // entry's own path is never written through or replaced. A file whose folder
  // sync failed is in place: the other is written too, so that both hold the change.
  NotSyncedWrites unsynced;
  for (const auto& entry : entries) {
    unsynced.run([&] { ops.write(entry.target, entry.data); });
  }
  // A power cut could bring back an old file: the journal stays to replay it, and
  // keeps ordinary writes out until then.
  unsynced.rethrow();
  try {
    ops.remove(journal);
    ops.sync_folder(journal.has_parent_path() ? journal.parent_path() : fs::path("."));
  } catch (const OSError&) {
    // Both files are whole; the journal's removal is what may not last.
    reraise_os_error_not_synced(journal.string());
  }
}

void commit_config_files(const fs::path& settings_target, const fs::path& accounts_target,
                         std::string_view settings_data, std::string_view accounts_data,
                         const ConfigPayloadChecks& checks, const ConfigFileOps& ops) {
  if (!checks.settings || !checks.accounts) {
    throw TypeError("A configuration commit needs both payload checks");
  }
  // A payload that would fail the next start is refused before it is staged.
  const std::pair<std::string_view, const ConfigPayloadCheck*> payloads[] = {
      {settings_data, &checks.settings}, {accounts_data, &checks.accounts}};
  for (const auto& [data, check] : payloads) {
    Json payload;
    try {
      payload = parse_payload(data);
    } catch (const ValueError&) {
      std::throw_with_nested(ConfigTransactionError(kInvalidJson));
    } catch (const RuntimeError&) {
      std::throw_with_nested(ConfigTransactionError(kInvalidJson));
    }
    (*check)(payload);
  }
  const std::string text =
      config_journal_text(settings_target, accounts_target, settings_data, accounts_data);

  const std::lock_guard guard(config_journal_lock());
  if (file_exists(transaction_path(settings_target))) {
    recover_pending_import(settings_target, accounts_target, ops);
  }
  // A journal whose folder sync failed is under its name all the same: its replay
  // puts both files in place, and the replay's last sync makes the folder durable.
  NotSyncedWrites staged;
  staged.run([&] { ops.write(transaction_path(settings_target), text); });
  recover_pending_import(settings_target, accounts_target, ops);
}

void write_settings_file(const fs::path& target, std::string_view data, const ConfigFileOps& ops) {
  const std::lock_guard guard(config_journal_lock());
  if (file_exists(transaction_path(target)))
    throw ConfigTransactionError(std::string(kPendingImportMessage));
  // Through a link to the file it names, as a journal replay writes it.
  ops.write(resolved_config_path(target), data);
}

}  // namespace zuv
