// Settings::from_dict: a profile read from a plain map (a settings file, a
// stream's merged profile, an imported module), completed and validated.
#include <algorithm>
#include <vector>

#include "catalogs/construction_values.hpp"
#include "catalogs/research_targets.hpp"
#include "core/exceptions.hpp"
#include "settings/settings_record.hpp"

namespace zuv {
namespace {

// Fields a complete profile may still lack; they take their defaults.
constexpr std::array<std::string_view, 11> kOptionalFields = {"monster_use_stamina_potions",
                                                              "monster_stamina_limit_enabled",
                                                              "monster_stamina_limit",
                                                              "attack_enabled",
                                                              "attack_x",
                                                              "attack_y",
                                                              "attack_equalize",
                                                              "attack_marches",
                                                              "attack_count",
                                                              "gather_full_march",
                                                              "alliance_gather_full_march"};

template <class Map>
Json to_json_map(const Map& map) {
  Json result = Json::object();
  for (const auto& [key, value] : map)
    result[std::string(key)] = value;
  return result;
}

std::string joined_sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Takes a key out of the map; null when it was absent.
Json take(Json& input, std::string_view key) {
  const auto found = input.find(key);
  if (found == input.end()) return nullptr;
  Json value = std::move(*found);
  input.erase(found);
  return value;
}

void set_where_missing(Json& input, std::string_view key, const Json& value) {
  if (!input.contains(key)) input[std::string(key)] = value;
}

ResourceMap read_resources(const Json& given, bool allow_partial) {
  if (!given.is_object()) throw ValueError("Resource settings must be an object");
  if (!allow_partial) {
    bool exact = given.size() == RESOURCE_TYPES.size();
    for (const auto type : RESOURCE_TYPES)
      exact = exact && given.contains(type);
    if (!exact) throw ValueError("Global settings must contain all five resource types");
  }
  const Json& defaults = default_profile_map()["resources"];
  ResourceMap resources;
  for (const auto type_view : RESOURCE_TYPES) {
    const std::string type(type_view);
    const auto found = given.find(type);
    const Json& rule = found != given.end() ? *found : defaults[type];
    if (!rule.is_object()) throw ValueError(type + " resource settings must be an object");
    if (!allow_partial) {
      bool exact = rule.size() == RESOURCE_FIELDS.size();
      for (const auto field : RESOURCE_FIELDS)
        exact = exact && rule.contains(field);
      if (!exact) throw ValueError(type + " resource settings are incomplete");
    }
    std::vector<std::string> unknown;
    for (const auto& [key, value] : rule.items()) {
      if (std::find(RESOURCE_FIELDS.begin(), RESOURCE_FIELDS.end(), key) == RESOURCE_FIELDS.end())
        unknown.push_back(key);
    }
    if (!unknown.empty())
      throw ValueError("Unknown " + type + " resource fields: " + joined_sorted(unknown));
    const Json& base = defaults[type];
    const auto pick = [&](const char* field) -> const Json& {
      const auto value = rule.find(field);
      return value != rule.end() ? *value : base[field];
    };
    ResourceSettings record;
    record.enabled = pick("enabled");
    record.priority = pick("priority");
    record.start_level = pick("start_level");
    record.minimum_level = pick("minimum_level");
    record.specific_only = pick("specific_only");
    resources.insert_or_assign(type, std::move(record));
  }
  return resources;
}

}  // namespace

Settings Settings::from_dict(const Json& raw, bool allow_partial) {
  if (!raw.is_object()) throw ValueError("Settings profile must be an object");
  Json input = raw;

  (void)take(input, "mail_delete_mail");
  const Json packs = take(input, "resource_packs_enabled");
  if (!packs.is_null()) {
    if (!packs.is_boolean()) throw ValueError("Legacy Resource Packs setting must be a boolean");
    if (input.contains("recruit_use_resource_packs") ||
        input.contains("research_use_resource_packs")) {
      for (const auto* field :
           {"heal_use_resource_packs", "research_use_resource_packs", "recruit_use_resource_packs"})
        set_where_missing(input, field, packs);
    } else {
      for (const auto* field :
           {"heal_use_resource_packs", "research_use_resource_packs", "recruit_use_resource_packs"})
        input[field] = packs;
    }
  }
  const Json marches = take(input, "marches");
  if (!marches.is_null()) {
    set_where_missing(input, "monster_marches", marches);
    set_where_missing(input, "gather_marches", marches);
  }

  const Json& defaults = default_profile_map();
  std::vector<std::string> unknown;
  for (const auto& [key, value] : input.items()) {
    if (!find_setting_field(key)) unknown.push_back(key);
  }
  if (!unknown.empty()) throw ValueError("Unknown settings fields: " + joined_sorted(unknown));
  if (!allow_partial) {
    for (const auto field : SETTING_FIELD_NAMES) {
      const bool optional =
          std::find(kOptionalFields.begin(), kOptionalFields.end(), field) != kOptionalFields.end();
      if (!optional && !input.contains(field))
        throw ValueError("Global settings profile is incomplete");
    }
  }

  Json values = defaults;
  for (auto& [key, value] : input.items())
    values[key] = std::move(value);

  values["research_categories_enabled"] = to_json_map(
      validate_category_enabled(values["research_categories_enabled"], {allow_partial}));
  values["research_category_priorities"] = to_json_map(
      validate_category_priorities(values["research_category_priorities"], {allow_partial}));
  values["research_targets"] =
      to_json_map(validate_targets(values["research_targets"], {allow_partial, false}));
  if (!input.contains("mail_enabled"))
    values["mail_enabled"] = construction::truthy(values["mail_claim_rewards"]);

  ResourceMap resources = read_resources(values["resources"], allow_partial);
  Supplied supplied;
  supplied.reserve(kSettingFieldCount);
  for (auto& [key, value] : values.items()) {
    if (key != "resources") supplied.emplace_back(key, std::move(value));
  }
  Settings settings(supplied, std::move(resources));
  settings.validate();
  return settings;
}

}  // namespace zuv
