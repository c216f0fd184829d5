/*
 * Turns groups of technologies into pixel places, stacking the groups downwards, then reads those
 * places back to build connector lines and the node list. research_category_layout looks up a
 * category's groups and edges and hands them to research_groups_layout. All nodes are placed
 * before an edge is resolved, so an edge may join nodes of different groups in either direction.
 */
#include "gui/research_layout.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "core/exceptions.hpp"

namespace zuv {
namespace {

constexpr int H = RESEARCH_NODE_HEIGHT;
constexpr int C = RESEARCH_CENTER_X;

}  // namespace

std::vector<int> _research_branch_centers(std::size_t count) {
  // The outer nodes stay on the canvas: with four columns and nodes 182 wide, they span 9 to 191
  // and 909 to 1091 of 1100.
  switch (count) {
    case 4:
      return {100, 330, 770, 1000};
    case 3:
      return {250, C, 850};
    case 2:
      return {330, 770};
    case 1:
      return {330};
    default:
      return {};
  }
}

ResearchCategoryLayout research_groups_layout(std::span<const ResearchGroup> groups,
                                              const ConnectorLines& edges) {
  ResearchCategoryLayout layout;
  std::map<std::string_view, ResearchPlace> positions;
  const auto place = [&](std::string_view tech, int x, int y) {
    // A technology placed twice keeps its last place. Keys and results only view the id text, so
    // the catalog's strings must outlive the layout.
    positions.insert_or_assign(tech, ResearchPlace{tech, x, y});
  };
  std::vector<int> group_bottoms;
  int next_main_y = 26;
  for (const ResearchGroup& group : groups) {
    // The column table stops at four; a wider group would lose nodes off-canvas.
    if (group.before.size() > 4 || group.branches.size() > 4) {
      throw ValueError("Research group \"" + std::string(group.main) +
                       "\" has more than four before-technologies or branches.");
    }
    const int before_top = next_main_y;
    int deepest_y = before_top;
    int main_top = before_top;
    if (!group.before.empty()) {
      const std::vector<int> columns = _research_branch_centers(group.before.size());
      for (std::size_t i = 0; i < group.before.size(); ++i)
        place(group.before[i], columns[i], before_top);
      deepest_y = before_top + H;
      main_top = deepest_y + 34;
    }
    place(group.main, C, main_top);
    deepest_y = std::max(deepest_y, main_top + H);
    const int side_top = main_top + H + 34;
    const std::size_t b = group.branches.size();
    const std::vector<int> columns = _research_branch_centers(b);
    for (std::size_t j = 0; j < b; ++j) {
      // With four branches the two inner columns start 98 pixels lower than the outer ones.
      const int stagger = (b == 4 && (j == 1 || j == 2)) ? H + 20 : 0;
      const auto& chain = group.branches[j];
      for (std::size_t k = 0; k < chain.size(); ++k) {
        // For a first group without before-technologies, main sits at 26 and side_top is 26 + 78 +
        // 34 = 138. The second node of an unstaggered chain is then at 240 and ends at 318; if
        // that is the deepest, the next group starts at 370.
        const int y = side_top + stagger + static_cast<int>(k) * (H + 24);
        place(chain[k], columns[j], y);
        deepest_y = std::max(deepest_y, y + H);
      }
    }
    const int center_after_y = side_top + (b > 0 ? H + 20 : 0);
    for (std::size_t k = 0; k < group.center_after.size(); ++k) {
      const int y = center_after_y + static_cast<int>(k) * (H + 24);
      place(group.center_after[k], C, y);
      deepest_y = std::max(deepest_y, y + H);
    }
    group_bottoms.push_back(deepest_y);
    next_main_y = deepest_y + 52;
  }

  const auto at = [&](std::string_view tech) -> const ResearchPlace& {
    const auto found = positions.find(tech);
    if (found == positions.end()) throw KeyError("'" + std::string(tech) + "'");
    return found->second;
  };
  for (const auto& [parent, child] : edges) {
    const ResearchPlace& from = at(parent);
    const ResearchPlace& to = at(child);
    layout.lines.push_back({parent, child, from.x, from.y + H, to.x, to.y});
  }
  for (const ResearchGroup& group : groups) {
    for (const std::string_view tech : group.order())
      layout.nodes.push_back(at(tech));
  }
  // The empty check is needed because max_element would return the end iterator; no groups give a
  // height of 34.
  layout.content_height =
      (group_bottoms.empty() ? 0 : *std::max_element(group_bottoms.begin(), group_bottoms.end())) +
      34;
  return layout;
}

ResearchCategoryLayout research_category_layout(std::string_view category) {
  const std::vector<ResearchGroup>* groups = GROUPS().find(category);
  if (groups == nullptr) throw KeyError("'" + std::string(category) + "'");
  return research_groups_layout(*groups, category_edges(category));
}

}  // namespace zuv
