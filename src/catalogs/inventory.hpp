// Backpack items that the client can open directly, the stock of items a castle
// holds, and the game request that uses owned items.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogs/ordered_map.hpp"
#include "core/json.hpp"

namespace zuv {

// (game id, level) of an item.
using UnpackKey = std::pair<std::int64_t, std::int64_t>;

struct UnpackItem {
  std::string category;             // carried for the game modules
  bool one_key = false;             // may be opened through the one-key batch form
  bool batch = false;               // several at a time in one single-form request
  std::int64_t barracks_level = 0;  // carried for the game modules
  std::int64_t sequence = 0;        // carried for the game modules
  friend bool operator==(const UnpackItem&, const UnpackItem&) = default;
};

// The stamina potion: its game id, and stamina points by the levels that count as it.
inline constexpr std::int64_t STAMINA_POTION_GID = 67240118;
const OrderedMap<std::int64_t, std::int64_t>& STAMINA_POTION_POINTS();

class UnpackCatalog {
 public:
  explicit UnpackCatalog(OrderedMap<UnpackKey, UnpackItem> items) : items_(std::move(items)) {}

  // Reads a catalog asset: a JSON object whose member names are game ids in decimal,
  // each holding rows [level, category, one_key, batch, barracks_level, sequence].
  // A repeated key keeps its first place with the later record. Raises what the
  // read raises (OSError family, UnicodeDecodeError, the JSON decode error, a
  // byte-order mark included), ValueError for a member name that is not a decimal
  // whole number (or does not fit 64 bits) and for a row of another length, and
  // TypeError for a value of another JSON type; nothing partial is kept.
  static UnpackCatalog load(const std::filesystem::path& path);

  // (game id, level) -> record, in the asset's order.
  const OrderedMap<UnpackKey, UnpackItem>& items() const noexcept { return items_; }

  // Returns when the item-use request is acceptable. A request whose "action" is
  // 10011 is the single form; any other action is the one-key batch form. Raises
  // KeyError 'action' without an action, TypeError when the request is not a
  // mapping, and ValueError "Invalid owned inventory item use",
  // "Invalid one-key inventory selection" or "Invalid one-key inventory items".
  void validate_use_request(const Json& request) const;

 private:
  OrderedMap<UnpackKey, UnpackItem> items_;
};

// The catalog of the program's asset "inventory_unpack.json", read in full on first
// use and kept for the process. A missing or broken asset raises the load's error
// on that use (and on every later use, each trying again); never at start-up.
const UnpackCatalog& unpack_catalog();

// unpack_catalog().items().
const OrderedMap<UnpackKey, UnpackItem>& UNPACK_ITEMS();

// unpack_catalog().validate_use_request(request).
void validate_use_request(const Json& request);

// True when either inventory switch of the settings is on. The switches are read
// as the fields (or accessors) `inventory_unpack_enabled` and
// `inventory_resource_packs_enabled`; a settings type that lacks one counts that
// switch as off.
template <class Settings>
bool inventory_enabled(const Settings& settings) {
  bool unpack = false;
  bool packs = false;
  if constexpr (requires { static_cast<bool>(settings.inventory_unpack_enabled()); }) {
    unpack = static_cast<bool>(settings.inventory_unpack_enabled());
  } else if constexpr (requires { static_cast<bool>(settings.inventory_unpack_enabled); }) {
    unpack = static_cast<bool>(settings.inventory_unpack_enabled);
  }
  if constexpr (requires { static_cast<bool>(settings.inventory_resource_packs_enabled()); }) {
    packs = static_cast<bool>(settings.inventory_resource_packs_enabled());
  } else if constexpr (requires { static_cast<bool>(settings.inventory_resource_packs_enabled); }) {
    packs = static_cast<bool>(settings.inventory_resource_packs_enabled);
  }
  return unpack || packs;
}

// (the row's "gid", its "level") as they stand in the castle state; an absent
// "gid" is null.
using ItemStockKey = std::pair<Json, Json>;
// Key -> total count, keys in the order first counted.
using ItemStock = std::vector<std::pair<ItemStockKey, std::int64_t>>;

// Sums positive counts by (gid, level) across inventory rows: the castle state's
// "items" rows (none when absent) whose "count" is a whole number above 0 (a
// boolean is not one); a row without "level" counts under `default_level`. With
// `keys` given only those keys are counted. Keys compare as data values (5 equals
// 5.0). Raises TypeError when the state or a row is not a mapping or "items" is not
// a list; nothing else.
ItemStock positive_item_stock(const Json& state,
                              const std::optional<std::vector<ItemStockKey>>& keys = std::nullopt,
                              std::int64_t default_level = 0);

// The total of one key in a stock; 0 when the stock lacks it.
std::int64_t stock_total(const ItemStock& stock, const Json& gid, const Json& level);

// The single-form request that uses `count` owned items of one level:
// {"action": 10011, "g": gid, "l": level, "c": count, "e": "nil", "um": false}.
// Nothing is verified here.
Json owned_item_use_request(std::int64_t gid, std::int64_t level, std::int64_t count = 1);

}  // namespace zuv
