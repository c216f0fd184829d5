// Older settings files brought to the current shape before the profile is read.
// Everything here works on plain JSON values: the parsed file object is never
// changed, and nothing reads the profile record itself (the caller does that
// through the hook of migrate_settings_payload).
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "core/json.hpp"

namespace zuv {

// The schema version this program writes.
inline constexpr int SCHEMA_VERSION = 35;
// The oldest versioned file still read.
inline constexpr int kOldestSchemaVersion = 2;

// The three schema migrations. Each takes the file's "global" values, its
// "overrides" and its schema version (2 to 35), and returns (global values,
// overlays) migrated; they are taken by value, so a caller's own are never
// changed unless moved in. A step whose versions do not apply returns them as
// they came. Overlays (or a single overlay)
// that are not objects are skipped: overlay validation refuses them later.
// Values are copied as they are, never converted, except where a rule asks for
// a truth value. Pure functions; they never raise for a "global" that is an
// object (the caller refuses other kinds first).

// Version 4 only: derives "daily_activities_enabled" from "send_flowers_top".
std::pair<Json, Json> _migrate_stage34_daily_group(Json global_values, Json overrides,
                                                   int schema_version);
// Below version 14: moves "heal_use_resource_packs" into "resource_packs_enabled".
std::pair<Json, Json> _migrate_research_settings(Json global_values, Json overrides,
                                                 int schema_version);
// Below version 16: splits "resource_packs_enabled" into one switch per module.
std::pair<Json, Json> _migrate_module_resource_packs(Json global_values, Json overrides,
                                                     int schema_version);

// A legacy flat profile (an object without "schema_version") as the profile
// reader should see it, and the last selected stream it carried.
struct LegacyFlatProfile {
  Json profile;              // a copy without "selected_index", with the pack defaults
  Json last_selected_index;  // the "selected_index" value, 0 when missing (not checked here)
};
// Raises TypeError when `raw` is not an object (the caller checks that first).
LegacyFlatProfile convert_legacy_flat_profile(const Json& raw);

// A saved settings object after every version-dependent step of reading.
struct MigratedSettingsPayload {
  Json global_values;  // migrated copy of "global", or the converted flat profile
  Json overrides;      // migrated copy of "overrides"; an empty object for a flat profile
  // Whether fields missing from global_values take their defaults (every
  // version but the current one, and the flat profile).
  bool allow_partial = false;
  Json last_selected_index;     // as saved, unchecked
  std::optional<Json> streams;  // the saved stream table when the key is present
  bool legacy_flat = false;
};

// Reads the global profile at the moment the rules read it: it may raise the
// profile reader's value errors, which then win over the checks after it.
using ReadGlobalProfile = std::function<void(const Json& global_values, bool allow_partial)>;

// The version checks and migrations of a parsed settings object, in the order
// the loader runs them. `raw` is not changed. `read_global_profile` is called
// exactly once with the migrated global values (a flat profile: the converted
// profile) before the stream table is checked; its errors pass unchanged.
// Raises ValueError:
//   "Settings file must contain an object"
//   "Unsupported settings schema version: <str(v)>"
//   "Version <v> settings file has missing or unknown fields"
//   "Version <v> settings must use separate march limits"
//   "Version 2 settings must keep the global profile in an object"
//   "Streams must use the saved streams format"
//   "Settings must contain schema_version" (no version and `allow_legacy_flat` false)
// Takes no lock; never touches a file.
MigratedSettingsPayload migrate_settings_payload(const Json& raw, bool allow_legacy_flat,
                                                 const ReadGlobalProfile& read_global_profile);
// The same, taking the values out of `raw` instead of copying them: afterwards
// only its other members (the schema version) are left as they were.
MigratedSettingsPayload migrate_settings_payload(Json&& raw, bool allow_legacy_flat,
                                                 const ReadGlobalProfile& read_global_profile);

}  // namespace zuv
