/*
 * Turns a resource deficit into the backpack packs to spend on it. `packs_for_cost` works out the
 * shortfall, takes candidate records from `resource_packs` and hands them to
 * `fast_use_resource_packs`, which adds "use" to copies of the ones it picks.
 * `resource_pack_request_items` requires that "use", so it takes a selection, not the raw records.
 */
#include "catalogs/construction_packs.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "catalogs/construction_catalog.hpp"
#include "catalogs/inventory.hpp"
#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"

namespace zuv {

using construction::as_double;
using construction::as_int;
using construction::member_or_null;
using construction::required;

namespace {

constexpr int64_t kDefaultSequence = 10000000;

Json sequence_of(const Json& pack) {
  const auto it = pack.find("sequence");
  return it == pack.end() ? Json(kDefaultSequence) : *it;
}

}  // namespace

Json resource_packs(const Json& catalog, const Json& inventory, int64_t resource_gid) {
  const ItemStock stock = positive_item_stock(Json{{"items", inventory}});
  const std::string resource = std::to_string(resource_gid);
  Json packs = Json::array();
  for (const Json& item : required(catalog, "items")) {
    const auto levels = item.find("lvs");
    if (levels == item.end()) continue;
    for (const Json& level : *levels) {
      const Json& effect = member_or_null(level, "ev2");
      const Json& gid = required(item, "gid");
      const Json& lv = required(level, "lv");
      const int64_t owned = stock_total(stock, gid, lv);
      if (owned <= 0 || !effect.is_string()) continue;
      const std::string& text = effect.get_ref<const std::string&>();
      const size_t comma = text.find(',');
      // The text must hold exactly one comma with the resource before it: for resource 7, "7,500"
      // gives an amount of 500, while "7,500,1" and "70,500" are skipped.
      if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos ||
          text.substr(0, comma) != resource) {
        continue;
      }
      const ParsedInt amount = parse_int(std::string_view(text).substr(comma + 1));
      if (amount.negative || amount.digits == "0" || !amount.value) continue;
      Json pack = Json::object();
      pack["gid"] = gid;
      pack["level"] = lv;
      pack["count"] = owned;
      pack["amount"] = *amount.value;
      pack["sequence"] = level.contains("s") ? level["s"] : Json(kDefaultSequence);
      packs.push_back(std::move(pack));
    }
  }
  return packs;
}

Json fast_use_resource_packs(int64_t resource_gid, double required_amount, const Json& options) {
  std::vector<const Json*> packs;
  for (const Json& option : options) {
    const auto pack_gid = table_lookup(RESOURCE_PACK_GIDS, Json(resource_gid));
    if (!pack_gid) throw KeyError(repr_int(resource_gid));
    if (json_equal(required(option, "gid"), Json(*pack_gid))) packs.push_back(&option);
  }
  std::vector<double> amounts;
  std::vector<int64_t> counts;
  // Largest amount first, with equal amounts left in option order. `amounts` and `counts` are
  // filled after this sort, so one index means the same pack in all three lists.
  std::stable_sort(packs.begin(), packs.end(), [](const Json* a, const Json* b) {
    return construction::number_less(required(*b, "amount"), required(*a, "amount"));
  });
  for (const Json* pack : packs) {
    amounts.push_back(as_double(required(*pack, "amount")));
    counts.push_back(as_int(required(*pack, "count")));
  }
  // Packs of no amount never come from an owned denomination; they are never used.
  auto fitting = [&](size_t k, double rest) -> int64_t {
    if (amounts[k] <= 0) return 0;
    return std::min<int64_t>(counts[k], static_cast<int64_t>(std::floor(rest / amounts[k])));
  };
  std::vector<int64_t> used(packs.size(), 0);
  double remaining = required_amount;
  // This pass takes as many of each pack as fit without passing the need. For 1500 with two packs
  // of 1000 and one of 300, it takes one of each and leaves 200.
  for (size_t k = 0; k < packs.size(); ++k) {
    used[k] = std::max<int64_t>(0, fitting(k, remaining));
    remaining -= static_cast<double>(used[k]) * amounts[k];
  }
  if (remaining > 0) {
    // Runs from the smallest amount upwards and adds one pack of the first denomination with a
    // spare. In the example the 300 is used up, so a second 1000 goes in and `remaining` becomes
    // -800.
    for (size_t i = packs.size(); i-- > 0;) {
      if (used[i] >= counts[i] || amounts[i] <= 0) continue;
      ++used[i];
      remaining -= amounts[i];
      for (size_t j = i + 1; j < packs.size(); ++j) {
        const double overshoot = -remaining;
        if (amounts[j] > 0 && overshoot > amounts[j]) {
          // Only whole packs that fit in the overshoot go back, so the need stays covered. In the
          // example 800 exceeds 300, the single 300 is returned, and two packs of 1000 remain.
          const auto back =
              std::min(used[j], static_cast<int64_t>(std::floor(overshoot / amounts[j])));
          used[j] -= back;
          remaining += static_cast<double>(back) * amounts[j];
        }
      }
      break;
    }
  }
  Json selection = Json::array();
  // A positive rest means every usable pack is spent and the need is still not met. The result is
  // then empty, not partial, which `packs_for_cost` turns into INSUFFICIENT_RSS.
  if (remaining > 0) return selection;
  for (size_t k = 0; k < packs.size(); ++k) {
    if (used[k] == 0) continue;
    Json chosen = *packs[k];
    chosen["use"] = used[k];
    selection.push_back(std::move(chosen));
  }
  return selection;
}

Json packs_for_cost(const Json& state, int64_t resource_gid, double cost, double balance,
                    bool allowed, const Json* catalog) {
  const double missing = cost - balance;
  // Tested before `allowed`, so a cost the balance covers never raises. The negated form also
  // sends a NaN deficit down this path.
  if (!(missing > 0)) return Json::array();
  if (!allowed) throw Blocked("INSUFFICIENT_RSS");
  const Json& source = catalog != nullptr ? *catalog : load_catalog();
  const auto items = state.find("items");
  const Json owned =
      resource_packs(source, items == state.end() ? Json::array() : *items, resource_gid);
  Json selected = fast_use_resource_packs(resource_gid, missing, owned);
  if (selected.empty()) throw Blocked("INSUFFICIENT_RSS");
  return selected;
}

Json resource_pack_request_items(const Json& packs) {
  std::vector<const Json*> ordered;
  bool numbers = false;
  bool texts = false;
  for (const Json& pack : packs) {
    ordered.push_back(&pack);
    const Json sequence = sequence_of(pack);
    numbers = numbers || sequence.is_number() || sequence.is_boolean();
    texts = texts || sequence.is_string();
    if (!(sequence.is_number() || sequence.is_boolean() || sequence.is_string()) ||
        (numbers && texts)) {
      // A lone pack may have a sequence of any type, because sorting one element compares nothing.
      if (packs.size() > 1) {
        throw TypeError("'<' not supported between pack sequences of type " +
                        json_type_name(sequence));
      }
    }
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const Json* a, const Json* b) {
    const Json x = sequence_of(*a);
    const Json y = sequence_of(*b);
    // Testing `x` alone is enough: with two or more packs, the loop above has already rejected a
    // mix of texts and numbers.
    if (x.is_string()) return x.get_ref<const std::string&>() < y.get_ref<const std::string&>();
    return construction::number_less(x, y);
  });
  Json items = Json::array();
  for (const Json* pack : ordered) {
    items.push_back(required(*pack, "gid"));
    items.push_back(required(*pack, "level"));
    items.push_back(required(*pack, "use"));
  }
  return items;
}

}  // namespace zuv
