#include "settings/stream_profiles.hpp"

#include <exception>

#include "core/json.hpp"
#include "settings/settings_paths.hpp"

namespace zuv {
namespace {

constexpr std::size_t kResources = field_index("resources");
constexpr std::size_t kShieldCastles = field_index("city_shield_castle");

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

void StreamProfiles::restore() {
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
    if (changed_[i] || !normal_[i]) fields_[i] = global_[i];
  }
  changed_.reset();
}

const Settings& StreamProfiles::profile(const Json& overlay) {
  restore();
  Settings::FieldSet touched;
  for (const auto& [key, value] : overlay.get_ref<const Json::object_t&>()) {
    if (const auto index = find_setting_field(key)) touched.set(*index);
  }
  changed_ |= touched;
  whole_ = false;
  _merge_overlay_fields(fields_, overlay);
  // A saved overlay repeats the global's value of many fields of its modules.
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    if (touched[i] && normal_[i] && json_identical(fields_[i], global_[i])) {
      touched.reset(i);
      changed_.reset(i);
    }
  }
  current_.emplace(Settings::read_values(std::move(fields_), Settings::FieldSet().set(), false,
                                         normal_ & ~touched));
  whole_ = true;
  return *current_;
}

}  // namespace zuv
