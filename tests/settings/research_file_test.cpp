/*
 * Checks export and import of the research settings as a standalone file with three known layouts.
 * Export takes a whole Settings profile, validates it and writes version 3. Import accepts
 * versions 1 to 3 and brings each into the same six fields. Its refusals are CollegeConfigError,
 * with a fixed prefix where the catalog refused a value, while an invalid profile on export keeps
 * the settings model's own error. The helpers build files from a default profile, so that a test
 * changes one thing at a time.
 */
#include "settings/research_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "catalogs/research_catalog.hpp"
#include "catalogs/value_error_text.hpp"
#include "settings/settings_record.hpp"

namespace zuv::research_file_test {
namespace {

using testing_support::kAccepted;

// Expects CollegeConfigError where the other settings tests expect ValueError, so the tests also
// pin the type that import throws.
template <class F>
std::string refusal(F&& call) {
  return testing_support::error_text<CollegeConfigError>(call);
}

// Taken from the catalog itself, so the tests do not depend on a particular id.
std::string first_tech() {
  return std::string(TECHS().entries().front().first);
}

// The "college" object of a default profile in the layout of `version`.
Json college_object(int version) {
  // The maps come from a default profile because import wants them complete; an empty targets map,
  // for instance, is refused.
  const Json profile = Settings().to_dict();
  Json college = Json::object();
  college["research_enabled"] = true;
  // Version 1 stores this switch under an older name; versions 2 and 3 use the name of the
  // settings field.
  college[version == 1 ? "resource_packs_enabled" : "research_use_resource_packs"] = true;
  for (const char* field :
       {"research_categories_enabled", "research_category_priorities", "research_targets"})
    college[field] = profile[field];
  // The order exists only from version 3 on. In an earlier layout it would be an unknown field.
  if (version == 3) college["research_order"] = Json::array({first_tech()});
  return college;
}

std::string file_text(int version, const Json& college) {
  // Version and content are separate arguments, so a test can pair version 1 with the fields of
  // version 2 and expect a refusal.
  Json envelope = Json::object();
  envelope["format"] = "ZuvBot College / Research";
  envelope["version"] = version;
  envelope["college"] = college;
  return json_dumps(envelope);
}

TEST(CollegeFile, ExportThenImportGivesTheSameValues) {
  const std::string tech = first_tech();
  Settings settings({{"research_enabled", true}, {"research_order", Json::array({tech})}});
  const std::string text = college_settings_json(settings);
  const Json written = Json::parse(text);
  EXPECT_EQ(written["version"], 3);
  // The keys are collected in file order, so the comparison checks their sequence as well as their
  // presence.
  std::vector<std::string> members;
  for (const auto& [key, value] : written["college"].items())
    members.push_back(key);
  EXPECT_EQ(members, std::vector<std::string>(COLLEGE_SETTINGS_FIELDS.begin(),
                                              COLLEGE_SETTINGS_FIELDS.end()));
  EXPECT_TRUE(
      text.starts_with("{\n  \"format\": \"ZuvBot College / Research\",\n  \"version\": 3,"));
  // The module object and the envelope close on lines of their own, with a line feed after the
  // last brace.
  EXPECT_TRUE(text.ends_with("}\n}\n"));
  EXPECT_EQ(parse_college_settings_json(text), written["college"]);
}

TEST(CollegeFile, ReadsAllThreeVersionsIntoTheSixFields) {
  const std::vector<std::string> six(COLLEGE_SETTINGS_FIELDS.begin(),
                                     COLLEGE_SETTINGS_FIELDS.end());
  for (const int version : {1, 2, 3}) {
    const Json read = parse_college_settings_json(file_text(version, college_object(version)));
    std::vector<std::string> members;
    for (const auto& [key, value] : read.items())
      members.push_back(key);
    EXPECT_EQ(members, six) << version;
    EXPECT_EQ(read["research_use_resource_packs"], true) << version;
    // Versions 1 and 2 have no order, so the reader supplies an empty list and callers find the
    // field in each case.
    EXPECT_EQ(read["research_order"], version == 3 ? Json::array({first_tech()}) : Json::array())
        << version;
  }
}

TEST(CollegeFile, ImportRefusesWithTheFilesMessages) {
  // Replaces a field or adds one the layout does not have; both kinds of case below rely on this.
  const auto with = [](int version, const char* field, Json value) {
    Json college = college_object(version);
    college[field] = std::move(value);
    return file_text(version, college);
  };
  // Takes one required field away and leaves the rest of the file valid.
  const auto without = [](int version, const char* field) {
    Json college = college_object(version);
    college.erase(field);
    return file_text(version, college);
  };
  constexpr const char* kFieldSet =
      "ZuvBot College / Research JSON is missing required settings or contains unknown fields.";
  constexpr const char* kBooleans = "College task and Resource Packs settings must be booleans.";
  const std::string tech = first_tech();
  struct Case {
    std::string text;
    std::string message;
  };
  // The field set depends on the version: research_order is surplus in version 2 and required in
  // version 3. Switches are not converted, so 1, 0, "true" and null are all refused, in version 1
  // under the older name too. Errors in the order carry the prefix followed by the settings rule's
  // own message.
  const std::vector<Case> cases = {
      {"{} {}", "Selected file is not valid JSON."},
      {R"({"format": "ZuvBot College / Research", "version": 3, "research": {}})",
       "Select a standalone ZuvBot College / Research JSON file."},
      {file_text(4, college_object(3)),
       "Unsupported ZuvBot College / Research settings version: 4."},
      {file_text(1, college_object(2)), kFieldSet},
      {with(2, "research_order", Json::array()), kFieldSet},
      {without(3, "research_order"), kFieldSet},
      {with(3, "research_enabled", 1), kBooleans},
      {with(3, "research_enabled", "true"), kBooleans},
      {with(1, "resource_packs_enabled", nullptr), kBooleans},
      // The switches are tested before any other value.
      {with(3, "research_use_resource_packs", 0), kBooleans},
      {with(3, "research_order", Json::array({tech, tech})),
       "Invalid College / Research settings: College priority order must contain unique catalog "
       "entries"},
      {with(3, "research_order", Json::array({"no such tech"})),
       "Invalid College / Research settings: College priority order must contain unique catalog "
       "entries"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { (void)parse_college_settings_json(c.text); }), c.message)
        << c.text.substr(0, 120);
  }
  // A priority that is not a finite whole number is refused by the catalog's rule.
  Json priorities = college_object(3)["research_category_priorities"];
  // Only the first category's priority is replaced; the others keep their valid defaults, so the
  // refusal comes from this value.
  priorities.begin().value() = Json(std::nan(""));
  const std::string nan_priority = refusal([&] {
    (void)parse_college_settings_json(with(3, "research_category_priorities", priorities));
  });
  EXPECT_TRUE(nan_priority.starts_with("Invalid College / Research settings: ")) << nan_priority;
  // A research value refused by the catalog carries the catalog's message.
  const std::string bad_targets = refusal(
      [&] { (void)parse_college_settings_json(with(3, "research_targets", Json::object())); });
  // An empty targets map is refused rather than filled with defaults. Only the prefix is compared,
  // as the rest is the catalog's text.
  EXPECT_TRUE(bad_targets.starts_with("Invalid College / Research settings: ")) << bad_targets;
}

TEST(CollegeFile, ExportRefusalIsTheSettingsModelsOwnError) {
  // A troop level of 0 has nothing to do with research, yet it stops the export, because the whole
  // profile is validated. CollegeConfigError is caught first so that a wrapped error could not
  // pass as a ValueError, even if one type derives from the other.
  try {
    (void)college_settings_json(Settings({{"troop_level", 0}}));
    FAIL() << "exported an invalid profile";
  } catch (const CollegeConfigError&) {
    FAIL() << "the settings model's error was wrapped";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Troop level must be 1..14");
  }
}

}  // namespace
}  // namespace zuv::research_file_test
