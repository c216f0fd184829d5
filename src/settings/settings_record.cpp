/*
 * Holds a profile as one JSON value per field, with resources kept apart as a map of typed rules
 * or raw JSON. Construction starts from shared defaults that are built once, lays supplied values
 * over them, and last derives the mail switch if it is still null. Setters store what they are
 * given without checking its kind, so the typed readers check at the time of use and throw.
 * Because resources live outside the array, reading, writing, comparing and exporting all branch
 * on that one field. Exports follow the field order that the merge code uses as its fast path.
 */
#include "settings/settings_record.hpp"

#include "catalogs/construction_plan.hpp"
#include "catalogs/construction_values.hpp"
#include "catalogs/research_targets.hpp"
#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "settings/field_positions.hpp"
#include "settings/profile_map.hpp"
#include "settings/resource_settings.hpp"
#include "settings/task_ids.hpp"

namespace zuv {
namespace {}  // namespace

namespace settings_detail {

// Built on the first call and never freed, so the reference stays valid until the program ends.
// The initialisation of a function-local static runs once even when several threads arrive
// together.
const std::array<Json, kSettingFieldCount>& default_field_values() {
  static const auto* const values = [] {
    // The tables and the record must agree before any profile exists.
    check_setting_field_coverage(SETTING_FIELD_NAMES, MODULE_SETTING_FIELDS, SCOPED_SETTING_FIELDS,
                                 GLOBAL_ONLY_SETTING_FIELDS);
    auto* result = new std::array<Json, kSettingFieldCount>();
    for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
      const std::string_view literal = SETTING_FIELDS[i].default_json;
      // A field with an empty literal stays null here. The research tables and the task order are
      // filled in just below, and the constructors supply the construction plan.
      if (!literal.empty()) (*result)[i] = Json::parse(literal);
    }
    (*result)[field_index("research_categories_enabled")] =
        profile_map::from_map(default_category_enabled());
    (*result)[field_index("research_category_priorities")] =
        profile_map::from_map(default_category_priorities());
    (*result)[field_index("research_targets")] = profile_map::from_map(default_targets());
    Json order = Json::array();
    for (const auto id : TASK_ORDER)
      order.push_back(std::string(id));
    (*result)[field_index("task_order")] = std::move(order);
    return result;
  }();
  return *values;
}

// Built once; each profile that needs it takes its own copy.
const Json& default_construction_plan() {
  static const Json plan = default_plan();
  return plan;
}

}  // namespace settings_detail

namespace {

using settings_detail::default_construction_plan;
using settings_detail::default_field_values;

Json resource_entry_to_json(const ResourceEntry& entry) {
  if (const auto* rule = std::get_if<ResourceSettings>(&entry)) return rule->to_dict();
  return std::get<Json>(entry);
}

ResourcesValue resources_from_json(const Json& value) {
  // A value that is not an object is kept as it is, so later code can still compare it and write
  // it back unchanged.
  if (!value.is_object()) return value;
  ResourceMap map;
  // Entries stay raw JSON even when they look like complete rules. `resource()` therefore throws
  // KeyError for them until typed rules are put in with `set_resources`.
  for (const auto& [key, entry] : value.items())
    map.insert_or_assign(key, entry);
  return map;
}

bool entries_equal(const ResourceEntry& a, const ResourceEntry& b) {
  // A typed rule never equals a raw JSON entry, even one holding the same fields.
  if (a.index() != b.index()) return false;
  if (const auto* rule = std::get_if<ResourceSettings>(&a))
    return *rule == std::get<ResourceSettings>(b);
  return json_equal(std::get<Json>(a), std::get<Json>(b));
}

// Python dict equality: the same keys with equal values, in any order.
bool resources_equal(const ResourcesValue& a, const ResourcesValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* json = std::get_if<Json>(&a)) return json_equal(*json, std::get<Json>(b));
  const auto& left = std::get<ResourceMap>(a);
  const auto& right = std::get<ResourceMap>(b);
  // With equal sizes, finding each left key on the right proves that both hold the same keys, so
  // one direction is enough.
  if (left.size() != right.size()) return false;
  for (const auto& [key, entry] : left) {
    const auto* other = right.find(key);
    if (other == nullptr || !entries_equal(entry, *other)) return false;
  }
  return true;
}

std::size_t index_or_key_error(std::string_view field) {
  const auto index = find_setting_field(field);
  if (!index) throw KeyError(repr_str(field));
  return *index;
}

}  // namespace

Json ResourceSettings::to_dict() const {
  // The order of these members matters: the snapshot comparison matches them against
  // RESOURCE_FIELDS by position.
  Json result = Json::object();
  result["enabled"] = enabled;
  result["priority"] = priority;
  result["start_level"] = start_level;
  result["minimum_level"] = minimum_level;
  result["specific_only"] = specific_only;
  return result;
}

bool operator==(const ResourceSettings& a, const ResourceSettings& b) {
  return json_equal(a.enabled, b.enabled) && json_equal(a.priority, b.priority) &&
         json_equal(a.start_level, b.start_level) && json_equal(a.minimum_level, b.minimum_level) &&
         json_equal(a.specific_only, b.specific_only);
}

ResourceMap _default_resources() {
  ResourceMap resources;
  // Priorities count down in the order of RESOURCE_TYPES: the first type gets 5, the second 4, and
  // so on. Food alone starts enabled.
  int priority = 5;
  for (const auto type : RESOURCE_TYPES) {
    ResourceSettings rule;
    rule.enabled = type == "Food";
    rule.priority = priority--;
    resources.insert_or_assign(std::string(type), rule);
  }
  return resources;
}

Settings::Settings(const Settings& other) = default;
Settings::Settings(Settings&& other) noexcept = default;
Settings& Settings::operator=(const Settings& other) = default;
Settings& Settings::operator=(Settings&& other) noexcept = default;
Settings::~Settings() = default;

Settings::Settings(const Supplied& supplied) : Settings(supplied, std::nullopt) {}

void Settings::set_resources(ResourcesValue value) {
  resources_ = std::move(value);
}

Settings::Settings() : values_(default_field_values()), resources_(_default_resources()) {
  values_[kConstructionPlan] = default_construction_plan();
  // Null means that no choice was made, so the switch follows the reward setting. This happens
  // only during construction; changing the reward setting later does not move the switch.
  if (values_[kMailEnabled].is_null())
    values_[kMailEnabled] = json_truth(values_[kMailClaimRewards]);
}

// Takes the values as they come: no defaults are laid underneath, and a null construction plan
// stays null. Only the mail switch is still derived.
Settings::Settings(FromValues, std::array<Json, kSettingFieldCount> values,
                   ResourcesValue resources)
    : values_(std::move(values)), resources_(std::move(resources)) {
  if (values_[kMailEnabled].is_null())
    values_[kMailEnabled] = json_truth(values_[kMailClaimRewards]);
}

Settings::Settings(const Supplied& supplied, std::optional<ResourcesValue> resources)
    : values_(default_field_values()), resources_(_default_resources()) {
  // Tracks whether the plan was named at all, so a plan supplied as null is kept rather than
  // replaced by the default.
  bool plan_given = false;
  // When a name occurs twice, the later value wins. An unknown name throws, so no profile is
  // created.
  for (const auto& [name, value] : supplied) {
    const auto index = find_setting_field(name);
    if (!index) {
      throw TypeError("Settings.__init__() got an unexpected keyword argument " + repr_str(name));
    }
    if (*index == kResources) {
      resources_ = resources_from_json(value);
    } else {
      values_[*index] = value;
    }
    plan_given = plan_given || *index == kConstructionPlan;
  }
  // Resources passed separately win over a "resources" entry among the supplied values.
  if (resources) resources_ = std::move(*resources);
  if (!plan_given) values_[kConstructionPlan] = default_construction_plan();
  // Must come after the loop so that it sees a supplied reward setting. A mail switch supplied as
  // null is derived in the same way as a missing one.
  if (values_[kMailEnabled].is_null())
    values_[kMailEnabled] = json_truth(values_[kMailClaimRewards]);
}

const Json& Settings::get(std::string_view field) const {
  const auto index = index_or_key_error(field);
  // Resources are not held in `values_`, so returning that slot would give a value unrelated to
  // the profile's rules; `field_dict` is the way to read them by name.
  if (index == kResources) throw KeyError(repr_str(field));
  return values_[index];
}

void Settings::set(std::string_view field, Json value) {
  const auto index = index_or_key_error(field);
  // Resources given this way are split into a map of raw entries, without any check of their types
  // or fields.
  if (index == kResources) {
    resources_ = resources_from_json(value);
  } else {
    values_[index] = std::move(value);
  }
}

const Json& Settings::get(SettingField field) const {
  if (field == SettingField::resources) throw KeyError(repr_str(setting_name(field)));
  return values_[setting_index(field)];
}

void Settings::set(SettingField field, Json value) {
  if (field == SettingField::resources) {
    resources_ = resources_from_json(value);
  } else {
    values_[setting_index(field)] = std::move(value);
  }
}

template <SettingKind K>
setting_value_t<K> Settings::typed(SettingField field) const {
  // The branch is chosen at compile time by the field's kind. Switches and texts are tested first
  // because a setter may have stored something else; kinds without a test here return the JSON
  // value itself.
  if constexpr (K == SettingKind::Resources) {
    return *resources_;
  } else {
    const Json& value = values_[setting_index(field)];
    if constexpr (K == SettingKind::Switch) {
      if (!value.is_boolean())
        throw TypeError(std::string(setting_name(field)) + " is not a boolean");
      return value.get<bool>();
    } else if constexpr (K == SettingKind::Text) {
      if (!value.is_string()) throw TypeError(std::string(setting_name(field)) + " is not text");
      return value.get_ref<const std::string&>();
    } else {
      return value;
    }
  }
}

#define ZUV_SETTINGS_ACCESSOR(name, kind, literal)            \
  setting_value_t<SettingKind::kind> Settings::name() const { \
    return typed<SettingKind::kind>(SettingField::name);      \
  }
// Expands to one accessor per entry of the field list, so a field added there with its kind gets
// its reader without further code here.
ZUV_SETTING_FIELDS(ZUV_SETTINGS_ACCESSOR)
#undef ZUV_SETTINGS_ACCESSOR

bool Settings::flag(std::string_view field) const {
  const Json& value = get(field);
  if (!value.is_boolean()) throw TypeError(std::string(field) + " is not a boolean");
  return value.get<bool>();
}

std::int64_t Settings::integer(std::string_view field) const {
  // `json_int64` yields an empty result for a value it cannot give as a 64-bit integer, and that
  // becomes the TypeError.
  const auto value = json_int64(get(field));
  if (!value) throw TypeError(std::string(field) + " is not a whole number");
  return *value;
}

const std::string& Settings::text(std::string_view field) const {
  const Json& value = get(field);
  if (!value.is_string()) throw TypeError(std::string(field) + " is not text");
  return value.get_ref<const std::string&>();
}

const ResourceSettings& Settings::resource(std::string_view type) const {
  // Each lookup passes a null pointer on to the next. Resources held as plain JSON, an absent type
  // and an entry that is not a typed rule therefore all end in the same KeyError.
  const auto* map = std::get_if<ResourceMap>(&*resources_);
  const auto* entry = map == nullptr ? nullptr : map->find(type);
  const auto* rule = entry == nullptr ? nullptr : std::get_if<ResourceSettings>(entry);
  if (rule == nullptr) throw KeyError(repr_str(type));
  return *rule;
}

Json Settings::field_dict(std::string_view field) const {
  const auto index = index_or_key_error(field);
  // The result is a copy, so callers may edit it without touching the profile.
  if (index != kResources) return values_[index];
  if (const auto* json = std::get_if<Json>(&*resources_)) return *json;
  Json resources = Json::object();
  for (const auto& [type, entry] : std::get<ResourceMap>(*resources_))
    resources[type] = resource_entry_to_json(entry);
  return resources;
}

Json Settings::to_dict() const {
  Json result = Json::object();
  result.get_ref<Json::object_t&>().reserve(kSettingFieldCount);
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    // Members are appended in field order, one for each field. Merging an overlay into such a map
    // can then find most positions without a search.
    profile_map::append(result, std::string(SETTING_FIELD_NAMES[i]),
                        i == kResources ? field_dict("resources") : values_[i]);
  }
  return result;
}

bool operator==(const Settings& a, const Settings& b) {
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    // The array's slot at this position is ignored, since the real resources are compared through
    // their own member.
    if (i == kResources) {
      if (!resources_equal(*a.resources_, *b.resources_)) return false;
    } else if (!json_equal(a.values_[i], b.values_[i])) {
      return false;
    }
  }
  return true;
}

const Json& default_profile_map() {
  // Taken from a default-constructed profile, so the construction plan and the derived mail switch
  // are already in it. It is built once and shared, so callers that want to change it need a copy.
  static const Json map = Settings().to_dict();
  return map;
}

}  // namespace zuv
