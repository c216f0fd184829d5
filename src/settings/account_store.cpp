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
  } catch (const NotSyncedError&) {
    // Both files hold the change; a journal left behind is replayed by the next read.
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

// Appends what json_dumps(indent=2, ensure_ascii=False) writes for accounts
// data, from the view of the checked input: the same bytes as account_file_text
// of the normalised copy, without building it.
class AccountTextWriter {
 public:
  explicit AccountTextWriter(const AccountsView& view) : view_(view) {}

  std::string text(std::size_t emulator_queues, bool with_legacy) {
    // Near the final size, so that the text is not copied as it grows.
    std::size_t estimate = 256 + view_.queues.size() * 32;
    for (const AccountsView::Account& account : view_.accounts)
      estimate += account.email.size() + 80;
    for (const auto& castle : view_.castles)
      estimate += castle.first.size() + (castle.second ? 40 : 16);
    out_.reserve(estimate);
    out_ += "{\n  \"version\": ";
    out_ += std::to_string(ACCOUNT_VERSION);
    out_ += ",\n  \"emulators\": ";
    if (emulator_queues == 0) {
      out_ += "{}";
    } else {
      out_ += '{';
      for (std::size_t q = 0; q < emulator_queues; ++q) {
        if (q > 0) out_ += ',';
        line(2);
        string(view_.queues[q].key);
        out_ += ": ";
        queue(view_.queues[q], 2);
      }
      line(1);
      out_ += '}';
    }
    if (with_legacy) {
      out_ += ',';
      line(1);
      out_ += "\"unassigned_legacy\": ";
      queue(view_.queues[emulator_queues], 1);
    }
    out_ += "\n}\n";
    return std::move(out_);
  }

  bool wrote_surrogate() const { return surrogate_; }

 private:
  void line(std::size_t level) {
    out_ += '\n';
    out_.append(2 * level, ' ');
  }
  void string(std::string_view text) { surrogate_ |= append_json_string(out_, text, false); }

  template <typename Pick>
  void nicknames(const AccountsView::Account& account, bool any, Pick&& picked, std::size_t level) {
    if (!any) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (std::size_t j = 0; j < account.castle_count; ++j) {
      const auto& [nickname, off] = view_.castles[account.first_castle + j];
      if (!picked(off)) continue;
      if (!first) out_ += ',';
      first = false;
      line(level + 1);
      string(nickname);
    }
    line(level);
    out_ += ']';
  }

  void queue(const AccountsView::Queue& queue, std::size_t level) {
    if (queue.account_count == 0) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (std::size_t i = 0; i < queue.account_count; ++i) {
      const AccountsView::Account& account = view_.accounts[queue.first_account + i];
      if (i > 0) out_ += ',';
      line(level + 1);
      out_ += '{';
      line(level + 2);
      out_ += "\"email\": ";
      string(account.email);
      out_ += ',';
      line(level + 2);
      out_ += "\"castles\": ";
      nicknames(
          account, account.castle_count > 0, [](bool) { return true; }, level + 2);
      if (account.any_off) {
        out_ += ',';
        line(level + 2);
        out_ += "\"disabled_castles\": ";
        nicknames(
            account, true, [](bool off) { return off; }, level + 2);
      }
      line(level + 1);
      out_ += '}';
    }
    line(level);
    out_ += ']';
  }

  const AccountsView& view_;
  std::string out_;
  bool surrogate_ = false;
};

// The durable write of the accounts file under the accounts lock, after the
// journal check; `text` gives the file's text once that has passed.
template <typename Text>
std::string write_account_text(const fs::path& target, Text&& text) {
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
  std::string written_text = text();
  try {
    // Through a link to the file it names, as a journal replay writes it.
    atomic_write(resolved_config_path(target), written_text);
  } catch (const NotSyncedError&) {
    throw;  // the new file is in place: saved, and its caller says so
  } catch (const OSError& e) {
    fail_with_cause(std::string("Could not save Gmail accounts: ") + e.what());
  }
  return written_text;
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
  // Checked as _account_payload checks, and written from the input itself: a
  // normalised copy of a large file costs more than the checks and the text.
  AccountsView view;
  view_emulator_accounts(emulators, view);
  const std::size_t emulator_queues = view.queues.size();
  const bool with_legacy = unassigned_legacy && !unassigned_legacy->is_null();
  if (with_legacy) view_accounts(*unassigned_legacy, view);
  const fs::path target = path ? *path : accounts_path();
  const std::lock_guard<std::recursive_mutex> guard(account_data_lock());
  (void)write_account_text(target, [&] {
    AccountTextWriter writer(view);
    std::string text;
    try {
      text = writer.text(emulator_queues, with_legacy);
      if (writer.wrote_surrogate()) (void)encode_utf8_strict(text);
    } catch (const ValueError& e) {
      fail_with_cause(std::string("Could not save Gmail accounts: ") + e.what());
    }
    return text;
  });
}

void write_account_data(Json&& data, const std::optional<fs::path>& path) {
  const fs::path target = path ? *path : accounts_path();
  const std::lock_guard<std::recursive_mutex> guard(account_data_lock());
  std::string text = write_account_text(target, [&] { return account_file_text(data); });
  WrittenText& written = last_written();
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
