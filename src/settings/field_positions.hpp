// Positions of the profile fields that several files of the settings area handle
// apart from the rest; one definition, so that the files can share a build unit.
#pragma once

#include <cstddef>

#include "settings/settings_tables.hpp"

namespace zuv {

inline constexpr std::size_t kResources = field_index("resources");
inline constexpr std::size_t kConstructionPlan = field_index("construction_plan");
inline constexpr std::size_t kMailEnabled = field_index("mail_enabled");
inline constexpr std::size_t kMailClaimRewards = field_index("mail_claim_rewards");

}  // namespace zuv
