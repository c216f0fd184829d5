// Installs the research and lord-skill tree editors into the main window's hooks and
// the task workspace's builders, their order lists made by `make_order_list`.
#pragma once

#include "gui/target_order_list.hpp"

namespace zuv {

void install_tree_editors(MainWindowHooks& hooks, TaskWorkspaceNeighbours& neighbours,
                          TargetOrderFactory make_order_list = make_priority_order_list);

}  // namespace zuv
