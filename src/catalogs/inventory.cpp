/*
 * Loads the table of items that can be opened, checks item-use requests against it, and counts
 * what a castle holds. The shared catalog is loaded on first use, and the free functions forward
 * to it. Validation splits on the request's action: one form names a single item and level, the
 * other lists several levels of one item. It judges form and catalog limits only and never looks
 * at the stock, so whether enough is owned has to be settled separately with positive_item_stock
 * and stock_total.
 */
#include "catalogs/inventory.hpp"

#include <algorithm>
#include <limits>

#include "catalogs/catalog_asset.hpp"
#include "core/assets.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"

namespace zuv {
namespace {

constexpr std::int64_t kUseAction = 10011;
// Both limits are inclusive. This one bounds the count of a single-form request, the next one the
// count of each entry in a one-key selection.
constexpr std::int64_t kMaxSingleCount = 10000;
constexpr std::int64_t kMaxOneKeyCount = 49999;

std::int64_t whole(const Json& value, const char* what) {
  const auto number = json_int64(value);
  if (!number) throw TypeError(std::string("Backpack item ") + what + " must be a whole number");
  return *number;
}

bool flag(const Json& value, const char* what) {
  if (!value.is_boolean())
    throw TypeError(std::string("Backpack item ") + what + " must be true or false");
  return value.get<bool>();
}

std::int64_t game_id(const std::string& name) {
  const auto parsed = parse_int(name);
  // The parser accepts numbers of any length and leaves the value empty when it doesn't fit 64
  // bits.
  if (!parsed.value) throw ValueError("Backpack item game id out of range: " + repr_str(name));
  return *parsed.value;
}

// The member, or null when absent.
const Json& member(const Json& mapping, const char* key) {
  static const Json null;
  const auto found = mapping.find(key);
  return found == mapping.end() ? null : *found;
}

// Python's ==: 10011 and 10011.0 are the action, true is not.
bool is_use_action(const Json& action) {
  if (action.is_number_float()) return action.get<double>() == static_cast<double>(kUseAction);
  // An action that is no 64-bit whole number gives an empty optional, which never equals the
  // constant, so the request is then judged as the one-key form.
  return json_int64(action) == kUseAction;
}

// An empty value, from a missing or non-whole count, is out of range just like 0 or a negative
// one.
bool in_range(const std::optional<std::int64_t>& value, std::int64_t max) {
  return value && *value > 0 && *value <= max;
}

// Counting and lookup share this test, so a total stored under 5.0 is also found by 5. Changing it
// for one of them alone would make stock_total miss entries.
bool same_key(const ItemStockKey& key, const Json& gid, const Json& level) {
  return json_equal(key.first, gid) && json_equal(key.second, level);
}

}  // namespace

// Validation uses only the keys: levels 0 and 1 are accepted as potions, and the points are not
// read there.
const OrderedMap<std::int64_t, std::int64_t>& STAMINA_POTION_POINTS() {
  static const OrderedMap<std::int64_t, std::int64_t> points{{0, 20}, {1, 50}};
  return points;
}

UnpackCatalog UnpackCatalog::load(const std::filesystem::path& path) {
  const Json document = read_catalog_asset(path);
  if (!document.is_object()) throw TypeError("Backpack item catalog must be a JSON object");
  OrderedMap<UnpackKey, UnpackItem> items;
  for (const auto& [name, rows] : document.items()) {
    if (!rows.is_array()) throw TypeError("Backpack item rows must be an array");
    // Parsed once per member, before its rows, so a bad name raises even when its row list is
    // empty. Names such as "7" and "07" give the same id, and their rows then share keys.
    const std::int64_t gid = game_id(name);
    for (const auto& row : rows) {
      const auto& values = unpack_row(row, 6);
      if (!values[1].is_string()) throw TypeError("Backpack item category must be a string");
      UnpackItem item{values[1].get<std::string>(), flag(values[2], "one_key"),
                      flag(values[3], "batch"), whole(values[4], "barracks_level"),
                      whole(values[5], "sequence")};
      // The map stays local until every row has passed, so an exception drops it whole and no
      // half-filled catalog can be seen.
      items.insert_or_assign(UnpackKey{gid, whole(values[0], "level")}, std::move(item));
    }
  }
  return UnpackCatalog(std::move(items));
}

void UnpackCatalog::validate_use_request(const Json& request) const {
  if (!request.is_object()) throw TypeError("Item-use request must be a mapping");
  const auto action = request.find("action");
  if (action == request.end()) throw KeyError(repr_str("action"));

  if (is_use_action(*action)) {
    // Absent members are read as null and fail the tests below, so a missing field and a wrong one
    // raise the same error.
    const Json& g = member(request, "g");
    const Json& l = member(request, "l");
    const Json& e = member(request, "e");
    const Json& um = member(request, "um");
    const auto count = json_int64(member(request, "c"));
    const bool well_formed = is_json_int(g) && is_json_int(l) && in_range(count, kMaxSingleCount) &&
                             e.is_string() && e.get<std::string>() == "nil" && um.is_boolean() &&
                             !um.get<bool>();
    if (!well_formed) throw ValueError("Invalid owned inventory item use");
    const auto gid = json_int64(g);
    const auto level = json_int64(l);
    // Ids or levels beyond 64 bits pass the form test but can't be catalog keys; they leave the
    // item null and are refused below.
    const UnpackItem* item = gid && level ? items_.find(UnpackKey{*gid, *level}) : nullptr;
    const bool stamina =
        gid == STAMINA_POTION_GID && level && STAMINA_POTION_POINTS().contains(*level);
    // A batch item may be used up to 10000 at a time, any other listed item one at a time. The
    // potion needs no catalog entry, but without a batch entry it is also limited to one. Reading
    // the count is valid because the range test above proved it present.
    const bool allowed =
        (item != nullptr && (item->batch || *count == 1)) || (stamina && *count == 1);
    if (!allowed) throw ValueError("Invalid owned inventory item use");
    return;
  }

  // The selection is a flat list of triples: [g, 0, 5, g, 1, 3] asks for 5 of level 0 and 3 of
  // level 1 of the item g. A length divisible by 3 is what lets the loop read i + 1 and i + 2
  // without a bounds check.
  const Json& selection = member(request, "is");
  const bool well_formed = selection.is_array() && !selection.empty() &&
                           selection.size() % 3 == 0 &&
                           std::all_of(selection.begin(), selection.end(), is_json_int);
  if (!well_formed) throw ValueError("Invalid one-key inventory selection");
  const auto invalid_items = [] { return ValueError("Invalid one-key inventory items"); };
  std::optional<std::int64_t> first_gid;
  std::vector<std::int64_t> levels;
  for (std::size_t i = 0; i < selection.size(); i += 3) {
    const auto gid = json_int64(selection[i]);
    const auto level = json_int64(selection[i + 1]);
    const auto count = json_int64(selection[i + 2]);
    if (!gid || !level) throw invalid_items();  // beyond 64 bits: never listed
    // One request covers one game id; the first triple sets it and the others must repeat it.
    if (first_gid && *first_gid != *gid) throw invalid_items();
    first_gid = gid;
    // A level may appear once, so the count limit holds for the level as a whole and not just for
    // each triple.
    if (std::find(levels.begin(), levels.end(), *level) != levels.end()) throw invalid_items();
    levels.push_back(*level);
    const UnpackItem* item = items_.find(UnpackKey{*gid, *level});
    if (item == nullptr || !item->one_key || !in_range(count, kMaxOneKeyCount))
      throw invalid_items();
  }
}

const UnpackCatalog& unpack_catalog() {
  static const UnpackCatalog catalog = UnpackCatalog::load(asset_path("inventory_unpack.json"));
  return catalog;
}

const OrderedMap<UnpackKey, UnpackItem>& UNPACK_ITEMS() {
  return unpack_catalog().items();
}

void validate_use_request(const Json& request) {
  unpack_catalog().validate_use_request(request);
}

ItemStock positive_item_stock(const Json& state,
                              const std::optional<std::vector<ItemStockKey>>& keys,
                              std::int64_t default_level) {
  if (!state.is_object()) throw TypeError("castle state must be a mapping");
  ItemStock stock;
  const auto items = state.find("items");
  if (items == state.end()) return stock;
  if (!items->is_array()) throw TypeError("inventory items must be a list");
  for (const Json& row : *items) {
    if (!row.is_object()) throw TypeError("inventory row must be a mapping");
    const Json& gid = member(row, "gid");
    const auto level_member = row.find("level");
    // The default is filled in before the key filter, so a key with the default level also matches
    // rows that have no level.
    const Json level = level_member == row.end() ? Json(default_level) : *level_member;
    // No key list counts everything, whereas an empty key list matches no row and gives an empty
    // stock.
    if (keys && std::none_of(keys->begin(), keys->end(),
                             [&](const ItemStockKey& key) { return same_key(key, gid, level); })) {
      continue;
    }
    const auto count = json_int64(member(row, "count"));
    // Rows with a missing, non-whole, zero or negative count are passed over without an error and
    // create no entry.
    if (!count || *count <= 0) continue;
    const auto entry = std::find_if(stock.begin(), stock.end(), [&](const auto& counted) {
      return same_key(counted.first, gid, level);
    });
    if (entry == stock.end()) {
      // The key keeps the form of the first row counted: gid 5 with 2 and then 5.0 with 3, at the
      // same level, give one entry under 5 with 5.
      stock.emplace_back(ItemStockKey{gid, level}, *count);
    } else {
      // Totals past 64 bits stay at the largest value rather than wrap.
      constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
      // The count is positive, so the subtraction can't overflow, whereas testing the sum itself
      // could.
      entry->second = entry->second > kMax - *count ? kMax : entry->second + *count;
    }
  }
  return stock;
}

std::int64_t stock_total(const ItemStock& stock, const Json& gid, const Json& level) {
  for (const auto& [key, total] : stock) {
    // The first match is the full total, since positive_item_stock merges equal keys into one
    // entry.
    if (same_key(key, gid, level)) return total;
  }
  return 0;
}

// "nil" and false are exactly what validate_use_request demands of this form, so the two must
// change together. The count goes in as given; the validator refuses 0 or anything above 10000.
Json owned_item_use_request(std::int64_t gid, std::int64_t level, std::int64_t count) {
  return Json::object({{"action", kUseAction},
                       {"g", gid},
                       {"l", level},
                       {"c", count},
                       {"e", "nil"},
                       {"um", false}});
}

}  // namespace zuv
