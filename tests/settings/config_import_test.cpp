/*
 * Tests that parse_config_import tells complete bundles from accounts-only lists, normalises what
 * it accepts and refuses the rest with an exact message. Most inputs start as a real export, get
 * one change through text_with and go back in as text, so each refusal has a single cause unless
 * two faults are planted on purpose. Where both settings and accounts are wrong, the settings
 * error is the one reported. The last tests cover numbers and nesting that the JSON reader itself
 * limits.
 */
#include "settings/config_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "settings/config_export.hpp"
#include "settings/settings_migrations.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_store_init.hpp"
#include "support/error_text.hpp"

namespace zuv::config_import_test {
namespace {
namespace fs = std::filesystem;
using testing::error_text;

Json parse(const char* text) {
  return json_loads(text);
}

// An adaptive goal that only the building catalogue's test refuses.
Json plan_with_unknown_building() {
  Json plan = Settings().get("construction_plan");
  // The remaining default plan is valid, so the goal with gid 999999 alone causes the refusal.
  plan.erase("castles");
  plan["adaptive"].push_back(
      parse(R"({"key": "type-999999-1", "gid": 999999, "instance": 1, "target": 2,
                "priority": 50, "enabled": true})"));
  return plan;
}

// A bundle as an export writes it: two streams, an overlay, accounts with a
// preserved legacy queue.
Json exported_bundle() {
  SettingsStore::Init init;
  // The folder need not exist: the store's state is given below and the accounts are passed in by
  // pointer.
  init.path = fs::path("unused") / "vezer31-settings.json";
  init.overrides = parse(R"({"1": {"auto_rss_castle": "a@b.co / Château"}})");
  init.last_selected_index = 1;
  init.streams = parse(R"({"next_index": 2, "bindings": {"0": 0, "1": null}})");
  const SettingsStore store(std::move(init));
  const Json accounts = parse(R"({"version": 2, "emulators": {"1": [{"email": "a@b.co",
      "castles": ["Château"]}]}, "unassigned_legacy": [{"email": "old@b.co", "castles": []}]})");
  // The export normalises and checks too, so whatever is changed in this bundle afterwards has not
  // been through its checks.
  return build_config_bundle(store, &accounts);
}

// Each call builds a fresh bundle, so changes do not pile up between cases. It is written with
// dump() and not config_json_text, which shows that the import does not depend on the indentation.
std::string text_with(const std::function<void(Json&)>& change) {
  Json bundle = exported_bundle();
  change(bundle);
  return bundle.dump();
}

// Expects a ConfigBundleError, the one type that the import's refusals have here, whether the
// fault is in the JSON, the settings or the accounts.
std::string refusal(const std::string& text) {
  return error_text<ConfigBundleError>([&] { (void)parse_config_import(text); });
}

// The round trip: every section of the parsed result is compared with the bundle it was written
// from.
TEST(ConfigImport, ReadsBackWhatTheExportWrote) {
  const Json bundle = exported_bundle();
  const ParsedConfigImport parsed = parse_config_import(config_json_text(bundle));
  ASSERT_EQ(parsed.kind, ConfigImportKind::CompleteBundle);
  // Asserted, not expected, because the optional is dereferenced from here on.
  ASSERT_TRUE(parsed.settings);
  const Json& settings = bundle["settings"];
  EXPECT_EQ(parsed.settings->schema_version, SCHEMA_VERSION);
  EXPECT_EQ(parsed.settings->global.to_dict(), settings["global"]);
  EXPECT_EQ(parsed.settings->overrides, settings["overrides"]);
  EXPECT_EQ(parsed.settings->last_selected_index, 1);
  ASSERT_TRUE(parsed.settings->streams);
  EXPECT_EQ(*parsed.settings->streams, settings["streams"]);
  EXPECT_EQ(parsed.accounts, bundle["accounts"]);

  // Without a stream table, and with a null legacy queue.
  const ParsedConfigImport plain = parse_config_import(text_with([](Json& b) {
    // The member is removed, not set to null; a null stream table is refused, as the table of
    // refusals below shows.
    b["settings"].erase("streams");
    // Null counts as no legacy queue, and the parsed accounts then have no such member.
    b["accounts"]["unassigned_legacy"] = nullptr;
  }));
  EXPECT_FALSE(plain.settings->streams);
  EXPECT_EQ(plain.accounts, parse(R"({"version": 2, "emulators": {"1": [{"email": "a@b.co",
                      "castles": ["Château"]}]}})"));
}

// Version 30 goes in and SCHEMA_VERSION comes out, with the values that the migration does not
// touch still in place.
TEST(ConfigImport, AnOlderSchemaIsMigratedToTheCurrentOne) {
  const ParsedConfigImport parsed =
      parse_config_import(text_with([](Json& b) { b["settings"]["schema_version"] = 30; }));
  EXPECT_EQ(parsed.settings->schema_version, SCHEMA_VERSION);
  EXPECT_EQ(parsed.settings->last_selected_index, 1);
}

// Here the accounts are a plain list, not the version 2 object of a bundle, and no settings are
// given. The second text puts "accounts" before "version", so member order does not matter; blanks
// round the address and castle are trimmed.
TEST(ConfigImport, AccountsOnlyListsTakeTheirOwnPath) {
  const ParsedConfigImport empty = parse_config_import(R"({"version": 1, "accounts": []})");
  EXPECT_EQ(empty.kind, ConfigImportKind::AccountsOnly);
  EXPECT_EQ(empty.accounts, Json::array());
  EXPECT_FALSE(empty.settings);
  const ParsedConfigImport one = parse_config_import(
      R"({"accounts": [{"email": " a@b.co ", "castles": [" K "]}], "version": 1})");
  EXPECT_EQ(one.accounts, parse(R"([{"email": "a@b.co", "castles": ["K"]}])"));
}

// The rows follow the import's checks from the outside in: JSON syntax, the root and its members,
// the version and app, then the settings and finally the accounts.
TEST(ConfigImport, RefusesWithTheMessageOfTheFirstFailingRule) {
  const std::string settings_prefix = "Invalid gameplay settings: ";
  const struct {
    std::string text;
    // Version numbers must be the whole number 1: true, 1.0 and "1" are each refused, although a
    // loose comparison might take them as equal.
    std::string message;
  } cases[] = {
      {"", "Invalid JSON at line 1, column 1: Expecting value."},
      {"{\n  \"a\": 1,\n}",
       "Invalid JSON at line 3, column 1: Expecting property name enclosed in double quotes."},
      {"\xEF\xBB\xBF{}",
       "Invalid JSON at line 1, column 1: Unexpected UTF-8 BOM (decode using utf-8-sig)."},
      {"{\"é\": \"\xFF\"}",
       "Invalid JSON at line 1, column 8: 'utf-8' codec can't decode byte 0xff in position 8: "
       "invalid start byte."},
      {"{\"ééé\":\n \"ü\xC3\"}",
       "Invalid JSON at line 2, column 4: 'utf-8' codec can't decode byte 0xc3 in position 15: "
       "invalid continuation byte."},
      {"[]", "JSON root must be an object."},
      {"NaN", "JSON root must be an object."},
      {R"({"version": 2, "accounts": []})",
       "Unsupported accounts-only version. Expected version 1."},
      {R"({"version": 1, "accounts": {}})", "'accounts' must be a JSON array."},
      {R"({"version": 1, "accounts": [], "app": "ZuvBot"})",
       "JSON must be a complete ZuvBot bundle or a version 1 accounts-only file."},
      {text_with([](Json& b) { b["extra"] = 1; }),
       "JSON must be a complete ZuvBot bundle or a version 1 accounts-only file."},
      {text_with([](Json& b) { b["bundle_version"] = true; }),
       "Unsupported bundle version. Expected version 1."},
      {text_with([](Json& b) { b["bundle_version"] = 1.0; }),
       "Unsupported bundle version. Expected version 1."},
      {text_with([](Json& b) { b["bundle_version"] = "1"; }),
       "Unsupported bundle version. Expected version 1."},
      {text_with([](Json& b) { b["app"] = "zuvbot"; }),
       "This JSON bundle was not exported by ZuvBot."},
      {text_with([](Json& b) { b["settings"]["streams"] = nullptr; }),
       settings_prefix + "Streams must use the saved streams format"},
      {text_with([](Json& b) { b["settings"] = Settings().to_dict(); }),
       settings_prefix + "Settings must contain schema_version"},
      {text_with([](Json& b) { b["settings"] = nullptr; }),
       settings_prefix + "Settings file must contain an object"},
      {text_with([](Json& b) { b["settings"]["last_selected_index"] = -1; }),
       settings_prefix + "Last selected emulator index must be non-negative"},
      {text_with([](Json& b) { b["settings"]["overrides"]["03"] = Json::object(); }),
       settings_prefix + "Invalid emulator override entry: 03"},
      {text_with([](Json& b) {
         // Names are compared trimmed and without regard to case, so "A" and " a" are the same
         // name.
         b["settings"]["streams"]["names"] = {{"0", "A"}, {"1", " a"}};
       }),
       settings_prefix + "Stream names must be unique"},
      // Past 64 bits: refused here, never read later as a negative number.
      {text_with(
           [](Json& b) { b["settings"]["streams"]["next_index"] = parse("10000000000000000001"); }),
       settings_prefix + "Invalid stream configuration"},
      {text_with([](Json& b) {
         // Above the largest signed 64-bit number, 9223372036854775807, but still within the
         // unsigned range: a plain cast to signed would make it negative.
         b["settings"]["streams"]["bindings"]["1"] = parse("10000000000000000000");
       }),
       settings_prefix + "Invalid stream number or LDPlayer assignment"},
      {text_with([](Json& b) {
         // One more than the largest unsigned 64-bit number, so it fits no 64-bit integer type at
         // all.
         b["settings"]["streams"]["bindings"]["1"] = parse("18446744073709551616");
       }),
       settings_prefix + "Invalid stream number or LDPlayer assignment"},
      {text_with([](Json& b) {
         // Passes the profile's own rules and fails at the building catalogue, a later check than
         // the ones above.
         b["settings"]["global"]["construction_plan"] = plan_with_unknown_building();
       }),
       settings_prefix + "Construction instance is outside the fixed building list"},
      // The global plan passes; one stream's own plan does not.
      {text_with([](Json& b) {
         b["settings"]["overrides"]["1"] = {{"custom_modules", {"construction"}},
                                            {"construction_plan", plan_with_unknown_building()}};
       }),
       settings_prefix + "Construction instance is outside the fixed building list"},
      {text_with([](Json& b) { b["accounts"]["version"] = 1; }),
       "Bundle accounts must use the version 2 per-emulator schema."},
      {text_with([](Json& b) { b["accounts"]["version"] = true; }),
       "Bundle accounts must use the version 2 per-emulator schema."},
      {text_with([](Json& b) { b["accounts"]["extra"] = 1; }),
       "Bundle accounts must use the version 2 per-emulator schema."},
      {text_with([](Json& b) { b["accounts"].erase("emulators"); }),
       "Bundle accounts must use the version 2 per-emulator schema."},
      {text_with([](Json& b) { b["accounts"] = Json::array(); }),
       "Bundle accounts must use the version 2 per-emulator schema."},
      {text_with([](Json& b) {
         // The outer braces make an object with the one member "01", whose leading zero makes it
         // no valid index.
         b["accounts"]["emulators"] = {{"01", Json::array()}};
       }),
       "Invalid per-emulator Gmail/castle lists: Invalid LDPlayer index: 01."},
      {text_with([](Json& b) { b["accounts"]["unassigned_legacy"] = Json::object(); }),
       "Invalid per-emulator Gmail/castle lists: 'accounts' must be a JSON array."},
      // Both wrong: the settings are reported.
      {text_with([](Json& b) {
         // A boolean is not taken as the index 1, although it would convert to it.
         b["settings"]["last_selected_index"] = true;
         b["accounts"]["version"] = 3;
       }),
       settings_prefix + "Last selected emulator index must be non-negative"},
  };
  for (const auto& c : cases) {
    // A failure shows the first 200 bytes of the text, as a whole bundle would bury the message.
    EXPECT_EQ(refusal(c.text), c.message) << c.text.substr(0, 200);
  }
}

TEST(ConfigImport, NonFiniteNumbersAreRefusedWhereWholeNumbersBelong) {
  // JSON has no literal for NaN, so dump() could not write it. A number that stands nowhere else
  // in the bundle marks the place and is exchanged in the text.
  std::string text = text_with([](Json& b) { b["settings"]["last_selected_index"] = 987654; });
  // The 6 is the length of the marker; the search takes its first occurrence.
  text.replace(text.find("987654"), 6, "NaN");
  EXPECT_EQ(refusal(text),
            "Invalid gameplay settings: Last selected emulator index must be non-negative");
  text = text_with([](Json& b) { b["bundle_version"] = 987654; });
  text.replace(text.find("987654"), 6, "Infinity");
  // An infinite version is refused by the version rule, not as a syntax error: the reader accepts
  // the word.
  EXPECT_EQ(refusal(text), "Unsupported bundle version. Expected version 1.");
}

TEST(ConfigImport, NestingPastTheReaderLimitIsRefusedWhereItHappens) {
  // 1000 levels are read; the 1001st bracket is the fault.
  EXPECT_EQ(refusal(std::string(1001, '[')),
            "Invalid JSON at line 1, column 1001: nested too deeply.");
  // The outer brace is level 1, so the 1000th bracket is level 1001. It stands at column 1006,
  // after the six characters before the list. The brackets inside the string do not count, and the
  // final brace is not reached.
  EXPECT_EQ(refusal("{\"a\": \"[[[\",\n \"b\": " + std::string(1000, '[') + "{"),
            "Invalid JSON at line 2, column 1006: nested too deeply.");
  // 999 levels are within the limit, so the text is read to its end and refused merely for having
  // a list at its root.
  const std::string deep_but_legal = std::string(999, '[') + std::string(999, ']');
  EXPECT_EQ(refusal(deep_but_legal), "JSON root must be an object.");
}

TEST(ConfigImport, AWholeNumberPastTheDigitLimitIsRefusedAtItsPlace) {
  const std::string message = refusal("{\"a\":\n  " + std::string(4301, '7') + "}");
  EXPECT_EQ(message.rfind("Invalid JSON at line 2, column 3: Exceeds the limit (4300 digits)", 0),
            0u)
      << message;
}

}  // namespace
}  // namespace zuv::config_import_test
