// The College / Research settings file.
#include "settings/research_file.hpp"

#include "settings/module_files.hpp"
#include "settings/settings_record.hpp"

namespace zuv {
namespace research_file {
namespace {

// Writes and reads the research settings under one module key of the shared envelope. Writing
// passes the whole profile through Settings::from_dict again before the six values are picked.
// Reading accepts versions 1 to 3, maps the older layouts to the present field names, validates
// them in a Settings record and ends with the same second read as the writer.
constexpr std::string_view kModuleKey = "college";

// The six values of a profile read again as a whole; the settings model's
// refusal passes unchanged.
Json college_values(const Settings& settings) {
  const Settings reread = Settings::from_dict(settings.to_dict(), false);
  Json values = Json::object();
  for (const auto field : COLLEGE_SETTINGS_FIELDS)
    values[std::string(field)] = reread.get(field);
  return values;
}

const ModuleVersionFields& versions() {
  // Version 2 is the present list without its last name, research_order, so the order of
  // COLLEGE_SETTINGS_FIELDS decides what version 2 lacks.
  static const ModuleVersionFields table = {
      {1, {LEGACY_COLLEGE_SETTINGS_FIELDS.begin(), LEGACY_COLLEGE_SETTINGS_FIELDS.end()}},
      {2, {COLLEGE_SETTINGS_FIELDS.begin(), COLLEGE_SETTINGS_FIELDS.end() - 1}},
      {3, {COLLEGE_SETTINGS_FIELDS.begin(), COLLEGE_SETTINGS_FIELDS.end()}},
  };
  return table;
}

}  // namespace
}  // namespace research_file

Json college_settings_payload(const Settings& settings) {
  Json payload = Json::object();
  payload["format"] = COLLEGE_CONFIG_FORMAT;
  payload["version"] = COLLEGE_CONFIG_VERSION;
  payload[std::string(research_file::kModuleKey)] = research_file::college_values(settings);
  return payload;
}

std::string college_settings_json(const Settings& settings) {
  return module_settings_json(college_settings_payload(settings));
}

Json parse_college_settings_json(std::string_view raw_text) {
  const auto read = parse_module_settings<CollegeConfigError>(
      raw_text, research_file::kModuleKey, COLLEGE_CONFIG_FORMAT, research_file::versions());
  const Json& values = read.values;
  // Version 1 holds the switch under its older name; below it is stored under the present one.
  const char* packs_member =
      read.version == 1 ? "resource_packs_enabled" : "research_use_resource_packs";
  // Tested on the raw values, before a record exists, so that these two switches get their own
  // message.
  if (!values.at("research_enabled").is_boolean() || !values.at(packs_member).is_boolean())
    throw CollegeConfigError("College task and Resource Packs settings must be booleans.");

  // Versions 1 and 2 have no research_order and get an empty list.
  Settings settings({
      {"research_enabled", values.at("research_enabled")},
      {"research_use_resource_packs", values.at(packs_member)},
      {"research_categories_enabled", values.at("research_categories_enabled")},
      {"research_category_priorities", values.at("research_category_priorities")},
      {"research_targets", values.at("research_targets")},
      {"research_order",
       values.contains("research_order") ? values.at("research_order") : Json::array()},
  });
  try {
    settings.validate();
  } catch (const ValueError& e) {
    throw CollegeConfigError(std::string("Invalid College / Research settings: ") + e.what());
  } catch (const TypeError& e) {
    throw CollegeConfigError(std::string("Invalid College / Research settings: ") + e.what());
  }
  return research_file::college_values(settings);
}

}  // namespace zuv
