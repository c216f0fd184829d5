// Build request preparation: one upgrade step tested in full (idle building,
// building count and slot, items, resources with packs) and turned into the game
// request of action 10002 that starts it.
#pragma once

#include <cstdint>
#include <map>

#include "catalogs/construction_costs.hpp"
#include "catalogs/construction_graph.hpp"
#include "catalogs/construction_values.hpp"

namespace zuv {

// Resource gid to the amount of it that must stay on hand.
using ResourceReserve = std::map<int64_t, double>;

// The build request: "action" 10002, "type" (1 upgrade, 0 new building), "id"
// (upgrade), "gid", "position", "u_c_1" (upgrade), "r_i" (the chosen resource
// packs as request items), "directComplete", "useMojo" false. Packs cover a
// shortfall only when `use_packs`. Raises Blocked at the first check that fails
// (BUILDING_NOT_IDLE, BUILDING_COUNT_LOCKED, LAND_STATE_MISSING,
// CREATE_UNSUPPORTED, NO_FREE_LOT, UNKNOWN_ITEM_REQUIREMENT,
// INSUFFICIENT_BUILDING_ITEMS, UNKNOWN_COST, RESOURCE_STATE_MISSING,
// INSUFFICIENT_RSS, BUILD_VOUCHER_MISSING); KeyError for missing data keys.
// Changes none of its arguments. `effects` as for costs().
Json prepare(const Step& step, const Json& state, const Json& catalog, bool use_packs,
             const ResourceReserve& reserve = {}, const EffectsLookup& effects = {});

}  // namespace zuv
