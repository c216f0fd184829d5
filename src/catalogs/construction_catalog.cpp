/*
 * Answers questions about building types from the fixed tables and from the construction catalog,
 * which is read at the first need and then kept for the process. The catalog functions take a
 * caller's catalog or fall back to the kept one, and the type map they build points into that
 * catalog instead of copying rows.
 */
#include "catalogs/construction_catalog.hpp"

#include <algorithm>

#include "catalogs/catalog_asset.hpp"
#include "catalogs/inventory.hpp"
#include "core/assets.hpp"

namespace zuv {

using construction::as_int;
using construction::required;

namespace {

template <size_t N>
bool in_table(const std::array<int64_t, N>& table, const Json& gid) {
  // Tested before get(), which would convert a float: 16842757.0 is no match, although its value
  // is in the table.
  if (!gid.is_number_integer()) return false;
  return std::find(table.begin(), table.end(), gid.get<int64_t>()) != table.end();
}

const Json& loaded_or(const Json& catalog) {
  if (catalog.is_null() || (catalog.is_object() && catalog.empty())) return load_catalog();
  return catalog;
}

}  // namespace

bool buildable_inside(const Json& gid) {
  return in_table(BUILDABLE_INSIDE, gid);
}
bool buildable_outside(const Json& gid) {
  return in_table(BUILDABLE_OUTSIDE, gid);
}

const Json& CatalogCache::get() {
  // Held during the read as well, so threads that arrive together on the first call wait for one
  // read instead of each doing their own.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!value_) value_ = std::make_unique<const Json>(read_catalog_asset(path_));
  return *value_;
}

const Json& load_catalog() {
  static CatalogCache cache(asset_path("construction.json"));
  return cache.get();
}

std::string building_name(const Json& gid) {
  if (const auto name = table_lookup(BUILDING_NAMES, gid)) return std::string(*name);
  return "Building " + construction::plain_text(gid);
}

BuildingTypes definitions(const Json& catalog) {
  const Json& source = loaded_or(catalog);
  BuildingTypes types;
  for (const Json& row : required(source, "building_types")) {
    // Stores the row's address, so the catalog must outlive the map and its rows must not move.
    types[as_int(required(row, "gid"))] = &row;
  }
  return types;
}

BuildingTypes definitions() {
  return definitions(Json());
}

std::map<int64_t, int64_t> instance_limits(const Json& catalog) {
  const Json& source = loaded_or(catalog);
  std::map<int64_t, int64_t> limits;
  for (const Json& row : required(source, "building_types")) {
    // The starting value of 1 stands for types that no "building_open" entry names.
    limits[as_int(required(row, "gid"))] = 1;
  }
  const auto open = source.find("building_open");
  if (open == source.end()) return limits;
  for (const Json& opening : *open) {
    const auto pairs = opening.find("c_l_pairs");
    if (pairs == opening.end()) continue;
    for (const Json& entry : *pairs) {
      const Json& gid = required(entry, "gid");
      if (!gid.is_number_integer()) continue;
      const auto limit = limits.find(gid.get<int64_t>());
      // Openings for a gid without a building type row are passed over, so the result has exactly
      // the gids of "building_types".
      if (limit == limits.end()) continue;
      // Keeps the largest count whatever the order of the openings: 1, 3 and 2 give 3.
      limit->second = std::max(limit->second, as_int(required(entry, "count")));
    }
  }
  return limits;
}

std::map<int64_t, int64_t> instance_limits() {
  return instance_limits(Json());
}

int64_t inventory_count(const Json& state, const Json& gid, const Json& level) {
  return stock_total(positive_item_stock(state, std::vector<ItemStockKey>{{gid, level}}), gid,
                     level);
}

const Json* find_type(const BuildingTypes& types, const Json& gid) {
  if (!gid.is_number_integer()) return nullptr;
  const auto it = types.find(gid.get<int64_t>());
  return it == types.end() ? nullptr : it->second;
}

}  // namespace zuv
