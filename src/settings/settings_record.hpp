// The gameplay profile: one record of 104 fields holding every switch and
// parameter, the task order and the per-resource gather rules. A field holds a
// JSON value of any kind until `validate` has run, so that every rule can see
// what a file or an editor really gave it. Code outside the settings area reads
// a field through its typed accessor (`settings.autonomous_enabled()`), made
// from the field table (settings/settings_fields.hpp), for validated profiles;
// access by name is for the rules that take values of any kind (validation,
// overlays, bundles, module files). A profile names no stream, instance or
// account.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "catalogs/ordered_map.hpp"
#include "core/boxed.hpp"
#include "core/json_fwd.hpp"
#include "settings/settings_tables.hpp"

namespace zuv {

// The gather rule of one resource type (settings/resource_settings.hpp).
struct ResourceSettings;

// One entry of the `resources` field: a rule, or any other value (refused by
// validation).
using ResourceEntry = std::variant<ResourceSettings, Json>;
using ResourceMap = OrderedMap<std::string, ResourceEntry>;
// The `resources` field: a map of entries, or any other value (refused by
// validation).
using ResourcesValue = std::variant<ResourceMap, Json>;

// A new map of the five default rules: only "Food" enabled, priorities 5 to 1.
ResourceMap _default_resources();

// What the typed accessor of a field of that kind returns.
template <SettingKind>
struct SettingValueOf {
  using type = const Json&;  // Number and Value: kept as read
};
template <>
struct SettingValueOf<SettingKind::Switch> {
  using type = bool;
};
template <>
struct SettingValueOf<SettingKind::Text> {
  using type = const std::string&;
};
template <>
struct SettingValueOf<SettingKind::Resources> {
  using type = const ResourcesValue&;
};
template <SettingKind K>
using setting_value_t = typename SettingValueOf<K>::type;

class Settings {
 public:
  // Field name and value, as a creator supplies them.
  using Supplied = std::vector<std::pair<std::string, Json>>;

  // Every field at its default, built defaults freshly built. Raises what the
  // construction catalog's read raises (the default construction plan).
  Settings();
  // Defined beside the fields' type (this header only declares it).
  Settings(const Settings& other);
  Settings(Settings&& other) noexcept;
  Settings& operator=(const Settings& other);
  Settings& operator=(Settings&& other) noexcept;
  ~Settings();

  // Every field at its default except the supplied ones; "resources" given as
  // JSON keeps plain maps as plain maps (no rules), `resources` gives rules.
  // Then the creation rule: a null `mail_enabled` takes the truth of
  // `mail_claim_rewards`. Validates nothing. Raises TypeError for a name that is
  // no field, and the default plan's errors when "construction_plan" is not
  // supplied.
  explicit Settings(const Supplied& supplied);
  Settings(const Supplied& supplied, std::optional<ResourcesValue> resources);

  // The held value of a field other than "resources". Raises KeyError for a
  // name that is no field and for "resources" (see resources()).
  const Json& get(std::string_view field) const;
  // Replaces a field's value; "resources" as JSON as the constructor reads it.
  // No rule runs (the creation rule neither). Raises KeyError for an unknown name.
  void set(std::string_view field, Json value);

  // The same by field id, for tables that name their fields: a misspelt field
  // does not compile. get raises KeyError for `resources`.
  const Json& get(SettingField field) const;
  void set(SettingField field, Json value);

  void set_resources(ResourcesValue value);

  // One typed accessor per field, named after it: a switch as bool, a text as
  // std::string, a number, list or map as the JSON value held, `resources()`
  // as the rules. For a validated profile: a switch or text of another kind
  // raises TypeError "<field> is not a boolean" / "<field> is not text".
#define ZUV_SETTINGS_ACCESSOR(name, kind, literal) setting_value_t<SettingKind::kind> name() const;
  ZUV_SETTING_FIELDS(ZUV_SETTINGS_ACCESSOR)
#undef ZUV_SETTINGS_ACCESSOR

  // Typed access by name, for a validated profile. Raise TypeError when the
  // value is not of that kind (a profile that was not validated), KeyError for
  // a name that is no field.
  bool flag(std::string_view field) const;
  std::int64_t integer(std::string_view field) const;
  const std::string& text(std::string_view field) const;
  // The rule of a resource type; raises KeyError when there is none.
  const ResourceSettings& resource(std::string_view type) const;

  // Enforces every field rule in a fixed order and brings the profile to normal
  // form in place; returns this profile. Raises ValueError with the first
  // failing rule's message; the profile is then left partly normalised.
  Settings& validate();

  // The plain map: every field in declaration order, "resources" as nested maps
  // (rules as their five fields). Shares nothing with the profile.
  Json to_dict() const;

  // Reads a profile from a plain map: legacy keys converted, missing fields
  // completed from the built-in defaults (strict mode, allow_partial false:
  // only the eleven optional fields may be missing), then validated. Raises
  // ValueError with the first failing rule's message; `raw` is never changed.
  static Settings from_dict(const Json& raw, bool allow_partial = true);
  // The same, reading (and consuming) a map of the caller's own.
  static Settings from_dict(Json&& raw, bool allow_partial = true);

  // The plain-map value of one field (a copy; "resources" as nested maps).
  // Raises KeyError for a name that is no field.
  Json field_dict(std::string_view field) const;

  // Python equality of all 104 fields in declaration order.
  friend bool operator==(const Settings& a, const Settings& b);

 private:
  struct FromValues {};
  // Takes the values as they are, then applies the creation rule.
  Settings(FromValues, std::array<Json, kSettingFieldCount> values, ResourcesValue resources);
  // The accessors' common body (settings_record.cpp).
  template <SettingKind K>
  setting_value_t<K> typed(SettingField field) const;

  friend class StreamProfiles;
  // A set of fields, by position.
  using FieldSet = std::bitset<kSettingFieldCount>;
  // from_dict after the map's keys were read: the values by position (the
  // `given` ones as supplied, the others at their defaults), completed and
  // validated. The fields in `normal` hold a value their own rules are known to
  // leave as it is, raising nothing: those rules are not run again.
  static Settings read_values(std::array<Json, kSettingFieldCount> values, const FieldSet& given,
                              bool allow_partial, const FieldSet& normal);
  Settings& validate(const FieldSet& normal);

  // Boxed: this header only declares the JSON value type.
  Boxed<std::array<Json, kSettingFieldCount>> values_;  // the "resources" slot is unused
  Boxed<ResourcesValue> resources_;
};

namespace settings_detail {
// Every field's default except the construction plan's (null) and the
// resources' (null), built once.
const std::array<Json, kSettingFieldCount>& default_field_values();
// The construction planner's default plan, kept once it could be built; a
// failed read is not kept, so the next call tries again.
const Json& default_construction_plan();
}  // namespace settings_detail

// The plain map of a profile with every default (built on first use and kept;
// raises the default plan's errors, trying again on the next call).
const Json& default_profile_map();

}  // namespace zuv
