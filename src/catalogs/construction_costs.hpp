// Build costs of one upgrade step after the castle's construction effects and its
// prayer, and the test for a zero-time build whose cost is already on hand.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogs/construction_graph.hpp"
#include "catalogs/construction_values.hpp"

namespace zuv {

// Resource gid to amount, in the order the level row first names each resource.
using CostTable = std::vector<std::pair<int64_t, int64_t>>;

// Effect id to value for one castle state; an absent id counts as 0.
using EffectsTable = std::unordered_map<int64_t, double>;

// The gameplay component's `effects` lookup: the castle's effects table.
using EffectsLookup = std::function<EffectsTable(const Json& state)>;

// Installs the lookup of the delivered gameplay component (an empty function
// removes it). Thread-safe; costs() binds it at the moment it needs it.
void install_effects_lookup(EffectsLookup lookup);

// The resources the step costs: the level row's base cost, or, with a castle
// state, that cost after the flat discount, the active prayer and the per-mille
// reduction, rounded up and never below 0. `effects` overrides the installed
// lookup; it is called only with a state and a level that has a cost. Raises
// Blocked UNKNOWN_COST for an unreadable cost; RuntimeError when no lookup is
// installed and one is needed; what the lookup raises passes through.
CostTable costs(const Step& step, const Json* state = nullptr, const EffectsLookup& effects = {});

// Whether the step is a zero-time build ("ut" 0) whose effective cost and items
// are all on hand, nothing bought. Raises what costs() raises.
bool free_instant(const Step& step, const Json& state, const EffectsLookup& effects = {});

}  // namespace zuv
