#include "settings/settings_paths.hpp"

#include "catalogs/research_targets.hpp"
#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_tables.hpp"
#include "settings/task_order_migration.hpp"

namespace zuv {

std::optional<std::string_view> module_for_setting_path(const Json& path) {
  if (!path.is_string()) return std::nullopt;
  const std::string_view text = path.get_ref<const std::string&>();
  const std::string_view head = text.substr(0, text.find('.'));
  if (head == "resources") return "gather";
  const auto* module = _module_for_field(head);
  if (module == nullptr) return std::nullopt;
  return module->name;
}

Json module_snapshot_of_map(const Json& profile, const SettingsModule& module) {
  Json snapshot = Json::object();
  for (const auto field : module.fields)
    snapshot[std::string(field)] = profile.at(std::string(field));
  if (module.name == "construction") {
    Json& plan = snapshot["construction_plan"];
    if (plan.is_object()) plan.erase("castles");
  }
  return snapshot;
}

Json module_setting_snapshot(const Settings& settings, std::string_view module) {
  const auto* found = find_settings_module(module);
  if (found == nullptr) throw KeyError(repr_str(module));
  return module_snapshot_of_map(settings.to_dict(), *found);
}

Json& _deep_merge(Json& target, const Json& overlay) {
  for (const auto& [key, value] : overlay.items()) {
    if (key == _CUSTOM_MODULES_FIELD || key == _CONSTRUCTION_CASTLES_FIELD) continue;
    if (key == "resources") {
      if (!value.is_object()) throw ValueError("Resource overrides must be an object");
      Json& resources = target["resources"];
      if (!resources.is_object()) resources = Json::object();
      for (const auto& [type, fields] : value.items()) {
        if (!is_resource_type(type) || !fields.is_object())
          throw ValueError("Invalid resource override: " + type);
        Json& rule = resources[type];
        if (!rule.is_object()) rule = Json::object();
        for (const auto& [field, field_value] : fields.items())
          rule[field] = field_value;
      }
      continue;
    }
    if (key == "research_categories_enabled" || key == "research_targets" ||
        key == "research_category_priorities") {
      if (key == "research_categories_enabled") {
        (void)validate_category_enabled(value, {true});
      } else if (key == "research_targets") {
        (void)validate_targets(value, {true, false});
      } else {
        (void)validate_category_priorities(value, {true});
      }
      Json& table = target[key];
      if (!table.is_object()) table = Json::object();
      for (const auto& [entry, entry_value] : value.items())
        table[entry] = entry_value;
      continue;
    }
    if (!find_setting_field(key)) throw ValueError("Unknown override field: " + key);
    if (is_global_only_setting(key)) throw ValueError(key + " is a global-only setting");
    if (key == "task_order" && value.is_array()) {
      target[key] = _migrate_task_order(value);
    } else if (key == "pinned_task_ids" && value.is_array()) {
      target[key] = migrate_pinned_task_ids(value);
    } else {
      target[key] = value;
    }
  }
  return target;
}

}  // namespace zuv
