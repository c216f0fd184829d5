// The technology trees of the research view: layout on the canvases, one node per
// technology, and the one path by which a research target changes.
#include <string>
#include <string_view>

#include "catalogs/research_catalog.hpp"
#include "catalogs/research_targets.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_theme.hpp"
#include "gui/level_text.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/research_canvas.hpp"
#include "gui/research_layout.hpp"
#include "gui/research_panel.hpp"
#include "gui/tk_font.hpp"

namespace zuv {
using namespace gui_theme;
namespace {

// Linear search through the editor's id and variable pairs. Null means the technology has no
// variable yet: _create_research_node then makes one, and _apply_research_target skips the text
// update.
std::shared_ptr<TkVariable> target_variable(ProfileEditor& editor, const std::string& tech_id) {
  for (const auto& [id, variable] : editor.research_target_vars)
    if (id == tech_id) return variable;
  return nullptr;
}

// Reads the editor's map and not the box, so half-typed text never shows up here. A value that
// does not read as an integer counts as 0.
std::int64_t stored_level(ProfileEditor& editor, const std::string& tech_id) {
  return json_int64(editor.research_target_values.at(tech_id)).value_or(0);
}

// Turns an unknown id into a KeyError that quotes it, so callers can use the reference without a
// null check.
const ResearchTech& tech_of(std::string_view tech_id) {
  const ResearchTech* tech = TECHS().find(tech_id);
  if (tech == nullptr) throw KeyError("'" + std::string(tech_id) + "'");
  return *tech;
}

}  // namespace

// Each category is rebuilt in the order frames, canvas items, lines, nodes, scroll region. The
// technology variables are not touched, so typed levels survive a redraw.
void _populate_research_targets(Vezer31Window& window) {
  ResearchPanel* panel = research_panel(window);
  if (panel == nullptr || panel->research_target_canvases.empty()) return;
  panel->research_target_items.clear();
  for (const auto& [category, canvas] : panel->research_target_canvases) {
    // The layout first: a refused catalog leaves the old drawing whole.
    const ResearchCategoryLayout layout = research_category_layout(category);
    std::vector<Widget>& frames = panel->research_target_node_frames.at(category);
    // Deleting a canvas window item does not destroy the widget inside it, so the node frames are
    // destroyed one by one before the canvas is emptied.
    for (const Widget& frame : frames)
      if (frame.exists()) frame.destroy();
    frames.clear();
    canvas.call("delete", {"all"});
    for (const ResearchLine& line : layout.lines) {
      canvas.call("create", {"line", line.x1, line.y1, line.x2, line.y2, "-fill", "#8f805e",
                             "-width", 2, "-tags", TclObj::list({"dependency-line"})});
    }
    for (const ResearchPlace& place : layout.nodes)
      _create_research_node(window, category, canvas, std::string(place.tech), place.x, place.y);
    canvas.configure(
        {{"-scrollregion", TclObj::list({0, 0, RESEARCH_CANVAS_WIDTH, layout.content_height})}});
    const Widget scrollbar = panel->research_target_horizontal_scrollbars.at(category);
    // Waits for idle so that Tk can settle the geometry the scroll bar check depends on. The
    // handles are captured by value because the callback runs after this loop has ended.
    window.app.after_idle(
        [canvas = canvas, scrollbar] { _sync_research_horizontal_scrollbar(canvas, scrollbar); });
  }
}

// The category must already have an entry in research_target_node_frames, since at() throws
// otherwise; build_target_tabs adds it. The widgets are new on each call, but the variable and its
// trace are reused.
void _create_research_node(Vezer31Window& window, const std::string& category, const Widget& canvas,
                           const std::string& tech_id, int x_center, int y_top) {
  const ResearchTech& tech = tech_of(tech_id);
  ProfileEditor& editor = ProfileEditor::of(window);
  ResearchPanel& panel = *editor.research_panel;
  std::vector<Widget>& frames = panel.research_target_node_frames.at(category);

  const Widget frame = Widget::create(canvas, "frame",
                                      {{"-background", ROW_DARK},
                                       {"-borderwidth", 0},
                                       {"-highlightthickness", 1},
                                       {"-highlightbackground", "#807987"},
                                       {"-width", RESEARCH_NODE_WIDTH},
                                       {"-height", RESEARCH_NODE_HEIGHT}});
  // Stops the frame from shrinking around its label and controls, so the node keeps the size it
  // was given.
  window.app.call({"pack", "propagate", frame.path(), 0});
  Widget::create(frame, "label",
                 {{"-text", tech.name},
                  {"-background", ROW_DARK},
                  {"-foreground", TEXT_MAIN},
                  {"-font", font_description("Segoe UI Semibold", 9)},
                  {"-wraplength", RESEARCH_NODE_WIDTH - 12},
                  {"-justify", "center"}})
      .pack({{"-fill", "x"}, {"-padx", 4}, {"-pady", TclObj::list({4, 1})}});
  const Widget controls = Widget::create(frame, "frame", {{"-background", ROW_DARK}});
  controls.pack(
      {{"-side", "bottom"}, {"-fill", "x"}, {"-padx", 6}, {"-pady", TclObj::list({1, 5})}});
  Widget::create(controls, "label",
                 {{"-text", "Max " + std::to_string(tech.max_level)},
                  {"-background", ROW_DARK},
                  {"-foreground", TEXT_MUTED},
                  {"-font", font_description("Consolas", 8)}})
      .pack({{"-side", "left"}});

  std::shared_ptr<TkVariable> variable = target_variable(editor, tech_id);
  // Only the first drawing makes the variable and its trace. A second trace on a redraw would run
  // the change handler twice for each edit.
  if (!variable) {
    variable = std::make_shared<TkVariable>(window.app,
                                            TclObj(std::to_string(stored_level(editor, tech_id))));
    editor.research_target_vars.emplace_back(tech_id, variable);
    // The callback gets a plain pointer so that it does not own the variable it is attached to.
    // The panel keeps a weak pointer beside the trace id, which lets its destructor skip a
    // variable that is already gone.
    TkVariable* raw = variable.get();
    panel.target_traces.insert_or_assign(
        tech_id, std::make_pair(std::weak_ptr<TkVariable>(variable),
                                variable->trace_write([&window, tech_id, raw] {
                                  _research_target_changed(window, tech_id, *raw);
                                })));
  }

  const int maximum = tech.max_level;
  const TclObj validator = frame.validator([maximum](const CommandArgs& args) {
    return !args.empty() && level_text_valid(args[0], maximum);
  });
  // Tk replaces %P with the text as the edit would leave it, so a refused key never reaches the
  // variable. With wrap off, the arrows stop at 0 and at the maximum.
  const Widget spinbox = Widget::create(controls, "ttk::spinbox",
                                        {{"-from", 0},
                                         {"-to", maximum},
                                         {"-increment", 1},
                                         {"-width", 5},
                                         {"-textvariable", *variable},
                                         {"-validate", "key"},
                                         {"-validatecommand", TclObj::list({validator, "%P"})},
                                         {"-style", "Research.TSpinbox"},
                                         {"-wrap", false}});
  spinbox.pack({{"-side", "right"}});
  // The bindings hold the variable weakly, so they do not prolong its life past the editor's list.
  const std::weak_ptr<TkVariable> weak = variable;
  const auto finish = [&window, tech_id, weak, spinbox](const TkEvent&) {
    // Focus leaves during teardown too: a node or variable that is gone is left be.
    const auto held = weak.lock();
    if (!held || !spinbox.exists() || !window.profile_editor) return;
    _finish_research_target(window, tech_id, *held);
  };
  spinbox.bind("<FocusOut>", finish);
  spinbox.bind("<Return>", finish);

  // The anchor is the top left corner, so half the width is taken off the centre. With a width of
  // 140, a centre of 200 would put the left edge at 130.
  canvas.call("create", {"window", x_center - RESEARCH_NODE_WIDTH / 2, y_top, "-window",
                         frame.path(), "-anchor", "nw", "-width", RESEARCH_NODE_WIDTH, "-height",
                         RESEARCH_NODE_HEIGHT, "-tags", TclObj::list({"tech:" + tech_id})});

  // A redraw overwrites the entries of the earlier node, whose widgets have been destroyed.
  panel.research_target_widgets.insert_or_assign(tech_id, spinbox);
  panel.research_target_items.insert_or_assign(tech_id, std::make_pair(category, frame));
  window.register_field_widget("research_targets", spinbox);
  frames.push_back(frame);
}

// Both typing and the order list end here. Writing the variable can fire its trace and come back
// in with the same level; the comparison with the stored level then keeps it from validating,
// storing and marking dirty again.
void _apply_research_target(Vezer31Window& window, const std::string& tech_id, std::int64_t level) {
  ProfileEditor& editor = ProfileEditor::of(window);
  if (stored_level(editor, tech_id) != level) {
    // The change is tried on a copy. If validate_targets throws, the editor's map, the order list
    // and the dirty mark are all as before.
    Json candidate = editor.research_target_values;
    candidate[tech_id] = level;
    const ResearchTargets validated = validate_targets(candidate);
    // What gets stored is the validated set, not the candidate.
    Json values = Json::object();
    for (const auto& [id, value] : validated)
      values[id] = value;
    editor.research_target_values = std::move(values);
    // Comes after the store, because the list's get_target callback reads the level from the
    // editor's map.
    if (editor.research_order_editor) {
      if (auto* list = dynamic_cast<TargetOrderList*>(editor.research_order_editor.get()))
        list->refresh_target(tech_id);
    }
    if (window.hooks._mark_profile_dirty)
      window.hooks._mark_profile_dirty(window, std::string("research_targets"));
  }
  const std::shared_ptr<TkVariable> variable = target_variable(editor, tech_id);
  // Also runs when the level is unchanged, so text that spells the stored level differently is
  // rewritten as plain digits.
  if (variable) variable->set_text(std::to_string(level));
}

void _research_target_changed(Vezer31Window& window, const std::string& tech_id,
                              TkVariable& variable) {
  // Variable writes made while a profile loads are not edits and must not go back through
  // validation or the dirty mark.
  if (window.loading_profile()) return;
  const std::string text = variable.text();
  if (!is_ascii_digits(text)) return;
  try {
    _apply_research_target(window, tech_id, level_value(text));
  } catch (const ValueError&) {
    // Silent while typing: the box tells on commit.
  }
}

void _finish_research_target(Vezer31Window& window, const std::string& tech_id,
                             TkVariable& variable) {
  ProfileEditor& editor = ProfileEditor::of(window);
  const std::string text = variable.text();
  // The write may fire the trace, which arrives in _apply_research_target with the stored level
  // and so changes nothing.
  const auto restore = [&] { variable.set(TclObj(std::to_string(stored_level(editor, tech_id)))); };
  // Text that is not a number is replaced without a message; only a number that is refused opens
  // the error box.
  if (!is_ascii_digits(text)) {
    restore();
    return;
  }
  try {
    _apply_research_target(window, tech_id, level_value(text));
  } catch (const ValueError& error) {
    window.dialogs.show_message(window.root, MessageIcon::error, "Research target", error.what());
    restore();
  }
}

}  // namespace zuv
