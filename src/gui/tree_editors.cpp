/*
 * Installs both tree editors in one call, handing each the same order list factory.
 */
#include "gui/tree_editors.hpp"

#include "gui/lord_skills_editor.hpp"
#include "gui/research_panel.hpp"

namespace zuv {

void install_tree_editors(MainWindowHooks& hooks, TaskWorkspaceNeighbours& neighbours,
                          TargetOrderFactory make_order_list) {
  install_research_panel(hooks, neighbours, make_order_list);
  // Moved only here, at its last use.
  install_lord_skills_editor(neighbours, std::move(make_order_list));
}

}  // namespace zuv
