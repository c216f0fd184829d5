// The check the settings files make of an object's member names.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string_view>

#include "core/json.hpp"

namespace zuv {

// The value is an object whose member names are exactly `names` (repetitions in
// `names` allowed); false for any other value.
template <class Names>
bool has_exactly(const Json& object, const Names& names) {
  if (!object.is_object()) return false;
  const std::set<std::string_view> wanted(std::begin(names), std::end(names));
  if (object.size() != wanted.size()) return false;
  return std::all_of(object.items().begin(), object.items().end(),
                     [&](const auto& item) { return wanted.contains(item.key()); });
}

inline bool has_exactly(const Json& object, std::initializer_list<std::string_view> names) {
  return has_exactly<std::initializer_list<std::string_view>>(object, names);
}

}  // namespace zuv
