// Where the research editor draws each category's technology tree: node places,
// connector lines and the scroll height, from the catalog's group structure alone
// (never from targets or the canvas's size). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "catalogs/research_catalog.hpp"

namespace zuv {

inline constexpr int RESEARCH_CANVAS_WIDTH = 1100;
inline constexpr int RESEARCH_NODE_WIDTH = 182;
inline constexpr int RESEARCH_NODE_HEIGHT = 78;
inline constexpr int RESEARCH_CENTER_X = RESEARCH_CANVAS_WIDTH / 2;

// A node's place: x centre and y top, canvas pixels from the top left.
struct ResearchPlace {
  std::string_view tech;
  int x = 0;
  int y = 0;
  friend bool operator==(const ResearchPlace&, const ResearchPlace&) = default;
};

// A connector from the parent's bottom centre to the child's top centre.
struct ResearchLine {
  std::string_view parent;
  std::string_view child;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct ResearchCategoryLayout {
  std::vector<ResearchPlace> nodes;  // in creation order: groups, then each group's order
  std::vector<ResearchLine> lines;   // in the edges' order
  int content_height = 0;            // the scroll region's height
};

// The x centres of 1 to 4 columns, left to right; none for any other count.
std::vector<int> _research_branch_centers(std::size_t count);

// Lays out groups and their connector lines. Raises ValueError naming the group's
// main technology when a group has more than four before-techs or branches, and
// KeyError (the quoted id) for an edge end that no group places.
ResearchCategoryLayout research_groups_layout(std::span<const ResearchGroup> groups,
                                              const ConnectorLines& edges);

// The built-in tree of `category`; raises as research_groups_layout, and KeyError
// for an id that is not a category.
ResearchCategoryLayout research_category_layout(std::string_view category);

}  // namespace zuv
