// The construction panel's goal tables: rows and building labels, the builder
// editor's goal edits, in-place cell editing and the drawn On boxes.
#include <algorithm>
#include <cmath>
#include <set>

#include "catalogs/construction_plan.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"
#include "gui/construction_buildings.hpp"
#include "gui/construction_panel.hpp"
#include "gui/main_window.hpp"
#include "gui/task_workspace.hpp"
#include "gui/ttk_style.hpp"

namespace zuv {

namespace construction_tables_file {
namespace {

// Side of the square box in pixels. The canvas is created, centred in its cell, placed and painted
// with this one value, so the four always agree.
constexpr int kBoxSize = 22;
constexpr double kViewMargin = 2.0;

// int() of the text as a whole number that fits 64 bits; ValueError otherwise.
std::int64_t whole_number(const std::string& text) {
  const ParsedInt parsed = parse_int(text);
  if (!parsed.value) throw ValueError("invalid literal for int() with base 10: " + repr_str(text));
  return *parsed.value;
}

// Turns a table row id back into a goal index; the refills use the index as the id. Empty text,
// signs and letters give no index. The nine-digit cap keeps the value at 999999999 or below, which
// fits even a 32-bit unsigned long, so std::stoul cannot overflow.
std::optional<std::size_t> row_index(const std::string& row) {
  if (row.empty() || !all_ascii_digits(row) || row.size() > 9) return std::nullopt;
  return static_cast<std::size_t>(std::stoul(row));
}

// The drawn box's background for a row: the table style's colour for selected
// rows or for the others.
std::string box_background(TkApp& app, bool selected) {
  const TtkStyle style(app);
  std::string colour =
      style.lookup("Research.Treeview", "-background", selected ? "selected" : "").str();
  // A style without a separate colour for the selected state yields empty text, so the box falls
  // back to the table's plain background.
  if (colour.empty()) colour = style.lookup("Research.Treeview", "-background").str();
  return colour;
}

// Returned as a set because callers test single row ids for membership.
std::set<std::string> selection_of(const Widget& table) {
  std::set<std::string> rows;
  for (const TclObj& item : table.call("selection").elements())
    rows.insert(item.str());
  return rows;
}

}  // namespace
}  // namespace construction_tables_file

using namespace construction_tables_file;

// --- Rows and labels ------------------------------------------------------------

std::string ConstructionPanel::building_label(const Json& goal) const {
  // The instance number is appended just where the limit for this gid is above 1: with a limit of
  // 4, instance 2 adds " #2". A gid that is no number or has no limit entry keeps the limit of 1
  // and the bare name. selected() puts this text into the building field and goal() looks it up in
  // choices_ by exact match, so both must be worded alike.
  const Json gid = goal.value("gid", Json());
  std::string label = construction_building_name(gid);
  const std::optional<std::int64_t> number = json_int64(gid);
  std::int64_t limit = 1;
  if (number) {
    if (const auto found = limits.find(*number); found != limits.end()) limit = found->second;
  }
  if (limit > 1) label += " #" + json_str(goal.value("instance", Json()));
  return label;
}

Widget ConstructionPanel::table_for(const std::string& mode) const {
  return mode == "adaptive" ? *adaptive_tree : *tree;
}

void ConstructionPanel::schedule_positioning(const Widget& table) {
  // One placement per idle moment is enough, however many causes asked for it.
  if (!positioning_pending_.insert(table.path()).second) return;
  window.app.after_idle(live([this, table] {
    // The mark is dropped before the placement runs, so a request that arrives during it queues
    // another pass instead of being lost.
    positioning_pending_.erase(table.path());
    position_checkboxes(table);
  }));
}

void ConstructionPanel::refresh_adaptive() {
  const Widget& table = *adaptive_tree;
  clear_checkboxes(table);
  table.call("delete", {table.call("children", {""})});
  const Json& goals = current().value("adaptive", Json::array());
  std::size_t i = 0;
  for (const Json& goal : goals) {
    const std::string id = std::to_string(i);
    // The id is the goal's index, which the cell edits and toggles later read back through
    // row_index. The empty second value leaves room for the drawn box, and target and priority
    // come third and fourth because adaptive_edit_cell treats "#3" and "#4" as those fields.
    table.call("insert",
               {"", "end", "-id", id, "-values",
                TclObj::list({building_label(goal), "", json_str(goal.value("target", Json())),
                              json_str(goal.value("priority", Json(0)))})});
    add_checkbox(table, i, goal, "adaptive");
    ++i;
  }
  // Has to follow the loop: it takes the number of boxes just added as the number of canvases in
  // use.
  hide_unlent_boxes(table);
  schedule_positioning(table);
}

void ConstructionPanel::refresh_builder(const Json& resolved) {
  const Widget& table = *tree;
  const char* cursor = editable() ? "hand2" : "arrow";
  if (table.cget("-cursor").str() != cursor) table.configure({{"-cursor", cursor}});
  const std::string building = building_var->text();
  // A building already picked survives the refresh as long as choices_ still offers it; otherwise
  // the first choice takes its place.
  const bool known = std::any_of(choices_.begin(), choices_.end(),
                                 [&](const auto& choice) { return choice.first == building; });
  // Without any upgradable building there is no first choice: the box stays empty.
  if (!known && !choices_.empty()) building_var->set(TclObj(choices_.front().first));
  clear_checkboxes(table);
  table.call("delete", {table.call("children", {""})});
  const Json& goals = resolved.value("builder", Json::array());
  std::size_t i = 0;
  for (const Json& goal : goals) {
    const std::string id = std::to_string(i);
    table.call("insert",
               {"", "end", "-id", id, "-values",
                TclObj::list({building_label(goal), "", json_str(goal.value("target", Json()))})});
    add_checkbox(table, i, goal, "builder");
    ++i;
  }
  hide_unlent_boxes(table);
  // The new boxes are placed once Tk has laid out the rows.
  schedule_positioning(table);
}

// --- Builder goal edits ---------------------------------------------------------

std::optional<std::size_t> ConstructionPanel::selected_index() {
  // Reads the builder table alone, and with several rows selected the first one counts.
  const std::vector<TclObj> rows = tree->call("selection").elements();
  if (rows.empty()) return std::nullopt;
  return row_index(rows.front().str());
}

// Copies the selected row's goal into the form fields. An index past the end of the list changes
// nothing, and a goal without "enabled" shows as on.
void ConstructionPanel::selected() {
  const std::optional<std::size_t> i = selected_index();
  if (!i) return;
  const Json& resolved = current();
  const Json& goals = resolved.value(resolved.value("mode", "adaptive"), Json::array());
  if (!goals.is_array() || *i >= goals.size()) return;
  const Json& goal = goals[*i];
  building_var->set(TclObj(building_label(goal)));
  target_var->set(TclObj(json_str(goal.value("target", Json()))));
  enabled_var->set(TclObj::boolean(json_truth(goal.value("enabled", Json(true)))));
}

// Builds a goal from the form without touching the plan. An empty key gets a fresh one, while
// update() passes the old key so that the edited goal keeps its identity. A building not in
// choices_ raises KeyError and a target that is no whole number raises ValueError; add() and
// update() show both as errors.
Json ConstructionPanel::goal(const std::string& key) {
  const std::string building = building_var->text();
  const auto choice = std::find_if(choices_.begin(), choices_.end(),
                                   [&](const auto& entry) { return entry.first == building; });
  if (choice == choices_.end()) throw KeyError(repr_str(building));
  const std::string goal_key = key.empty() ? uuid4_hex() : key;
  const std::int64_t target = whole_number(target_var->text());
  const bool enabled = enabled_var->get().to_bool();
  Json made = Json::object();
  made["gid"] = choice->second.at("gid");
  made["instance"] = choice->second.at("instance");
  made["key"] = goal_key;
  made["target"] = target;
  made["enabled"] = enabled;
  // The goal is tried as the sole builder goal of a default plan, so the plan's own rules judge it
  // before it gets near the real one.
  Json check = default_plan();
  check["builder"] = Json::array({made});
  (void)validate_plan(check);
  return made;
}

void ConstructionPanel::add() {
  if (!editable()) return;
  try {
    // Built before edit_plan() is called, so a form error leaves the plan as it was.
    Json made = goal();
    Json& plan = edit_plan();
    if (!plan.contains("builder") || !plan["builder"].is_array()) plan["builder"] = Json::array();
    plan["builder"].push_back(std::move(made));
    changed();
  } catch (const KeyError& e) {
    show_error(e.what());
  } catch (const ValueError& e) {
    show_error(e.what());
  }
}

void ConstructionPanel::update() {
  const std::optional<std::size_t> i = selected_index();
  if (!i || !editable()) return;
  try {
    const Json& shown = current().value("builder", Json::array());
    if (*i >= shown.size()) return;
    // The key comes from the goal on display; without one, the empty text makes goal() create a
    // new key.
    Json made = goal(shown[*i].value("key", ""));
    Json& goals = edit_plan()["builder"];
    // The index was checked against the list from current(); the editable list is a separate
    // lookup and needs its own check.
    if (*i >= goals.size()) return;
    goals[*i] = std::move(made);
    changed();
  } catch (const KeyError& e) {
    show_error(e.what());
  } catch (const ValueError& e) {
    show_error(e.what());
  }
}

void ConstructionPanel::remove() {
  const std::optional<std::size_t> i = selected_index();
  if (!i || !editable()) return;
  Json& goals = edit_plan()["builder"];
  if (!goals.is_array() || *i >= goals.size()) return;
  // Goals behind the removed one move down by one, so an index or row id taken before this line
  // may now name a different goal.
  goals.erase(goals.begin() + static_cast<std::ptrdiff_t>(*i));
  changed();
}

// --- In-place cell editing ------------------------------------------------------

std::optional<std::int64_t> ConstructionPanel::highest_target(const Json& goal) const {
  return construction_highest_target(goal.value("gid", Json()));
}

void ConstructionPanel::adaptive_edit_cell(const TkEvent& event) {
  const Widget& table = *adaptive_tree;
  const std::string row = table.call("identify", {"row", event.x, event.y}).str();
  const std::string column = table.call("identify", {"column", event.x, event.y}).str();
  // Tk identifies no row for a click on empty space or the heading, which gives empty text here.
  if (row.empty() || (column != "#3" && column != "#4") || !editable()) return;
  const std::optional<std::size_t> i = row_index(row);
  const Json& goals = current().value("adaptive", Json::array());
  if (!i || *i >= goals.size()) return;
  const Json goal = goals[*i];
  const std::string field = column == "#3" ? "target" : "priority";
  // A priority may go up to 100, while a target's upper bound depends on the building. No known
  // bound means no editor opens.
  const std::optional<std::int64_t> highest =
      field == "target" ? highest_target(goal) : std::optional<std::int64_t>(100);
  if (!highest) return;
  _edit_goal_cell(table, row, goal, field, *highest, column);
}

void ConstructionPanel::edit_cell(const TkEvent& event) {
  const Widget& table = *tree;
  const std::string row = table.call("identify", {"row", event.x, event.y}).str();
  const std::string column = table.call("identify", {"column", event.x, event.y}).str();
  // In the builder table the target is the one cell that can be typed into; the On cell is handled
  // by its canvas.
  if (row.empty() || column != "#3" || !editable()) return;
  const std::optional<std::size_t> i = row_index(row);
  const Json& goals = current().value("builder", Json::array());
  if (!i || *i >= goals.size()) return;
  const Json goal = goals[*i];
  const std::optional<std::int64_t> highest = highest_target(goal);
  if (!highest) return;
  _edit_goal_cell(table, row, goal, "target", *highest, column);
}

// Lays a spinbox over the cell. Return or loss of focus saves, Escape discards. The callbacks
// outlive this call, so they hold the row id and field by value and share the editor's state.
void ConstructionPanel::_edit_goal_cell(const Widget& table, const std::string& row,
                                        const Json& goal, const std::string& field,
                                        std::int64_t highest, const std::string& column) {
  // One editor at a time: two holding rejected text would take the focus from each
  // other for ever.
  if (_cancel_cell) _cancel_cell();
  // Tk returns an empty box for a cell that is scrolled out of view, and there is nowhere to put
  // an editor then.
  const std::vector<TclObj> box = table.call("bbox", {row, column}).elements();
  if (box.size() != 4) return;
  // With the callers' bounds, a priority ranges from 0 to 100 and a target from 1 to the
  // building's highest.
  const std::int64_t lowest = field == "target" ? 1 : 0;
  struct Editor {
    Widget spin;
    bool finished = false;
  };
  auto editor = std::make_shared<Editor>(Editor{
      Widget::create(table, "ttk::spinbox", {{"-from", lowest}, {"-to", highest}, {"-width", 6}})});
  const Widget& spin = editor->spin;
  spin.call("delete", {0, "end"});
  spin.call("insert", {0, json_str(goal.value(field, Json(0)))});
  spin.place({{"-x", box[0]}, {"-y", box[1]}, {"-width", box[2]}, {"-height", box[3]}});
  spin.focus();
  // Selecting the old value lets the first typed digit replace it.
  spin.call("selection", {"range", 0, "end"});

  const auto cancel = [editor] {
    if (editor->finished) return;
    // Set before the destroy, because destroying a focused widget can raise FocusOut, and save
    // must then find the edit finished. The flag also makes a later call through _cancel_cell
    // harmless.
    editor->finished = true;
    if (editor->spin.exists()) editor->spin.destroy();
  };
  _cancel_cell = cancel;
  const std::string mode = table.path() == adaptive_tree->path() ? "adaptive" : "builder";
  const auto save = live([this, editor, cancel, row, field, highest, lowest, mode](const TkEvent&) {
    if (editor->finished || !editor->spin.exists()) return Flow::stop;
    try {
      const std::int64_t value = whole_number(editor->spin.call("get").str());
      // The spinbox's -from and -to limit its arrows but not typed text, so the range is checked
      // again here.
      if (value < lowest || value > highest) throw ValueError("outside range");
      // The list is fetched at save time, since the plan may have changed while the editor was
      // open. A row that no longer exists is treated like a rejected value.
      Json& goals = edit_plan()[mode];
      const std::optional<std::size_t> i = row_index(row);
      if (!goals.is_array() || !i || *i >= goals.size()) throw ValueError("outside range");
      goals[*i][field] = value;
    } catch (const ValueError&) {
      // Rejected text keeps the editor open and takes the focus back, so the user must correct it
      // or press Escape.
      editor->spin.focus();
      return Flow::stop;
    }
    // The editor is closed before changed() runs, so a FocusOut arriving meanwhile cannot save a
    // second time.
    cancel();
    changed();
    return Flow::stop;
  });
  spin.bind("<Return>", save);
  spin.bind("<FocusOut>", save);
  spin.bind("<Escape>", [cancel](const TkEvent&) {
    cancel();
    return Flow::stop;
  });
}

// --- Drawn On boxes -------------------------------------------------------------

void ConstructionPanel::add_checkbox(const Widget& table, std::size_t index, const Json& goal,
                                     const std::string& mode) {
  const std::string key = std::to_string(index);
  BoxRegistry& registry = checkbox_canvases[table.path()];
  if (const auto found = registry.by_key.find(key); found != registry.by_key.end()) {
    // A second box for a row replaces the first (the refills never ask for one).
    Box& old = registry.boxes[found->second];
    old.enabled = json_truth(goal.value("enabled", Json(true)));
    old.mode = mode;
    old.index = index;
    return;
  }
  // Boxes are lent canvases in order, so the next free slot equals the number of boxes. With five
  // canvases and two boxes, the third box reuses slot 2; a new canvas is made when all are lent.
  const std::size_t slot = registry.boxes.size();
  if (slot == registry.slots.size()) {
    const std::string path = table.path() + ".onbox" + std::to_string(slot);
    window.app.call({"canvas", path, "-width", kBoxSize, "-height", kBoxSize, "-highlightthickness",
                     0, "-borderwidth", 0, "-cursor", "hand2"});
    // The wheel and the click come through the table's box tag, bound once.
    window.app.call({"bindtags", path, TclObj::list({path, box_tag(table), "Canvas", ".", "all"})});
    // The empty texts stand for "not placed" and "not painted", which makes the first positioning
    // do both.
    registry.slots.push_back(Slot{Widget(window.app, path), "", ""});
  }
  const Widget canvas = registry.slots[slot].canvas;
  // Both maps store the position the box is about to take in registry.boxes, so they must be
  // filled before the push_back.
  registry.by_key[key] = registry.boxes.size();
  registry.by_path[canvas.path()] = registry.boxes.size();
  registry.boxes.push_back(
      Box{key, canvas, slot, json_truth(goal.value("enabled", Json(true))), mode, index});
  // Painted when placed: a box shows only once placed, and rows scrolled away
  // are not drawn for nothing.
}

// The table's path is part of the tag, so each table's boxes reach the handlers bound for that
// table.
std::string ConstructionPanel::box_tag(const Widget& table) {
  return "ConstructionGoalBox" + table.path();
}

void ConstructionPanel::bind_box_tag(const Widget& table) {
  const std::string tag = box_tag(table);
  TkApp& app = window.app;
  app.bind_wheel(table.path(), tag,
                 live([table](const TkEvent& event) { return scroll_table(event, table); }), true);
  app.bind(table.path(), tag, "<Button-1>", bind_handler(live([this, table](const TkEvent& event) {
             const BoxRegistry& registry = checkbox_canvases[table.path()];
             // The canvas is looked up at click time because a refill may have lent it to another
             // row since the binding was made.
             const auto found = registry.by_path.find(event.widget);
             if (found == registry.by_path.end()) return Flow::stop;
             const Box& box = registry.boxes[found->second];
             return toggle_row_checkbox(box.mode, box.index);
           })),
           false);
}

void ConstructionPanel::clear_checkboxes(const Widget& table) {
  // The canvases stay where they are until the refill lends them again: a row
  // that keeps its place keeps its box without being unmapped and mapped again.
  // hide_unlent_boxes takes the ones no row got off the table.
  BoxRegistry& registry = checkbox_canvases[table.path()];
  // The slots are left alone, and with them the record of where each canvas sits and how it is
  // painted, which lets the next positioning skip unchanged ones.
  registry.boxes.clear();
  registry.by_key.clear();
  registry.by_path.clear();
}

void ConstructionPanel::hide_unlent_boxes(const Widget& table) {
  BoxRegistry& registry = checkbox_canvases[table.path()];
  // Slots from boxes.size() upwards have no row: with five slots and three boxes, slots 3 and 4
  // are taken off.
  for (std::size_t i = registry.boxes.size(); i < registry.slots.size(); ++i) {
    Slot& slot = registry.slots[i];
    if (slot.placed.empty()) continue;
    window.app.call({"place", "forget", slot.canvas.path()});
    slot.placed.clear();
  }
}

// Repaints one row's box without moving it. A row id that has no box is ignored.
void ConstructionPanel::paint_checkbox(const Widget& table, const std::string& index) {
  BoxRegistry& registry = checkbox_canvases[table.path()];
  const auto found = registry.by_key.find(index);
  if (found == registry.by_key.end()) return;
  const Box& box = registry.boxes[found->second];
  Slot& slot = registry.slots[box.slot];
  const std::string background = box_background(window.app, selection_of(table).contains(index));
  // Colour plus on/off sign identifies the drawn picture. position_checkboxes builds the same
  // text, and the two must stay alike or each would repaint the other's work.
  const std::string painted = background + (box.enabled ? "+" : "-");
  if (painted == slot.painted) return;
  TaskWorkspace::_paint_checkbox(box.canvas, box.enabled, background, kBoxSize);
  slot.painted = painted;
}

void ConstructionPanel::position_checkboxes(const Widget& table) {
  if (!table.exists()) return;
  BoxRegistry& registry = checkbox_canvases[table.path()];
  if (registry.boxes.empty()) return;
  const std::set<std::string> chosen = selection_of(table);
  // Both colours are looked up once here rather than for each box in the loop.
  const std::string normal = box_background(window.app, false);
  const std::string highlighted = box_background(window.app, true);
  // Only rows near the visible part of the list can have a cell box: the others
  // are not asked (the table walks its rows for every question). The margin covers
  // the one-row shift of a drag's placeholder.
  const std::vector<TclObj> view = table.call("yview").elements();
  const double rows = static_cast<double>(table.call("children", {""}).elements().size());
  double low = 0.0;
  double high = rows;
  if (view.size() == 2) {
    // The view comes as fractions of the list. With 40 rows and a view from 0.25 to 0.5, low is 10
    // - 2 = 8 and high is 20 + 2 = 22, so rows 8 to 22 are asked for their cell.
    low = std::floor(view[0].to_double() * rows) - kViewMargin;
    high = std::ceil(view[1].to_double() * rows) + kViewMargin;
  }
  for (const Box& box : registry.boxes) {
    Slot& slot = registry.slots[box.slot];
    std::vector<TclObj> bounds;
    const double at_row = static_cast<double>(box.index);
    if (at_row >= low && at_row <= high) {
      try {
        bounds = table.call("bbox", {box.key, "enabled"}).elements();
      } catch (const TclError&) {
        // The row is out of the table (a drag holds it): not shown.
        bounds.clear();
      }
    }
    // Reached for rows outside the range, hidden cells and rows out of the table. Clearing the
    // placed text makes the box be placed anew when its row returns, even at the same spot.
    if (bounds.size() != 4) {
      if (!slot.placed.empty()) {
        window.app.call({"place", "forget", box.canvas.path()});
        slot.placed.clear();
      }
      continue;
    }
    // Centres the box in the cell: a width of 60 gives an offset of 19. A cell narrower than the
    // box gives a negative offset, rounded down, so a width of 19 gives -2.
    const std::int64_t x = bounds[0].to_int() + floor_div(bounds[2].to_int() - kBoxSize, 2);
    const std::int64_t y = bounds[1].to_int() + floor_div(bounds[3].to_int() - kBoxSize, 2);
    const std::string at = std::to_string(x) + "," + std::to_string(y);
    if (at != slot.placed) {
      box.canvas.place({{"-x", x}, {"-y", y}, {"-width", kBoxSize}, {"-height", kBoxSize}});
      slot.placed = at;
    }
    const std::string& background = chosen.contains(box.key) ? highlighted : normal;
    const std::string painted = background + (box.enabled ? "+" : "-");
    if (painted != slot.painted) {
      TaskWorkspace::_paint_checkbox(box.canvas, box.enabled, background, kBoxSize);
      slot.painted = painted;
    }
  }
}

void ConstructionPanel::_tree_yview(const Widget& table, const Widget& scrollbar,
                                    const std::string& first, const std::string& last) {
  scrollbar.call("set", {first, last});
  // Placed at once rather than when idle, so the boxes move together with the scrolled rows.
  position_checkboxes(table);
}

Flow ConstructionPanel::toggle_row_checkbox(const std::string& mode, std::size_t index) {
  if (!editable()) return Flow::stop;
  Json& goals = edit_plan()[mode];
  if (!goals.is_array() || index >= goals.size()) return Flow::stop;
  Json& goal = goals[index];
  // A goal without the field counts as on, so its first toggle writes false.
  goal["enabled"] = !json_truth(goal.value("enabled", Json(true)));
  changed();
  return Flow::stop;
}

}  // namespace zuv
