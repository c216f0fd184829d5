// The gather rule of one resource type, a field of the gameplay profile.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "settings/settings_record.hpp"

namespace zuv {

// The gather rule of one resource type. Values of any kind until `validate`.
struct ResourceSettings {
  Json enabled = false;
  Json priority = 5;
  Json start_level = 1;
  Json minimum_level = 1;
  Json specific_only = false;

  // Checks the rule under the resource type `name` (whose level maximum applies;
  // 35 for a name outside RESOURCE_LEVEL_MAX). Raises ValueError "<name> flags
  // must be booleans", "<name> priority must be 0..10" or "<name> levels must
  // satisfy 1 <= minimum <= start <= <maximum>". Changes nothing.
  void validate(std::string_view name = "Resource") const;

  // The five fields by name, in order.
  Json to_dict() const;

  // Python equality of the five values (1 == 1.0, true == 1).
  friend bool operator==(const ResourceSettings& a, const ResourceSettings& b);
};

}  // namespace zuv
