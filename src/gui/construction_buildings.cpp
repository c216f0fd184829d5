/*
 * Answers the construction panel's questions about the building catalog: names and instance limits
 * are passed straight through, while the highest target is worked out from a type's level rows.
 */
#include "gui/construction_buildings.hpp"

#include "catalogs/construction_catalog.hpp"
#include "core/json.hpp"

namespace zuv {

std::string construction_building_name(const Json& gid) {
  return building_name(gid);
}

std::map<std::int64_t, std::int64_t> construction_instance_limits() {
  return instance_limits();
}

std::optional<std::int64_t> construction_highest_target(const Json& gid) {
  const BuildingTypes types = definitions();
  const Json* type = find_type(types, gid);
  if (type == nullptr || !type->is_object()) return std::nullopt;
  std::optional<std::int64_t> top;
  const auto levels = type->find("levels");
  if (levels == type->end() || !levels->is_array()) return std::nullopt;
  for (const Json& level : *levels) {
    if (!level.is_object()) continue;
    const auto lv = level.find("lv");
    const std::optional<std::int64_t> value = lv == level.end() ? std::nullopt : json_int64(*lv);
    // Rows without a readable "lv" are skipped and order does not matter: levels 1, 3 and 2 give
    // 3, so the result is 4.
    if (value && (!top || *value > *top)) top = value;
  }
  if (!top) return std::nullopt;
  return *top + 1;
}

}  // namespace zuv
