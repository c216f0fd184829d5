// The Construction settings file.
#include "settings/construction_file.hpp"

#include "catalogs/construction_plan.hpp"
#include "settings/module_files.hpp"
#include "settings/settings_record.hpp"

namespace zuv {
namespace construction_file {
namespace {

constexpr std::string_view kModuleKey = "construction";

// Turns a ValueError or TypeError of the call into a ConstructionConfigError with the common
// prefix; other exceptions pass unchanged. ConstructionConfigError is itself a ValueError, so one
// wrapped call inside another would put the prefix on twice.
template <class F>
auto wrapped(F&& call) {
  try {
    return call();
  } catch (const ValueError& e) {
    throw ConstructionConfigError(std::string("Invalid Construction settings: ") + e.what());
  } catch (const TypeError& e) {
    throw ConstructionConfigError(std::string("Invalid Construction settings: ") + e.what());
  }
}

// The fields each file version carries. The older list drops the last entry of
// CONSTRUCTION_SETTINGS_FIELDS, so versions 1 and 2 have five fields without
// "construction_second_hammer"; this depends on that field staying last.
const ModuleVersionFields& versions() {
  static const ModuleVersionFields table = [] {
    const std::vector<std::string_view> all(CONSTRUCTION_SETTINGS_FIELDS.begin(),
                                            CONSTRUCTION_SETTINGS_FIELDS.end());
    const std::vector<std::string_view> older(all.begin(), all.end() - 1);
    return ModuleVersionFields{{1, older}, {2, older}, {3, all}};
  }();
  return table;
}

// A plan that is not an object is left as it is, so that the settings check can judge it.
void drop_castles(Json& plan) {
  if (plan.is_object()) plan.erase("castles");
}

// The six values of a profile read again as a whole, the plan without "castles".
Json construction_values(const Settings& settings) {
  const Settings reread = wrapped([&] { return Settings::from_dict(settings.to_dict(), false); });
  Json values = Json::object();
  for (const auto field : CONSTRUCTION_SETTINGS_FIELDS)
    values[std::string(field)] = reread.get(field);
  drop_castles(values["construction_plan"]);
  return values;
}

// The import's catalogue test of the adaptive goals; its result is not kept.
void check_catalog(const Json& plan) {
  wrapped([&] { return validate_plan(plan, false, true); });
}

}  // namespace
}  // namespace construction_file

Json construction_settings_payload(const Settings& settings) {
  // The catalogue test sees the plan after "castles" is gone, so it judges just what the file will
  // hold.
  Json values = construction_file::construction_values(settings);
  construction_file::check_catalog(values["construction_plan"]);
  Json payload = Json::object();
  payload["format"] = CONSTRUCTION_CONFIG_FORMAT;
  payload["version"] = CONSTRUCTION_CONFIG_VERSION;
  payload[std::string(construction_file::kModuleKey)] = std::move(values);
  return payload;
}

std::string construction_settings_json(const Settings& settings) {
  return module_settings_json(construction_settings_payload(settings));
}

Json parse_construction_settings_json(std::string_view raw_text) {
  auto read = parse_module_settings<ConstructionConfigError>(
      raw_text, construction_file::kModuleKey, CONSTRUCTION_CONFIG_FORMAT,
      construction_file::versions());
  Json& values = read.values;
  // These type tests run before the Settings record is built, so their messages name the field and
  // carry no "Invalid Construction settings" prefix.
  for (const char* field :
       {"construction_enabled", "construction_use_resource_packs", "construction_use_speedups"}) {
    if (!values.at(field).is_boolean())
      throw ConstructionConfigError(std::string(field) + " must be a boolean.");
  }
  // Tests the type alone: 5.0 is refused here although its value is whole.
  if (!is_json_int(values.at("construction_speedup_hours")))
    throw ConstructionConfigError("Construction speedup hours must be an integer.");
  // Per-castle plans are never taken from a file.
  construction_file::drop_castles(values.at("construction_plan"));

  // Building the record and validating it share one wrapped call, so an error of either step gets
  // the same prefix.
  const Settings validated = construction_file::wrapped([&] {
    Settings::Supplied supplied;
    for (const auto& [field, value] : values.items())
      supplied.emplace_back(field, value);
    Settings settings(supplied);
    settings.validate();
    return settings;
  });
  construction_file::check_catalog(validated.construction_plan());
  // Returns through the same function as the export, so both give the same fields in the same
  // order.
  return construction_file::construction_values(validated);
}

}  // namespace zuv
