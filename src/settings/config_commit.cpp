// The commit of a complete bundle into the settings file and the accounts file.
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/files.hpp"
#include "settings/account_store.hpp"
#include "settings/config_import.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_migrations.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_store_init.hpp"
#include "settings/stream_config.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace config_commit {
namespace {

constexpr const char* kNotComplete =
    "A complete validated bundle is required for full configuration import.";
constexpr const char* kNotCompanion =
    "Settings and account files must remain companion files in the same ZuvBot config folder.";

bool file_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

// Whether the file holds exactly `text`; one that cannot be read does not.
bool holds(const fs::path& path, std::string_view text) {
  try {
    return platform::read_file(path) == text;
  } catch (const OSError&) {
    return false;
  }
}

// The state the store must be able to take over after the commit, checked by
// the whole-state replacement itself on a scratch store that is never
// written. Run before anything is staged, so a refusal changes nothing.
void check_replacement(const SettingsStore& store, const BundleSettings& settings) {
  SettingsStore::Init init;
  init.path = store.path();
  SettingsStore scratch(std::move(init));
  scratch.replace_all(settings.global, settings.overrides, settings.last_selected_index, false);
}

}  // namespace
}  // namespace config_commit

const Json& commit_config_bundle(SettingsStore& settings_store, const ParsedConfigImport& parsed,
                                 const std::optional<fs::path>& account_target,
                                 const ConfigFileOps& ops) {
  if (parsed.kind != ConfigImportKind::CompleteBundle || !parsed.settings)
    throw ConfigBundleError(config_commit::kNotComplete);
  const BundleSettings& settings = *parsed.settings;
  const Json& accounts = parsed.accounts;

  Json payload = Json::object();
  payload["schema_version"] = SCHEMA_VERSION;
  payload["global"] = settings.global.to_dict();
  payload["overrides"] = settings.overrides;
  payload["last_selected_index"] = settings.last_selected_index;

  // A null table would erase the stream table the settings file holds.
  std::optional<Json> streams = settings.streams ? settings.streams : settings_store.streams();
  if (settings.streams && settings.streams->is_null())
    throw ValueError("Streams must use the saved streams format");
  if (streams) {
    streams = validate_streams(*streams);
    payload["streams"] = *streams;
  }

  const fs::path settings_target = settings_store.path();
  const fs::path companion = settings_target.parent_path() / std::string(kAccountsFileName);
  const fs::path accounts_target = account_target ? *account_target : companion;
  if (resolved_config_path(accounts_target) != resolved_config_path(companion))
    throw ConfigBundleError(config_commit::kNotCompanion);

  const std::string settings_text = config_json_text(payload);
  const std::string accounts_text = config_json_text(accounts);
  config_commit::check_replacement(settings_store, settings);

  const std::lock_guard store_guard(settings_store.mutex());
  const std::lock_guard accounts_guard(account_data_lock());
  // The staged texts pass the checks their next reader runs before the
  // journal is written: a refused bundle never reaches either file.
  const ConfigPayloadChecks checks{check_settings_payload, check_bundle_accounts_payload};
  const auto adopt = [&] {
    settings_store.replace_all(settings.global, settings.overrides, settings.last_selected_index,
                               false);
    settings_store.adopt_streams(std::move(streams));
    settings_store.set_incomplete_import(false);
  };
  try {
    commit_config_files(settings_target, accounts_target, settings_text, accounts_text, checks,
                        ops);
  } catch (const NotSyncedError&) {
    // Both files hold the bundle, only a sync after them failed: a store left on the
    // old state would save it beside the new accounts. A journal left behind holds
    // what the store now holds, and keeps ordinary writes out itself until a read
    // replays it.
    adopt();
    throw;
  } catch (const OSError&) {
    if (config_commit::file_exists(transaction_path(settings_target))) {
      settings_store.set_incomplete_import(true);
    } else if (config_commit::holds(settings_target, settings_text) &&
               config_commit::holds(accounts_target, accounts_text)) {
      // The files were replaced after all (a step that failed once it was done).
      adopt();
    }
    throw;
  } catch (const ValueError&) {
    if (config_commit::file_exists(transaction_path(settings_target)))
      settings_store.set_incomplete_import(true);
    throw;
  }
  adopt();
  return accounts;
}

}  // namespace zuv
