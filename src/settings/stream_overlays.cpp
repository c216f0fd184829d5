#include "settings/stream_overlays.hpp"

#include <exception>
#include <set>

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
    if (plan.is_string() && plan.get_ref<const std::string&>() == "global") {
      result[label] = plan;
      continue;
    }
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

Json validate_overlay(Json overlay) {
  if (overlay.contains(CUSTOM_MODULES_FIELD) &&
      !valid_custom_modules(overlay[std::string(CUSTOM_MODULES_FIELD)])) {
    throw ValueError("Custom modules must be a unique list of supported module names");
  }
  const std::string castles_key(CONSTRUCTION_CASTLES_FIELD);
  if (overlay.contains(castles_key) && !overlay[castles_key].is_null())
    overlay[castles_key] = validate_castle_plans(overlay[castles_key]);
  overlay.erase("mail_delete_mail");
  if (overlay.contains("city_shield_castle"))
    overlay["city_shield_castle"] = _normalize_city_shield_targets(overlay["city_shield_castle"]);
  if (overlay.contains("construction_plan")) {
    const Json& plan = overlay["construction_plan"];
    if (plan.is_object() && plan.contains("castles") && json_truth(plan["castles"]))
      throw ValueError(
          "Construction named plans must use the per-LDPlayer construction_castles "
          "scope");
  }
  if (overlay.contains("marches")) {
    const Json marches = overlay["marches"];
    overlay.erase("marches");
    if (!marches.is_null()) {
      set_where_missing(overlay, "monster_marches", marches);
      set_where_missing(overlay, "gather_marches", marches);
    }
  }
  if (overlay.contains("resource_packs_enabled")) {
    const Json packs = overlay["resource_packs_enabled"];
    overlay.erase("resource_packs_enabled");
    if (!packs.is_null()) {
      if (!packs.is_boolean()) throw ValueError("Legacy Resource Packs override must be a boolean");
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
  if (overlay.contains("task_order") && overlay["task_order"].is_array())
    overlay["task_order"] = _migrate_task_order(overlay["task_order"]);
  if (overlay.contains("pinned_task_ids") && overlay["pinned_task_ids"].is_array())
    overlay["pinned_task_ids"] = migrate_pinned_task_ids(overlay["pinned_task_ids"]);
  if (!overlay.contains("mail_enabled") && overlay.contains("mail_claim_rewards") &&
      overlay["mail_claim_rewards"].is_boolean() && overlay["mail_claim_rewards"].get<bool>()) {
    overlay["mail_enabled"] = true;
  }
  if (overlay.contains("construction_plan"))
    overlay["construction_plan"] = filter_non_upgradable_goals(overlay["construction_plan"]);
  check_overlay_merge(overlay);
  return overlay;
}

bool held(const Json& overlay, const char* key) {
  return overlay.contains(key);
}

}  // namespace

Json _validate_overrides(Json overrides) {
  if (!overrides.is_object()) throw ValueError("Emulator overrides must be an object");
  Json result = Json::object();
  for (auto& [key, overlay] : overrides.items()) {
    const ParsedInt number = read_stream_key(key);
    if (number.negative || number.decimal() != key || !overlay.is_object())
      throw ValueError("Invalid emulator override entry: " + key);
    result[number.decimal()] = validate_overlay(std::move(overlay));
  }
  return result;
}

Json& _normalize_heal_override(const Settings& global_settings, Json& overlay) {
  const bool holds_heal = held(overlay, "heal_enabled");
  const bool holds_sanctuary = held(overlay, "sanctuary_enabled");
  const bool heal = json_truth(holds_heal ? overlay["heal_enabled"]
                                          : global_settings.get(SettingField::heal_enabled));
  const bool sanctuary =
      json_truth(holds_sanctuary ? overlay["sanctuary_enabled"]
                                 : global_settings.get(SettingField::sanctuary_enabled));
  if (!sanctuary || heal) return overlay;
  if (holds_heal && !holds_sanctuary) {
    overlay["sanctuary_enabled"] = false;
  } else if (holds_sanctuary && !holds_heal) {
    overlay["heal_enabled"] = true;
  } else {
    throw ValueError("Sanctuary requires Heal Troops to be enabled");
  }
  return overlay;
}

Json& _normalize_heal_overrides(const Settings& global_settings, Json& overrides) {
  for (auto& [key, overlay] : overrides.items())
    _normalize_heal_override(global_settings, overlay);
  return overrides;
}

Json _normalize_module_overrides(const Settings& global_settings, Json overrides,
                                 std::vector<std::string>* checked) {
  std::optional<StreamProfiles> profiles;
  const std::string custom_key(CUSTOM_MODULES_FIELD);
  const std::string castles_key(CONSTRUCTION_CASTLES_FIELD);
  for (auto& [key, overlay] : overrides.items()) {
    std::set<std::string_view> custom;
    if (overlay.contains(custom_key) && overlay[custom_key].is_array()) {
      for (const auto& name : overlay[custom_key]) {
        const auto* module =
            name.is_string() ? find_settings_module(name.get_ref<const std::string&>()) : nullptr;
        if (module != nullptr) custom.insert(module->name);
      }
    }
    for (const auto& module : MODULE_SETTING_FIELDS) {
      if (custom.contains(module.name)) continue;
      for (const auto field : module.fields) {
        if (overlay.contains(field)) {
          custom.insert(module.name);
          break;
        }
      }
    }
    if (!profiles) profiles.emplace(global_settings);
    const Settings& effective = profiles->profile(overlay);
    // An overlay already in this form (any file we saved) comes out unchanged;
    // its effective profile is then the one just built.
    bool changed = false;
    Json names = Json::array();
    for (const auto& module : MODULE_SETTING_FIELDS) {
      if (!custom.contains(module.name)) continue;
      names.push_back(std::string(module.name));
      Json snapshot = module_setting_snapshot(effective, module.name);
      for (auto& [field, value] : snapshot.get_ref<Json::object_t&>()) {
        const Json* held = profile_map::find(overlay, field);
        if (held != nullptr && json_identical(*held, value)) continue;
        changed = true;
        overlay[field] = std::move(value);
      }
    }
    const Json* held_names = profile_map::find(overlay, custom_key);
    if (names.empty()) {
      changed = changed || held_names != nullptr;
      overlay.erase(custom_key);
    } else if (held_names == nullptr || !json_identical(*held_names, names)) {
      changed = true;
      overlay[custom_key] = std::move(names);
    }
    if (overlay.contains(castles_key)) {
      const Json& castles = overlay[castles_key];
      if (castles.is_null() || (castles.is_object() && castles.empty())) {
        changed = true;
        overlay.erase(castles_key);
      }
    }
    if (!changed && checked != nullptr) checked->push_back(key);
  }
  return overrides;
}

}  // namespace zuv
