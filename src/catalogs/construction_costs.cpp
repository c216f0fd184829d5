/*
 * Computes what a step costs a castle and whether that cost is already on hand. The base amounts
 * are read and merged first; with a castle state, each is then adjusted by effects and prayer. The
 * effects come from the caller's lookup or, failing that, from one installed for the process
 * behind a mutex. free_instant() builds on costs(), so both judge by the same effective amounts.
 */
#include "catalogs/construction_costs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "catalogs/construction_catalog.hpp"
#include "core/exceptions.hpp"

namespace zuv {

using construction::as_double;
using construction::is_whole;
using construction::member_or_null;
using construction::number_less;
using construction::required;

namespace {

// The prayer that applies to every resource.
constexpr int64_t kAllResourcesPrayer = 50397323;

// A function-local static is built at first use, so the mutex exists even when another static's
// initialiser installs a lookup.
std::mutex& lookup_mutex() {
  static std::mutex mutex;
  return mutex;
}

EffectsLookup& installed_lookup() {
  static EffectsLookup lookup;
  return lookup;
}

EffectsTable effects_of(const Json& state, const EffectsLookup& given) {
  if (given) return given(state);
  EffectsLookup lookup;
  {
    // Only the copy is made under the lock. The call runs outside it, so a lookup may itself
    // install another one without deadlock, and a replacement meanwhile does not destroy the
    // function being run.
    const std::lock_guard<std::mutex> lock(lookup_mutex());
    lookup = installed_lookup();
  }
  if (!lookup) throw RuntimeError("The gameplay effects lookup is not available");
  return lookup(state);
}

double effect(const EffectsTable& table, std::optional<int64_t> id) {
  if (!id) return 0.0;
  const auto it = table.find(*id);
  return it == table.end() ? 0.0 : it->second;
}

}  // namespace

void install_effects_lookup(EffectsLookup lookup) {
  const std::lock_guard<std::mutex> lock(lookup_mutex());
  installed_lookup() = std::move(lookup);
}

CostTable costs(const Step& step, const Json* state, const EffectsLookup& effects) {
  const Json& row = *step.row;
  const Json& raw = member_or_null(row, "bc_raw");
  // A null, 0 or empty list means the level costs nothing. Returning here also spares such a level
  // the need for "bc_pairs" and for an effects lookup.
  if (raw.is_null() || json_equal(raw, Json(0)) || (raw.is_array() && raw.empty())) return {};
  const Json& pairs = member_or_null(row, "bc_pairs");
  if (!pairs.is_array()) throw Blocked("UNKNOWN_COST");
  CostTable table;
  for (const Json& entry : pairs) {
    const Json& gid = required(entry, "gid");
    const Json& amount = required(entry, "amount");
    // One bad entry refuses the whole step, since a partial table would understate the cost.
    // free_instant() relies on this check when it looks up the field name of each resource.
    if (!table_lookup(RESOURCE_GID_FIELDS, gid) || !is_whole(amount) || amount < 0) {
      throw Blocked("UNKNOWN_COST");
    }
    const int64_t resource = gid.get<int64_t>();
    // A repeated resource is added to its first entry: wood 100, stone 50, wood 20 become wood
    // 120, stone 50.
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const auto& item) { return item.first == resource; });
    if (it == table.end()) {
      table.emplace_back(resource, amount.get<int64_t>());
    } else {
      it->second += amount.get<int64_t>();
    }
  }
  if (state == nullptr) return table;

  const EffectsTable effects_table = effects_of(*state, effects);
  const auto buffd = state->find("buffd");
  // A missing or falsy "buffd" becomes an empty object, so the reads below need no special case
  // for a castle without a prayer.
  const Json prayer = buffd != state->end() && json_truth(*buffd) ? *buffd : Json::object();
  const Json& active = member_or_null(prayer, "t_l");
  for (auto& [resource, amount] : table) {
    double multiplier = 1.0;
    // A prayer counts only while "t_l" is a whole number above 0; otherwise the multiplier stays
    // 1.0.
    if (is_whole(active) && active > 0) {
      const Json& prayer_id = member_or_null(prayer, "g");
      const auto own_prayer = table_lookup(RESOURCE_PRAYERS, Json(resource));
      if (json_equal(prayer_id, Json(kAllResourcesPrayer)) ||
          (own_prayer && json_equal(prayer_id, Json(*own_prayer)))) {
        const auto e_v = prayer.find("e_v");
        // "e_v" is in thousandths, so 900 multiplies the cost by 0.9. A missing, zero or negative
        // value leaves the cost as it is.
        const double value = (e_v == prayer.end() ? 0.0 : as_double(*e_v)) / 1000.0;
        if (value > 0) multiplier = value;
      }
    }
    // For an amount of 1000, a discount of 100, a multiplier of 0.5 and a reduction of 250 per
    // mille: (1000 - 100) * 0.5 * 0.75 = 337.5, which becomes 338.
    const double discount =
        effect(effects_table, table_lookup(BUILD_RESOURCE_DISCOUNTS, Json(resource)));
    const double percent =
        effect(effects_table, table_lookup(BUILD_RESOURCE_PERCENT, Json(resource))) / 1000.0;
    // Flat discount, then the prayer, then the per-mille reduction, in doubles.
    const double scaled = ((static_cast<double>(amount) - discount) * multiplier) * (1.0 - percent);
    // A cost past 64 bits stays the largest one: above any balance, never wrapped.
    constexpr double kPastInt64 = 9223372036854775808.0;
    const double rounded = std::ceil(scaled);
    // The upper bound is compared before the cast, which is undefined for a double out of range. A
    // discount larger than the amount ends at 0, and the resource keeps its entry.
    amount = rounded >= kPastInt64 ? std::numeric_limits<int64_t>::max()
             : rounded > 0         ? static_cast<int64_t>(rounded)
                                   : 0;
  }
  return table;
}

bool free_instant(const Step& step, const Json& state, const EffectsLookup& effects) {
  const Json& row = *step.row;
  // Tested first, so a step that takes time is answered without reading costs or effects.
  if (!json_equal(member_or_null(row, "ut"), Json(0))) return false;
  for (const auto& [resource, cost] : costs(step, &state, effects)) {
    const auto field = table_lookup(RESOURCE_GID_FIELDS, Json(resource));
    const auto on_hand = state.find(std::string(*field));
    // A resource field missing from the state counts as not on hand, even when the cost has come
    // down to 0.
    if (on_hand == state.end() || number_less(*on_hand, Json(cost))) return false;
  }
  const Json& items = member_or_null(row, "bci_raw");
  if (!json_truth(items)) return true;
  for (const Json& requirement : items) {
    const Json& gid = required(requirement, "t");
    // An item requirement without "l" asks for level 0.
    const Json level = requirement.contains("l") ? requirement["l"] : Json(0);
    if (number_less(Json(inventory_count(state, gid, level)), required(requirement, "c"))) {
      return false;
    }
  }
  return true;
}

}  // namespace zuv
