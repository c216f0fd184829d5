// Feeds arbitrary text to the reader of configuration imports (accounts-only
// lists and complete bundles). Every refusal must be a ConfigBundleError;
// anything else (another error kind, a crash) is a fault. What is accepted must
// be written back by the export side and read again to the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "settings/config_export.hpp"
#include "settings/config_import.hpp"

namespace {

std::string bundle_text(const zuv::ParsedConfigImport& parsed) {
  zuv::Json settings = zuv::Json::object();
  settings["schema_version"] = parsed.settings->schema_version;
  settings["global"] = parsed.settings->global.to_dict();
  settings["overrides"] = parsed.settings->overrides;
  settings["last_selected_index"] = parsed.settings->last_selected_index;
  if (parsed.settings->streams) settings["streams"] = *parsed.settings->streams;
  zuv::Json bundle = zuv::Json::object();
  bundle["bundle_version"] = 1;
  bundle["app"] = "ZuvBot";
  bundle["settings"] = std::move(settings);
  bundle["accounts"] = parsed.accounts;
  return zuv::config_json_text(bundle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zuv::ParsedConfigImport parsed;
  try {
    parsed = zuv::parse_config_import(text);
  } catch (const zuv::ConfigBundleError&) {
    return 0;
  }
  std::string again;
  try {
    again = parsed.kind == zuv::ConfigImportKind::AccountsOnly
                ? zuv::accounts_only_json(parsed.accounts)
                : bundle_text(parsed);
  } catch (const zuv::UnicodeEncodeError&) {
    // A lone surrogate read from an escape has no UTF-8 form: no text is
    // made, so there is nothing to read back.
    return 0;
  }
  const zuv::ParsedConfigImport reread = zuv::parse_config_import(again);
  if (reread.kind != parsed.kind || !zuv::json_equal(reread.accounts, parsed.accounts))
    std::abort();
  if (parsed.settings &&
      (!zuv::json_equal(reread.settings->global.to_dict(), parsed.settings->global.to_dict()) ||
       !zuv::json_equal(reread.settings->overrides, parsed.settings->overrides) ||
       reread.settings->streams.has_value() != parsed.settings->streams.has_value() ||
       (parsed.settings->streams &&
        !zuv::json_equal(*reread.settings->streams, *parsed.settings->streams))))
    std::abort();
  return 0;
}
