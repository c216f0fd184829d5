/*
 * Reads settings out of a record as JSON, keeps such readings as baselines, and compares them to
 * tell whether a save would overwrite a change made elsewhere. In use, capture_profile_baseline
 * notes what the store held, record_profile_edit gathers the names that were edited, and
 * profile_conflicts then weighs baseline, stored state and wanted settings for those names alone.
 * All sides are read through _setting_value and _module_snapshot, so they are compared in the same
 * form. The state lives in structs the caller owns; nothing is kept here between calls.
 */
#include "gui/profile_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_paths.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_tables.hpp"

namespace zuv {

namespace {

// Kept by editors outside the field registry, in the order a baseline lists them.
constexpr std::array<std::string_view, 10> kEditorPaths = {"task_order",
                                                           "pinned_task_ids",
                                                           "research_category_priorities",
                                                           "research_categories_enabled",
                                                           "research_targets",
                                                           "research_order",
                                                           "lord_skill_targets",
                                                           "lord_skill_order",
                                                           "construction_plan",
                                                           "change_lord_name_entries"};

// A full capture records these paths so that profile_conflicts has a value to compare with. A
// scoped path without a recorded value reads as null there, so an overridden one holding a
// non-empty value would look changed.
constexpr std::array<std::string_view, 6> kScopedPaths = {"auto_rss_enabled",
                                                          "auto_rss_castle",
                                                          "auto_rss_marches",
                                                          "auto_rss_farms",
                                                          "autonomous_interval_minutes",
                                                          "city_shield_castle"};

[[noreturn]] void refuse_whole_number(std::string_view label) {
  throw ValueError("Field \"" + std::string(label) + "\" must be a whole number");
}

}  // namespace

Json _setting_value(const Settings& settings, std::string_view path) {
  if (path == "construction_plan") {
    Json plan = settings.get(path);
    // The erase acts on this function's own copy, so the record keeps its castles. Erasing by key
    // needs an object, hence the check.
    if (plan.is_object()) plan.erase("castles");
    return plan;
  }
  if (path.starts_with("resources.")) {
    const std::vector<std::string> parts = split(path, ".");
    // "resources.food.priority" splits into three parts: the second picks the rule, the third its
    // field. "resources.food" gives two and is refused before the third part is read.
    if (parts.size() != 3) {
      throw ValueError("not enough values to unpack (expected 3, got " +
                       std::to_string(parts.size()) + ")");
    }
    const ResourceSettings& rule = settings.resource(parts[1]);
    const std::string& field = parts[2];
    // Rule fields are matched by name one at a time, so a new field needs its own line here or its
    // path ends in the KeyError below.
    if (field == "enabled") return rule.enabled;
    if (field == "priority") return rule.priority;
    if (field == "start_level") return rule.start_level;
    if (field == "minimum_level") return rule.minimum_level;
    if (field == "specific_only") return rule.specific_only;
    throw KeyError("'ResourceSettings' object has no attribute " + repr_str(field));
  }
  return settings.get(path);
}

Json _module_snapshot(const Settings& settings, std::string_view module) {
  return module_setting_snapshot(settings, module);
}

std::int64_t profile_int(std::string_view text, std::string_view label) {
  std::optional<std::int64_t> value;
  try {
    value = parse_int(text).value;
  } catch (const ValueError&) {
    // This must run inside the handler, because throw_with_nested attaches the exception being
    // handled at that moment.
    std::throw_with_nested(
        ValueError("Field \"" + std::string(label) + "\" must be a whole number"));
  }
  // Text that was parsed but yielded no 64-bit value ends here, with the same message but no
  // nested error.
  if (!value) refuse_whole_number(label);
  return *value;
}

std::int64_t profile_int_value(const Json& value, std::string_view label) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return profile_int(value.get_ref<const std::string&>(), label);
  if (const auto whole = json_int64(value)) return *whole;
  if (value.is_number_float()) {
    // int() of a float cuts toward zero; one without a 64-bit value is refused.
    const double cut = std::trunc(value.get<double>());
    // The bound is 2^63. The lower end is included because -2^63 is the smallest 64-bit value, the
    // upper end is not because 2^63 is one past the largest. Casting a double outside this range
    // is undefined, so the test must come before the cast; it also turns away NaN and infinities.
    // 3.9 becomes 3 and -3.9 becomes -3.
    if (std::isfinite(cut) && cut >= -9.2233720368547758e18 && cut < 9.2233720368547758e18) {
      return static_cast<std::int64_t>(cut);
    }
  }
  refuse_whole_number(label);
}

std::string research_priority_label(std::string_view category) {
  return title(category) + " priority";
}

Json string_list(const std::vector<std::string>& items) {
  // Starting from an explicit array makes an empty input give [] and not null.
  Json list = Json::array();
  for (const std::string& item : items)
    list.push_back(item);
  return list;
}

std::vector<std::string> baseline_path_list(const std::vector<std::string>& field_var_paths) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  // Only the first insertion of a path succeeds, so a path keeps its earliest position. If the
  // form already registers "auto_rss_farms", it stays at the form's place and the later scoped
  // entry is skipped.
  const auto add = [&](std::string_view path) {
    if (seen.insert(std::string(path)).second) paths.emplace_back(path);
  };
  for (const std::string& path : field_var_paths)
    add(path);
  for (const std::string_view path : kEditorPaths)
    add(path);
  for (const std::string_view path : kScopedPaths)
    add(path);
  return paths;
}

void record_profile_edit(ProfileDirtyState& state, const std::optional<std::string>& path) {
  if (path) {
    state.fields.insert(*path);
    // The module is tried first, so one edit lands in the module set or the scoped set, never in
    // both, and profile_conflicts does not report it twice.
    if (const auto module = module_for_setting_path(Json(*path))) {
      state.modules.emplace(*module);
    } else if (is_scoped_setting(*path)) {
      state.scoped.insert(*path);
    }
  }
  state.dirty = true;
}

void capture_profile_baseline(ProfileBaselines& baselines, const Settings& settings,
                              const std::set<std::string>& overridden,
                              const std::set<std::string>& custom_modules,
                              const std::optional<std::set<std::string>>& paths,
                              const std::vector<std::string>& full_paths) {
  // No set and an empty set differ: no set replaces every value, while an empty set leaves all
  // values as they are.
  if (!paths) {
    Json values = Json::object();
    for (const std::string& path : full_paths)
      values[path] = _setting_value(settings, path);
    // The new object is built aside and moved in last, so an exception while reading a path leaves
    // the old values whole. Paths outside full_paths drop out.
    baselines.values = std::move(values);
  } else {
    for (const std::string& path : *paths)
      baselines.values[path] = _setting_value(settings, path);
  }
  // From here on everything is replaced even when only some paths were asked for, so the module
  // comparison starts afresh at each capture.
  baselines.overridden = overridden;
  Json modules = Json::object();
  for (const SettingsModule& module : MODULE_SETTING_FIELDS)
    modules[std::string(module.name)] = _module_snapshot(settings, module.name);
  baselines.modules = std::move(modules);
  baselines.custom_modules = custom_modules;
}

namespace {

// A castle list as the set of its labels; none and empty give the empty set.
std::set<std::string> label_set(const Json& value) {
  std::set<std::string> labels;
  if (!value.is_array()) return labels;
  // Order and repeats vanish in the set: ["2", "1", "2"] equals ["1", "2"]. Items that are not
  // text count by their JSON text, so the number 7 and the text "7" are one label.
  for (const Json& item : value)
    labels.insert(item.is_string() ? item.get<std::string>() : item.dump());
  return labels;
}

Json baseline_value(const ProfileBaselines& baselines, const std::string& path) {
  const auto found = baselines.values.find(path);
  return found == baselines.values.end() ? Json(nullptr) : *found;
}

}  // namespace

std::vector<std::string> profile_conflicts(const Settings& desired, const StoredStreamState& now,
                                           const ProfileDirtyState& dirty,
                                           const ProfileBaselines& baselines,
                                           const std::set<std::string>& desired_custom) {
  std::vector<std::string> conflicts;
  // std::set iterates in ascending text order.
  for (const std::string& module : dirty.modules) {
    const bool current_custom = now.custom_modules.contains(module);
    const bool baseline_custom = baselines.custom_modules.contains(module);
    const bool wanted_custom = desired_custom.contains(module);
    const Json current_values = _module_snapshot(now.effective, module);
    const auto stored = baselines.modules.find(module);
    // A module without a stored snapshot compares as null, which makes it count as changed.
    const Json baseline_values = stored == baselines.modules.end() ? Json(nullptr) : *stored;
    const Json desired_values = _module_snapshot(desired, module);
    const bool changed_elsewhere =
        current_custom != baseline_custom || !json_equal(current_values, baseline_values);
    // Values matter only when the form wants the module Custom. If neither the store nor the form
    // has it Custom, a change of values elsewhere is no conflict; if the store has it and the form
    // does not, the changed switch alone is enough.
    if (changed_elsewhere && (current_custom != wanted_custom ||
                              (wanted_custom && !json_equal(current_values, desired_values)))) {
      conflicts.push_back(module);
    }
  }
  for (const std::string& path : dirty.scoped) {
    const Json current_value = _setting_value(now.effective, path);
    const Json desired_value = _setting_value(desired, path);
    const Json stored_before = baseline_value(baselines, path);
    const bool overridden_now = now.overridden.contains(path);
    bool changed_elsewhere = overridden_now != baselines.overridden.contains(path);
    bool differs = false;
    // Castle lists are compared as label sets, so reordering the list, or null in place of an
    // empty one, is no change.
    if (path == "city_shield_castle") {
      const auto current = label_set(current_value);
      changed_elsewhere =
          changed_elsewhere || (overridden_now && current != label_set(stored_before));
      differs = current != label_set(desired_value);
    } else {
      // While the stream does not override the path, a different effective value alone is no
      // change; only gaining or losing the override is.
      changed_elsewhere =
          changed_elsewhere || (overridden_now && !json_equal(current_value, stored_before));
      differs = !json_equal(current_value, desired_value);
    }
    // Both halves are needed. With an override kept throughout, a baseline of 10 and a store now
    // at 15, wanting 20 is a conflict, but wanting 15 is not, since the save would write what is
    // already there.
    if (changed_elsewhere && differs) conflicts.push_back(path);
  }
  return conflicts;
}

}  // namespace zuv
