/*
 * Sums inventory rows into a flat list of (gid, level) totals, filled by the constructor and only
 * read by `total`. Both scan it linearly and compare keys with `json_equal`, so a key has at most
 * one entry.
 */
#include "catalogs/construction_item_stock.hpp"

#include "core/exceptions.hpp"

namespace zuv::construction {

namespace {

bool same_key(const std::pair<Json, Json>& a, const Json& gid, const Json& level) {
  return json_equal(a.first, gid) && json_equal(a.second, level);
}

}  // namespace

ItemStock::ItemStock(const Json& state, const std::optional<std::pair<Json, Json>>& only,
                     int64_t default_level) {
  if (!state.is_object()) throw TypeError("castle state must be a mapping");
  const auto items = state.find("items");
  if (items == state.end()) return;
  if (!items->is_array()) throw TypeError("inventory items must be a list");
  for (const Json& row : *items) {
    if (!row.is_object()) throw TypeError("inventory row must be a mapping");
    const Json& gid = member_or_null(row, "gid");
    const auto level_it = row.find("level");
    // A row without "level" counts under `default_level`; a "level" that is present is kept as it
    // stands, null included.
    const Json level = level_it == row.end() ? Json(default_level) : *level_it;
    if (only && !same_key(*only, gid, level)) continue;
    const Json& count = member_or_null(row, "count");
    if (!is_whole(count) || !(count > 0)) continue;
    bool added = false;
    // Rows of the same key merge into one entry: counts of 3 and 4 give a total of 7.
    for (auto& entry : totals_) {
      if (same_key(entry.first, gid, level)) {
        entry.second += count.get<int64_t>();
        added = true;
        break;
      }
    }
    if (!added) totals_.push_back({{gid, level}, count.get<int64_t>()});
  }
}

int64_t ItemStock::total(const Json& gid, const Json& level) const {
  for (const auto& entry : totals_) {
    if (same_key(entry.first, gid, level)) return entry.second;
  }
  return 0;
}

}  // namespace zuv::construction
