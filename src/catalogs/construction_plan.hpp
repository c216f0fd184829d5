// The construction plan: its default, the migration of saved adaptive goals onto
// the fixed building instances, and its one validator. Every function reads the
// loaded catalog and refuses with a ValueError whose message is shown unchanged.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "catalogs/construction_values.hpp"

namespace zuv {

// The plan before the user changes anything: "mode" "adaptive", one disabled
// goal per building instance the catalog allows ("adaptive"), empty "builder",
// "reserve_rss" false, empty "castles". A new record on every call. Raises what
// load_catalog raises, or KeyError for a malformed catalog.
Json default_plan();

// The fixed adaptive goals `defaults`, in their order, each carrying the target,
// priority and switch that the saved list `goals` gave its building instance
// (gid, instance). Changes neither argument. Raises ValueError ("Construction
// goals must be a list", "Construction goal must be an object", "Invalid
// Construction goal", "Construction gid must be an integer", "Construction
// instance is outside the fixed building list", "Duplicate Construction building
// instance").
Json normalize_adaptive(const Json& goals, const Json& defaults);

// The normalised plan: a fresh default plan overlaid with the plan's fields
// (goals of non-upgradable types and retired builder selectors dropped), fields
// in the order "mode", "adaptive", "builder", "reserve_rss", "castles" (the last
// only when not `nested`). With `check_adaptive_catalog`, the adaptive goals must
// also map onto the fixed building instances. Raises ValueError with the plan
// check's message; never changes `plan`.
Json validate_plan(const Json& plan, bool nested = false, bool check_adaptive_catalog = false);

// A deep copy of `plan` without goals of non-upgradable building types and
// without builder goals that lack "instance" or carry "id" or "pos", at every
// level of castle plans. Refuses nothing itself.
Json filter_non_upgradable_goals(const Json& plan);

// The gids of the building types with at most one level row. An empty or null
// catalog means the loaded one.
std::set<int64_t> non_upgradable_building_gids(const Json& catalog = Json());

// The castle label without surrounding white space. Raises ValueError
// ("Construction castle target must be Gmail / nickname text", "Construction
// castle plans must use Gmail / nickname labels").
std::string validate_castle_target_key(const Json& value);

}  // namespace zuv
