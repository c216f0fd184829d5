// Effective profiles of many streams over one global profile, for the checks
// that build every stream's profile in turn (loading a settings file).
#pragma once

#include <array>
#include <optional>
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
  void restore();

  std::array<Json, kSettingFieldCount> global_;  // the merged map's base, by position
  Settings::FieldSet normal_;  // fields whose global value its rules keep unchanged
  std::array<Json, kSettingFieldCount> fields_;
  Settings::FieldSet changed_;  // fields_ that no longer hold the global's value
  // Values of streams and what their field's own rules made of them.
  static constexpr std::size_t kKeptPerField = 8;
  std::array<std::vector<std::pair<Json, Json>>, kSettingFieldCount> kept_;
  bool whole_ = true;  // false after a failed build took fields_
  std::optional<Settings> current_;
};

}  // namespace zuv
