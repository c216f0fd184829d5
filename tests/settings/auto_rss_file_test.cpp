/*
 * Checks that Auto RSS settings survive a trip through their JSON text, that accepted values are
 * normalised on import, and that a bad text or profile is refused with an exact message. Import
 * cases are built as raw text: values() joins four JSON fragments into members and file_with()
 * puts them inside a valid envelope, so a case can break one thing at a time. refusal() turns the
 * thrown error into its text, or gives kAccepted when the call goes through, so both outcomes are
 * compared as strings.
 */
#include "settings/auto_rss_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogs/value_error_text.hpp"
#include "settings/settings_record.hpp"

namespace zuv::auto_rss_file_test {
namespace {

using testing_support::kAccepted;

template <class F>
std::string refusal(F&& call) {
  return testing_support::error_text<AutoRSSConfigError>(call);
}

// Members are spliced in unparsed, so tokens that strict JSON forbids, such as NaN, reach the
// importer as written.
std::string file_with(const std::string& members) {
  return R"({"format": "ZuvBot Auto RSS", "version": 1, "auto_rss": {)" + members + "}}";
}

// Each argument is JSON source text, so a string brings its own quotes: two quote characters give
// an empty castle, while a bare 7 gives a number.
std::string values(const std::string& enabled, const std::string& castle,
                   const std::string& marches, const std::string& farms) {
  return file_with(R"("auto_rss_enabled": )" + enabled + R"(, "auto_rss_castle": )" + castle +
                   R"(, "auto_rss_marches": )" + marches + R"(, "auto_rss_farms": )" + farms);
}

TEST(AutoRssFile, ExportThenImportGivesTheSameValues) {
  // The farm has y before x, and the expected text keeps that order; the ö also stays a plain
  // character instead of becoming an escape.
  Settings settings({{"auto_rss_enabled", true},
                     {"auto_rss_castle", "me@x.y / K\u00f6nig"},
                     {"auto_rss_marches", 3},
                     {"auto_rss_farms", Json::parse(R"([{"y": -4, "x": 12, "attacks": 2}])")}});
  const std::string text = auto_rss_settings_json(settings);
  EXPECT_EQ(text,
            "{\n  \"format\": \"ZuvBot Auto RSS\",\n  \"version\": 1,\n  \"auto_rss\": {\n"
            "    \"auto_rss_enabled\": true,\n    \"auto_rss_castle\": \"me@x.y / K\u00f6nig\",\n"
            "    \"auto_rss_marches\": 3,\n    \"auto_rss_farms\": [\n      {\n"
            "        \"y\": -4,\n        \"x\": 12,\n        \"attacks\": 2\n      }\n    ]\n"
            "  }\n}\n");
  // The parser returns the inner object without format and version, so it is compared with that
  // member of the payload.
  const Json read = parse_auto_rss_settings_json(text);
  EXPECT_EQ(read, auto_rss_settings_payload(settings)["auto_rss"]);
}

TEST(AutoRssFile, ImportNormalisesAcceptedValues) {
  // Comparing dumped text pins the key order as well as the values. The castle loses its outer
  // spaces but keeps those around the slash.
  EXPECT_EQ(parse_auto_rss_settings_json(values("false", "\"  a@b.c / K  \"", "5", "[]")).dump(),
            R"({"auto_rss_enabled":false,"auto_rss_castle":"a@b.c / K","auto_rss_marches":5,)"
            R"("auto_rss_farms":[]})");
  // An empty castle is valid even while Auto RSS is enabled.
  EXPECT_EQ(parse_auto_rss_settings_json(values("true", "\"\"", "1", "[]"))["auto_rss_castle"], "");
}

TEST(AutoRssFile, ImportRefusesWithTheFilesMessages) {
  const std::string ok_farm = R"({"x": 1, "y": 2, "attacks": 1})";
  struct Case {
    std::string text;
    std::string message;
  };
  // The first failing check decides the message: farm 2 with x 1.5 and attacks 0 is refused for
  // its coordinates, and attacks 0 in farm 1 is reported before the junk entry behind it. Farms
  // are numbered from 1. A march limit of 2.0 is refused although it lies within 1..5, and
  // Infinity and NaN get past the JSON reader to fail on their own field.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF{}", "Selected file is not valid JSON."},
      {R"({"format": "ZuvBot Auto RSS", "version": 1, "auto": {}})",
       "Select a standalone ZuvBot Auto RSS JSON file."},
      {R"({"format": "ZuvBot Auto RSS", "version": 2, "auto_rss": {}})",
       "Unsupported ZuvBot Auto RSS settings version: 2."},
      {file_with(R"("auto_rss_enabled": true)"),
       "ZuvBot Auto RSS JSON is missing required settings or contains unknown fields."},
      {values("1", "\"\"", "1", "[]"),
       "Invalid Auto RSS settings: auto_rss_enabled must be a boolean setting"},
      {values("true", "7", "1", "[]"), "Invalid Auto RSS settings: Auto RSS castle must be text"},
      {values("true", "\"\"", "6", "[]"),
       "Invalid Auto RSS settings: Auto RSS march limit must be 1..5"},
      {values("true", "\"\"", "2.0", "[]"),
       "Invalid Auto RSS settings: Auto RSS march limit must be 1..5"},
      {values("true", "\"\"", "Infinity", "[]"),
       "Invalid Auto RSS settings: Auto RSS march limit must be 1..5"},
      {values("true", "\"\"", "1", "{}"),
       "Invalid Auto RSS settings: Auto RSS farms must be a list"},
      {values("true", "\"\"", "1", R"([{"x": 1, "y": 2, "attacks": 1, "z": 0}])"),
       "Invalid Auto RSS settings: Auto RSS farm 1 must contain x, y, and attacks"},
      {values("true", "\"\"", "1", "[" + ok_farm + R"(, {"x": 1.5, "y": 2, "attacks": 0}])"),
       "Invalid Auto RSS settings: Auto RSS farm 2 coordinates must be whole numbers"},
      {values("true", "\"\"", "1", R"([{"x": true, "y": 2, "attacks": 1}])"),
       "Invalid Auto RSS settings: Auto RSS farm 1 coordinates must be whole numbers"},
      {values("true", "\"\"", "1", R"([{"x": 1, "y": 2, "attacks": 0}, "junk"])"),
       "Invalid Auto RSS settings: Auto RSS farm 1 attacks must be a positive whole number"},
      {values("true", "\"\"", "1", R"([{"x": 1, "y": 2, "attacks": NaN}])"),
       "Invalid Auto RSS settings: Auto RSS farm 1 attacks must be a positive whole number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { (void)parse_auto_rss_settings_json(c.text); }), c.message) << c.text;
  }
  // Coordinates may be negative; only attacks have to be positive.
  EXPECT_EQ(refusal([&] {
              (void)parse_auto_rss_settings_json(values("true", "\"\"", "1", R"([{"x": -9, "y": -1,
                                                                            "attacks": 4}])"));
            }),
            kAccepted);
}

TEST(AutoRssFile, ExportRefusesAProfileWithAnyInvalidField) {
  // The whole profile is checked, not just the exported values: a bad troop_level blocks the
  // export although it is never written to this format.
  EXPECT_EQ(refusal([] {
              (void)auto_rss_settings_json(Settings({{"troop_level", 15}}));
            }),
            "Invalid Auto RSS settings: Troop level must be 1..14");
  EXPECT_EQ(refusal([] {
              (void)auto_rss_settings_json(Settings({{"auto_rss_marches", 0}}));
            }),
            "Invalid Auto RSS settings: Auto RSS march limit must be 1..5");
}

}  // namespace
}  // namespace zuv::auto_rss_file_test
