/*
 * Tests the standalone Construction settings file by exporting a settings record to JSON text and
 * importing such text back. The helpers build a known-good file in layers: the default plan goes
 * into a "construction" object, and that object goes into an envelope with a format name and a
 * version. Each test then changes one layer and checks either the object that import returns or
 * the exact text of the refusal. The messages are compared in full, so rewording one in the
 * settings code means changing it here too.
 */
#include "settings/construction_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogs/value_error_text.hpp"
#include "settings/settings_record.hpp"

namespace zuv::construction_file_test {
namespace {

using testing_support::kAccepted;

// Runs the call and gives back the text of the ConstructionConfigError it raises, so a case can
// compare the whole message in one expectation.
template <class F>
std::string refusal(F&& call) {
  return testing_support::error_text<ConstructionConfigError>(call);
}

// Starts from the plan of a default Settings record, so these tests follow the defaults. The
// castles member goes because neither an exported file nor an import result carries it.
Json plan_without_castles() {
  Json plan = Settings().to_dict()["construction_plan"];
  plan.erase("castles");
  return plan;
}

// The "construction" object of a valid file of `version`.
Json construction_object(int version) {
  Json values = Json::object();
  values["construction_enabled"] = true;
  values["construction_use_resource_packs"] = false;
  values["construction_use_speedups"] = true;
  values["construction_speedup_hours"] = 7;
  values["construction_plan"] = plan_without_castles();
  // Versions 1 and 2 share the same five members; the second hammer makes a sixth, which version 3
  // requires and version 2 refuses.
  if (version == 3) values["construction_second_hammer"] = true;
  return values;
}

// The version and the values are not checked against each other, which lets a case pair version 2
// with version 3 members on purpose.
std::string file_text(int version, const Json& values, const char* format = "ZuvBot Construction") {
  Json envelope = Json::object();
  envelope["format"] = format;
  envelope["version"] = version;
  envelope["construction"] = values;
  return json_dumps(envelope);
}

// Replaces one member of an otherwise valid file, so a refusal can only come from that member.
std::string with(int version, const char* field, Json value) {
  Json values = construction_object(version);
  values[field] = std::move(value);
  return file_text(version, values);
}

// An adaptive goal that only the building catalogue's test refuses.
Json plan_with_unknown_building() {
  Json plan = plan_without_castles();
  plan["adaptive"].push_back(Json::parse(
      R"({"key": "type-999999-1", "gid": 999999, "instance": 1, "target": 2, "priority": 50,
          "enabled": true})"));
  return plan;
}

TEST(ConstructionFile, ExportThenImportGivesTheSameValuesWithoutCastlePlans) {
  Json plan = Settings().to_dict()["construction_plan"];
  // A castle plan is put in on purpose: without it, the check below that castles is absent would
  // not show that export removes it.
  plan["castles"] = Json::object({{"me@x.y / Castle", "global"}});
  plan["reserve_rss"] = true;
  Settings settings({{"construction_enabled", true},
                     {"construction_speedup_hours", 12},
                     {"construction_second_hammer", true},
                     {"construction_plan", plan}});
  const std::string text = construction_settings_json(settings);
  EXPECT_TRUE(
      text.starts_with("{\n  \"format\": \"ZuvBot Construction\",\n  \"version\": 3,\n"
                       "  \"construction\": {\n    \"construction_enabled\": true,\n"));
  EXPECT_TRUE(text.ends_with("\n}\n"));
  const Json written = Json::parse(text)["construction"];
  // Collected in file order, so the comparison fails on a missing, extra or reordered member.
  std::vector<std::string> members;
  for (const auto& [key, value] : written.items())
    members.push_back(key);
  EXPECT_EQ(members, std::vector<std::string>(CONSTRUCTION_SETTINGS_FIELDS.begin(),
                                              CONSTRUCTION_SETTINGS_FIELDS.end()));
  EXPECT_FALSE(written["construction_plan"].contains("castles"));
  EXPECT_EQ(written["construction_plan"]["reserve_rss"], true);
  // Import returns the bare construction object, not the envelope around it.
  EXPECT_EQ(parse_construction_settings_json(text), written);
}

TEST(ConstructionFile, OlderVersionsReadWithoutTheSecondHammer) {
  for (const int version : {1, 2}) {
    // The version 1 object serves both versions. Import adds the absent hammer as false, which is
    // why the size still equals the full field list.
    const Json read = parse_construction_settings_json(file_text(version, construction_object(1)));
    EXPECT_EQ(read.size(), CONSTRUCTION_SETTINGS_FIELDS.size()) << version;
    EXPECT_EQ(read["construction_second_hammer"], false) << version;
    EXPECT_EQ(read["construction_speedup_hours"], 7) << version;
  }
}

TEST(ConstructionFile, PerCastlePlansInAFileAreDroppedUnread) {
  Json values = construction_object(3);
  // Neither the label nor the value is well formed, so the import succeeds only if castles is
  // dropped before the plan is checked.
  values["construction_plan"]["castles"] = Json::object({{"not a label", "not a plan"}});
  const Json read = parse_construction_settings_json(file_text(3, values));
  EXPECT_FALSE(read["construction_plan"].contains("castles"));
  EXPECT_EQ(read["construction_plan"], plan_without_castles());
}

TEST(ConstructionFile, ImportRefusesWithTheFilesMessages) {
  constexpr const char* kFieldSet =
      "ZuvBot Construction JSON is missing required settings or contains unknown fields.";
  // With two wrong members, the expected message names construction_enabled, which pins the order
  // of the checks.
  Json two_wrong = construction_object(3);
  two_wrong["construction_enabled"] = 1;
  two_wrong["construction_use_speedups"] = "true";
  Json v3_without_hammer = construction_object(3);
  v3_without_hammer.erase("construction_second_hammer");
  struct Case {
    std::string text;
    std::string message;
  };
  // Format is tested before version, and version before the member set. The hours check goes by
  // JSON type, so 2.0 is refused although it is whole; 0 and 10001 sit just outside the range.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF" + file_text(3, construction_object(3)), "Selected file is not valid JSON."},
      {file_text(3, construction_object(3), "ZuvBot construction"),
       "Select a standalone ZuvBot Construction JSON file."},
      {R"({"format": "ZuvBot College / Research", "version": 3, "college": {}})",
       "Select a standalone ZuvBot Construction JSON file."},
      {file_text(4, construction_object(3)),
       "Unsupported ZuvBot Construction settings version: 4."},
      {file_text(3, v3_without_hammer), kFieldSet},
      {file_text(2, construction_object(3)), kFieldSet},
      {file_text(3, two_wrong), "construction_enabled must be a boolean."},
      {with(3, "construction_use_resource_packs", "false"),
       "construction_use_resource_packs must be a boolean."},
      {with(1, "construction_use_speedups", 0), "construction_use_speedups must be a boolean."},
      {with(3, "construction_speedup_hours", 2.0),
       "Construction speedup hours must be an integer."},
      {with(3, "construction_speedup_hours", true),
       "Construction speedup hours must be an integer."},
      {with(3, "construction_speedup_hours", "2"),
       "Construction speedup hours must be an integer."},
      {with(3, "construction_speedup_hours", 0),
       "Invalid Construction settings: Construction speedup hours must be between 1 and 10000"},
      {with(3, "construction_speedup_hours", 10001),
       "Invalid Construction settings: Construction speedup hours must be between 1 and 10000"},
      {with(3, "construction_second_hammer", 1),
       "Invalid Construction settings: construction_second_hammer must be a boolean setting"},
      {with(3, "construction_plan", Json::array()),
       "Invalid Construction settings: Construction plan must be an object"},
      {with(3, "construction_plan", Json::object({{"mode", "manual"}})),
       "Invalid Construction settings: Invalid Construction mode or Reserve RSS"},
      {with(3, "construction_plan", plan_with_unknown_building()),
       "Invalid Construction settings: Construction instance is outside the fixed building list"},
  };
  for (const auto& c : cases) {
    // The start of the file text labels a failure, since the cases have no names.
    EXPECT_EQ(refusal([&] { (void)parse_construction_settings_json(c.text); }), c.message)
        << c.text.substr(0, 160);
  }
  // NaN in a number field takes the integer message, never a range test on a float.
  EXPECT_EQ(refusal([] {
              std::string text = with(3, "construction_speedup_hours", 99);
              // Swaps the first 99 in the text for a bare NaN, so nothing ahead of the hours value
              // may contain those digits.
              text.replace(text.find("99"), 2, "NaN");
              (void)parse_construction_settings_json(text);
            }),
            "Construction speedup hours must be an integer.");
}

TEST(ConstructionFile, ExportRefusesWhatItsOwnImportWouldRefuse) {
  // A plan the profile accepts but the building catalogue does not: refused at
  // export with the import's message, so no unreadable file is ever written.
  const Settings settings({{"construction_plan", plan_with_unknown_building()}});
  EXPECT_EQ(refusal([&] { (void)construction_settings_json(settings); }),
            "Invalid Construction settings: Construction instance is outside the fixed building "
            "list");
  // Troop level is not a member of the file, yet export still refuses 15, one above the top of its
  // range.
  EXPECT_EQ(refusal([] {
              (void)construction_settings_json(Settings({{"troop_level", 15}}));
            }),
            "Invalid Construction settings: Troop level must be 1..14");
}

}  // namespace
}  // namespace zuv::construction_file_test
