// Effective profiles of many streams over one global profile, for the checks
// that build every stream's profile in turn (loading a settings file).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_tables.hpp"

namespace zuv {

class StreamProfiles {
 public:
  // Takes the global profile's values; `global` must be validated. Builds and
  // validates one profile without an overlay, which raises nothing itself.
  explicit StreamProfiles(const Settings& global);

  // The stream's effective profile before its castle plans: what
  // Settings::from_dict(_merged_profile(global map, overlay) with the overlay's
  // City Shield targets or none, false) returns, or raises what it raises. The
  // global's values that the overlay leaves alone are neither copied nor
  // checked again when their rules are known to keep them as they are. The
  // profile returned stays valid until the next call. `merge_checked`: the
  // overlay passed check_overlay_merge, whose checks are then not run again.
  const Settings& profile(const Json& overlay, bool merge_checked = false);

 private:
  // Brings fields_ back to the global's values, but for the fields in
  // `overwritten` (the next merge replaces them whole).
  void restore(const Settings::FieldSet& overwritten);

  std::array<Json, kSettingFieldCount> global_;  // the merged map's base, by position
  Settings::FieldSet normal_;  // fields whose global value its rules keep unchanged
  std::array<Json, kSettingFieldCount> fields_;
  Settings::FieldSet changed_;  // fields_ that no longer hold the global's value
  // Values of streams and what their field's own rules made of them (none:
  // the value as it was).
  static constexpr std::size_t kKeptPerField = 8;
  std::array<std::vector<std::pair<Json, std::optional<Json>>>, kSettingFieldCount> kept_;
  bool whole_ = true;  // false after a failed build took fields_
  std::optional<Settings> current_;
};

// Builds the effective profile of every overlay of `overrides` (a validated
// map of stream key to overlay) as effective_profile builds it, in the map's
// order, and raises the first refusal; castle plans raise nothing there and
// are left out. Overlays named in `built` (keys in the map's order, as
// _normalize_module_overrides lists them) had theirs built already and are
// skipped. `merge_checked` as for StreamProfiles::profile. `global` must be
// validated.
void check_stream_profiles(const Settings& global, const Json& overrides,
                           const std::vector<std::string>& built = {}, bool merge_checked = false);

}  // namespace zuv
