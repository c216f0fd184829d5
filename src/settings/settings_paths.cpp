/*
 * Maps field paths to modules, takes or compares module values from a profile, and lays overlays
 * over profiles. Comparisons walk the stored values directly and count member order, so they agree
 * with the built snapshot without making one. All merging goes through one template that receives
 * a function returning the field for a key; with a null pointer instead it only checks, and a flag
 * drops the checks for an overlay that has already passed them. The public merge functions differ
 * only in where that field lives, a profile map or an array indexed by field position.
 */
#include "settings/settings_paths.hpp"

#include <array>
#include <optional>
#include <type_traits>
#include <variant>

#include "catalogs/research_targets.hpp"
#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "settings/field_positions.hpp"
#include "settings/profile_map.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_tables.hpp"
#include "settings/task_order_migration.hpp"

namespace zuv {

std::optional<std::string_view> module_for_setting_path(const Json& path) {
  if (!path.is_string()) return std::nullopt;
  const std::string_view text = path.get_ref<const std::string&>();
  // Without a dot `find` returns npos and `substr` keeps the whole text. "resources.Food.enabled"
  // gives "resources", which is answered directly on the next line.
  const std::string_view head = text.substr(0, text.find('.'));
  if (head == "resources") return "gather";
  const auto* module = _module_for_field(head);
  if (module == nullptr) return std::nullopt;
  return module->name;
}

namespace {

// The plan's per-castle member, which a module snapshot leaves out.
bool holds_castles(const Json& plan) {
  return plan.is_object() && plan.contains("castles");
}

// Whether `value` is an object holding the members of `object` in their order,
// leaving out the member `dropped`.
bool identical_members(const Json& value, const Json::object_t& object, std::string_view dropped) {
  // Both sides are walked in step, so the same members in another order do not match. `member`
  // advances only past entries that are kept.
  if (!value.is_object()) return false;
  const auto& members = value.get_ref<const Json::object_t&>();
  auto member = members.begin();
  for (const auto& [key, entry] : object) {
    if (key == dropped) continue;
    if (member == members.end() || member->first != key || !json_identical(member->second, entry))
      return false;
    ++member;
  }
  // Members left over in `value` make it different, including a "castles" entry that the snapshot
  // would have dropped.
  return member == members.end();
}

bool identical_rule(const Json& value, const ResourceSettings& rule) {
  // The size test keeps `i` in range in the loop. The pointers below must stand in the order of
  // RESOURCE_FIELDS, because names and values are matched by position.
  if (!value.is_object() || value.size() != RESOURCE_FIELDS.size()) return false;
  const Json* fields[] = {&rule.enabled, &rule.priority, &rule.start_level, &rule.minimum_level,
                          &rule.specific_only};
  std::size_t i = 0;
  for (const auto& [key, entry] : value.get_ref<const Json::object_t&>()) {
    if (key != RESOURCE_FIELDS[i] || !json_identical(entry, *fields[i])) return false;
    ++i;
  }
  return true;
}

}  // namespace

Json module_setting_value(const Settings& settings, std::size_t index) {
  // Resources need their own route, since `get` throws KeyError for that field.
  if (index == kResources) return settings.field_dict("resources");
  Json value = settings.get(static_cast<SettingField>(index));
  // `value` is a copy, so erasing the castles leaves the profile's plan untouched.
  if (index == kConstructionPlan && holds_castles(value)) value.erase("castles");
  return value;
}

bool is_module_setting_value(const Settings& settings, std::size_t index, const Json& value) {
  if (index == kResources) {
    const ResourcesValue& resources = settings.resources();
    // Resources that were not given as an object are held as plain JSON and compared whole.
    if (const auto* json = std::get_if<Json>(&resources)) return json_identical(value, *json);
    const auto& map = std::get<ResourceMap>(resources);
    // Equal sizes guarantee that `member` does not run past the end while the loop goes through
    // the map.
    if (!value.is_object() || value.size() != map.size()) return false;
    auto member = value.get_ref<const Json::object_t&>().begin();
    for (const auto& [type, entry] : map) {
      if (member->first != type) return false;
      const auto* rule = std::get_if<ResourceSettings>(&entry);
      // An entry is either a parsed rule or raw JSON, and each kind needs its own comparison;
      // `std::get<Json>` would throw on a rule.
      if (rule != nullptr ? !identical_rule(member->second, *rule)
                          : !json_identical(member->second, std::get<Json>(entry)))
        return false;
      ++member;
    }
    return true;
  }
  const Json& held = settings.get(static_cast<SettingField>(index));
  if (index == kConstructionPlan && holds_castles(held))
    return identical_members(value, held.get_ref<const Json::object_t&>(), "castles");
  return json_identical(value, held);
}

Json module_setting_snapshot(const Settings& settings, std::string_view module) {
  const auto* found = find_settings_module(module);
  if (found == nullptr) throw KeyError(repr_str(module));
  Json snapshot = Json::object();
  // The lookup is dereferenced without a test, so each name in a module's field list must be a
  // known setting field.
  for (const auto field : found->fields)
    profile_map::append(snapshot, std::string(field),
                        module_setting_value(settings, *find_setting_field(field)));
  return snapshot;
}

namespace {

// Copies every member of `value` into `table`, looking at the same position
// first (overlays usually hold a table's entries in the table's own order).
void update_members(Json& table, const Json& value) {
  if (!table.is_object()) table = Json::object();
  auto& members = table.get_ref<Json::object_t&>();
  std::size_t position = 0;
  for (const auto& [key, entry] : value.get_ref<const Json::object_t&>()) {
    // Taken afresh each round, because `table[key]` may append and move the members. Each key
    // handled is in the table afterwards, so `position` never exceeds its size. For a table a, b,
    // c and an overlay with only b, position 0 holds a, and the lookup by key is used.
    const auto slot = members.begin() + static_cast<std::ptrdiff_t>(position);
    if (position < members.size() && slot->first == key) {
      slot->second = entry;
    } else {
      table[key] = entry;
    }
    ++position;
  }
}

// The merge's checks (unless `kChecks` is false: the overlay passed them
// already) and, when `member` gives the field of a key, its changes.
template <class MemberOf, bool kChecks = true>
void merge_overlay(const MemberOf& member, const Json& overlay) {
  // A null pointer as `member` compiles the changes out, which leaves a pure check.
  constexpr bool kChanges = !std::is_same_v<MemberOf, std::nullptr_t>;
  for (const auto& [key, value] : overlay.get_ref<const Json::object_t&>()) {
    // Skipped ahead of the name checks, so these keys are not reported as unknown fields.
    if (key == CUSTOM_MODULES_FIELD || key == CONSTRUCTION_CASTLES_FIELD) continue;
    if (key == "resources") {
      if constexpr (kChecks) {
        if (!value.is_object()) throw ValueError("Resource overrides must be an object");
        // All types are checked before the first one is merged, so a bad type leaves the resources
        // as they were.
        for (const auto& [type, fields] : value.items()) {
          if (!is_resource_type(type) || !fields.is_object())
            throw ValueError("Invalid resource override: " + type);
        }
      }
      if constexpr (kChanges) {
        Json& resources = member("resources");
        // A value that is not an object gives way to an empty one. After that the merge goes down
        // to single fields: an overlay of Food with only "priority" changes that and keeps Food's
        // other fields.
        if (!resources.is_object()) resources = Json::object();
        for (const auto& [type, fields] : value.items())
          update_members(resources[type], fields);
      }
      continue;
    }
    if (key == "research_categories_enabled" || key == "research_targets" ||
        key == "research_category_priorities") {
      if constexpr (kChecks) {
        // The validators are called for the errors they throw; their results are dropped and the
        // saved values are merged as they are.
        if (key == "research_categories_enabled") {
          (void)validate_category_enabled(value, {true});
        } else if (key == "research_targets") {
          (void)target_levels(value, {true, false});
        } else {
          (void)validate_category_priorities(value, {true});
        }
      }
      if constexpr (kChanges) update_members(member(key), value);
      continue;
    }
    if constexpr (kChecks) {
      // The unknown-name test also protects the change below, where a field function may use the
      // lookup result without testing it.
      if (!find_setting_field(key)) throw ValueError("Unknown override field: " + key);
      if (is_global_only_setting(key)) throw ValueError(key + " is a global-only setting");
    }
    if constexpr (kChanges) {
      Json& field = member(key);
      // Only arrays are migrated. Any other kind of value is stored as given, like an ordinary
      // field.
      if (key == "task_order" && value.is_array()) {
        field = _migrate_task_order(value);
      } else if (key == "pinned_task_ids" && value.is_array()) {
        field = migrate_pinned_task_ids(value);
      } else {
        field = value;
      }
    }
  }
}

// The member of a profile map, appended when missing.
auto map_member(Json& map) {
  // The function keeps a reference, so the map must outlive it.
  return [&map](std::string_view key) -> Json& { return profile_map::at(map, key); };
}

}  // namespace

Json& _deep_merge(Json& target, const Json& overlay) {
  merge_overlay(map_member(target), overlay);
  return target;
}

Json _merged_profile(const Json& base, const Json& overlay) {
  std::array<bool, kSettingFieldCount> replaced{};
  for (const auto& [key, value] : overlay.get_ref<const Json::object_t&>()) {
    // These tables are merged entry by entry, so the base's values must really be copied; marking
    // them replaced would lose every entry the overlay does not name.
    if (key == "resources" || key == "research_categories_enabled" || key == "research_targets" ||
        key == "research_category_priorities")
      continue;
    // An unknown name is passed over here and refused by the merge at the end.
    if (const auto index = find_setting_field(key)) replaced[*index] = true;
  }
  Json merged = Json::object();
  auto& members = merged.get_ref<Json::object_t&>();
  members.reserve(base.size());
  std::size_t position = 0;
  for (const auto& [key, value] : base.get_ref<const Json::object_t&>()) {
    // A base in field order finds its index by one comparison per member; a member out of place
    // falls back to the search by name.
    const auto index = position < kSettingFieldCount && SETTING_FIELD_NAMES[position] == key
                           ? std::optional<std::size_t>(position)
                           : find_setting_field(key);
    ++position;
    // The merge puts the overlay's value here.
    members.emplace_back(key, index && replaced[*index] ? Json() : value);
  }
  merge_overlay(map_member(merged), overlay);
  return merged;
}

void check_overlay_merge(const Json& overlay) {
  merge_overlay(nullptr, overlay);
}

void _merge_overlay_fields(std::array<Json, kSettingFieldCount>& fields, const Json& overlay,
                           bool checked) {
  // The merge names only fields: it refuses any other key before changing it.
  const auto member = [&fields](std::string_view key) -> Json& {
    return fields[*find_setting_field(key)];
  };
  // Pass `checked` only for an overlay that went through check_overlay_merge: without the checks,
  // an unknown key would reach `member`, which dereferences an empty lookup.
  if (checked) {
    merge_overlay<decltype(member), false>(member, overlay);
  } else {
    merge_overlay(member, overlay);
  }
}

}  // namespace zuv
