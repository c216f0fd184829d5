// Settings::from_dict: a profile read from a plain map (a settings file, a
// stream's merged profile, an imported module), completed and validated.
#include <algorithm>
#include <vector>

#include "catalogs/construction_values.hpp"
#include "catalogs/research_targets.hpp"
#include "core/exceptions.hpp"
#include "settings/field_positions.hpp"
#include "settings/profile_map.hpp"
#include "settings/resource_settings.hpp"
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

// Sorting makes the message independent of the order in the input: "b" and "a" give "a, b". No
// names give an empty text.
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
  // The value is moved out before the erase, which invalidates the iterator. A member that holds
  // null is removed as well, but the caller cannot tell it from an absent one.
  Json value = std::move(*found);
  input.erase(found);
  return value;
}

// A member that is present with the value null counts as present and is left alone.
void set_where_missing(Json& input, std::string_view key, const Json& value) {
  if (!input.contains(key)) input[std::string(key)] = value;
}

// Builds one rule for each resource type. In partial mode a missing type takes its default rule
// whole, and a rule such as {"priority": 7} takes its other four fields from that default. Without
// partial mode, types and fields must match exactly.
ResourceMap read_resources(const Json& given, bool allow_partial) {
  if (!given.is_object()) throw ValueError("Resource settings must be an object");
  if (!allow_partial) {
    // Keys are distinct, so an equal count with each type present also rules out extra names.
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
    // Finds something only in partial mode; otherwise the exact match above has already refused a
    // rule with extra fields as incomplete.
    for (const auto& [key, value] : rule.items()) {
      if (std::find(RESOURCE_FIELDS.begin(), RESOURCE_FIELDS.end(), key) == RESOURCE_FIELDS.end())
        unknown.push_back(key);
    }
    if (!unknown.empty())
      throw ValueError("Unknown " + type + " resource fields: " + joined_sorted(unknown));
    const Json& base = defaults[type];
    // Gives a reference to the rule's own value or the default one; the copy is made on assignment
    // to the record. Kinds are not checked at this point, as the record holds plain JSON values
    // until it is validated.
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
  // The other overload moves values out of its argument, so it is handed a copy. The temporary
  // also selects that overload; passing `raw` itself would call this one again.
  return from_dict(Json(raw), allow_partial);
}

// Consumes `raw`. Older member names are translated first, since the field table does not hold
// them and they would be refused as unknown. Then the members are sorted by field position,
// completeness is checked, gaps are filled with defaults, and read_values normalises and validates
// the result.
Settings Settings::from_dict(Json&& raw, bool allow_partial) {
  if (!raw.is_object()) throw ValueError("Settings profile must be an object");
  Json& input = raw;

  (void)take(input, "mail_delete_mail");
  const Json packs = take(input, "resource_packs_enabled");
  if (!packs.is_null()) {
    if (!packs.is_boolean()) throw ValueError("Legacy Resource Packs setting must be a boolean");
    // Decided once, before the loop adds these very names. With the old switch true and only
    // research_use_resource_packs given as false, research stays false while heal and recruit
    // become true. With neither newer name given, all three are overwritten, heal included.
    const bool keep = input.contains("recruit_use_resource_packs") ||
                      input.contains("research_use_resource_packs");
    for (const auto* field :
         {"heal_use_resource_packs", "research_use_resource_packs", "recruit_use_resource_packs"}) {
      if (keep) {
        set_where_missing(input, field, packs);
      } else {
        input[field] = packs;
      }
    }
  }
  // The old shared count only fills gaps: marches 3 beside gather_marches 2 gives monster_marches
  // 3 and keeps gather_marches 2.
  const Json marches = take(input, "marches");
  if (!marches.is_null()) {
    set_where_missing(input, "monster_marches", marches);
    set_where_missing(input, "gather_marches", marches);
  }

  // The given value of every field, by position.
  std::array<Json*, kSettingFieldCount> given{};
  std::vector<std::string> unknown;
  // The stored pointers refer into the map's members, so no member may be added or erased from
  // here until the values are moved out.
  for (auto& [key, value] : input.get_ref<Json::object_t&>()) {
    const auto index = find_setting_field(key);
    if (index) {
      given[*index] = &value;
    } else {
      unknown.push_back(key);
    }
  }
  if (!unknown.empty()) throw ValueError("Unknown settings fields: " + joined_sorted(unknown));
  // Fields filled from older names already count as given here.
  if (!allow_partial) {
    for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
      const bool optional = std::find(kOptionalFields.begin(), kOptionalFields.end(),
                                      SETTING_FIELD_NAMES[i]) != kOptionalFields.end();
      if (!optional && given[i] == nullptr)
        throw ValueError("Global settings profile is incomplete");
    }
  }

  constexpr std::size_t kPlan = field_index("construction_plan");
  const auto& defaults = settings_detail::default_field_values();
  std::array<Json, kSettingFieldCount> values;
  FieldSet supplied;
  // `supplied` marks only what the input held, so read_values can tell a given value from a
  // default. Resources that were not given stay null here, and read_values puts the default rules
  // in their place.
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    if (given[i] != nullptr) {
      values[i] = std::move(*given[i]);
      supplied.set(i);
    } else if (i == kPlan) {
      values[i] = settings_detail::default_construction_plan();
    } else if (i != kResources) {
      values[i] = defaults[i];
    }
  }
  return read_values(std::move(values), supplied, allow_partial, {});
}

// `normal` marks fields whose values are taken as already normalised: the three research
// conversions skip them, and validate() receives the same set. from_dict passes an empty set, so
// nothing is skipped there.
Settings Settings::read_values(std::array<Json, kSettingFieldCount> values, const FieldSet& given,
                               bool allow_partial, const FieldSet& normal) {
  constexpr std::size_t kCategories = field_index("research_categories_enabled");
  if (!normal[kCategories]) {
    values[kCategories] =
        profile_map::from_map(validate_category_enabled(values[kCategories], {allow_partial}));
  }
  constexpr std::size_t kPriorities = field_index("research_category_priorities");
  if (!normal[kPriorities]) {
    values[kPriorities] =
        profile_map::from_map(validate_category_priorities(values[kPriorities], {allow_partial}));
  }
  constexpr std::size_t kTargets = field_index("research_targets");
  if (!normal[kTargets])
    values[kTargets] = validated_targets_json(values[kTargets], {allow_partial, false});
  // The table default of mail_enabled is null, so a profile without it follows the truth of
  // mail_claim_rewards: true gives true, and the default false gives false.
  if (!given[kMailEnabled]) values[kMailEnabled] = json_truth(values[kMailClaimRewards]);

  // Must come before `values` is moved into the record, since the given rules are read from it.
  // Default rules take the same path as given ones.
  ResourceMap resources = given[kResources]
                              ? read_resources(values[kResources], allow_partial)
                              : read_resources(default_profile_map()["resources"], allow_partial);
  Settings settings(FromValues{}, std::move(values), std::move(resources));
  settings.validate(normal);
  return settings;
}

}  // namespace zuv
