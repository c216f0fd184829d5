// Changes of the global profile and of one stream's overlay.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "core/exceptions.hpp"
#include "settings/field_rules.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_paths.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_tables.hpp"
#include "settings/stream_keys.hpp"
#include "settings/stream_overlays.hpp"
#include "settings/stream_profiles.hpp"

namespace zuv {

namespace {

// Changes the global profile or one stream's overlay by editing copies, building the resulting
// profiles to prove them valid, and only then passing write and adoption to write_then_adopt.
// Field edits enter at update_overrides, which applies them to the stream's full effective profile
// and passes that on, with the modules to take or release, to update_module_settings, which
// rewrites the overlay. Whole overlays go through commit_stream_overlay instead. Some methods call
// others while holding lock_, so it must let one thread lock it again.
bool is_research_table(std::string_view field) {
  return field == "research_categories_enabled" || field == "research_category_priorities" ||
         field == "research_targets";
}

// Sets one field of one resource rule of a validated profile.
void set_resource_field(Settings& profile, const std::string& type, const std::string& field,
                        const Json& value) {
  // The map is copied out, changed and handed back through set_resources, so the profile changes
  // only by its setter.
  ResourcesValue resources = profile.resources();
  // The result of find is used unchecked: type must be a key of the map, which is why callers pass
  // only names that split_path has accepted.
  ResourceSettings& rule = std::get<ResourceSettings>(*std::get<ResourceMap>(resources).find(type));
  if (field == "enabled") {
    rule.enabled = value;
  } else if (field == "priority") {
    rule.priority = value;
  } else if (field == "start_level") {
    rule.start_level = value;
  } else if (field == "minimum_level") {
    rule.minimum_level = value;
  } else {
    // Every name not matched above lands here, so a further entry in RESOURCE_FIELDS needs a
    // branch of its own.
    rule.specific_only = value;
  }
  profile.set_resources(std::move(resources));
}

}  // namespace

void SettingsStore::set_global(Settings settings) {
  settings.validate();
  const std::lock_guard guard(lock_);
  Json candidate = overrides_;
  // The overlays are adjusted to the new global profile, which is why they are written and adopted
  // together with it.
  _normalize_heal_overrides(settings, candidate);
  const Json profile = settings.to_dict();
  for (const auto& [key, overlay] : candidate.items()) {
    // Each stream's profile is its overlay laid over the global one, so a new global value can
    // break a stream. One failing merge throws here, before anything is written.
    Json merged = profile;
    _deep_merge(merged, overlay);
    (void)Settings::from_dict(std::move(merged), false);
  }
  // Read before the write so that nothing is left to fail after it.
  Settings adopted = Settings::from_dict(profile, false);
  write_then_adopt([&] { _write(settings, candidate, last_selected_index_); },
                   [&] {
                     global_settings_ = std::move(adopted);
                     overrides_ = std::move(candidate);
                   });
}

Settings SettingsStore::update_global_only(
    const std::vector<std::pair<std::string, Json>>& updates) {
  const bool only_global = std::all_of(updates.begin(), updates.end(), [](const auto& update) {
    return is_global_only_setting(update.first);
  });
  // all_of is true for an empty list, so emptiness needs its own test.
  if (updates.empty() || !only_global)
    throw ValueError("Only global-only settings may be updated here");
  const std::lock_guard guard(lock_);
  // The edits go to a separate record, so a value refused halfway through the list leaves the live
  // profile untouched.
  Settings candidate = Settings::from_dict(global_settings_.to_dict(), false);
  for (const auto& [field, value] : updates)
    candidate.set(field, value);
  set_global(std::move(candidate));
  // Copied while the lock is still held, so the caller gets the profile this call adopted, in its
  // validated form.
  return global_settings_;
}

// The given overlay takes the place of the old one as a whole; fields it lacks fall back to the
// global profile.
void SettingsStore::replace_overrides(const Json& index, const Json& overrides) {
  if (!is_non_negative_int(index) || !overrides.is_object())
    throw ValueError("Invalid emulator override profile");
  commit_stream_overlay(json_int_text(index), overrides);
}

void SettingsStore::commit_stream_overlay(const std::string& key, const Json& overlay) {
  const std::lock_guard guard(lock_);
  Json candidate = overrides_;
  // A stream that overrides nothing has no entry at all, rather than an empty one.
  if (overlay.empty()) {
    candidate.erase(key);
  } else {
    candidate[key] = overlay;
  }
  candidate = prepared_overrides(global_settings_, std::move(candidate));
  // Looked up again because the candidate was replaced by its prepared form; with no entry left,
  // the global profile alone is built.
  const auto found = candidate.find(key);
  Json merged = global_settings_.to_dict();
  if (found != candidate.end()) _deep_merge(merged, *found);
  (void)Settings::from_dict(std::move(merged), false);
  write_then_adopt([&] { _write(global_settings_, candidate, last_selected_index_); },
                   [&] { overrides_ = std::move(candidate); });
}

std::vector<std::string> SettingsStore::split_path(const Json& path) {
  if (!path.is_string()) throw ValueError("Override field paths must be strings");
  const std::string& text = path.get_ref<const std::string&>();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // At the last part dot is npos, and substr cuts the oversized length to the end of the text.
    // For "a.b" the first pass takes 1 character from 0, the second takes the rest from 2. Empty
    // text gives one empty part, so parts[0] exists in every case.
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (is_global_only_setting(parts[0])) throw ValueError(parts[0] + " is a global-only setting");
  // "resources" alone is refused: its rules can be overridden only one field at a time, by a path
  // of three parts.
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

void SettingsStore::update_overrides(const Json& index, const Json& updates) {
  update_overrides(index, updates, Json::array());
}

// Turns paths into a complete profile plus a state for each module touched: true to take it into
// the overlay, false to release it. Fields outside the modules travel separately as scoped
// updates.
void SettingsStore::update_overrides(const Json& index, const Json& updates,
                                     const Json& inherit_fields) {
  if (!is_non_negative_int(index) || !updates.is_object())
    throw ValueError("Invalid emulator override update");
  std::vector<Json> inherited;
  if (inherit_fields.is_array()) {
    inherited.assign(inherit_fields.begin(), inherit_fields.end());
  } else if (inherit_fields.is_object()) {
    // An object counts as the collection of its keys; its values are ignored.
    for (const auto& [key, value] : inherit_fields.items())
      inherited.emplace_back(key);
  } else {
    throw ValueError("Inherited override fields must be a collection of paths");
  }
  for (const auto& path : inherited) {
    // Only the identical path clashes; two different fields of one module may be updated and
    // inherited together.
    if (path.is_string() && updates.contains(path.get_ref<const std::string&>()))
      throw ValueError("A setting cannot be overridden and inherited in one update");
  }
  // Every path is checked before the first edit, and the parts are thrown away; paths that are not
  // text fail here too.
  for (const auto& [path, value] : updates.items())
    (void)split_path(path);
  for (const auto& path : inherited)
    (void)split_path(path);

  // Held from the read to the write: the edited copy must not overwrite a
  // change another thread made in between.
  const std::lock_guard guard(lock_);
  // Editing starts from the effective profile because taking a module stores all of its fields, so
  // those not named in the update keep the value the stream has now.
  Settings profile = effective_settings(index, false);
  const Settings& global = global_settings_;

  Json module_states = Json::object();
  Json scoped = Json::object();
  for (const auto& [path, value] : updates.items()) {
    const std::vector<std::string> parts = split_path(path);
    const auto module = module_for_setting_path(path);
    if (!module) {
      scoped[path] = value;
      continue;
    }
    module_states[std::string(*module)] = true;
    if (parts.size() == 3) {
      set_resource_field(profile, parts[1], parts[2], value);
    } else if (is_research_table(parts[0]) && value.is_object()) {
      Json table = profile.get(parts[0]);
      for (const auto& [entry, level] : value.items())
        table[entry] = level;
      profile.set(parts[0], std::move(table));
    } else {
      profile.set(parts[0], value);
    }
  }
  // Sanctuary goes with heal: switching sanctuary on switches heal on as well.
  const auto sanctuary = updates.find("sanctuary_enabled");
  if (sanctuary != updates.end() && sanctuary->is_boolean() && sanctuary->get<bool>())
    profile.set(SettingField::heal_enabled, true);
  // The reverse direction: switching heal off takes sanctuary with it.
  const auto heal = updates.find("heal_enabled");
  if (heal != updates.end() && heal->is_boolean() && !heal->get<bool>())
    profile.set(SettingField::sanctuary_enabled, false);

  // Runs after the updates because the outcome depends on which modules they have taken.
  for (const auto& path : inherited) {
    const std::vector<std::string> parts = split_path(path);
    const auto module = module_for_setting_path(path);
    if (!module) {
      // Null tells update_module_settings to erase the field from the overlay.
      scoped[parts[0]] = nullptr;
      continue;
    }
    const std::string name(*module);
    // With no update to the same module, inheriting one field releases the whole module, and all
    // its fields leave the overlay. If the call updates field A and inherits field B of one
    // module, the module stays owned and B is given the global value below.
    if (!module_states.contains(name) || !module_states[name].get<bool>()) {
      module_states[name] = false;
    } else if (parts.size() == 3) {
      const Json rule = global.field_dict("resources")[parts[1]][parts[2]];
      set_resource_field(profile, parts[1], parts[2], rule);
    } else if (parts[0] == "construction_plan") {
      // The stream's per-castle plans stay its own.
      Json plan = global.construction_plan();
      const Json& present = profile.construction_plan();
      plan["castles"] = present.is_object() && present.contains("castles") ? present["castles"]
                                                                           : Json(Json::object());
      profile.set(SettingField::construction_plan, std::move(plan));
    } else {
      profile.set(parts[0], global.get(parts[0]));
    }
  }

  // With nothing to change, the call ends without a write.
  if (module_states.empty() && scoped.empty()) return;
  ModuleUpdateOptions options;
  options.scoped_updates = std::move(scoped);
  update_module_settings(index, profile, module_states, options);
}

namespace {

// The kind each scoped field of a module update must have, checked before the
// profile rules see its value so that a wrong kind gets its own message.
void check_scoped_value(const std::string& field, const Json& value) {
  // Null removes the field, so it has no kind to check.
  if (value.is_null()) return;
  const auto require = [](bool valid, const char* message) {
    if (!valid) throw ValueError(message);
  };
  if (field == "autonomous_interval_minutes") {
    require(is_json_int(value), "Full-pass interval must be a whole number of minutes");
  } else if (field == "auto_rss_enabled") {
    require(value.is_boolean(), "Auto RSS enabled must be a boolean");
  } else if (field == "auto_rss_marches") {
    require(is_json_int(value), "Auto RSS march limit must be a whole number");
  } else if (field == "auto_rss_castle") {
    require(value.is_string(), "Auto RSS castle must be text");
  } else if (field == "auto_rss_farms") {
    require(value.is_array(), "Auto RSS farms must be a list");
  } else if (field == "city_shield_castle") {
    require(value.is_string() || value.is_array(),
            "Scoped setting values must be text, a list, or None");
  }
}

}  // namespace

// Takes or releases whole modules for one stream. A module marked true has its fields copied from
// settings into the overlay, one marked false has them erased, and one not named keeps what it
// had.
void SettingsStore::update_module_settings(const Json& index, const Settings& settings,
                                           const Json& module_states,
                                           const ModuleUpdateOptions& options) {
  if (!is_non_negative_int(index) || !module_states.is_object())
    throw ValueError("Invalid emulator module settings update");
  // Validation normalises in place: the caller's record stays as it was given.
  Settings profile = settings;
  profile.validate();
  for (const auto& [name, state] : module_states.items()) {
    // This check lets the loop further down dereference the module lookup without testing it.
    if (find_settings_module(name) == nullptr || !state.is_boolean())
      throw ValueError("Invalid custom module state: " + name);
  }
  // A named object, so that the reference below has something lasting to bind to when there are no
  // scoped updates.
  const Json no_scoped = Json::object();
  const Json& scoped = json_truth(options.scoped_updates) ? *options.scoped_updates : no_scoped;
  if (!scoped.is_object()) throw ValueError("Scoped setting updates must be an object");
  for (const auto& [field, value] : scoped.items()) {
    if (!is_scoped_setting(field)) throw ValueError("Invalid scoped setting update");
  }
  for (const auto& [field, value] : scoped.items())
    check_scoped_value(field, value);
  // Null leaves the stored castles alone, an empty object removes them, and a filled one replaces
  // them whole.
  const Json& castles = options.construction_castles;
  if (!castles.is_null() && !castles.is_object())
    throw ValueError("Construction castle overrides must be an object");

  const std::string key = json_int_text(index);
  const std::lock_guard guard(lock_);
  Json candidate = overrides_;
  Json overlay = candidate.contains(key) ? candidate[key] : Json(Json::object());
  // Starts from the modules the stream already owns; a stored value that is no list, or an entry
  // that is no text, is passed over.
  std::set<std::string> owned;
  const std::string custom_key(CUSTOM_MODULES_FIELD);
  if (overlay.contains(custom_key) && overlay[custom_key].is_array()) {
    for (const auto& name : overlay[custom_key])
      if (name.is_string()) owned.insert(name.get<std::string>());
  }
  const Json values = profile.to_dict();

  for (const auto& [name, state] : module_states.items()) {
    const SettingsModule& module = *find_settings_module(name);
    if (state.get<bool>()) {
      owned.insert(name);
      for (const auto field : module.fields) {
        Json value = values.at(std::string(field));
        // The castles are left out of the module's copy; this method stores those it is given
        // under a key of their own.
        if (field == "construction_plan" && value.is_object()) value.erase("castles");
        overlay[std::string(field)] = std::move(value);
      }
    } else {
      owned.erase(name);
      for (const auto field : module.fields)
        overlay.erase(std::string(field));
    }
  }
  // Applied after the modules, so a scoped value wins over a module's copy of the same field.
  for (const auto& [field, value] : scoped.items()) {
    if (value.is_null()) {
      overlay.erase(field);
    } else if (field == "city_shield_castle") {
      overlay[field] = _normalize_city_shield_targets(value);
    } else {
      overlay[field] = value;
    }
  }
  const std::string castles_key(CONSTRUCTION_CASTLES_FIELD);
  if (castles.is_object()) {
    if (castles.empty()) {
      overlay.erase(castles_key);
    } else {
      overlay[castles_key] = castles;
    }
  }
  // Rebuilt in table order, so the stored list does not depend on the order of the updates, and a
  // name the table lacks drops out.
  Json names = Json::array();
  for (const auto& module : MODULE_SETTING_FIELDS) {
    if (owned.contains(std::string(module.name))) names.push_back(std::string(module.name));
  }
  if (names.empty()) {
    overlay.erase(custom_key);
  } else {
    overlay[custom_key] = std::move(names);
  }
  // Once its last override is gone the stream loses its entry and follows the global profile
  // entirely.
  if (overlay.empty()) {
    candidate.erase(key);
  } else {
    candidate[key] = std::move(overlay);
  }

  // Every stream is checked again: the update must not leave any of them with
  // an overlay or effective profile the store could not load.
  candidate = _validate_overrides(std::move(candidate));
  _normalize_heal_overrides(global_settings_, candidate);
  check_stream_profiles(global_settings_, candidate, {}, true);
  write_then_adopt([&] { _write(global_settings_, candidate, last_selected_index_); },
                   [&] { overrides_ = std::move(candidate); });
}

}  // namespace zuv
