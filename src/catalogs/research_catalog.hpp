// The game's College: five research categories with one technology tree each,
// the technologies with their names and highest levels, the shape of every tree
// (scan order, connector lines, prerequisite minima) and the screen points that
// choose a tree. Embedded data, built on first use and never changed afterwards;
// every thread reads it without a lock.
#pragma once

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogs/ordered_map.hpp"
#include "catalogs/research_frames.hpp"

namespace zuv {

struct ResearchTech {
  std::string_view id;        // unique over the catalog; the key of research targets
  std::string_view name;      // display name, used in messages
  std::string_view category;  // one of CATEGORY_ORDER
  int max_level = 0;          // highest target level
  friend bool operator==(const ResearchTech&, const ResearchTech&) = default;
};

// One central node of a tree with the nodes hanging from it.
struct ResearchGroup {
  std::string_view main;                                // on the centre column
  std::vector<std::vector<std::string_view>> branches;  // side by side, each top-down
  std::vector<std::string_view> center_after;           // follows main on the centre column
  std::vector<std::string_view> before;                 // roots that feed main from above

  // Scan order: the roots, main, every branch chain top-down, then center_after.
  std::vector<std::string_view> order() const;
};

using TechIdList = std::vector<std::string_view>;
using Prerequisites = OrderedMap<std::string_view, OrderedMap<std::string_view, int>>;
using ConnectorLines = std::vector<std::pair<std::string_view, std::string_view>>;

// Display order of the categories, also the tie order of the priority orderings.
inline constexpr std::array<std::string_view, 5> CATEGORY_ORDER = {
    "resources", "development", "military", "city_defense", "guardian_force"};

const OrderedMap<std::string_view, std::string_view>& CATEGORY_LABELS();
// Where each category's tree is chosen on the College screen.
const OrderedMap<std::string_view, ScreenPoint>& CATEGORY_SELECTION_POINTS();
// Technology id -> record, categories in CATEGORY_ORDER, each in its table order.
const OrderedMap<std::string_view, ResearchTech>& TECHS();
const OrderedMap<std::string_view, TechIdList>& CATEGORY_TECH_IDS();
const OrderedMap<std::string_view, int>& MAX_LEVELS();
// Category -> its groups, top of the tree first.
const OrderedMap<std::string_view, std::vector<ResearchGroup>>& GROUPS();
// Category -> the scan order of its tree (the groups' orders one after another).
const OrderedMap<std::string_view, TechIdList>& CATEGORY_TECH_ORDER();
const Prerequisites& CONFIRMED_PREREQUISITES();
// Dependent -> (predecessor -> minimum level), in the order each dependent first
// occurs on the connector lines, with the confirmed minima merged in.
const Prerequisites& TARGET_PREREQUISITES();

// The connector lines of one tree as (predecessor, dependent) pairs. Raises KeyError
// (the quoted id) for an id that is not a category.
const ConnectorLines& category_edges(std::string_view category);

}  // namespace zuv
