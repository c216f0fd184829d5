#include "settings/stream_profiles.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "settings/field_positions.hpp"
#include "settings/settings_paths.hpp"

namespace zuv {
namespace {

constexpr std::size_t kShieldCastles = field_index("city_shield_castle");
constexpr std::array<std::size_t, 4> kMergedTables = {
    kResources, field_index("research_categories_enabled"), field_index("research_targets"),
    field_index("research_category_priorities")};

}  // namespace

StreamProfiles::StreamProfiles(const Settings& global) {
  for (std::size_t i = 0; i < kSettingFieldCount; ++i)
    global_[i] = i == kResources ? global.field_dict("resources") : (*global.values_)[i];
  // A stream never takes the global City Shield targets: they name castles.
  global_[kShieldCastles] = Json::array();
  fields_ = global_;
  try {
    // The rules of one field read that field alone: a value they keep as it is
    // here, they keep as it is in every stream's profile.
    const Settings reference =
        Settings::read_values(global_, Settings::FieldSet().set(), false, {});
    for (std::size_t i = 0; i < kSettingFieldCount; ++i)
      normal_[i] = json_identical((*reference.values_)[i], global_[i]);
  } catch (const std::exception&) {
    // Nothing is known then: every stream runs every rule, and raises in turn.
    normal_.reset();
  }
}

void StreamProfiles::restore(const Settings::FieldSet& overwritten) {
  if (current_) {
    fields_ = std::move(*current_->values_);
    current_.reset();
  } else if (!whole_) {
    fields_ = global_;
    changed_.reset();
    whole_ = true;
    return;
  }
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    if ((changed_[i] || !normal_[i]) && !overwritten[i]) fields_[i] = global_[i];
  }
  changed_.reset();
}

const Settings& StreamProfiles::profile(const Json& overlay, bool merge_checked) {
  Settings::FieldSet touched;
  for (const auto& [key, value] : overlay.get_ref<const Json::object_t&>()) {
    if (const auto index = find_setting_field(key)) touched.set(*index);
  }
  // The merge lays these tables over the global's entry by entry; it replaces
  // every other field it names.
  Settings::FieldSet overwritten = touched;
  for (const auto index : kMergedTables)
    overwritten.reset(index);
  restore(overwritten);
  changed_ |= touched;
  whole_ = false;
  _merge_overlay_fields(fields_, overlay, merge_checked);
  Settings::FieldSet skip = normal_ & ~touched;
  // Lists and maps that streams share (the module values a saved overlay
  // holds): their rules' outcome, seen once, serves every stream holding them.
  std::vector<std::pair<std::size_t, Json>> learning;
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    if (!touched[i]) continue;
    if (normal_[i] && json_identical(fields_[i], global_[i])) {
      skip.set(i);
      changed_.reset(i);
      continue;
    }
    const auto seen = std::find_if(kept_[i].begin(), kept_[i].end(), [&](const auto& outcome) {
      return json_identical(outcome.first, fields_[i]);
    });
    if (seen != kept_[i].end()) {
      if (seen->second) fields_[i] = *seen->second;
      skip.set(i);
    } else if (fields_[i].is_structured() && kept_[i].size() < kKeptPerField) {
      learning.emplace_back(i, fields_[i]);
    }
  }
  current_.emplace(
      Settings::read_values(std::move(fields_), Settings::FieldSet().set(), false, skip));
  for (auto& [index, value] : learning) {
    const Json& outcome = (*current_->values_)[index];
    kept_[index].emplace_back(std::move(value), std::nullopt);
    if (!json_identical(kept_[index].back().first, outcome)) kept_[index].back().second = outcome;
  }
  whole_ = true;
  return *current_;
}

void check_stream_profiles(const Settings& global, const Json& overrides,
                           const std::vector<std::string>& built, bool merge_checked) {
  std::optional<StreamProfiles> profiles;
  std::size_t next_built = 0;
  for (const auto& [key, overlay] : overrides.items()) {
    if (next_built < built.size() && built[next_built] == key) {
      ++next_built;
      continue;
    }
    if (!profiles) profiles.emplace(global);
    (void)profiles->profile(overlay, merge_checked);
  }
}

}  // namespace zuv
