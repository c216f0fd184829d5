// The navigation rows of the task workspace: showing a task's view, drawing the
// On/Off switches from the enable fields and flipping them.
#include "core/json.hpp"
#include "gui/gui_tables.hpp"
#include "gui/gui_theme.hpp"
#include "gui/main_window.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_font.hpp"
#include "gui/tk_variable.hpp"
#include "settings/settings_paths.hpp"
#include "settings/task_ids.hpp"

namespace zuv {

namespace {

constexpr std::string_view kShownText = "#ffffff";

bool variable_truth(const TkVariable& variable) {
  return variable.get().to_bool();
}

// The list icon of the "order" row.
void draw_order_icon(const Widget& canvas, std::string_view background, bool shown) {
  // Earlier lines are deleted first, since canvas items pile up: each redraw would otherwise leave
  // the old three under the new.
  canvas.configure({{"-background", background}});
  canvas.call("delete", {"all"});
  for (const int y : {18, 25, 32}) {
    canvas.call("create", {"line", 20, y, 32, y, "-width", 2, "-fill",
                           shown ? kShownText : gui_theme::TEXT_MUTED});
  }
}

}  // namespace

// Takes a navigation row id, which differs from the view id in one case: the "daily_activities"
// row shows the view stored under DAILY_FLOWERS_TASK_ID. An id with no view returns before
// anything changes, so the current view stays.
void TaskWorkspace::_show_task(const std::string& task_id) {
  const std::string view_id =
      task_id == "daily_activities" ? std::string(DAILY_FLOWERS_TASK_ID) : task_id;
  const auto chosen = window.task_views.find(view_id);
  if (chosen == window.task_views.end()) return;
  // All views share one parent, so each is unpacked before the chosen one is packed; otherwise two
  // would stack up. Tk ignores the call for a view that is not packed.
  for (const auto& [id, view] : window.task_views)
    window.app.call({"pack", "forget", view.path()});
  chosen->second.pack({{"-fill", "both"}, {"-expand", 1}, {"-anchor", "nw"}});
  // Holds the row id, not the view id, and is set before the rows are redrawn, because the switch
  // and the order icon compare against it to pick their colours.
  window.current_task_id = task_id;
  if (settings_canvas_) settings_canvas_->call("yview", {"moveto", 0});

  for (const auto& [id, row] : window.task_nav_rows) {
    const bool selected = id == task_id;
    const std::string background =
        selected ? std::string(gui_theme::ROW_SELECTED) : window.task_nav_base_colors.at(id);
    row.configure({{"-background", background}});
    if (const auto label = window.task_nav_buttons.find(id); label != window.task_nav_buttons.end())
      label->second.configure({{"-background", background},
                               {"-foreground", selected ? kShownText : gui_theme::TEXT_MAIN}});
    // A switch row paints its own canvas, background included, so only a row without a switch goes
    // on to the icon search below.
    if (window.task_nav_toggles.contains(id)) {
      _draw_task_nav_toggle(id);
      continue;
    }
    for (const TclObj& child : row.winfo("children").elements()) {
      const Widget widget(window.app, child.str());
      if (widget.winfo("class").str() == "Canvas")
        draw_order_icon(widget, background, window.current_task_id == "order");
    }
  }
}

void TaskWorkspace::_update_task_nav() {
  for (const TextPair& row : TASK_ENABLE_FIELDS)
    _draw_task_nav_toggle(std::string(row.key));
}

// A task without a switch returns before the at() lookups. For the others the enable field must
// already be registered in window.vars, or the lookup throws.
void TaskWorkspace::_draw_task_nav_toggle(const std::string& task_id) {
  const auto toggle = window.task_nav_toggles.find(task_id);
  if (toggle == window.task_nav_toggles.end()) return;
  const Widget& canvas = toggle->second;
  const std::string field(TASK_ENABLE_FIELDS.at(task_id));
  const bool on = variable_truth(*window.vars.at(field));
  const bool shown = task_id == window.current_task_id;

  canvas.configure({{"-background", shown ? std::string(gui_theme::ROW_SELECTED)
                                          : window.task_nav_base_colors.at(task_id)},
                    {"-cursor", "hand2"}});
  canvas.call("delete", {"all"});
  canvas.call("create", {"text", 48, 25, "-anchor", "e", "-text", on ? "On" : "Off", "-fill",
                         shown ? kShownText : gui_theme::TEXT_MAIN, "-font",
                         font_description("Segoe UI", 9)});
  canvas.call("create", {"rectangle", 62, 16, 112, 34, "-fill", on ? "#78a18a" : "#969296",
                         "-outline", "#b8b3b9", "-width", 1});
  // The track runs from 62 to 112 and the knob is 14 wide, so it spans 97 to 111 when on and 63 to
  // 77 when off, one pixel inside the track at either end.
  const int knob = on ? 97 : 63;
  canvas.call("create", {"rectangle", knob, 17, knob + 14, 33, "-fill", "#efedef", "-outline",
                         "#777277", "-width", 1});
}

// The task must have an enable field, or at() throws. Without a selected profile, or for a field
// outside every module, only the field itself flips.
Flow TaskWorkspace::_toggle_task_nav(const std::string& task_id) {
  const std::string field(TASK_ENABLE_FIELDS.at(task_id));
  const std::optional<std::string_view> module = module_for_setting_path(Json(field));
  if (window.profile_index && module) {
    // Switching a task in a stream makes the stream own the module; its trace
    // brings the module's controls into step before the field changes.
    const auto custom = window.module_custom_vars.find(std::string(*module));
    if (custom != window.module_custom_vars.end() && !variable_truth(*custom->second))
      custom->second->set(TclObj::boolean(true));
  }
  // The old value is read only now, after the Custom switch's trace has run, so the flip inverts
  // whatever the trace left in the field.
  TkVariable& variable = *window.vars.at(field);
  variable.set(TclObj::boolean(!variable_truth(variable)));
  _update_task_nav();
  return Flow::stop;
}

}  // namespace zuv
