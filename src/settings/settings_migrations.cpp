/*
 * Brings a parsed settings object to the current shape: the version and top-level keys are
 * checked, three migrations rewrite the global values and the overlays, and the caller's hook then
 * reads the global values. The migrations run in a fixed order, because the third consumes a key
 * that the second may have just written. An object without a version goes through the flat-profile
 * conversion instead and skips the migrations. Both public overloads share one template, which on
 * the versioned route copies values from a const object and moves them out of one given up by the
 * caller. No state is kept between calls.
 */
#include "settings/settings_migrations.hpp"

#include <cmath>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "core/py_repr.hpp"

namespace zuv {

namespace {

// The match is exact and case-sensitive, so any other text, and any value that is not text (null
// included), counts as on.
bool is_off(const Json& send_flowers_top) {
  return send_flowers_top.is_string() && send_flowers_top.get_ref<const std::string&>() == "Off";
}

// Removes `key` and returns what it held; null when it was absent.
Json pop(Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return nullptr;
  // The value is moved out before the erase, which destroys the member and invalidates the
  // iterator.
  Json value = std::move(*it);
  object.erase(it);
  return value;
}

void set_if_absent(Json& object, const char* key, const Json& value) {
  if (!object.contains(key)) object[key] = value;
}

}  // namespace

std::pair<Json, Json> _migrate_stage34_daily_group(Json global_values, Json overrides,
                                                   int schema_version) {
  Json global_copy = std::move(global_values);
  Json overrides_copy = std::move(overrides);
  if (schema_version != 4) return {std::move(global_copy), std::move(overrides_copy)};
  // A Send Flowers choice made before the group switch existed keeps the group on.
  if (global_copy.is_object() && !global_copy.contains("daily_activities_enabled")) {
    const auto it = global_copy.find("send_flowers_top");
    // The right side is evaluated before the subscript inserts the new key, so `it` is still valid
    // when it is read. A missing choice or "Off" gives false, anything else gives true.
    global_copy["daily_activities_enabled"] = it != global_copy.end() && !is_off(*it);
  }
  if (overrides_copy.is_object()) {
    for (auto& [key, overlay] : overrides_copy.items()) {
      if (!overlay.is_object() || overlay.contains("daily_activities_enabled")) continue;
      const auto it = overlay.find("send_flowers_top");
      // An overlay without its own flower choice gets no switch, so it goes on following the
      // global profile; one holding "Off" gets false.
      if (it != overlay.end()) overlay["daily_activities_enabled"] = !is_off(*it);
    }
  }
  return {std::move(global_copy), std::move(overrides_copy)};
}

std::pair<Json, Json> _migrate_research_settings(Json global_values, Json overrides,
                                                 int schema_version) {
  Json global_copy = std::move(global_values);
  Json overrides_copy = std::move(overrides);
  if (schema_version >= 14) return {std::move(global_copy), std::move(overrides_copy)};
  // The Heal-only pack choice becomes the shared switch that came later.
  if (global_copy.is_object()) {
    // The old key is removed even when the shared switch already exists and wins. The global
    // profile ends up with the switch in every case, whereas an overlay below gets it only if it
    // held a non-null choice.
    const Json heal = pop(global_copy, "heal_use_resource_packs");
    set_if_absent(global_copy, "resource_packs_enabled", json_truth(heal));
  }
  if (overrides_copy.is_object()) {
    for (auto& [key, overlay] : overrides_copy.items()) {
      if (!overlay.is_object()) continue;
      const Json heal = pop(overlay, "heal_use_resource_packs");
      if (!heal.is_null()) set_if_absent(overlay, "resource_packs_enabled", json_truth(heal));
    }
  }
  return {std::move(global_copy), std::move(overrides_copy)};
}

std::pair<Json, Json> _migrate_module_resource_packs(Json global_values, Json overrides,
                                                     int schema_version) {
  Json global_copy = std::move(global_values);
  Json overrides_copy = std::move(overrides);
  // Files of version 14 and 15 skip the previous step and start here with the shared switch they
  // saved. Older ones arrive with the switch that step put in the global values.
  if (schema_version >= 16) return {std::move(global_copy), std::move(overrides_copy)};
  // The shared switch becomes one per module; Recruit had its own from version 15.
  if (global_copy.is_object()) {
    const Json shared = pop(global_copy, "resource_packs_enabled");
    if (!shared.is_null()) {
      // These assignments replace values already present, unlike the branch below, which only
      // fills gaps. With a shared value of true, version 14 gives Heal and Research true and
      // Recruit false, while version 15 gives true for all three.
      global_copy["heal_use_resource_packs"] = shared;
      global_copy["research_use_resource_packs"] = shared;
      global_copy["recruit_use_resource_packs"] = schema_version == 15 ? shared : Json(false);
    } else {
      const auto heal = global_copy.find("heal_use_resource_packs");
      // Copied out, because the next calls insert into the same object and may move its members.
      const Json heal_value = heal != global_copy.end() ? *heal : Json(false);
      set_if_absent(global_copy, "research_use_resource_packs", heal_value);
      set_if_absent(global_copy, "recruit_use_resource_packs", false);
    }
  }
  if (overrides_copy.is_object()) {
    for (auto& [key, overlay] : overrides_copy.items()) {
      if (!overlay.is_object()) continue;
      const Json shared = pop(overlay, "resource_packs_enabled");
      if (!shared.is_null()) {
        overlay["heal_use_resource_packs"] = shared;
        overlay["research_use_resource_packs"] = shared;
        // Below version 15 the overlay gets no Recruit value, so the global choice stays in force
        // for that stream.
        if (schema_version == 15) overlay["recruit_use_resource_packs"] = shared;
      } else {
        const auto heal = overlay.find("heal_use_resource_packs");
        // Research follows Heal only where the overlay has a Heal choice of its own; otherwise
        // nothing is written and both stay inherited.
        if (heal != overlay.end()) set_if_absent(overlay, "research_use_resource_packs", *heal);
      }
    }
  }
  return {std::move(global_copy), std::move(overrides_copy)};
}

LegacyFlatProfile convert_legacy_flat_profile(const Json& raw) {
  if (!raw.is_object()) throw TypeError("A legacy flat profile must be an object");
  // The whole object is copied first, so the edits below never reach the caller's. The 0 stays as
  // the selected index when the key is missing.
  LegacyFlatProfile result{raw, 0};
  const auto selected = result.profile.find("selected_index");
  if (selected != result.profile.end()) {
    result.last_selected_index = std::move(*selected);
    result.profile.erase(selected);
  }
  Json& profile = result.profile;
  const auto heal = profile.find("heal_use_resource_packs");
  // The defaults are derived only from a real boolean and only without a shared switch. In other
  // cases the pack keys stay as saved, for the profile reader to judge.
  if (!profile.contains("resource_packs_enabled") && heal != profile.end() && is_json_bool(*heal)) {
    // A copy is needed because the inserts that follow can invalidate `heal`.
    const Json heal_value = *heal;
    set_if_absent(profile, "research_use_resource_packs", heal_value);
    set_if_absent(profile, "recruit_use_resource_packs", false);
  }
  return result;
}

namespace {

// A value of `raw` for the result: copied from a caller's object, moved out of
// one given to be consumed.
template <class Raw>
Json taken(Raw& value) {
  // `Raw` takes its constness from the argument, and `at` and `find` on a const object yield const
  // values, so one call form serves both overloads.
  if constexpr (std::is_const_v<Raw>) {
    return value;
  } else {
    return std::move(value);
  }
}

// Raw is `const Json` (left as it is) or `Json` (its values moved out).
template <class Raw>
MigratedSettingsPayload migrate_payload(Raw& raw, bool allow_legacy_flat,
                                        const ReadGlobalProfile& read_global_profile) {
  if (!raw.is_object()) throw ValueError("Settings file must contain an object");
  MigratedSettingsPayload result;

  const auto version_it = raw.find("schema_version");
  if (version_it == raw.end()) {
    if (!allow_legacy_flat) throw ValueError("Settings must contain schema_version");
    LegacyFlatProfile flat = convert_legacy_flat_profile(raw);
    result.global_values = std::move(flat.profile);
    result.overrides = Json::object();
    result.allow_partial = true;
    result.last_selected_index = std::move(flat.last_selected_index);
    result.legacy_flat = true;
    // The hook runs after the conversion and before the return, so whatever it throws reaches the
    // caller and no result is produced.
    read_global_profile(result.global_values, true);
    return result;
  }

  const Json& version_value = *version_it;
  const std::optional<std::int64_t> version = json_int64(version_value);
  // The tests stand in this order because the range checks dereference `version`, which may be
  // empty. Passing them puts the version between 2 and 35, so the cast to int below loses nothing.
  if (!is_json_int(version_value) || !version || *version < kOldestSchemaVersion ||
      *version > SCHEMA_VERSION) {
    throw ValueError("Unsupported settings schema version: " + json_str(version_value));
  }
  const int v = static_cast<int>(*version);
  const std::string prefix = "Version " + std::to_string(v);

  std::set<std::string> keys;
  for (const auto& [key, value] : raw.items()) {
    // The stream table is the one optional key, so it is left out of the comparison. The other
    // four must be present with nothing beside them: a file without "overrides" yields three keys
    // and is refused.
    if (key != "streams") keys.insert(key);
  }
  if (keys !=
      std::set<std::string>{"schema_version", "global", "last_selected_index", "overrides"}) {
    throw ValueError(prefix + " settings file has missing or unknown fields");
  }

  auto& global_values = raw.at("global");
  auto& overrides = raw.at("overrides");
  if (v >= 3) {
    // The object test comes first so that `contains` is asked only of an object. From version 3
    // on, a section that is not an object is refused with the same message as a leftover "marches"
    // key.
    bool combined_marches =
        !global_values.is_object() || global_values.contains("marches") || !overrides.is_object();
    if (!combined_marches) {
      for (const auto& [key, overlay] : overrides.items()) {
        if (overlay.is_object() && overlay.contains("marches")) combined_marches = true;
      }
    }
    if (combined_marches) throw ValueError(prefix + " settings must use separate march limits");
  } else if (!global_values.is_object()) {
    throw ValueError(prefix + " settings must keep the global profile in an object");
  }

  // Every check above runs before a value is moved, so an object refused there is still whole. As
  // a trace, version 3 with "heal_use_resource_packs" true gets the shared switch true from the
  // second step, and the third turns that into Heal and Research true, Recruit false.
  auto step = _migrate_stage34_daily_group(taken(global_values), taken(overrides), v);
  step = _migrate_research_settings(std::move(step.first), std::move(step.second), v);
  step = _migrate_module_resource_packs(std::move(step.first), std::move(step.second), v);
  result.global_values = std::move(step.first);
  result.overrides = std::move(step.second);
  result.allow_partial = v != SCHEMA_VERSION;

  read_global_profile(result.global_values, result.allow_partial);

  const auto streams = raw.find("streams");
  // A missing key leaves `streams` empty, while a key holding null is an error. Other kinds of
  // value pass through unchecked.
  if (streams != raw.end()) {
    if (streams->is_null()) throw ValueError("Streams must use the saved streams format");
    result.streams = taken(*streams);
  }
  // The key comparison above has already proved this member present, so `at` does not throw here.
  result.last_selected_index = taken(raw.at("last_selected_index"));
  return result;
}

}  // namespace

MigratedSettingsPayload migrate_settings_payload(const Json& raw, bool allow_legacy_flat,
                                                 const ReadGlobalProfile& read_global_profile) {
  return migrate_payload(raw, allow_legacy_flat, read_global_profile);
}

MigratedSettingsPayload migrate_settings_payload(Json&& raw, bool allow_legacy_flat,
                                                 const ReadGlobalProfile& read_global_profile) {
  // A named rvalue reference is an lvalue, so `Raw` becomes plain `Json` here and the values are
  // moved; the const overload above deduces `const Json` and copies.
  return migrate_payload(raw, allow_legacy_flat, read_global_profile);
}

}  // namespace zuv
