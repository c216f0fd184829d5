// Resource packs: backpack items of which one gives a fixed amount of one
// resource. Finds the owned denominations, covers a deficit the way the game
// client's Fast Get dialog does, and writes the chosen packs as request items.
// Pack record: {"gid", "level", "count", "amount", "sequence"}; a selection adds
// "use" to each chosen record.
#pragma once

#include <cstdint>

#include "catalogs/construction_values.hpp"

namespace zuv {

// Read owned denominations for the resource without changing Fast Get selection.
// Pack records of every owned item level whose "ev2" names `resource_gid`, in
// catalog order. Raises KeyError for a catalog without "items" or a row or level
// without "gid"/"lv", ValueError for an owned pack whose amount is not a whole
// number, TypeError for an `inventory` that is not a list of mappings.
Json resource_packs(const Json& catalog, const Json& inventory, int64_t resource_gid);

// Select the owned denominations used by the client's Fast Get dialog.
// Largest packs first without passing `required`, then one more of the smallest
// denomination with a spare pack, giving smaller ones back. Empty when the
// options of the resource's pack item cannot cover `required`.
Json fast_use_resource_packs(int64_t resource_gid, double required, const Json& options);

// Select the packs for a resource cost after the caller applies operation modifiers.
// Empty when `balance` covers `cost`; otherwise the selection covering the
// deficit. Raises Blocked INSUFFICIENT_RSS when packs are not `allowed` or the
// owned ones fall short. A null `catalog` means the loaded one.
Json packs_for_cost(const Json& state, int64_t resource_gid, double cost, double balance,
                    bool allowed, const Json* catalog = nullptr);

// ResFastGet_MB sorts by the client item-level sequencing field.
// The flat list gid, level, use, ... of the packs ordered by "sequence" (absent:
// 10000000). Raises KeyError for a pack without gid, level or use and TypeError
// for sequences that cannot be ordered together.
Json resource_pack_request_items(const Json& packs);

}  // namespace zuv
