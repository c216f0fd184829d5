// What the profile editor reads out of a settings record and compares: one
// setting path's value, module snapshots, the baselines taken when a profile is
// shown or saved, the unsaved-edit state, the whole-number rule of form fields
// and the check that refuses a stream save over a change made elsewhere.
// Plain data and pure functions; the GUI thread uses them, nothing here locks.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace zuv {

class Settings;

// The value of one setting path in a record: a field name, or "resources.",
// a resource type, "." and a rule field. Lists and maps come back as copies;
// "construction_plan" without its per-castle plans ("castles"). Raises
// ValueError for a "resources." path that is not three parts, KeyError for an
// unknown resource type, rule field or field name.
Json _setting_value(const Settings& settings, std::string_view path);

// The module snapshot of `module` (module_setting_snapshot). KeyError for an
// unknown module.
Json _module_snapshot(const Settings& settings, std::string_view module);

// The whole-number rule of form fields: Python's int() of the text (white
// space around it, one sign, single underscores between digits, any Unicode
// decimal digit). Raises ValueError 'Field "<label>" must be a whole number'
// (the conversion's error nested) for anything else, including a value beyond
// 64 bits, which is never wrapped or clamped.
std::int64_t profile_int(std::string_view text, std::string_view label);
// The same for a value already read: a whole number as it is, a truth value as
// 1 or 0, a text through the rule above; any other value is refused.
std::int64_t profile_int_value(const Json& value, std::string_view label);

// The label of a research category's priority: the key in title case and
// " priority" ("city_defense" -> "City_Defense priority").
std::string research_priority_label(std::string_view category);

// A JSON array of the texts, in order.
Json string_list(const std::vector<std::string>& items);

// The setting paths a full baseline records: the form's registered paths in
// order, the ten paths kept by editors outside the registry, then the six
// per-stream fields; each path once.
std::vector<std::string> baseline_path_list(const std::vector<std::string>& field_var_paths);

// The unsaved-edit state of the open profile.
struct ProfileDirtyState {
  bool dirty = false;
  std::set<std::string> fields;   // setting paths edited
  std::set<std::string> modules;  // modules whose values or Custom switch changed
  std::set<std::string> scoped;   // per-stream fields edited
  void clear() {
    dirty = false;
    fields.clear();
    modules.clear();
    scoped.clear();
  }
};

// Records one edit: the path, its module or, for a per-stream field, the scoped
// set; any other path without a module (the global-only Change Lord Name list)
// only as a path. No path: only the flag.
void record_profile_edit(ProfileDirtyState& state, const std::optional<std::string>& path);

// What the store held when the profile was shown or last saved.
struct ProfileBaselines {
  Json values = Json::object();          // setting path -> value
  std::set<std::string> overridden;      // paths the stream's overlay held
  Json modules = Json::object();         // module -> snapshot, every module
  std::set<std::string> custom_modules;  // modules the stream owned
};

// Renews the baselines from `settings`: the value of every path of `paths`
// (none: a full capture over `full_paths`, replacing every value), and in full
// the override set, every module snapshot and the Custom set.
void capture_profile_baseline(ProfileBaselines& baselines, const Settings& settings,
                              const std::set<std::string>& overridden,
                              const std::set<std::string>& custom_modules,
                              const std::optional<std::set<std::string>>& paths,
                              const std::vector<std::string>& full_paths);

// The stored state of a stream as it is now, for the conflict check.
struct StoredStreamState {
  const Settings& effective;  // the controller's effective settings of the stream
  const std::set<std::string>& overridden;
  const std::set<std::string>& custom_modules;
};

// The dirty modules, then the dirty per-stream fields, each in ascending text
// order, that were changed in the store since the baselines were taken and that
// the save of `desired` would overwrite with something else. `desired_custom`
// tells the Custom switch of a module as the form holds it.
std::vector<std::string> profile_conflicts(const Settings& desired, const StoredStreamState& now,
                                           const ProfileDirtyState& dirty,
                                           const ProfileBaselines& baselines,
                                           const std::set<std::string>& desired_custom);

}  // namespace zuv
