#include "settings/config_export.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "settings/account_store.hpp"
#include "settings/config_import.hpp"
#include "settings/settings_store.hpp"

namespace zuv {

std::string config_json_text(const Json& value) {
  DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  std::string text = json_dumps(value, options) + "\n";
  // Its reader decodes strictly: text it would refuse is never handed out.
  (void)encode_utf8_strict(text);
  return text;
}

Json build_config_bundle(const SettingsStore& settings, const Json* account_data) {
  Json accounts;
  Json state;
  std::optional<Settings> global;
  {
    // Every writer of either file takes these two locks, so no write can fall
    // between the two sections.
    const std::lock_guard store_guard(settings.mutex());
    const std::lock_guard accounts_guard(account_data_lock());
    const Json loaded =
        account_data != nullptr
            ? Json()
            : load_account_data(settings.path().parent_path() / std::string(kAccountsFileName));
    const Json& data = account_data != nullptr ? *account_data : loaded;
    static const Json kNone;
    // Missing "emulators" is refused by the map's own check.
    const auto emulators = data.find("emulators");
    const auto legacy = data.find("unassigned_legacy");
    accounts = _account_payload(emulators == data.end() ? kNone : *emulators,
                                legacy == data.end() ? nullptr : &*legacy);
    state = settings.export_state();
    global = settings.global_settings();
  }
  // A plan the store holds but the building catalogue refuses would make a
  // bundle its own import refuses: refused here, with the import's message.
  check_bundle_plans(*global, state["overrides"]);
  Json bundle = Json::object();
  bundle["bundle_version"] = CONFIG_BUNDLE_VERSION;
  bundle["app"] = "ZuvBot";
  bundle["settings"] = std::move(state);
  bundle["accounts"] = std::move(accounts);
  return bundle;
}

std::string config_bundle_json(const SettingsStore& settings, const Json* account_data) {
  return config_json_text(build_config_bundle(settings, account_data));
}

std::string accounts_only_json(const Json& accounts) {
  Json document = Json::object();
  document["version"] = 1;
  document["accounts"] = validate_accounts(accounts);
  return config_json_text(document);
}

}  // namespace zuv
