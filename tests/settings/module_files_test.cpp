/*
 * Checks how a module's settings are written to and read from a standalone JSON file. A file is an
 * envelope of format, version and one object named after the module. Reading goes through stages:
 * JSON syntax, envelope members and format, version, field set, then the values, and each stage
 * has its own message. The Lord Skills and Change Lord Name files build on this shared envelope
 * code, and their writer applies the field and value checks as well.
 */
#include "settings/module_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogs/lord_skills.hpp"
#include "catalogs/value_error_text.hpp"
#include "settings/research_file.hpp"
#include "settings/settings_record.hpp"

namespace zuv::module_files_test {
namespace {

using testing_support::kAccepted;
using testing_support::value_error_text;

// Refusal for text that parses as JSON but is not this module's envelope, including a file
// exported for another module.
constexpr const char* kStandalone = "Select a standalone ZuvBot Lord Skills JSON file.";
// Refusal for text that cannot be parsed, whatever the cause: syntax, encoding or nesting.
constexpr const char* kNotJson = "Selected file is not valid JSON.";
// Refusal for a proper envelope of a known version whose inner object lacks a field, has one too
// many or is not an object.
constexpr const char* kFieldSet =
    "ZuvBot Lord Skills JSON is missing required settings or contains unknown fields.";

// A Lord Skills file around the given module object and version.
std::string lord_skills_text(const std::string& module_object, const std::string& version = "1") {
  // The version is spliced in as raw JSON text. That lets a test send 1.0, true, a quoted "1" or
  // NaN exactly as spelled.
  return R"({"format": "ZuvBot Lord Skills", "version": )" + version + R"(, "lord_skills": )" +
         module_object + "}";
}

// The smallest accepted module object: all three fields must be present, but targets and order may
// be empty.
const std::string kValidSkills =
    R"({"lord_skills_enabled": true, "lord_skill_targets": {}, "lord_skill_order": []})";

// A skill without prerequisites, so that level 1 is a valid target on its own.
std::string free_skill() {
  for (const auto& [key, skill] : SKILLS()) {
    if (skill.prerequisites.empty()) return key;
  }
  // An empty result means that no such skill exists in the catalog.
  return {};
}

// Envelope refusals in the order of testing, through the Lord Skills reader.
TEST(ModuleSettingsEnvelope, RefusesEveryMalformedEnvelopeWithItsMessage) {
  // Balanced brackets, so the grammar is met, but 1100 levels deep. The reader has to report such
  // nesting as a parse failure.
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  struct Case {
    std::string text;
    std::string message;
  };
  // A byte order mark, a second document after the first and invalid UTF-8 all count as syntax
  // errors. The format text is compared with its letter case, and a surplus envelope member is
  // refused like a missing one. The version must be the integer 1: neither 1.0 nor true passes,
  // and the message shows the value as read, a text without its quotes and a 30-digit number with
  // all its digits.
  const std::vector<Case> cases = {
      {"", kNotJson},
      {"\xEF\xBB\xBF" + lord_skills_text(kValidSkills), kNotJson},
      {lord_skills_text(kValidSkills) + lord_skills_text(kValidSkills), kNotJson},
      {"{\"format\": ", kNotJson},
      {"\xff\xfe", kNotJson},
      {deep, kNotJson},
      {"[]", kStandalone},
      {"3", kStandalone},
      {"null", kStandalone},
      {R"({"format": "ZuvBot Lord Skills", "lord_skills": {}})", kStandalone},
      {R"({"format": "ZuvBot Lord Skills", "version": 1, "lord_skills": {}, "x": 1})", kStandalone},
      {R"({"format": "zuvbot lord skills", "version": 1, "lord_skills": {}})", kStandalone},
      {R"({"format": "ZuvBot College / Research", "version": 3, "college": {}})", kStandalone},
      {lord_skills_text(kValidSkills, "2"), "Unsupported ZuvBot Lord Skills settings version: 2."},
      {lord_skills_text(kValidSkills, "1.0"),
       "Unsupported ZuvBot Lord Skills settings version: 1.0."},
      {lord_skills_text(kValidSkills, "true"),
       "Unsupported ZuvBot Lord Skills settings version: true."},
      {lord_skills_text(kValidSkills, "\"1\""),
       "Unsupported ZuvBot Lord Skills settings version: 1."},
      {lord_skills_text(kValidSkills, "NaN"),
       "Unsupported ZuvBot Lord Skills settings version: NaN."},
      {lord_skills_text(kValidSkills, "123456789012345678901234567890"),
       "Unsupported ZuvBot Lord Skills settings version: 123456789012345678901234567890."},
      {lord_skills_text("{}"), kFieldSet},
      {lord_skills_text("[]"), kFieldSet},
      {lord_skills_text(R"({"lord_skills_enabled": true, "lord_skill_targets": {}})"), kFieldSet},
      {lord_skills_text(R"({"lord_skills_enabled": true, "lord_skill_targets": {},
                            "lord_skill_order": [], "extra": 1})"),
       kFieldSet},
  };
  for (const auto& c : cases) {
    // Only the first 80 bytes of the text are shown on failure, since the nested case alone is
    // 2200 bytes long.
    EXPECT_EQ(value_error_text([&] { (void)parse_lord_settings_json("lord_skills", c.text); }),
              c.message)
        << c.text.substr(0, 80);
  }
}

TEST(ModuleSettingsEnvelope, RaisesTheCallersKindAndReturnsTheVersionRead) {
  // Maps each supported version to the fields its module object must have. Version 4 names a twice
  // on purpose: the list is used as a set.
  const ModuleVersionFields versions = {{1, {"a"}}, {4, {"a", "b", "a"}}};
  // The template argument chooses the exception type to throw, so a module can report envelope
  // errors as its own kind.
  EXPECT_THROW((void)parse_module_settings<CollegeConfigError>("[]", "m", "F", versions),
               CollegeConfigError);
  // Member order is free; repetitions in the field list do not matter.
  const auto read = parse_module_settings(
      R"({"m": {"b": 2, "a": [1]}, "version": 4, "format": "F"})", "m", "F", versions);
  // The version is handed back beside the values, so a caller with several layouts can tell which
  // one it got.
  EXPECT_EQ(read.version, 4);
  // Only the inner object is returned; format, version and the module name are left behind.
  EXPECT_EQ(read.values, Json::parse(R"({"b": 2, "a": [1]})"));
}

TEST(ModuleSettingsEnvelope, WritesTwoSpaceIndentRawNonAsciiAndOneLineFeed) {
  // Members are added in the order in which the expected text lists them, because the writer
  // follows insertion order.
  Json payload = Json::object();
  payload["format"] = "Z";
  payload["version"] = 1;
  payload["m"] = Json::object({{"name", "Kr\u00f6te \"x\""}, {"empty", Json::object()}});
  payload["m"]["list"] = Json::array({1, Json::array()});
  // Empty containers stay closed on one line, while a filled array takes a line for each element.
  // The quotes are escaped, but the umlaut is written as it is.
  EXPECT_EQ(module_settings_json(payload),
            "{\n  \"format\": \"Z\",\n  \"version\": 1,\n  \"m\": {\n"
            "    \"name\": \"Kr\u00f6te \\\"x\\\"\",\n    \"empty\": {},\n"
            "    \"list\": [\n      1,\n      []\n    ]\n  }\n}\n");
}

TEST(LordFiles, FieldListsComeFromTheSettingsModules) {
  // The order within these lists matters as well as the names, since files are written and values
  // returned in that order.
  EXPECT_EQ(lord_config::FIELDS("lord_skills"),
            (std::vector<std::string_view>{"lord_skills_enabled", "lord_skill_targets",
                                           "lord_skill_order"}));
  EXPECT_EQ(lord_config::FIELDS("change_lord_name"),
            (std::vector<std::string_view>{"change_lord_name_enabled", "change_lord_name_use_gems",
                                           "change_lord_name_entries"}));
  // A name that is not a Lord module is a KeyError, not a refusal of the file's content.
  EXPECT_THROW((void)lord_config::FIELDS("college"), KeyError);
  EXPECT_THROW((void)lord_settings_json("research", Json::object()), KeyError);
  // The text has no envelope and would be refused anyway. The KeyError shows that the module name
  // is looked up first.
  EXPECT_THROW((void)parse_lord_settings_json("auto_rss", kValidSkills), KeyError);
}

TEST(LordFiles, LordSkillsFileIsWrittenInOrderAndReadsBack) {
  const std::string skill = free_skill();
  // Stops here if the catalog has no skill without prerequisites, because the values below need a
  // real key.
  ASSERT_FALSE(skill.empty());
  // The members are set in a different order from the field list, so the expected text shows that
  // the writer arranges them itself.
  Json values = Json::object();
  values["lord_skill_order"] = Json::array({skill});
  values["lord_skills_enabled"] = true;
  values["lord_skill_targets"] = Json::object({{skill, 1}});
  const std::string text = lord_settings_json("lord_skills", values);
  EXPECT_EQ(text,
            "{\n  \"format\": \"ZuvBot Lord Skills\",\n  \"version\": 1,\n"
            "  \"lord_skills\": {\n    \"lord_skills_enabled\": true,\n"
            "    \"lord_skill_targets\": {\n      \"" +
                skill + "\": 1\n    },\n    \"lord_skill_order\": [\n      \"" + skill +
                "\"\n    ]\n  }\n}\n");
  const Json read = parse_lord_settings_json("lord_skills", text);
  // The compact dump checks the order of the members as well as their values after reading.
  EXPECT_EQ(read.dump(), R"({"lord_skills_enabled":true,"lord_skill_targets":{")" + skill +
                             R"(":1},"lord_skill_order":[")" + skill + R"("]})");
}

TEST(LordFiles, ChangeLordNameFileCarriesTheGlobalEntriesAndNormalisesThem) {
  // Inside the raw literal the umlaut is a JSON escape that the parser decodes. In the expected
  // text below it stands in an ordinary literal and is already a character.
  const std::string text = R"({"format": "ZuvBot Change Lord Name", "version": 1,
    "change_lord_name": {"change_lord_name_entries": {" a@b.c / Castle ": "  Sir K\u00f6nig "},
      "change_lord_name_use_gems": false, "change_lord_name_enabled": true}})";
  const Json read = parse_lord_settings_json("change_lord_name", text);
  // The three fields were given in reverse and come back in field-list order, with the castle
  // label and the name trimmed.
  EXPECT_EQ(read.dump(), R"({"change_lord_name_enabled":true,"change_lord_name_use_gems":false,)"
                         "\"change_lord_name_entries\":{\"a@b.c / Castle\":\"Sir K\u00f6nig\"}}");
  // Normalised values are stable: writing and reading them once more changes nothing.
  EXPECT_EQ(
      parse_lord_settings_json("change_lord_name", lord_settings_json("change_lord_name", read)),
      read);
}

TEST(LordFiles, ValueRefusalsPassTheSettingsModelsMessage) {
  const std::string skill = free_skill();
  struct Case {
    std::string module;
    std::string module_object;
    std::string message;
  };
  // Each module object has the right fields, so the refusal comes from a value. The messages
  // arrive without a prefix. NaN gets through the parser as a number and is then refused as a
  // target, and the name K is one character short of the minimum of 2.
  const std::vector<Case> cases = {
      {"lord_skills",
       R"({"lord_skills_enabled": true, "lord_skill_targets": {}, "lord_skill_order": [")" + skill +
           R"(", ")" + skill + R"("]})",
       "Lord Skills priority order must contain unique catalog entries"},
      {"lord_skills",
       R"({"lord_skills_enabled": 1, "lord_skill_targets": {}, "lord_skill_order": []})",
       "lord_skills_enabled must be a boolean setting"},
      {"lord_skills",
       R"({"lord_skills_enabled": true, "lord_skill_targets": {"nope": 1}, "lord_skill_order": []})",
       "Invalid Lord Skills target"},
      {"lord_skills",
       R"({"lord_skills_enabled": true, "lord_skill_targets": {")" + skill +
           R"(": NaN}, "lord_skill_order": []})",
       "Invalid Lord Skills target"},
      {"change_lord_name",
       R"({"change_lord_name_enabled": true, "change_lord_name_use_gems": false,
           "change_lord_name_entries": {"a@b.c / X": "K"}})",
       "Enter a lord name of 2\u201316 characters"},
      {"change_lord_name",
       R"({"change_lord_name_enabled": true, "change_lord_name_use_gems": false,
           "change_lord_name_entries": []})",
       "Change Lord Name requires a list of castle targets and names"},
  };
  for (const auto& c : cases) {
    // The format is looked up from the module, so that the envelope matches and the reader gets as
    // far as the values.
    const std::string text = R"({"format": ")" + std::string(lord_config::format_name(c.module)) +
                             R"(", "version": 1, ")" + c.module + R"(": )" + c.module_object + "}";
    EXPECT_EQ(value_error_text([&] { (void)parse_lord_settings_json(c.module, text); }), c.message)
        << c.module_object;
  }
}

TEST(LordFiles, WriterRefusesAMappingWithOtherFields) {
  // change_lord_name_entries is left out. The message names the full set of required fields, not
  // the missing one.
  const Json missing = Json::parse(R"({"change_lord_name_enabled": true,
                                       "change_lord_name_use_gems": false})");
  EXPECT_EQ(value_error_text([&] { (void)lord_settings_json("change_lord_name", missing); }),
            "ZuvBot Change Lord Name JSON must contain change_lord_name_enabled, "
            "change_lord_name_use_gems, change_lord_name_entries.");
  Json extra = Json::parse(kValidSkills);
  extra["lord_skill_extra"] = 1;
  EXPECT_EQ(value_error_text([&] { (void)lord_settings_json("lord_skills", extra); }),
            "ZuvBot Lord Skills JSON must contain lord_skills_enabled, lord_skill_targets, "
            "lord_skill_order.");
  // A value that is not an object gets the same message as an object with the wrong fields.
  EXPECT_EQ(value_error_text([&] { (void)lord_settings_json("lord_skills", Json::array()); }),
            "ZuvBot Lord Skills JSON must contain lord_skills_enabled, lord_skill_targets, "
            "lord_skill_order.");
  // The field set is right here, so the writer goes on to the values and refuses the text "yes" as
  // a switch.
  Json bad = Json::parse(kValidSkills);
  bad["lord_skills_enabled"] = "yes";
  EXPECT_EQ(value_error_text([&] { (void)lord_settings_json("lord_skills", bad); }),
            "lord_skills_enabled must be a boolean setting");
  // The unedited object is accepted, so the Lord Skills refusals above come from the edits alone.
  EXPECT_EQ(
      value_error_text([&] { (void)lord_settings_json("lord_skills", Json::parse(kValidSkills)); }),
      kAccepted);
}

}  // namespace
}  // namespace zuv::module_files_test
