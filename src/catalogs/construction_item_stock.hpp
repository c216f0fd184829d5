// Owned backpack stock as the construction side reads it: totals per
// (item gid, item level) key, counting only whole counts above zero.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "catalogs/construction_values.hpp"

namespace zuv::construction {

class ItemStock {
 public:
  // Totals of the castle state's "items" rows; with `only` given, only that key is
  // counted. Raises TypeError for a state or row that is not a mapping, or an
  // "items" that is not a list.
  ItemStock(const Json& state, const std::optional<std::pair<Json, Json>>& only,
            int64_t default_level);

  // The total of one key; 0 when nothing is owned.
  int64_t total(const Json& gid, const Json& level) const;

 private:
  std::vector<std::pair<std::pair<Json, Json>, int64_t>> totals_;
};

}  // namespace zuv::construction
