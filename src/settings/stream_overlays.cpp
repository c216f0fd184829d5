/*
 * Takes a map of stream overlays through three passes, each working on the result of the one
 * before. _validate_overrides checks the keys, converts older fields and builds a new map; the
 * Heal pass then settles the two linked switches against the global settings;
 * _normalize_module_overrides last fills each custom module from the stream's effective profile.
 * That order matters: the module pass copies effective values into the overlay, so older fields
 * must be converted and the switches settled by then. The change flags are only ever raised, so
 * one flag can be carried through several calls.
 */
#include "settings/stream_overlays.hpp"

#include <array>
#include <bitset>
#include <exception>
#include <set>
#include <string_view>
#include <utility>

#include "catalogs/construction_plan.hpp"
#include "catalogs/construction_values.hpp"
#include "core/exceptions.hpp"
#include "core/text.hpp"
#include "settings/field_rules.hpp"
#include "settings/profile_map.hpp"
#include "settings/settings_paths.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_tables.hpp"
#include "settings/stream_profiles.hpp"
#include "settings/task_order_migration.hpp"

namespace zuv {
namespace {

// The stream number of a key as int() reads it; raises the index message with
// the reading failure attached.
ParsedInt read_stream_key(const std::string& key) {
  try {
    return parse_int(key);
  } catch (const ValueError&) {
    std::throw_with_nested(ValueError("Invalid emulator override index: " + key));
  }
}

bool valid_custom_modules(const Json& value) {
  if (!value.is_array()) return false;
  // The views point into the strings of `value`, which outlives the set, so no name is copied. An
  // unknown name and a repeated one both fail.
  std::set<std::string_view> seen;
  for (const auto& name : value) {
    if (!name.is_string()) return false;
    const std::string_view text = name.get_ref<const std::string&>();
    if (find_settings_module(text) == nullptr || !seen.insert(text).second) return false;
  }
  return true;
}

Json validate_castle_plans(const Json& castles) {
  if (!castles.is_object()) throw ValueError("Construction castle overrides must be an object");
  Json result = Json::object();
  for (const auto& [key, plan] : castles.items()) {
    const std::string label = validate_castle_target_key(Json(key));
    // The text "global" stands in for a plan and skips plan validation. Results are stored under
    // the returned label, so of two keys giving the same label the later one wins.
    if (plan.is_string() && plan.get_ref<const std::string&>() == "global") {
      result[label] = plan;
      continue;
    }
    // validate_plan takes a whole plan, so the single castle plan is set into an otherwise empty
    // one and its validated form is read back under the same label.
    Json wrapper = {{"mode", "adaptive"},
                    {"adaptive", Json::array()},
                    {"builder", Json::array()},
                    {"reserve_rss", false},
                    {"castles", Json::object()}};
    wrapper["castles"][label] = plan;
    result[label] = validate_plan(wrapper)["castles"][label];
  }
  return result;
}

void set_where_missing(Json& overlay, const char* key, const Json& value) {
  if (!overlay.contains(key)) overlay[key] = value;
}

// Puts `value` in place of `held`, noting whether that changed anything.
void adopt(Json& held, Json value, bool& changed) {
  // Once the flag is up, the comparison is skipped, as its outcome could no longer alter the flag.
  // _validate_overrides shares one flag among all overlays, so after the first change later values
  // are stored without being compared.
  if (changed || !json_identical(held, value)) {
    changed = true;
    held = std::move(value);
  }
}

// The keys validation looks for. No step adds or removes one of them before it
// is looked at, so one pass over the overlay finds them all.
enum HeldKey : std::size_t {
  kCustom,
  kCastles,
  kMailDelete,
  kShield,
  kPlan,
  kMarches,
  kPacks,
  kTaskOrder,
  kPinned,
  kHeldMailEnabled,
  kClaimRewards,
  kHeldKeyCount
};
// The order must match HeldKey: held_keys uses the position in this array as the bit number, and
// member uses the enumerator to find the name.
constexpr std::array<std::string_view, kHeldKeyCount> kHeldKeys = {
    CUSTOM_MODULES_FIELD,     CONSTRUCTION_CASTLES_FIELD,
    "mail_delete_mail",       "city_shield_castle",
    "construction_plan",      "marches",
    "resource_packs_enabled", "task_order",
    "pinned_task_ids",        "mail_enabled",
    "mail_claim_rewards"};

std::bitset<kHeldKeyCount> held_keys(const Json& overlay) {
  std::bitset<kHeldKeyCount> held;
  for (const auto& [key, value] : overlay.get_ref<const Json::object_t&>()) {
    const std::string_view name = key;
    for (std::size_t k = 0; k < kHeldKeyCount; ++k) {
      if (name == kHeldKeys[k]) held.set(k);
    }
  }
  return held;
}

// The member of a key the overlay holds.
Json& member(Json& overlay, HeldKey key) {
  // The key must still be present, since the iterator is dereferenced without a test. Callers
  // check the held bit first and read a member before erasing it.
  return *overlay.find(kHeldKeys[key]);
}

// `changed` is set when the overlay comes out different from how it came in.
Json validate_overlay(Json overlay, bool& changed) {
  // The bits describe the overlay as it came in and are not updated by later steps. Each step
  // looks its member up again, because erasing or adding members can move the others and leave
  // older references invalid.
  const auto held = held_keys(overlay);
  if (held[kCustom] && !valid_custom_modules(member(overlay, kCustom)))
    throw ValueError("Custom modules must be a unique list of supported module names");
  if (held[kCastles] && !member(overlay, kCastles).is_null()) {
    Json& castles = member(overlay, kCastles);
    adopt(castles, validate_castle_plans(castles), changed);
  }
  if (held[kMailDelete]) {
    changed = true;
    overlay.erase("mail_delete_mail");
  }
  if (held[kShield]) {
    Json& targets = member(overlay, kShield);
    adopt(targets, _normalize_city_shield_targets(targets), changed);
  }
  if (held[kPlan]) {
    // An absent or empty "castles" passes. The contains test has to come first, because operator[]
    // on a const object has no defined result for a missing key.
    const Json& plan = member(overlay, kPlan);
    if (plan.is_object() && plan.contains("castles") && json_truth(plan["castles"]))
      throw ValueError(
          "Construction named plans must use the per-LDPlayer construction_castles "
          "scope");
  }
  if (held[kMarches]) {
    changed = true;
    // A copy, not a reference, because the next line erases the member. With {"marches": 3,
    // "gather_marches": 1} the overlay ends with monster_marches 3 and gather_marches 1; a null
    // only drops the old key.
    const Json marches = member(overlay, kMarches);
    overlay.erase("marches");
    if (!marches.is_null()) {
      set_where_missing(overlay, "monster_marches", marches);
      set_where_missing(overlay, "gather_marches", marches);
    }
  }
  if (held[kPacks]) {
    changed = true;
    const Json packs = member(overlay, kPacks);
    overlay.erase("resource_packs_enabled");
    if (!packs.is_null()) {
      if (!packs.is_boolean()) throw ValueError("Legacy Resource Packs override must be a boolean");
      // If the recruit or research switch is already held, the old value only fills gaps: true
      // with recruit false gives heal true, research true, recruit false. If neither is held, it
      // is written to all three, replacing even a heal switch the overlay holds.
      const bool keep = overlay.contains("recruit_use_resource_packs") ||
                        overlay.contains("research_use_resource_packs");
      for (const auto* field : {"heal_use_resource_packs", "research_use_resource_packs",
                                "recruit_use_resource_packs"}) {
        if (keep) {
          set_where_missing(overlay, field, packs);
        } else {
          overlay[field] = packs;
        }
      }
    }
  }
  // A value that is not an array is left untouched here; field values are checked later, in the
  // effective profile.
  if (held[kTaskOrder] && member(overlay, kTaskOrder).is_array()) {
    Json& order = member(overlay, kTaskOrder);
    adopt(order, _migrate_task_order(order), changed);
  }
  if (held[kPinned] && member(overlay, kPinned).is_array()) {
    Json& pinned = member(overlay, kPinned);
    adopt(pinned, migrate_pinned_task_ids(pinned), changed);
  }
  // Claiming rewards turns mail on only if the overlay came without "mail_enabled", so an explicit
  // false stays.
  if (!held[kHeldMailEnabled] && held[kClaimRewards] &&
      is_json_true(member(overlay, kClaimRewards))) {
    changed = true;
    overlay["mail_enabled"] = true;
  }
  if (held[kPlan]) {
    Json& plan = member(overlay, kPlan);
    adopt(plan, filter_non_upgradable_goals(plan), changed);
  }
  // Runs last so that it sees the converted overlay, without the older keys.
  check_overlay_merge(overlay);
  return overlay;
}

bool held(const Json& overlay, const char* key) {
  return overlay.contains(key);
}

// Each module's fields by position, in the module's order.
const std::array<std::vector<std::size_t>, MODULE_SETTING_FIELDS.size()>& module_field_indices() {
  // Built once, on the first call; initialising a function's static is thread-safe.
  static const auto table = [] {
    std::array<std::vector<std::size_t>, MODULE_SETTING_FIELDS.size()> indices;
    for (std::size_t m = 0; m < MODULE_SETTING_FIELDS.size(); ++m) {
      for (const auto field : MODULE_SETTING_FIELDS[m].fields)
        indices[m].push_back(*find_setting_field(field));
    }
    return indices;
  }();
  return table;
}

}  // namespace

Json _validate_overrides(Json overrides, bool* changed) {
  if (!overrides.is_object()) throw ValueError("Emulator overrides must be an object");
  Json result = Json::object();
  // Growing without room would copy every overlay already taken (the members
  // cannot be moved: their keys are const).
  result.get_ref<Json::object_t&>().reserve(overrides.size());
  bool any_changed = false;
  for (auto& [key, overlay] : overrides.items()) {
    // "07" reads as 7, whose decimal text "7" differs from the key, so it is refused. "-1" would
    // equal its own text, hence the separate sign test.
    const ParsedInt number = read_stream_key(key);
    // Only canonical keys pass, so the keys themselves never change.
    if (number.negative || number.decimal() != key || !overlay.is_object())
      throw ValueError("Invalid emulator override entry: " + key);
    profile_map::append(result, key, validate_overlay(std::move(overlay), any_changed));
  }
  // Not reached when an overlay raises, so after a failure the caller's flag is as it was.
  if (changed != nullptr && any_changed) *changed = true;
  return result;
}

Json& _normalize_heal_override(const Settings& global_settings, Json& overlay) {
  // Both tests also guard operator[] below: on a non-const object it would add a null for a
  // missing key, and _normalize_heal_overrides detects changes by counting members.
  const bool holds_heal = held(overlay, "heal_enabled");
  const bool holds_sanctuary = held(overlay, "sanctuary_enabled");
  const bool heal = json_truth(holds_heal ? overlay["heal_enabled"]
                                          : global_settings.get(SettingField::heal_enabled));
  const bool sanctuary =
      json_truth(holds_sanctuary ? overlay["sanctuary_enabled"]
                                 : global_settings.get(SettingField::sanctuary_enabled));
  if (!sanctuary || heal) return overlay;
  // Example: global Sanctuary on, overlay holding only Heal off, gives Sanctuary off in the
  // overlay. If the overlay holds only Sanctuary on and the global Heal is off, Heal is switched
  // on instead.
  if (holds_heal && !holds_sanctuary) {
    overlay["sanctuary_enabled"] = false;
  } else if (holds_sanctuary && !holds_heal) {
    overlay["heal_enabled"] = true;
  } else {
    throw ValueError("Sanctuary requires Heal Troops to be enabled");
  }
  return overlay;
}

Json& _normalize_heal_overrides(const Settings& global_settings, Json& overrides, bool* changed) {
  for (auto& [key, overlay] : overrides.items()) {
    const std::size_t held_before = overlay.size();
    _normalize_heal_override(global_settings, overlay);
    // The rule only ever adds the switch the overlay lacked.
    if (changed != nullptr && overlay.size() != held_before) *changed = true;
  }
  return overrides;
}

Json _normalize_module_overrides(const Settings& global_settings, Json overrides,
                                 std::vector<std::string>* checked, bool validated) {
  // Created at the first overlay, so an empty map costs no profile work.
  std::optional<StreamProfiles> profiles;
  const std::string custom_key(CUSTOM_MODULES_FIELD);
  const std::string castles_key(CONSTRUCTION_CASTLES_FIELD);
  for (auto& [key, overlay] : overrides.items()) {
    // The fields the overlay holds, found in one pass; nothing below changes
    // the overlay until every comparison is made.
    std::array<const Json*, kSettingFieldCount> held{};
    const Json* held_names = nullptr;
    for (const auto& [name, value] : overlay.get_ref<const Json::object_t&>()) {
      if (const auto index = find_setting_field(name)) {
        held[*index] = &value;
      } else if (name == custom_key) {
        held_names = &value;
      }
    }
    std::array<bool, MODULE_SETTING_FIELDS.size()> custom{};
    if (held_names != nullptr && held_names->is_array()) {
      for (const auto& name : *held_names) {
        const auto* module =
            name.is_string() ? find_settings_module(name.get_ref<const std::string&>()) : nullptr;
        // The lookup returns a pointer into MODULE_SETTING_FIELDS, so the distance from its start
        // is the module's position.
        if (module != nullptr) custom[module - MODULE_SETTING_FIELDS.data()] = true;
      }
    }
    const auto& module_fields = module_field_indices();
    for (std::size_t m = 0; m < MODULE_SETTING_FIELDS.size(); ++m) {
      for (const auto index : module_fields[m])
        custom[m] = custom[m] || held[index] != nullptr;
    }
    if (!profiles) profiles.emplace(global_settings);
    // The reference belongs to `profiles` and is replaced by the next profile call, so it may be
    // used only within this turn of the loop.
    const Settings& effective = profiles->profile(overlay, validated);
    // An overlay already in this form (any file we saved) comes out unchanged;
    // its effective profile is then the one just built.
    std::vector<std::pair<std::string_view, Json>> missing;
    Json names = Json::array();
    for (std::size_t m = 0; m < MODULE_SETTING_FIELDS.size(); ++m) {
      if (!custom[m]) continue;
      names.push_back(std::string(MODULE_SETTING_FIELDS[m].name));
      for (std::size_t f = 0; f < module_fields[m].size(); ++f) {
        const std::size_t index = module_fields[m][f];
        // A held value that fails this test is replaced by the effective one, just like an absent
        // field.
        if (held[index] != nullptr && is_module_setting_value(effective, index, *held[index]))
          continue;
        missing.emplace_back(MODULE_SETTING_FIELDS[m].fields[f],
                             module_setting_value(effective, index));
      }
    }
    // `names` is in table order, so a held list with the same modules in another order, or with an
    // unknown name, counts as different. An empty held list with no module fields also differs,
    // and the key is erased.
    const bool names_differ = names.empty()
                                  ? held_names != nullptr
                                  : held_names == nullptr || !json_identical(*held_names, names);
    bool changed = !missing.empty() || names_differ;
    // Adding members can move the overlay's contents, so the pointers in `held` and `held_names`
    // must not be used from here on.
    for (auto& [field, value] : missing)
      profile_map::at(overlay, field) = std::move(value);
    if (names.empty()) {
      overlay.erase(custom_key);
    } else if (names_differ) {
      overlay[custom_key] = std::move(names);
    }
    if (overlay.contains(castles_key)) {
      const Json& castles = overlay[castles_key];
      if (castles.is_null() || (castles.is_object() && castles.empty())) {
        changed = true;
        overlay.erase(castles_key);
      }
    }
    // Keys are added in map order, which check_stream_profiles relies on to skip these streams in
    // a single walk.
    if (!changed && checked != nullptr) checked->push_back(key);
  }
  return overrides;
}

}  // namespace zuv
