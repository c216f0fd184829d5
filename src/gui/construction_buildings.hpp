// What the construction panel reads of the building catalog.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"

namespace zuv {

// The building's display name, else "Building " and the gid.
std::string construction_building_name(const Json& gid);

// instance_limits() of the loaded catalog. Raises what load_catalog raises.
std::map<std::int64_t, std::int64_t> construction_instance_limits();

// One above the highest "lv" of the type's level rows; none for a gid that is no
// building type of the loaded catalog (or has no level rows).
std::optional<std::int64_t> construction_highest_target(const Json& gid);

}  // namespace zuv
