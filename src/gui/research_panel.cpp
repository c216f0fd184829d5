/*
 * Builds the research view from the saved settings and carries values between its controls and the
 * profile editor. Settings fill the editor's maps, the maps or settings give the Tk variables
 * their first values, and write traces bring each user change back into the maps and mark the
 * field dirty. The refresh functions go the other way, from maps to variables. The build order
 * matters: the editor's values come first, then the ResearchPanel that holds widgets and traces,
 * then the controls, with the order list last.
 */
#include "gui/research_panel.hpp"

#include <string>
#include <string_view>

#include "catalogs/research_catalog.hpp"
#include "core/json.hpp"
#include "gui/gui_panels.hpp"
#include "gui/gui_theme.hpp"
#include "gui/level_text.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/research_canvas.hpp"
#include "gui/research_layout.hpp"
#include "gui/task_workspace.hpp"

namespace zuv {
using namespace gui_theme;
namespace {

// Limits the spinbox, its key validator and the check in _research_priority_changed. The panel
// title spells out the same range by hand and has to change with it.
constexpr int kPriorityMaximum = 10;
// The height the canvas asks for; a taller tree is reached by scrolling.
constexpr int kCategoryCanvasHeight = 430;

// Does nothing when the window has no such hook installed.
void mark_dirty(Vezer31Window& window, const std::string& path) {
  if (window.hooks._mark_profile_dirty) window.hooks._mark_profile_dirty(window, path);
}

// The result goes straight into a widget's state option, so without a hook the controls stay
// usable.
std::string field_state(Vezer31Window& window, const std::string& path) {
  return window.hooks._field_state ? window.hooks._field_state(window, path) : "normal";
}

// The steps of _build_research below the College panel, in the order they are laid out.
void build_category_priorities(Vezer31Window& window, const Widget& parent,
                               ResearchPanel& panel_state);
void build_target_tabs(Vezer31Window& window, const Widget& parent, ResearchPanel& panel_state);
void build_order_list(Vezer31Window& window, const Widget& parent,
                      const TargetOrderFactory& make_order_list, ResearchPanel& panel_state);

}  // namespace

// The traces call back into the window's research handlers, so they must not outlive the view.
// Locking the weak pointer first skips variables that have already been destroyed.
ResearchPanel::~ResearchPanel() {
  for (auto& [tech, trace] : target_traces) {
    if (auto variable = trace.first.lock()) variable->remove_trace(trace.second);
  }
  for (auto& [weak, id] : control_traces) {
    if (auto variable = weak.lock()) variable->remove_trace(id);
  }
}

// Null both when there is no profile editor and when the editor has no research view yet, so
// callers need only one test.
ResearchPanel* research_panel(Vezer31Window& window) {
  return window.profile_editor ? window.profile_editor->research_panel.get() : nullptr;
}

void _build_research(Vezer31Window& window, const Widget& parent,
                     const TargetOrderFactory& make_order_list) {
  TaskWorkspace& ws = *window.workspace;
  ProfileEditor& editor = ProfileEditor::of(window);
  const Settings& settings = window.saved;
  ws._register_task_enabled("research_enabled", settings.research_enabled());

  // Has to run before the tabs are built, because each new node takes its starting level from the
  // editor's research_target_values.
  editor.load_research_values(settings);
  editor.research_category_enabled_vars.clear();
  editor.research_category_priority_vars.clear();
  // An emptied list makes _create_research_node create fresh variables and trace them in the new
  // panel. A variable left here would be reused without a trace, since the old panel removes its
  // own traces when it is destroyed.
  editor.research_target_vars.clear();
  // Stored in the editor before any widget is made: _populate_research_targets and
  // _create_research_node find the panel through the window, not through an argument.
  editor.research_panel = std::make_shared<ResearchPanel>();
  ResearchPanel& panel_state = *editor.research_panel;

  const Widget panel = ws._panel(parent, "College / Research");
  // The buttons look the editor up when clicked instead of holding a reference taken at build
  // time.
  json_buttons(
      window._panel_headers.at(panel.path()),
      [&window] { ProfileEditor::of(window)._export_college_json(); },
      [&window] { ProfileEditor::of(window)._import_college_json(); });
  ws._bool(panel, "research_use_resource_packs", "Use Resource Packs (never Gems)",
           settings.research_use_resource_packs());

  build_category_priorities(window, parent, panel_state);
  build_target_tabs(window, parent, panel_state);
  build_order_list(window, parent, make_order_list, panel_state);
}

namespace {

// One row per category: its switch and its priority spinbox.
void build_category_priorities(Vezer31Window& window, const Widget& parent,
                               ResearchPanel& panel_state) {
  TaskWorkspace& ws = *window.workspace;
  ProfileEditor& editor = ProfileEditor::of(window);
  const Settings& settings = window.saved;
  const Widget priority_panel = ws._panel(parent, "Category priorities (0\u201310)");
  // Each control is listed twice: under its field name in the window, and in the panel, where
  // _sync_research_controls reaches it to set its state.
  auto& enabled_widgets = window.field_widgets["research_categories_enabled"];
  auto& priority_widgets = window.field_widgets["research_category_priorities"];
  for (const std::string_view category_view : CATEGORY_ORDER) {
    const std::string category(category_view);
    const Widget row = ws._setting_row(priority_panel, *CATEGORY_LABELS().find(category_view), 48);
    // The row's style name is the prefix of the checkbutton's style, so the switch matches the row
    // it sits on.
    const std::string& kind = window._row_styles.at(row.path());

    auto enabled_variable = std::make_shared<TkVariable>(
        window.app,
        TclObj::boolean(json_truth(settings.research_categories_enabled().at(category))));
    editor.add_research_category_switch(category, enabled_variable);
    const Widget enabled_control = Widget::create(
        row, "ttk::checkbutton",
        {{"-variable", *enabled_variable}, {"-style", kind + ".Field.TCheckbutton"}});
    enabled_control.grid(
        {{"-row", 0}, {"-column", 0}, {"-sticky", "w"}, {"-padx", TclObj::list({18, 0})}});
    enabled_widgets.push_back(enabled_control);
    panel_state.research_category_enabled_controls.push_back(enabled_control);
    TkVariable* enabled_raw = enabled_variable.get();
    // The trace is added after the variable has its first value, so building the view does not
    // count as an edit. The callback takes a plain pointer and the panel a weak one, so neither
    // keeps the variable alive.
    panel_state.control_traces.emplace_back(
        enabled_variable, enabled_variable->trace_write([&window, category, enabled_raw] {
          _research_category_enabled_changed(window, category, *enabled_raw);
        }));

    const Json& priority = settings.research_category_priorities().at(category);
    // A saved priority that does not read as an integer is shown as 0.
    auto variable = std::make_shared<TkVariable>(
        window.app, TclObj(std::to_string(json_int64(priority).value_or(0))));
    editor.add_research_category_priority(category, variable);
    // Checks each key edit against the full text it would produce; args[0] is what Tk puts in for
    // %P.
    const TclObj validator = window.root.validator([](const CommandArgs& args) {
      return !args.empty() && level_text_valid(args[0], kPriorityMaximum);
    });
    const Widget control = Widget::create(row, "ttk::spinbox",
                                          {{"-from", 0},
                                           {"-to", kPriorityMaximum},
                                           {"-increment", 1},
                                           {"-width", 6},
                                           {"-textvariable", *variable},
                                           {"-validate", "key"},
                                           {"-validatecommand", TclObj::list({validator, "%P"})},
                                           {"-wrap", false}});
    control.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "w"}, {"-padx", TclObj::list({2, 0})}});
    priority_widgets.push_back(control);
    panel_state.research_priority_controls.push_back(control);
    TkVariable* raw = variable.get();
    // As with the switch, the trace comes after the first value and its id is kept for the panel's
    // destructor.
    panel_state.control_traces.emplace_back(variable,
                                            variable->trace_write([&window, category, raw] {
                                              _research_priority_changed(window, category, *raw);
                                            }));
  }
}

// One notebook tab per category, each a scrolling canvas of its technologies.
void build_target_tabs(Vezer31Window& window, const Widget& parent, ResearchPanel& panel_state) {
  TaskWorkspace& ws = *window.workspace;
  const Widget targets_panel = ws._panel(parent, "Technology target levels");
  const Widget notebook =
      Widget::create(targets_panel, "ttk::notebook", {{"-style", "Research.TNotebook"}});
  notebook.pack({{"-fill", "both"}, {"-expand", true}, {"-padx", 8}, {"-pady", 6}});
  panel_state.research_target_notebook = notebook;
  for (const std::string_view category_view : CATEGORY_ORDER) {
    const std::string category(category_view);
    const Widget tab =
        Widget::create(notebook, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 4}});
    notebook.call("add", {tab.path(), "-text", *CATEGORY_LABELS().find(category_view)});
    const Widget tab_body = Widget::create(tab, "ttk::frame", {{"-style", "Panel.TFrame"}});
    tab_body.pack({{"-fill", "both"}, {"-expand", true}});
    const Widget canvas = Widget::create(tab_body, "canvas",
                                         {{"-background", PANEL_BG},
                                          {"-highlightthickness", 0},
                                          {"-borderwidth", 0},
                                          {"-width", RESEARCH_CANVAS_WIDTH},
                                          {"-height", kCategoryCanvasHeight}});
    // The bars and the canvas refer to each other by path. The canvas is made first, the bars get
    // its view commands, and only then can the canvas be told to report its visible range to the
    // bars.
    const Widget vertical = Widget::create(
        tab_body, "ttk::scrollbar",
        {{"-orient", "vertical"}, {"-command", TclObj::list({canvas.path(), "yview"})}});
    const Widget horizontal = Widget::create(
        tab_body, "ttk::scrollbar",
        {{"-orient", "horizontal"}, {"-command", TclObj::list({canvas.path(), "xview"})}});
    canvas.configure({{"-yscrollcommand", TclObj::list({vertical.path(), "set"})},
                      {"-xscrollcommand", TclObj::list({horizontal.path(), "set"})}});
    grid_tree_canvas(tab_body, canvas, vertical, horizontal);
    // Unlike grid forget, grid remove keeps the bar's grid options, so it can be shown again later
    // in the same cell. It starts hidden until _sync_research_horizontal_scrollbar decides.
    window.app.call({"grid", "remove", horizontal.path()});
    panel_state.research_target_horizontal_scrollbars.insert_or_assign(category, horizontal);
    // A resize can change whether the tree fits the canvas width, so the bar is checked again each
    // time.
    canvas.bind(
        "<Configure>",
        [canvas, horizontal](const TkEvent&) {
          _sync_research_horizontal_scrollbar(canvas, horizontal);
        },
        true);
    // A vector of pairs keeps the categories in tab order, and _populate_research_targets draws
    // them in that order.
    panel_state.research_target_canvases.emplace_back(category, canvas);
    // Creates the empty frame list on purpose: drawing looks it up with at(), which would throw
    // for a missing category.
    panel_state.research_target_node_frames[category];
    canvas.bind_wheel(
        [canvas](const TkEvent& event) { return _research_canvas_wheel(event, canvas); });
  }

  // Runs after the loop, when each category has its canvas, scroll bar and frame list registered.
  _populate_research_targets(window);
}

void build_order_list(Vezer31Window& window, const Widget& parent,
                      const TargetOrderFactory& make_order_list, ResearchPanel& panel_state) {
  const Settings& settings = window.saved;
  TargetOrderSetup setup;
  setup.field = "research_order";
  // Each technology gets a label of the form category / name and its maximum level, both under the
  // same id. The texts are copied into strings that the setup owns.
  for (const auto& [id, tech] : TECHS()) {
    setup.labels.emplace_back(std::string(id), std::string(*CATEGORY_LABELS().find(tech.category)) +
                                                   " / " + std::string(tech.name));
    setup.maximums.emplace_back(std::string(id), tech.max_level);
  }
  // Reads the editor's map at each call, so the list sees levels that were changed in the tree
  // after it was built.
  setup.get_target = [&window](const std::string& id) -> std::int64_t {
    return json_int64(ProfileEditor::of(window).research_target_values.at(id)).value_or(0);
  };
  // Takes the same path as the spin boxes, so a change made in the list also updates the node's
  // box. A ValueError from validation is not caught here and reaches the list.
  setup.set_target = [&window](const std::string& id, std::int64_t level) {
    _apply_research_target(window, id, level);
  };
  // Entries of the saved order that are not strings are skipped; the rest keep their order.
  for (const Json& key : settings.research_order())
    if (key.is_string()) setup.order.push_back(key.get<std::string>());
  panel_state.research_order_editor = make_order_list(window, parent, std::move(setup));
  // The editor gets the list as well as the panel, because _apply_research_target looks for it
  // there to refresh a changed technology.
  ProfileEditor::of(window).set_research_order_editor(panel_state.research_order_editor);
}

}  // namespace

// A switch has just two values, so there is nothing to validate and the new one is stored at once.
void _research_category_enabled_changed(Vezer31Window& window, const std::string& category,
                                        TkVariable& variable) {
  ProfileEditor::of(window).research_categories_enabled[category] = variable.get().to_bool();
  mark_dirty(window, "research_categories_enabled");
}

void _research_priority_changed(Vezer31Window& window, const std::string& category,
                                TkVariable& variable) {
  const std::string text = variable.text();
  // Text that fails the check leaves the last good priority in the map, so a half-typed box cannot
  // store a bad number. The field is marked dirty in both cases.
  if (is_ascii_digits(text) && level_text_valid(text, kPriorityMaximum))
    ProfileEditor::of(window).research_category_priorities[category] = level_value(text);
  mark_dirty(window, "research_category_priorities");
}

// Loops over the variables, not the map, so with no variables it does nothing. Each category that
// has a variable must also be in the map.
void _refresh_research_category_enabled(Vezer31Window& window) {
  ProfileEditor& editor = ProfileEditor::of(window);
  for (const auto& [category, variable] : editor.research_category_enabled_vars)
    variable->set(TclObj::boolean(json_truth(editor.research_categories_enabled.at(category))));
}

// Numbers go into the boxes as text, and a value that is not an integer becomes 0, the same rule
// as when the view is built.
void _refresh_research_priority(Vezer31Window& window) {
  ProfileEditor& editor = ProfileEditor::of(window);
  for (const auto& [category, variable] : editor.research_category_priority_vars) {
    variable->set(TclObj(
        std::to_string(json_int64(editor.research_category_priorities.at(category)).value_or(0))));
  }
}

// Writes the variables directly, because the map already holds the wanted levels. The traces this
// sets off return early in _research_target_changed while a profile is loading; otherwise they
// find the level already stored.
void _refresh_research_targets(Vezer31Window& window) {
  ProfileEditor& editor = ProfileEditor::of(window);
  for (const auto& [tech, variable] : editor.research_target_vars) {
    variable->set(
        TclObj(std::to_string(json_int64(editor.research_target_values.at(tech)).value_or(0))));
  }
}

void _sync_research_controls(Vezer31Window& window) {
  ResearchPanel* panel = research_panel(window);
  if (panel == nullptr) return;
  // The state is asked for once per field and then given to the controls of all categories.
  const std::string enabled_state = field_state(window, "research_categories_enabled");
  for (const Widget& control : panel->research_category_enabled_controls)
    control.configure({{"-state", enabled_state}});
  const std::string state = field_state(window, "research_category_priorities");
  for (const Widget& control : panel->research_priority_controls)
    control.configure({{"-state", state}});
}

void install_research_panel(MainWindowHooks& hooks, TaskWorkspaceNeighbours& neighbours,
                            TargetOrderFactory make_order_list) {
  // The factory is moved into the closure, so it lives as long as the hook and can be used
  // whenever the view is built. The other hooks are plain functions that take what they need from
  // the window.
  neighbours._build_research = [make_order_list = std::move(make_order_list)](
                                   Vezer31Window& window, const Widget& parent) {
    _build_research(window, parent, make_order_list);
  };
  neighbours._sync_research_controls = _sync_research_controls;
  hooks._refresh_research_category_enabled = _refresh_research_category_enabled;
  hooks._refresh_research_priority = _refresh_research_priority;
  hooks._refresh_research_targets = _refresh_research_targets;
}

}  // namespace zuv
