/*
 * Turns one construction step into the request that starts it, or throws Blocked with a reason
 * code. prepare runs the checks in a fixed order: idle building, position, required items, then
 * resources and the upgrade voucher. The first failure decides the code the caller sees. A
 * building without "id" is a new one, which needs room under the castle's limit and a free slot;
 * an upgrade stays where it stands. State and catalog are only read.
 */
#include "catalogs/construction_request.hpp"

#include <algorithm>
#include <string>

#include "catalogs/construction_catalog.hpp"
#include "catalogs/construction_packs.hpp"
#include "core/exceptions.hpp"

namespace zuv {

using construction::as_double;
using construction::member_or_null;
using construction::number_less;
using construction::required;

namespace {

constexpr int64_t kBuildAction = 10002;

// The highest level among the castle rows; -1 without one.
Json castle_level(const Json& state) {
  // Starts below level 0, so a castle row at level 0 still replaces it.
  Json level = -1;
  if (const auto buil = state.find("buil"); buil != state.end()) {
    for (const Json& row : *buil) {
      if (!json_equal(required(row, "gid"), Json(CASTLE))) continue;
      const Json& lv = required(row, "lv");
      if (number_less(level, lv)) level = lv;
    }
  }
  return level;
}

// How many buildings of the type the castle's current level allows.
Json current_limit(const Json& state, const Json& catalog, const Json& gid) {
  const Json level = castle_level(state);
  for (const Json& opening : required(catalog, "building_open")) {
    // The level must match exactly; a lower row is not used instead. A missing row, list or entry
    // means 0, which locks the type.
    if (!json_equal(required(opening, "lv"), level)) continue;
    const auto pairs = opening.find("c_l_pairs");
    if (pairs == opening.end()) return 0;
    for (const Json& entry : *pairs) {
      if (json_equal(required(entry, "gid"), gid)) return required(entry, "count");
    }
    return 0;
  }
  return 0;
}

Json new_building_position(const Json& building, const Json& state, const Json& catalog) {
  const Json& gid = required(building, "gid");
  int64_t built = 0;
  if (const auto buil = state.find("buil"); buil != state.end()) {
    built = std::count_if(buil->begin(), buil->end(),
                          [&](const Json& row) { return json_equal(required(row, "gid"), gid); });
  }
  // With a limit of 3, two standing buildings leave room for one more and three do not.
  if (!number_less(Json(built), current_limit(state, catalog, gid))) {
    throw Blocked("BUILDING_COUNT_LOCKED");
  }
  const std::vector<Json> free = Graph(state, catalog).empty_slots(gid);
  const Json& pos = required(building, "pos");
  // A requested position wins over the first free slot but must itself be free. With no free
  // slots, none_of holds for the empty list and the step is blocked.
  Json position = !pos.is_null() ? pos : free.empty() ? Json() : free.front();
  if (std::none_of(free.begin(), free.end(),
                   [&](const Json& slot) { return json_equal(slot, position); })) {
    throw Blocked("NO_FREE_LOT");
  }
  return position;
}

// Absent or empty requirements pass. Text or an object is blocked as an unknown requirement, while
// other kinds raise TypeError as malformed data.
void check_items(const Json& level_row, const Json& state) {
  const Json& items = member_or_null(level_row, "bci_raw");
  if (!json_truth(items)) return;
  if (!items.is_array()) {
    if (items.is_string() || items.is_object()) throw Blocked("UNKNOWN_ITEM_REQUIREMENT");
    throw TypeError("item requirements must be a list");
  }
  for (const Json& requirement : items) {
    if (!requirement.is_object() || !requirement.contains("t") || !requirement.contains("c")) {
      throw Blocked("UNKNOWN_ITEM_REQUIREMENT");
    }
    const Json level = requirement.contains("l") ? requirement["l"] : Json(0);
    // Holding exactly the required count is enough: for 5, a stock of 4 blocks and 5 passes.
    if (number_less(Json(inventory_count(state, requirement["t"], level)), requirement["c"])) {
      throw Blocked("INSUFFICIENT_BUILDING_ITEMS");
    }
  }
}

}  // namespace

Json prepare(const Step& step, const Json& state, const Json& catalog, bool use_packs,
             const ResourceReserve& reserve, const EffectsLookup& effects) {
  const Json& building = *step.building;
  if (!json_equal(member_or_null(building, "sta"), Json(0))) throw Blocked("BUILDING_NOT_IDLE");
  const bool upgrade = building.contains("id");
  const Json position =
      upgrade ? required(building, "pos") : new_building_position(building, state, catalog);

  check_items(*step.row, state);

  Json chosen = Json::array();
  for (const auto& [resource, cost] : costs(step, &state, effects)) {
    const auto field = state.find(std::string(*table_lookup(RESOURCE_GID_FIELDS, Json(resource))));
    if (field == state.end() || !(field->is_number() || field->is_boolean())) {
      throw Blocked("RESOURCE_STATE_MISSING");
    }
    const auto reserved = reserve.find(resource);
    // The reserve is held back before packs are chosen: 1000 in stock with 300 reserved counts as
    // 700, and the result may fall below zero.
    const double balance = as_double(*field) - (reserved == reserve.end() ? 0.0 : reserved->second);
    for (Json& pack :
         packs_for_cost(state, resource, static_cast<double>(cost), balance, use_packs, &catalog)) {
      chosen.push_back(std::move(pack));
    }
  }

  Json request = Json::object();
  request["action"] = kBuildAction;
  request["type"] = upgrade ? 1 : 0;
  if (upgrade) {
    // Only upgrades send "bvc", so a new building can be requested without it.
    if (!state.contains("bvc")) throw Blocked("BUILD_VOUCHER_MISSING");
    request["id"] = building["id"];
  }
  request["gid"] = required(building, "gid");
  request["position"] = position;
  if (upgrade) request["u_c_1"] = state["bvc"];
  request["r_i"] = resource_pack_request_items(chosen);
  // Set only when no packs are used; free_instant is not even asked once a pack has been chosen.
  request["directComplete"] = chosen.empty() && free_instant(step, state, effects);
  request["useMojo"] = false;
  return request;
}

}  // namespace zuv
