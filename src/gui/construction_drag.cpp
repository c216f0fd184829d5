// Dragging builder goals into a new order: a press arms a row, 5 pixels of
// movement lift it out of the table behind a ghost that follows the pointer, a
// placeholder row shows where it lands, and the release moves the goal.
#include <cstdlib>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "gui/construction_panel.hpp"
#include "gui/main_window.hpp"
#include "gui/tk_font.hpp"
#include "gui/tree_row_drag.hpp"

namespace zuv {

namespace construction_drag_file {
namespace {

// A row's vertical extent in pixels, measured from the top of the table widget.
struct RowBox {
  long long y = 0;
  long long height = 0;
};

// Tk answers x, y, width and height for a visible row and an empty list for one scrolled out of
// view, which gives no value here. Callers must expect that for the first and last row of a long
// table.
std::optional<RowBox> row_box(const Widget& table, const std::string& row) {
  const std::vector<TclObj> parts = table.call("bbox", {row}).elements();
  if (parts.size() != 4) return std::nullopt;
  return RowBox{parts[1].to_int(), parts[3].to_int()};
}

// The item ids directly under the root, in display order, the placeholder included while it is
// attached.
std::vector<std::string> top_rows(const Widget& table) {
  std::vector<std::string> rows;
  for (const TclObj& child : table.call("children", {""}).elements())
    rows.push_back(child.str());
  return rows;
}

// The sign is written even before a negative number: a sum of -5 gives "+-5", which Tk reads as
// five pixels beyond the left or top edge, as happens with a screen left of the main one.
std::string ghost_geometry(int x_root, int y_root) {
  // Appended rather than prefixed: gcc 12 warns (-Wrestrict) about "+" + string.
  return std::string("+")
      .append(std::to_string(x_root + DRAG_GHOST_OFFSET_X))
      .append("+")
      .append(std::to_string(y_root + DRAG_GHOST_OFFSET_Y));
}

}  // namespace
}  // namespace construction_drag_file

using namespace construction_drag_file;

// Only arms the drag, so a plain click still selects. Empty space, the placeholder or a plan that
// cannot be edited disarms it.
void ConstructionPanel::_goal_drag_start(const TkEvent& event) {
  const std::string row = tree->call("identify", {"row", event.x, event.y}).str();
  if (row.empty() || row == _goal_placeholder_id || !editable()) {
    _goal_drag_pending.reset();
    return;
  }
  _goal_drag_pending = row;
  _goal_drag_origin = {event.x_root, event.y_root};
  _goal_dragging = false;
}

void ConstructionPanel::_goal_drag_motion(const TkEvent& event) {
  if (!editable() || (!_goal_drag_pending && !_goal_dragging)) return;
  // Both distances must stay below the threshold to wait; reaching it on one axis is enough to
  // start.
  if (!_goal_dragging && std::abs(event.x_root - _goal_drag_origin.first) < DRAG_THRESHOLD &&
      std::abs(event.y_root - _goal_drag_origin.second) < DRAG_THRESHOLD) {
    return;
  }
  if (!_goal_dragging) _begin_goal_drag(event);
  if (_goal_drag_window) {
    window.app.call(
        {"wm", "geometry", _goal_drag_window->path(), ghost_geometry(event.x_root, event.y_root)});
  }
  // Turned into the table's own coordinates from the root position, which is what the row boxes
  // use.
  _move_goal_placeholder(event.y_root - static_cast<int>(tree->winfo("rooty").to_int()));
}

void ConstructionPanel::_begin_goal_drag(const TkEvent& event) {
  if (!_goal_drag_pending) return;
  const std::string row = *_goal_drag_pending;
  const Json& shown = current();
  const Json& goals = shown.value(shown.value("mode", "adaptive"), Json::array());
  std::optional<std::size_t> index;
  // A row's id is its index in the goal list. At most nine digits are taken, so the conversion
  // cannot overflow; any other id disarms the drag.
  if (!row.empty() && row.size() < 10 && all_ascii_digits(row))
    index = static_cast<std::size_t>(std::stoul(row));
  if (!index || !goals.is_array() || *index >= goals.size()) {
    _goal_drag_pending.reset();
    return;
  }
  _goal_drag_index = index;
  _goal_drag_pending.reset();
  const std::string label = tree->call("set", {row, "building"}).str();
  const std::size_t rows = top_rows(*tree).size();
  tree->call("delete", {TclObj::list({row})});
  // `rows` was counted before the deletion, so rows - 1 remain. Lifting the last of four rows
  // gives min(3, 3) = 3, the end of the table.
  const std::size_t at = std::min(*index, rows - 1);
  tree->call("insert", {"", static_cast<long long>(at), "-id", _goal_placeholder_id, "-values",
                        TclObj::list({"     Move " + label + " here", "", ""}), "-tags",
                        TclObj::list({"goal-drop-placeholder"})});

  TkApp& app = window.app;
  const Widget ghost = Widget::create(window.root, "toplevel");
  app.call({"wm", "overrideredirect", ghost.path(), 1});
  app.call({"wm", "attributes", ghost.path(), "-topmost", 1});
  try {
    app.call({"wm", "attributes", ghost.path(), "-alpha", 0.94});
  } catch (const TclError&) {
    // No window opacity here (no compositor): the ghost stays opaque.
  }
  ghost.configure({{"-background", TclObj(DRAG_GHOST_BACKGROUND)}});
  Widget::create(ghost, "label",
                 {{"-text", label},
                  {"-background", TclObj(DRAG_GHOST_BACKGROUND)},
                  {"-foreground", "#ffffff"},
                  {"-font", font_description("Segoe UI Semibold", 11, {})},
                  {"-padx", 14},
                  {"-pady", 8},
                  {"-relief", "solid"},
                  {"-borderwidth", 1}})
      .pack();
  app.call({"wm", "geometry", ghost.path(), ghost_geometry(event.x_root, event.y_root)});
  _goal_drag_window = ghost;
  _goal_dragging = true;
  _move_goal_placeholder(event.y);
}

// Finds the gap under the pointer and moves the placeholder there. Nothing moves while the pointer
// is over the placeholder itself, which keeps it from flickering between two places.
void ConstructionPanel::_move_goal_placeholder(int pointer_y) {
  const Widget& table = *tree;
  const std::vector<std::string> rows = top_rows(table);
  if (std::find(rows.begin(), rows.end(), _goal_placeholder_id) == rows.end()) return;
  std::vector<std::string> remaining;
  for (const std::string& row : rows) {
    if (row != _goal_placeholder_id) remaining.push_back(row);
  }
  std::size_t destination = 0;
  if (!remaining.empty()) {
    const std::optional<RowBox> first = row_box(table, remaining.front());
    const std::optional<RowBox> last = row_box(table, remaining.back());
    if (first && pointer_y < first->y) {
      destination = 0;
    } else if (last && pointer_y >= last->y + last->height) {
      destination = remaining.size();
    } else {
      const std::string over = table.call("identify", {"row", 0, pointer_y}).str();
      const auto found = std::find(remaining.begin(), remaining.end(), over);
      if (found == remaining.end()) return;
      destination = static_cast<std::size_t>(found - remaining.begin());
      const std::optional<RowBox> box = row_box(table, over);
      // The lower half of a row means "after it". For a row at y 40 with height 21 the half is 10,
      // so 49 lands before it and 50 after it.
      if (box && pointer_y >= box->y + floor_div(box->height, 2)) ++destination;
    }
  }
  // Detached, the placeholder's index counts the remaining rows only.
  table.call("detach", {TclObj::list({_goal_placeholder_id})});
  table.call("move", {_goal_placeholder_id, "", static_cast<long long>(destination)});
}

void ConstructionPanel::_goal_drag_end(const TkEvent&) {
  // A release without a started drag is an ordinary click: only the armed state is dropped.
  if (!_goal_dragging || !_goal_drag_index) {
    _goal_drag_pending.reset();
    _goal_dragging = false;
    return;
  }
  const Widget& table = *tree;
  std::size_t destination = 0;
  if (table.call("exists", {_goal_placeholder_id}).to_bool()) {
    // The lifted row is gone from the table, so this index already counts the list without the
    // moved goal. Moving A of A B C D between C and D gives 2; after A is erased, inserting at 2
    // yields B C A D.
    destination = static_cast<std::size_t>(table.call("index", {_goal_placeholder_id}).to_int());
  } else {
    destination = top_rows(table).size();
  }
  const std::size_t from = *_goal_drag_index;
  Json& goals = edit_plan()["builder"];
  if (!goals.is_array() || from >= goals.size()) {
    _clear_goal_drag();
    refresh();
    return;
  }
  Json moved = std::move(goals[from]);
  goals.erase(goals.begin() + static_cast<std::ptrdiff_t>(from));
  destination = std::min(destination, goals.size());
  goals.insert(goals.begin() + static_cast<std::ptrdiff_t>(destination), std::move(moved));
  _clear_goal_drag();
  changed();
  const std::string row = std::to_string(destination);
  if (table.call("exists", {row}).to_bool()) {
    table.call("selection", {"set", TclObj::list({row})});
    table.call("see", {row});
  }
}

// Ends the drag's display and state, and may run when either is already gone. The lifted row is
// not put back, so _goal_drag_end follows it with a redraw.
void ConstructionPanel::_clear_goal_drag() {
  const Widget& table = *tree;
  try {
    if (table.call("exists", {_goal_placeholder_id}).to_bool())
      table.call("delete", {TclObj::list({_goal_placeholder_id})});
  } catch (const TclError&) {
    // The table is gone with the window.
  }
  if (_goal_drag_window) {
    try {
      if (_goal_drag_window->exists()) _goal_drag_window->destroy();
    } catch (const TclError&) {
      // Already gone.
    }
  }
  _goal_drag_window.reset();
  _goal_drag_index.reset();
  _goal_drag_pending.reset();
  _goal_dragging = false;
}

// Called at the start of each refresh and on close. When no drag has started there is no ghost or
// placeholder to remove, only the armed row.
void ConstructionPanel::_cancel_goal_drag() {
  if (_goal_dragging) {
    _clear_goal_drag();
  } else {
    _goal_drag_pending.reset();
  }
}

}  // namespace zuv
