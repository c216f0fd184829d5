// The construction catalog: the catalog asset "construction.json" read once per
// process, the fixed building, resource and effect tables of the game, and the
// construction error `Blocked` with its reason codes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "catalogs/construction_values.hpp"
#include "core/exceptions.hpp"

namespace zuv {

// A planning refusal. Its whole text is one reason code ("NO_FREE_LOT", ...),
// which callers compare as text. Belongs to the value-error family.
class Blocked : public ValueError {
 public:
  using ValueError::ValueError;
};

// The castle's building type.
inline constexpr int64_t CASTLE = 16842755;

// Display names of the building types.
inline constexpr std::array<std::pair<int64_t, std::string_view>, 28> BUILDING_NAMES{{
    {16842755, "Castle"},
    {16842757, "Hospital"},
    {16842759, "Academy"},
    {16842761, "Barracks"},
    {16842765, "Embassy"},
    {16842767, "Depot"},
    {16842769, "Wall"},
    {16842770, "Altar"},
    {16842772, "War Hall"},
    {16842773, "Drill Grounds"},
    {16842774, "Watchtower"},
    {16842775, "City Hall"},
    {16842776, "Guardian Temple"},
    {16842777, "Event Hall"},
    {16842778, "Beast"},
    {16842779, "Sanctum"},
    {16842780, "Worship Temple"},
    {16842781, "Statue"},
    {16842782, "Statue II"},
    {16842790, "Magic Garden"},
    {16908291, "Sawmill"},
    {16908293, "Stone"},
    {16908295, "Iron Mine"},
    {16908297, "Farm"},
    {16908299, "Training Grounds"},
    {16908301, "Medic Tent"},
    {16908302, "Blacksmith"},
    {16908303, "Magic Stone Mine"},
}};

// Building types the planner may create, placed on an inside slot.
inline constexpr std::array<int64_t, 8> BUILDABLE_INSIDE{16842757, 16842759, 16842761, 16842765,
                                                         16842767, 16842770, 16842772, 16842776};
// Building types the planner may create, placed on an outside slot.
inline constexpr std::array<int64_t, 6> BUILDABLE_OUTSIDE{16908291, 16908293, 16908295,
                                                          16908297, 16908299, 16908301};

// Resource gid to the castle state's field holding the castle's amount of it.
inline constexpr std::array<std::pair<int64_t, std::string_view>, 4> RESOURCE_GID_FIELDS{{
    {67174403, "wood"},
    {67174405, "stone"},
    {67174407, "iron"},
    {67174409, "food"},
}};
// Resource gid to the backpack item whose levels are that resource's packs.
inline constexpr std::array<std::pair<int64_t, int64_t>, 4> RESOURCE_PACK_GIDS{{
    {67174403, 67240092},
    {67174405, 67240098},
    {67174407, 67240104},
    {67174409, 67240110},
}};
// Resource gid to the effect id of that resource's prayer.
inline constexpr std::array<std::pair<int64_t, int64_t>, 4> RESOURCE_PRAYERS{{
    {67174403, 50397328},
    {67174405, 50397329},
    {67174407, 50397330},
    {67174409, 50397327},
}};
// Resource gid to the effect id of the flat construction discount on it.
inline constexpr std::array<std::pair<int64_t, int64_t>, 4> BUILD_RESOURCE_DISCOUNTS{{
    {67174403, 50462827},
    {67174405, 50462828},
    {67174407, 50462829},
    {67174409, 50462826},
}};
// Resource gid to the effect id of the per-mille construction reduction on it.
inline constexpr std::array<std::pair<int64_t, int64_t>, 4> BUILD_RESOURCE_PERCENT{{
    {67174403, 50397405},
    {67174405, 50397406},
    {67174407, 50397407},
    {67174409, 50397404},
}};

// Whether `gid` (any JSON value) is in one of the buildable tables.
bool buildable_inside(const Json& gid);
bool buildable_outside(const Json& gid);

// The table entry of a key, or nothing.
template <typename Value, size_t N>
std::optional<Value> table_lookup(const std::array<std::pair<int64_t, Value>, N>& table,
                                  const Json& key) {
  if (!key.is_number_integer()) return std::nullopt;
  const int64_t k = key.get<int64_t>();
  for (const auto& [gid, value] : table) {
    if (gid == k) return value;
  }
  return std::nullopt;
}

// Reads a catalog file once and keeps it. A failed read caches nothing, so the
// next call reads again. Thread-safe.
class CatalogCache {
 public:
  explicit CatalogCache(std::filesystem::path path) : path_(std::move(path)) {}
  // The cached catalog (the same object on every call). Raises the file's
  // OSError, or the JSON reader's ValueError (a byte-order mark included).
  const Json& get();

 private:
  std::mutex mutex_;
  std::filesystem::path path_;
  std::unique_ptr<const Json> value_;
};

// The catalog of the asset "construction.json", read on the first call and the
// identical object on every later one. Raises as CatalogCache::get.
const Json& load_catalog();

// The display name of a building type: its BUILDING_NAMES entry, else "Building "
// and the gid. Never fails and never reads the catalog.
std::string building_name(const Json& gid);

// Building type gid to its row (a pointer into the catalog). An empty or null
// catalog means the loaded one. A later row with an equal gid replaces the earlier.
// Raises KeyError for a missing "building_types" or row "gid".
using BuildingTypes = std::unordered_map<int64_t, const Json*>;
BuildingTypes definitions(const Json& catalog);
BuildingTypes definitions();

// Every building type gid to the largest number of buildings of it that any
// castle level allows, at least 1. Catalog as for definitions().
std::map<int64_t, int64_t> instance_limits(const Json& catalog);
std::map<int64_t, int64_t> instance_limits();

// How many items of gid `gid` at item level `level` the castle state holds.
int64_t inventory_count(const Json& state, const Json& gid, const Json& level = Json(0));

// The building type row of `gid` in `types`, or null when there is none.
const Json* find_type(const BuildingTypes& types, const Json& gid);

}  // namespace zuv
