#include "settings/account_store.hpp"

#include <exception>
#include <string>
#include <system_error>

#include "core/atomic_write.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/py_repr.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "settings/config_journal.hpp"
#include "settings/json_refusal.hpp"
#include "settings/settings_store.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_with_cause(const std::string& message) {
  std::throw_with_nested(AccountDataError(message));
}

// Replays a configuration journal left beside the accounts file, so that the
// read sees the committed pair.
void _recover_import(const fs::path& target) {
  try {
    recover_pending_import(companion_settings_path(target), target);
  } catch (const OSError& e) {
    fail_with_cause(std::string("Could not recover the staged settings/accounts import: ") +
                    e.what());
  } catch (const ValueError& e) {
    fail_with_cause(std::string("Could not recover the staged settings/accounts import: ") +
                    e.what());
  }
}

// The file's bytes, or none when it does not exist.
std::optional<std::string> read_accounts_bytes(const fs::path& target) {
  try {
    return platform::read_file(target);
  } catch (const FileNotFoundError&) {
    return std::nullopt;
  } catch (const OSError& e) {
    fail_with_cause(std::string("Could not read saved Gmail accounts: ") + e.what());
  }
}

Json parse_saved(const std::string& raw) {
  try {
    // Strict UTF-8: a byte-order mark stays in the text and the reader refuses it.
    return json_loads(decode_utf8_strict(raw));
  } catch (const ValueError& e) {
    fail_with_cause(std::string("Saved account data is invalid: ") + e.what());
  } catch (const RuntimeError& e) {
    fail_with_cause(std::string("Saved account data is invalid: ") + e.what());
  }
}

bool is_version_one_shape(const Json& document) {
  return document.is_object() && document.size() == 2 && document.contains("accounts") &&
         document.contains("version");
}

bool is_version(const Json& value, std::int64_t wanted) {
  return is_json_int(value) && json_int64(value) == wanted;
}

Json empty_account_data() {
  return Json{{"version", ACCOUNT_VERSION}, {"emulators", Json::object()}};
}

// The backup a version-1 file's bytes go to: "<name>.v1.bak", unless that
// holds other bytes. Second of the pair: whether the backup still has to be
// written (an identical one is reused).
std::pair<fs::path, bool> v1_backup_target(const fs::path& target, const std::string& raw) {
  const std::string name = target.filename().string();
  const fs::path plain = target.parent_path() / (name + ".v1.bak");
  std::optional<std::string> existing;
  try {
    existing = platform::read_file(plain);
  } catch (const FileNotFoundError&) {
  } catch (const OSError& e) {
    fail_with_cause(std::string("Could not verify the existing v1 account backup: ") + e.what());
  }
  if (!existing) return {plain, true};
  if (*existing == raw) return {plain, false};
  return {target.parent_path() / (name + ".v1-" + uuid4_hex() + ".bak"), true};
}

// Whole or absent: a part-written backup would differ from the bytes it was
// meant to keep, so the next start would back up again under a random name and
// the damaged one would stay for good.
void write_v1_backup(const fs::path& backup, const std::string& raw) {
  try {
    atomic_create(backup, raw);
  } catch (const OSError& e) {
    fail_with_cause(std::string("Could not preserve the v1 account backup: ") + e.what());
  }
}

Json read_account_file(const fs::path& target, bool locked);

// A version-1 file: validated, backed up once, replaced by its version-2 form.
// Runs under the accounts lock, on bytes read under it.
Json migrate_v1(const fs::path& target, const std::string& raw, const Json& document) {
  if (!is_version(document["version"], 1))
    throw AccountDataError("Unsupported saved account version.");
  Json accounts = validate_accounts(document["accounts"]);
  const auto [backup, needed] = v1_backup_target(target, raw);
  if (needed) write_v1_backup(backup, raw);
  Json migrated = Json::object();
  migrated["version"] = ACCOUNT_VERSION;
  migrated["emulators"] = Json::object();
  migrated["unassigned_legacy"] = std::move(accounts);
  const std::string text = account_file_text(migrated);
  try {
    atomic_write(resolved_config_path(target), text);
  } catch (const OSError& e) {
    fail_with_cause(std::string("Could not migrate the v1 account file: ") + e.what());
  }
  return migrated;
}

Json account_data_of(const fs::path& target, const std::optional<std::string>& raw, bool locked);

Json read_account_file(const fs::path& target, bool locked) {
  return account_data_of(target, read_accounts_bytes(target), locked);
}

// The data of the file's bytes `raw` (none: no file).
Json account_data_of(const fs::path& target, const std::optional<std::string>& raw, bool locked) {
  if (!raw) return empty_account_data();
  const Json document = parse_saved(*raw);
  if (is_version_one_shape(document)) {
    if (!locked) {
      // Another thread may have migrated the file or saved over it since it was
      // read: read it again under the lock, so that no newer file is replaced
      // by the migration of stale bytes.
      const std::lock_guard<std::recursive_mutex> guard(account_data_lock());
      return read_account_file(target, true);
    }
    return migrate_v1(target, *raw, document);
  }
  if (!document.is_object())
    throw AccountDataError("Saved accounts must be a version 2 per-emulator object.");
  for (const auto& [key, value] : document.items()) {
    if (key != "version" && key != "emulators" && key != "unassigned_legacy")
      throw AccountDataError("Saved accounts must be a version 2 per-emulator object.");
  }
  if (!document.contains("version") || !is_version(document["version"], ACCOUNT_VERSION))
    throw AccountDataError("Unsupported saved account version. Expected version 2.");
  if (!document.contains("emulators"))
    throw AccountDataError("Version 2 saved accounts are missing 'emulators'.");
  const auto legacy = document.find("unassigned_legacy");
  return _account_payload(document["emulators"], legacy == document.end() ? nullptr : &*legacy);
}

// The text this process last wrote to an accounts file and the data that text
// reads as, kept so that the next read-modify-write finding exactly that text in
// the file need not parse and validate it again. Used under the accounts lock.
struct WrittenText {
  fs::path target;
  std::string text;
  Json data;
  bool held = false;
};

WrittenText& last_written() {
  static WrittenText written;
  return written;
}

}  // namespace

std::recursive_mutex& account_data_lock() {
  static std::recursive_mutex lock;
  return lock;
}

fs::path accounts_path() {
  return platform::user_data_dir() / kAccountsFileName;
}

fs::path companion_settings_path(const fs::path& accounts) {
  return accounts.parent_path() / kSettingsFileName;
}

Json _account_payload(const Json& emulators, const Json* unassigned_legacy) {
  Json data = Json::object();
  data["version"] = ACCOUNT_VERSION;
  data["emulators"] = validate_emulator_accounts(emulators);
  if (unassigned_legacy && !unassigned_legacy->is_null())
    data["unassigned_legacy"] = validate_accounts(*unassigned_legacy);
  return data;
}

std::string account_file_text(const Json& data) {
  DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  std::string text;
  try {
    text = json_dumps(data, options) + "\n";
  } catch (const ValueError& e) {
    fail_with_cause(std::string("Could not save Gmail accounts: ") + e.what());
  }
  try {
    (void)encode_utf8_strict(text);
  } catch (const ValueError& e) {
    fail_with_cause(std::string("Could not save Gmail accounts: ") + e.what());
  }
  return text;
}

Json load_account_data(const std::optional<fs::path>& path) {
  const fs::path target = path ? *path : accounts_path();
  _recover_import(target);
  return read_account_file(target, false);
}

Json load_account_data_for_update(const std::optional<fs::path>& path) {
  const fs::path target = path ? *path : accounts_path();
  const std::lock_guard<std::recursive_mutex> guard(account_data_lock());
  _recover_import(target);
  const std::optional<std::string> raw = read_accounts_bytes(target);
  WrittenText& written = last_written();
  if (written.held && raw && written.target == target && *raw == written.text) {
    written.held = false;
    return std::move(written.data);
  }
  return account_data_of(target, raw, true);
}

void save_account_data(const Json& emulators, const Json* unassigned_legacy,
                       const std::optional<fs::path>& path) {
  write_account_data(_account_payload(emulators, unassigned_legacy), path);
}

void write_account_data(Json&& data, const std::optional<fs::path>& path) {
  const fs::path target = path ? *path : accounts_path();
  const std::lock_guard<std::recursive_mutex> guard(account_data_lock());
  WrittenText& written = last_written();
  written.held = false;
  const fs::path journal = transaction_path(companion_settings_path(target));
  std::error_code error;
  const bool pending = fs::exists(fs::status(journal, error));
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory) {
    throw AccountDataError("Could not save Gmail accounts: " +
                           OSError(error.value(), journal.string()).message());
  }
  if (pending) throw AccountDataError(std::string(kPendingImportMessage));
  std::string text = account_file_text(data);
  try {
    // Through a link to the file it names, as a journal replay writes it.
    atomic_write(resolved_config_path(target), text);
  } catch (const OSError& e) {
    fail_with_cause(std::string("Could not save Gmail accounts: ") + e.what());
  }
  written.target = target;
  written.text = std::move(text);
  written.data = std::move(data);
  written.held = true;
}

Json parse_accounts_json(std::string_view raw_text) {
  Json document;
  try {
    document = json_loads(raw_text);
  } catch (const ValueError&) {
    fail_with_cause(invalid_json_message(raw_text, std::current_exception()));
  } catch (const RuntimeError&) {
    fail_with_cause(invalid_json_message(raw_text, std::current_exception()));
  }
  if (!is_version_one_shape(document))
    throw AccountDataError("Accounts-only JSON must contain 'version' and 'accounts'.");
  if (!is_version(document["version"], 1))
    throw AccountDataError("Unsupported accounts-only version. Expected version 1.");
  return validate_accounts(document["accounts"]);
}

void check_stream_number(std::int64_t index) {
  if (index < 0) throw AccountDataError("LDPlayer index must be a non-negative integer.");
}

Json load_accounts(const std::optional<fs::path>& path, std::int64_t index) {
  check_stream_number(index);
  const Json data = load_account_data(path);
  const Json& emulators = data["emulators"];
  const auto queue = emulators.find(std::to_string(index));
  return queue == emulators.end() ? Json::array() : *queue;
}

}  // namespace zuv
