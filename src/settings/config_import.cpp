/*
 * Turns configuration text into a ParsedConfigImport, telling a single accounts list from a
 * complete bundle by the exact set of root members. For a bundle, read_settings loads the settings
 * section into a temporary store and takes the state back out, then read_accounts rebuilds the
 * accounts section. Failures from the layers below are rethrown as ConfigBundleError with their
 * cause nested. The two public check functions give export and commit the same plan and accounts
 * rules, so changing a rule here changes it there too.
 */
#include "settings/config_import.hpp"

#include <exception>
#include <set>
#include <string>
#include <utility>

#include "catalogs/construction_plan.hpp"
#include "core/utf8.hpp"
#include "settings/account_store.hpp"
#include "settings/json_members.hpp"
#include "settings/json_refusal.hpp"
#include "settings/settings_migrations.hpp"
#include "settings/settings_store.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNotABundle =
    "JSON must be a complete ZuvBot bundle or a version 1 accounts-only file.";
constexpr const char* kAccountsSchema =
    "Bundle accounts must use the version 2 per-emulator schema.";
constexpr const char* kInvalidQueues = "Invalid per-emulator Gmail/castle lists: ";
constexpr const char* kInvalidSettings = "Invalid gameplay settings: ";
// Call only from inside a catch handler: throw_with_nested attaches the exception being handled,
// and outside a handler there would be no cause to attach.
[[noreturn]] void refuse_nested(const std::string& message) {
  std::throw_with_nested(ConfigBundleError(message));
}

Json read_document(std::string_view raw_text) {
  try {
    return json_loads(raw_text);
  } catch (const ValueError&) {
    // RuntimeError gets the same treatment below because json_loads reports too deep nesting with
    // it, not with ValueError.
    refuse_nested(invalid_json_message(raw_text, std::current_exception()));
  } catch (const RuntimeError&) {
    refuse_nested(invalid_json_message(raw_text, std::current_exception()));
  }
}

// The type test comes first, so a value such as the string "1" gives false and never reaches
// json_int64.
bool is_int_equal(const Json& value, std::int64_t wanted) {
  return is_json_int(value) && json_int64(value) == wanted;
}

// Every stream's plan as the construction panel would show it must pass the
// catalog test too, so that what is imported can be planned.
void check_plans(const Settings& global, const Json& overrides) {
  (void)validate_plan(global.construction_plan(), false, true);
  // An overlay can break a plan that is valid globally, so each stream is judged on its merged
  // profile. With empty overrides only the global check above runs.
  for (const auto& [key, overlay] : overrides.items()) {
    const Settings effective = effective_profile(global, &overlay, false);
    (void)validate_plan(effective.construction_plan(), false, true);
  }
}

BundleSettings read_settings(const Json& raw) {
  try {
    // A fixed path: reading the settings must not depend on the environment.
    const auto store = SettingsStore::from_payload(raw, fs::path(kSettingsFileName), false);
    BundleSettings settings;
    settings.schema_version = SCHEMA_VERSION;
    settings.global = store->global_settings();
    settings.overrides = store->overrides();
    // Kept inside the try so that a refused plan carries the same prefix as any other refused
    // setting.
    check_plans(settings.global, settings.overrides);
    settings.last_selected_index = store->last_selected_index();
    settings.streams = store->streams();
    return settings;
  } catch (const ValueError& e) {
    refuse_nested(kInvalidSettings + std::string(e.what()));
  } catch (const TypeError& e) {
    refuse_nested(kInvalidSettings + std::string(e.what()));
  }
}

// Version-2 accounts data rebuilt from a bundle's "accounts".
Json read_accounts(const Json& accounts) {
  // The order matters: the object test guards the member lookups, and both lookups guard
  // at("version").
  if (!accounts.is_object() || !accounts.contains("version") || !accounts.contains("emulators") ||
      !is_int_equal(accounts.at("version"), ACCOUNT_VERSION)) {
    throw ConfigBundleError(kAccountsSchema);
  }
  // Unknown members are refused, not dropped. A loop is used because "unassigned_legacy" is
  // optional, which one exact member set could not express.
  for (const auto& [key, value] : accounts.items()) {
    if (key != "version" && key != "unassigned_legacy" && key != "emulators")
      throw ConfigBundleError(kAccountsSchema);
  }
  const auto legacy = accounts.find("unassigned_legacy");
  try {
    return _account_payload(accounts.at("emulators"),
                            legacy == accounts.end() ? nullptr : &*legacy);
  } catch (const AccountDataError& e) {
    refuse_nested(kInvalidQueues + std::string(e.what()));
  }
}

}  // namespace

void check_bundle_plans(const Settings& global, const Json& overrides) {
  try {
    check_plans(global, overrides);
  } catch (const ValueError& e) {
    refuse_nested(kInvalidSettings + std::string(e.what()));
  } catch (const TypeError& e) {
    refuse_nested(kInvalidSettings + std::string(e.what()));
  }
}

// Run only for its exceptions; commit_config_bundle passes it on as the accounts check for the
// staged text.
void check_bundle_accounts_payload(const Json& payload) {
  (void)read_accounts(payload);
}

ParsedConfigImport parse_config_import(std::string_view raw_text) {
  const Json root = read_document(raw_text);
  if (!root.is_object()) throw ConfigBundleError("JSON root must be an object.");

  ParsedConfigImport parsed;
  // An extra member rules this form out: "accounts", "version" and "app" together fall through to
  // kNotABundle. The kind keeps its AccountsOnly default here.
  if (has_exactly(root, {"accounts", "version"})) {
    try {
      parsed.accounts = parse_accounts_json(raw_text);
    } catch (const AccountDataError& e) {
      refuse_nested(e.what());
    }
    return parsed;
  }
  if (!has_exactly(root, {"app", "accounts", "settings", "bundle_version"}))
    throw ConfigBundleError(kNotABundle);
  if (!is_int_equal(root.at("bundle_version"), CONFIG_BUNDLE_VERSION))
    throw ConfigBundleError("Unsupported bundle version. Expected version 1.");
  if (root.at("app") != "ZuvBot")
    throw ConfigBundleError("This JSON bundle was not exported by ZuvBot.");

  // Settings first: a bundle wrong in both reports its settings.
  parsed.settings = read_settings(root.at("settings"));
  parsed.accounts = read_accounts(root.at("accounts"));
  // commit_config_bundle demands both this kind and filled settings, so the two must be set
  // together.
  parsed.kind = ConfigImportKind::CompleteBundle;
  return parsed;
}

}  // namespace zuv
