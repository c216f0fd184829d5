// The settings panels of the Recruit, Gather (external resources table) and Daily
// Activities task views. Each builder runs once, while the task workspace is built:
// it creates the controls with the saved global profile's values and registers
// them with the window (vars, field_vars, field_widgets, resource_vars); loading,
// dirty marking, enabling and reading them back belong to the profile editor and
// the task workspace. Tk thread only.
#pragma once

#include "gui/task_workspace.hpp"

namespace zuv {

class Vezer31Window;

// "Recruit Soldiers": troop type (read-only combobox of the table's labels; a
// saved type no label maps to shows "Infantry"), exact level and resource packs.
// Registers recruit_enabled without a control.
void _build_recruit(Vezer31Window& window, const Widget& parent,
                    const TextTableGetter& _get_troop_labels);

// "External resources": one row per resource type (Resource, Enabled, Priority,
// Start, Minimum, Exact level), dark rows first; registers the 25 "resources."
// paths and resource_vars. Raises KeyError when the saved profile lacks a type.
void _build_resources(Vezer31Window& window, const Widget& parent,
                      const TextListGetter& _get_resource_types, const ColourGetter& _get_row_dark,
                      const ColourGetter& _get_row_light,
                      const TextTableGetter& _get_resource_labels);

// "Daily Activities" (eight setting rows) and "Events / Inventory" (two check
// buttons side by side). Registers daily_activities_enabled without a control.
void _build_daily_activities(Vezer31Window& window, const Widget& parent,
                             const TextListGetter& _get_send_flowers_tops,
                             const TextListGetter& _get_resource_sale_resources);

// Plugs the three builders into the task workspace's neighbours.
void install_module_panels(TaskWorkspaceNeighbours& neighbours);

}  // namespace zuv
