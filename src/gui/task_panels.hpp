// Panel builders of the task views with few settings: Alliance, Alliance Gather,
// City Shield, Star Ruins, Heal, Active Skills, Mail and Construction.
//
// Each builder takes the main window and the frame of one task view, appends its
// controls below what the frame already holds, registers every control in the
// window's field registry under its settings field name with the value of the
// window's `saved` record, registers the task's enable field without a control
// (the navigation switch edits it) and returns nothing. Nothing is caught: an error
// while building ends the build of the window with that error. Tk thread only;
// each builder runs once per window, from the task workspace.
#pragma once

#include <functional>
#include <memory>

#include "gui/task_workspace.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class ConstructionPlanView;
class Vezer31Window;

// Makes the construction plan editor in the Construction view `parent`; it builds
// its own titled panel there. Raises what building it raises.
using ConstructionPanelFactory =
    std::function<std::shared_ptr<ConstructionPlanView>(Vezer31Window&, const Widget& parent)>;

// "Alliance Gather": march limit and full marches, then "Alliance resources", one
// row per alliance resource (enabled, priority), kept also in
// `alliance_resource_vars`. A row's stripe follows its colour: "Even" exactly when
// the getter's dark colour is the row's.
void _build_alliance_gather(Vezer31Window& window, const Widget& parent,
                            const ColourGetter& get_row_dark, const ColourGetter& get_row_light);
// "Alliance": the alliance chores, the alliance name and the donation target.
void _build_alliance(Vezer31Window& window, const Widget& parent);
// "City Shield": the stream's castle list (filled by the profile editor), level,
// gem and fallback switches and the reshield time. Sets the window's
// `shield_castle_tree` and the profile editor's companions of it.
void _build_city_shield(Vezer31Window& window, const Widget& parent);
void _build_star_ruins(Vezer31Window& window, const Widget& parent);
void _build_heal(Vezer31Window& window, const Widget& parent);
// Eight switch rows straight in the view frame, no panel.
void _build_active_skills(Vezer31Window& window, const Widget& parent);
void _build_mail(Vezer31Window& window, const Widget& parent);
// Registers `construction_enabled`, then makes the construction panel with `make`
// and sets it as the window's `construction_editor`. Without a factory the view
// gets a bare "Construction" panel and the profile editor keeps the stored plan.
// A failure of `make` propagates and leaves `construction_editor` as it was.
void _build_construction(Vezer31Window& window, const Widget& parent,
                         const ConstructionPanelFactory& make);

// Puts every builder above into the workspace's neighbours; `_build_construction`
// makes its panel with `make_construction`.
void install_small_task_panels(TaskWorkspaceNeighbours& neighbours,
                               ConstructionPanelFactory make_construction = {});

}  // namespace zuv
