#include "settings/config_import.hpp"

#include <exception>
#include <set>
#include <string>
#include <utility>

#include "catalogs/construction_plan.hpp"
#include "core/utf8.hpp"
#include "settings/account_store.hpp"
#include "settings/json_members.hpp"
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
// The JSON reader's nesting limit: a bracket this deep is refused.
constexpr std::size_t kMaxNesting = 1000;
// The reader's limit on the digits of a whole number.
constexpr std::size_t kMaxIntDigits = 4300;

[[noreturn]] void refuse_nested(const std::string& message) {
  std::throw_with_nested(ConfigBundleError(message));
}

[[noreturn]] void refuse_at(std::string_view text, std::size_t offset, const std::string& reason) {
  // As the JSON reader counts: lines by line feed, columns in characters from 1.
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = code_point_length(text.substr(line_start, offset - line_start)) + 1;
  refuse_nested("Invalid JSON at line " + std::to_string(line) + ", column " +
                std::to_string(column) + ": " + reason + ".");
}

// Calls `found(i)` for the offset of every byte outside JSON strings until it
// returns true; returns that offset, or 0.
template <typename F>
std::size_t first_outside_strings(std::string_view text, F&& found) {
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (found(i)) {
      return i;
    }
  }
  return 0;
}

// The first bracket past the reader's nesting limit.
std::size_t too_deep_offset(std::string_view text) {
  std::size_t depth = 0;
  return first_outside_strings(text, [&](std::size_t i) {
    const char c = text[i];
    if (c == '[' || c == '{') return ++depth > kMaxNesting;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    return false;
  });
}

// The first whole number too long for the reader: a run of digits past the
// limit that no fraction or exponent makes a float.
std::size_t long_number_offset(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  return first_outside_strings(text, [&](std::size_t i) {
    if (!is_digit(text[i]) || (i > 0 && is_digit(text[i - 1]))) return false;
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end]))
      ++end;
    const bool is_float =
        end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E');
    return end - i > kMaxIntDigits && !is_float;
  });
}

// The byte offset of the first byte that is not strict UTF-8.
std::size_t invalid_utf8_offset(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = at;
    (void)next_code_point(text, next);
    if (!is_valid_utf8(text.substr(at, next - at))) return at;
    at = next;
  }
  return 0;
}

Json read_document(std::string_view raw_text) {
  try {
    return json_loads(raw_text);
  } catch (const JsonDecodeError& e) {
    refuse_nested("Invalid JSON at line " + std::to_string(e.lineno()) + ", column " +
                  std::to_string(e.colno()) + ": " + e.msg() + ".");
  } catch (const UnicodeDecodeError& e) {
    refuse_at(raw_text, invalid_utf8_offset(raw_text), e.what());
  } catch (const RuntimeError&) {
    refuse_at(raw_text, too_deep_offset(raw_text), "nested too deeply");
  } catch (const ValueError& e) {  // a whole number too long to read
    refuse_at(raw_text, long_number_offset(raw_text), e.what());
  }
}

bool is_int_equal(const Json& value, std::int64_t wanted) {
  return is_json_int(value) && json_int64(value) == wanted;
}

// Every stream's plan as the construction panel would show it must pass the
// catalog test too, so that what is imported can be planned.
void check_plans(const Settings& global, const Json& overrides) {
  (void)validate_plan(global.construction_plan(), false, true);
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
  if (!accounts.is_object() || !accounts.contains("version") || !accounts.contains("emulators") ||
      !is_int_equal(accounts.at("version"), ACCOUNT_VERSION)) {
    throw ConfigBundleError(kAccountsSchema);
  }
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

void check_bundle_accounts_payload(const Json& payload) {
  (void)read_accounts(payload);
}

ParsedConfigImport parse_config_import(std::string_view raw_text) {
  const Json root = read_document(raw_text);
  if (!root.is_object()) throw ConfigBundleError("JSON root must be an object.");

  ParsedConfigImport parsed;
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
  parsed.kind = ConfigImportKind::CompleteBundle;
  return parsed;
}

}  // namespace zuv
