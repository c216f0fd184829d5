// Fast access to profile maps, whose members stand in declaration order: a
// field's member is looked up at its own position first, so the linear search
// of an ordered JSON object is the exception, not the rule. Internal to the
// settings area.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "settings/settings_tables.hpp"

namespace zuv::profile_map {

// Appends a member whose key the object does not hold yet (no search).
inline void append(Json& object, std::string key, Json value) {
  object.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value));
}

// The member of that key, or nullptr.
inline Json* find(Json& object, std::string_view key) {
  auto& members = object.get_ref<Json::object_t&>();
  if (const auto index = find_setting_field(key); index && *index < members.size()) {
    auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(*index));
    if (member.first == key) return &member.second;
  }
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The member of that key, appended as null when missing.
inline Json& at(Json& object, std::string_view key) {
  if (Json* member = find(object, key)) return *member;
  append(object, std::string(key), nullptr);
  return object.get_ref<Json::object_t&>().back().second;
}

// A map of key to value in the map's order (keys distinct), as a JSON object.
template <class Map>
Json from_map(const Map& map) {
  Json result = Json::object();
  result.get_ref<Json::object_t&>().reserve(map.size());
  for (const auto& [key, value] : map)
    append(result, std::string(key), Json(value));
  return result;
}

}  // namespace zuv::profile_map
