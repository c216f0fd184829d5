// The Collect, Monster Hunt (and its marches) and Gather panels of the task
// workspace, and the Change Lord Name table: each builder appends one titled
// panel to a task view and registers every control under the setting it edits,
// taking its initial value from the window's `saved` record.
//
// Tk thread only. The builders catch nothing: a field without numeric limits
// ends the build with that error.
#pragma once

#include "gui/task_workspace.hpp"

namespace zuv {

class Vezer31Window;

// Registers `collect_enabled`; the panel has no rows.
void _build_collect(Vezer31Window& window, const Widget& parent);
// Registers `hunt_monsters`; the monster levels, troop share and stamina rows.
void _build_hunt(Vezer31Window& window, const Widget& parent);
// The Monster Hunt view's second panel: the attack march limit.
void _build_march_settings(Vezer31Window& window, const Widget& parent);
// Registers `gather_enabled`; the march limit and full marches rows.
void _build_gather(Vezer31Window& window, const Widget& parent);

// Puts the four builders and the Change Lord Name table's factory into
// `neighbours`.
void install_march_panels(TaskWorkspaceNeighbours& neighbours);

}  // namespace zuv
