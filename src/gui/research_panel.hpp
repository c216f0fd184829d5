// The College / Research task view: the category switches and priority boxes, the
// notebook with one technology tree per category, the level spin box of every
// technology node, and the research priority order under it. Every research target
// change goes through one path, `_apply_research_target`, which validates the whole
// target set with the catalog before anything is stored.
//
// The profile-facing maps and variables live in the window's ProfileEditor
// (research_*); the widgets and traces of the view live in a ResearchPanel held by
// the same editor. Tk thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/target_order_list.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class ResearchPanel {
 public:
  // Removes the write traces this view put on the technology variables: the
  // variables belong to the profile editor and may outlive the view.
  ~ResearchPanel();

  std::vector<Widget> research_category_enabled_controls;
  std::vector<Widget> research_priority_controls;
  std::map<std::string, Widget> research_target_widgets;
  // Category -> canvas, scroll bar and node frames, in the categories' order.
  std::vector<std::pair<std::string, Widget>> research_target_canvases;
  std::map<std::string, Widget> research_target_horizontal_scrollbars;
  std::map<std::string, std::vector<Widget>> research_target_node_frames;
  // Technology -> (category, node frame).
  std::map<std::string, std::pair<std::string, Widget>> research_target_items;
  std::optional<Widget> research_target_notebook;
  std::shared_ptr<TargetOrderList> research_order_editor;

  // Technology -> the write trace on its variable (one per variable).
  std::map<std::string, std::pair<std::weak_ptr<TkVariable>, TkVariable::TraceId>> target_traces;
  // Variable traces of the category switches and priority boxes.
  std::vector<std::pair<std::weak_ptr<TkVariable>, TkVariable::TraceId>> control_traces;
};

// The window's research view, none before it is built.
ResearchPanel* research_panel(Vezer31Window& window);

// Builds the view in `parent` (once per window); the order list through
// `make_order_list`.
void _build_research(Vezer31Window& window, const Widget& parent,
                     const TargetOrderFactory& make_order_list);

void _research_category_enabled_changed(Vezer31Window& window, const std::string& category,
                                        TkVariable& variable);
void _research_priority_changed(Vezer31Window& window, const std::string& category,
                                TkVariable& variable);
// Push the profile editor's maps into the variables; each does nothing before the
// view is built.
void _refresh_research_category_enabled(Vezer31Window& window);
void _refresh_research_priority(Vezer31Window& window);
void _refresh_research_targets(Vezer31Window& window);
// Enables the switches and priority boxes by their fields' state.
void _sync_research_controls(Vezer31Window& window);

// Redraws every category's tree: destroys the old nodes, draws lines and nodes at
// the layout's places, sets the scroll regions. Nothing without canvases. Raises
// the layout's ValueError for a group wider than four columns.
void _populate_research_targets(Vezer31Window& window);
// One technology's node at (x centre, y top) on its category's canvas.
void _create_research_node(Vezer31Window& window, const std::string& category, const Widget& canvas,
                           const std::string& tech_id, int x_center, int y_top);
// Sets a technology's target through the catalog's check of the whole set; raises
// its ValueError having changed nothing.
void _apply_research_target(Vezer31Window& window, const std::string& tech_id, std::int64_t level);
// Typing: applies a complete number, silent when refused.
void _research_target_changed(Vezer31Window& window, const std::string& tech_id,
                              TkVariable& variable);
// Focus loss or Return: applies the text, or restores the stored level and shows a
// refusal in an error box titled "Research target".
void _finish_research_target(Vezer31Window& window, const std::string& tech_id,
                             TkVariable& variable);

// The view's builder and refresh hooks, built with `make_order_list`.
void install_research_panel(MainWindowHooks& hooks, TaskWorkspaceNeighbours& neighbours,
                            TargetOrderFactory make_order_list);

}  // namespace zuv
