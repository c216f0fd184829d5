// Field paths, module snapshots and the merge of a stream overlay into a profile
// map: what every per-stream settings operation rests on. Pure functions over
// the values given; any thread may call them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "settings/settings_tables.hpp"

namespace zuv {

class Settings;

// The settings module that owns a field path ("resources" and every
// "resources...." path belong to "gather"), or none for a scoped or global-only
// field, a name that is no field, or a value that is not text.
std::optional<std::string_view> module_for_setting_path(const Json& path);

// Deep copies of the module's fields taken from the profile map, in the module's
// order; construction's plan without "castles". Raises KeyError for a name that
// is no settings module.
Json module_setting_snapshot(const Settings& settings, std::string_view module);

// What module_setting_snapshot holds for the field at `index`: a copy of the
// profile's value, the plan without "castles", "resources" as nested maps.
Json module_setting_value(const Settings& settings, std::size_t index);
// Whether `value` is identical (json_identical) to module_setting_value(settings,
// index), without building that.
bool is_module_setting_value(const Settings& settings, std::size_t index, const Json& value);

// Lays a stream overlay over a profile map and returns `target`: "resources"
// merged per type and field, the research tables entry by entry (after their
// partial check), saved task orders and pins migrated, every other field
// replaced; "custom_modules" and "construction_castles" skipped. Raises
// ValueError "Resource overrides must be an object", "Invalid resource override:
// <type>", "Unknown override field: <key>", "<key> is a global-only setting" or
// the research catalog's message; `target` may then hold the entries before the
// failing one, so callers merge into a map of their own.
Json& _deep_merge(Json& target, const Json& overlay);

// _deep_merge of `overlay` into a copy of `base`, without first copying the
// members the overlay replaces whole. Raises as _deep_merge.
Json _merged_profile(const Json& base, const Json& overlay);

// What _deep_merge into a fresh default profile map would raise, without the
// map: the merge's name and table checks alone.
void check_overlay_merge(const Json& overlay);

// _deep_merge into a profile held as one value per field, by position (the
// "resources" slot as a map). Raises as _deep_merge; with `checked` (the
// overlay passed check_overlay_merge) its checks are not run again.
void _merge_overlay_fields(std::array<Json, kSettingFieldCount>& fields, const Json& overlay,
                           bool checked = false);

}  // namespace zuv
