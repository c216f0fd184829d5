// Changes of the global profile and of one stream's overlay.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "core/exceptions.hpp"
#include "settings/settings_paths.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_tables.hpp"
#include "settings/stream_keys.hpp"
#include "settings/stream_overlays.hpp"

namespace zuv {

namespace {

bool is_research_table(std::string_view field) {
  return field == "research_categories_enabled" || field == "research_category_priorities" ||
         field == "research_targets";
}

// The value a field path names in a profile map (created as null when missing).
Json& path_value(Json& profile, const std::vector<std::string>& parts) {
  if (parts.size() == 3) return profile["resources"][parts[1]][parts[2]];
  return profile[parts[0]];
}

}  // namespace

void SettingsStore::set_global(Settings settings) {
  settings.validate();
  const std::lock_guard guard(lock_);
  Json candidate = overrides_;
  _normalize_heal_overrides(settings, candidate);
  const Json profile = settings.to_dict();
  for (const auto& [key, overlay] : candidate.items()) {
    Json merged = profile;
    _deep_merge(merged, overlay);
    (void)Settings::from_dict(std::move(merged), false);
  }
  // Read before the write so that nothing is left to fail after it.
  Settings adopted = Settings::from_dict(profile, false);
  _write(settings, candidate, last_selected_index_);
  global_settings_ = std::move(adopted);
  overrides_ = std::move(candidate);
}

Settings SettingsStore::update_global_only(
    const std::vector<std::pair<std::string, Json>>& updates) {
  const bool only_global = std::all_of(updates.begin(), updates.end(), [](const auto& update) {
    return is_global_only_setting(update.first);
  });
  if (updates.empty() || !only_global)
    throw ValueError("Only global-only settings may be updated here");
  const std::lock_guard guard(lock_);
  Settings candidate = Settings::from_dict(global_settings_.to_dict(), false);
  for (const auto& [field, value] : updates)
    candidate.set(field, value);
  set_global(std::move(candidate));
  return global_settings_;
}

void SettingsStore::replace_overrides(const Json& index, const Json& overrides) {
  if (!is_non_negative_int(index) || !overrides.is_object())
    throw ValueError("Invalid emulator override profile");
  commit_stream_overlay(json_int_text(index), overrides);
}

void SettingsStore::commit_stream_overlay(const std::string& key, const Json& overlay) {
  const std::lock_guard guard(lock_);
  Json candidate = overrides_;
  if (overlay.empty()) {
    candidate.erase(key);
  } else {
    candidate[key] = overlay;
  }
  candidate = prepared_overrides(global_settings_, candidate);
  const auto found = candidate.find(key);
  Json merged = global_settings_.to_dict();
  if (found != candidate.end()) _deep_merge(merged, *found);
  (void)Settings::from_dict(std::move(merged), false);
  _write(global_settings_, candidate, last_selected_index_);
  overrides_ = std::move(candidate);
}

std::vector<std::string> SettingsStore::split_path(const Json& path) {
  if (!path.is_string()) throw ValueError("Override field paths must be strings");
  const std::string& text = path.get_ref<const std::string&>();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (is_global_only_setting(parts[0])) throw ValueError(parts[0] + " is a global-only setting");
  const bool field = parts.size() == 1 && parts[0] != "resources" && find_setting_field(parts[0]);
  const bool resource =
      parts.size() == 3 && parts[0] == "resources" && is_resource_type(parts[1]) &&
      std::find(RESOURCE_FIELDS.begin(), RESOURCE_FIELDS.end(), parts[2]) != RESOURCE_FIELDS.end();
  if (!field && !resource) throw ValueError("Invalid override field: " + text);
  return parts;
}

void SettingsStore::set_override(const Json& index, const Json& path, const Json& value) {
  if (!path.is_string()) {
    // An update map keys by text only: refuse as the update would, index first.
    if (!is_non_negative_int(index)) throw ValueError("Invalid emulator override update");
    (void)split_path(path);
  }
  Json updates = Json::object();
  updates[path.get<std::string>()] = value;
  update_overrides(index, updates);
}

void SettingsStore::inherit_field(const Json& index, const Json& path) {
  update_overrides(index, Json::object(), Json::array({path}));
}

void SettingsStore::update_overrides(const Json& index, const Json& updates,
                                     const Json& inherit_fields) {
  if (!is_non_negative_int(index) || !updates.is_object())
    throw ValueError("Invalid emulator override update");
  std::vector<Json> inherited;
  if (inherit_fields.is_array()) {
    inherited.assign(inherit_fields.begin(), inherit_fields.end());
  } else if (inherit_fields.is_object()) {
    for (const auto& [key, value] : inherit_fields.items())
      inherited.emplace_back(key);
  } else {
    throw ValueError("Inherited override fields must be a collection of paths");
  }
  for (const auto& path : inherited) {
    if (path.is_string() && updates.contains(path.get_ref<const std::string&>()))
      throw ValueError("A setting cannot be overridden and inherited in one update");
  }
  for (const auto& [path, value] : updates.items())
    (void)split_path(path);
  for (const auto& path : inherited)
    (void)split_path(path);

  Json profile_global;
  Json profile;
  {
    const std::lock_guard guard(lock_);
    profile_global = global_settings_.to_dict();
    profile = effective_settings(index, false).to_dict();
  }

  std::vector<std::pair<std::string, bool>> marks;
  auto mark = [&marks](std::string_view module, bool custom) {
    for (auto& [name, value] : marks) {
      if (name == module) {
        value = custom;
        return;
      }
    }
    marks.emplace_back(std::string(module), custom);
  };
  auto marked_custom = [&marks](std::string_view module) {
    return std::any_of(marks.begin(), marks.end(),
                       [&](const auto& entry) { return entry.first == module && entry.second; });
  };
  std::vector<std::pair<std::string, Json>> scoped;

  for (const auto& [path, value] : updates.items()) {
    const std::vector<std::string> parts = split_path(path);
    const auto module = module_for_setting_path(path);
    if (!module) {
      scoped.emplace_back(path, value);
      continue;
    }
    mark(*module, true);
    Json& target = path_value(profile, parts);
    if (parts.size() == 1 && is_research_table(parts[0]) && value.is_object() &&
        target.is_object()) {
      for (const auto& [entry, level] : value.items())
        target[entry] = level;
    } else {
      target = value;
    }
  }
  const auto sanctuary = updates.find("sanctuary_enabled");
  if (sanctuary != updates.end() && sanctuary->is_boolean() && sanctuary->get<bool>())
    profile["heal_enabled"] = true;
  const auto heal = updates.find("heal_enabled");
  if (heal != updates.end() && heal->is_boolean() && !heal->get<bool>())
    profile["sanctuary_enabled"] = false;

  for (const auto& path : inherited) {
    const std::vector<std::string> parts = split_path(path);
    const auto module = module_for_setting_path(path);
    if (!module) {
      scoped.emplace_back(parts[0], nullptr);
    } else if (marked_custom(*module)) {
      Json global_value = path_value(profile_global, parts);
      if (parts[0] == "construction_plan" && global_value.is_object()) {
        // The stream keeps its own per-castle plans.
        global_value["castles"] = profile["construction_plan"]["castles"];
      }
      path_value(profile, parts) = std::move(global_value);
    } else {
      mark(*module, false);
    }
  }

  if (marks.empty() && scoped.empty()) return;
  update_module_settings(index, profile, marks, scoped);
}

void SettingsStore::update_module_settings(
    const Json& index, const Json& profile_map,
    const std::vector<std::pair<std::string, bool>>& module_marks,
    const std::vector<std::pair<std::string, Json>>& scoped_updates) {
  const std::string key = checked_stream_key(index, "Invalid emulator override update");
  const std::lock_guard guard(lock_);
  const auto found = overrides_.find(key);
  Json overlay = found != overrides_.end() ? *found : Json(Json::object());

  const std::string custom_key(CUSTOM_MODULES_FIELD);
  std::vector<std::string> custom;
  if (overlay.contains(custom_key) && overlay[custom_key].is_array()) {
    for (const auto& name : overlay[custom_key])
      if (name.is_string()) custom.push_back(name.get<std::string>());
  }
  for (const auto& [name, is_custom] : module_marks) {
    const SettingsModule* module = find_settings_module(name);
    if (module == nullptr) throw KeyError("'" + name + "'");
    const auto listed = std::find(custom.begin(), custom.end(), name);
    if (is_custom) {
      for (const auto field : module->fields) {
        const std::string field_name(field);
        Json value = profile_map.contains(field_name) ? profile_map.at(field_name) : Json();
        if (field == "construction_plan" && value.is_object()) value.erase("castles");
        overlay[field_name] = std::move(value);
      }
      if (listed == custom.end()) custom.push_back(name);
    } else {
      for (const auto field : module->fields)
        overlay.erase(std::string(field));
      if (listed != custom.end()) custom.erase(listed);
    }
  }
  for (const auto& [field, value] : scoped_updates) {
    if (value.is_null()) {
      overlay.erase(field);
    } else {
      overlay[field] = value;
    }
  }
  if (custom.empty()) {
    overlay.erase(custom_key);
  } else {
    overlay[custom_key] = custom;
  }
  commit_stream_overlay(key, overlay);
}

}  // namespace zuv
