/*
 * Reorders top-level Treeview rows by mouse, as a small state machine kept in State. A set `item`
 * means a row is pressed, and a set `ghost` means that it is being dragged. Motion past the
 * threshold calls begin(), which swaps the row for a placeholder; release() and cancel() both go
 * through restore() to swap it back, at the new or the old index. The row is detached rather than
 * deleted, so it keeps its id and contents. Motion, release and cancel first call intact(),
 * because other code may have deleted rows meanwhile.
 */
#include "gui/tree_row_drag.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "gui/tk_font.hpp"

namespace zuv {

namespace {

constexpr int kDragThreshold = 5;
// Keeps the ghost below and to the right of the pointer instead of under it.
constexpr int kGhostOffsetX = 14;
constexpr int kGhostOffsetY = 12;
constexpr std::string_view kGhostBackground = "#2875a8";
constexpr std::string_view kPlaceholderTag = "drop-placeholder";
constexpr std::string_view kPlaceholderText = "     Move here";

struct Box {
  int x, y, width, height;
};

}  // namespace

struct TreeRowDrag::State {
  // The constructor fills the first five members by position, so their order must match it.
  Widget tree;
  Editable editable;
  OnDrop on_drop;
  Label label;
  OnMove on_move;
  std::optional<std::string> item;
  // Written only by begin(), so it keeps its last value after a drag ends.
  int origin = 0;
  int start_x = 0;
  int start_y = 0;
  std::optional<Widget> ghost;

  TkApp& app() const { return tree.app(); }

  bool can_edit() const { return editable && editable(); }

  std::string row_at(int x, int y) const { return tree.call("identify", {"row", x, y}).str(); }

  std::vector<std::string> root_children() const {
    std::vector<std::string> ids;
    // The empty id names the Treeview's invisible root item.
    for (const TclObj& child : tree.call("children", {""}).elements())
      ids.push_back(child.str());
    return ids;
  }

  // Tk returns an empty list for a row that is not visible, such as one scrolled out of view; that
  // becomes nullopt.
  std::optional<Box> bbox(const std::string& row) const {
    const std::vector<TclObj> parts = tree.call("bbox", {row}).elements();
    if (parts.size() != 4) return std::nullopt;
    return Box{static_cast<int>(parts[0].to_int()), static_cast<int>(parts[1].to_int()),
               static_cast<int>(parts[2].to_int()), static_cast<int>(parts[3].to_int())};
  }

  void select(const std::string& row) const {
    // `selection set` takes a list of ids; wrapping the id keeps one with spaces from being split.
    tree.call("selection", {"set", TclObj::list({row})});
    tree.call("focus", {row});
  }

  // Label and index are read while the row is still in the tree, since detaching it loses its
  // position. The placeholder then takes exactly the vacated index, so the other rows stay where
  // they are.
  void begin() {
    const std::string text = label ? label(*item) : tree.call("item", {*item, "-text"}).str();
    origin = static_cast<int>(tree.call("index", {*item}).to_int());
    tree.call("detach", {*item});
    tree.call("insert", {"", origin, "-id", placeholder, "-text", kPlaceholderText, "-tags",
                         TclObj::list({kPlaceholderTag})});
    Widget window = Widget::create(tree, "toplevel", {{"-background", kGhostBackground}});
    // Removes the window manager's title bar and border.
    app().call({"wm", "overrideredirect", window.path(), 1});
    app().call({"wm", "attributes", window.path(), "-topmost", 1});
    try {
      app().call({"wm", "attributes", window.path(), "-alpha", 0.94});
    } catch (const TclError&) {
      // No compositing: the ghost stays opaque.
    }
    Widget::create(window, "label",
                   {{"-text", text},
                    {"-background", kGhostBackground},
                    {"-foreground", "#ffffff"},
                    {"-font", font_description("Segoe UI Semibold", 11)},
                    {"-padx", 14},
                    {"-pady", 8},
                    {"-relief", "solid"},
                    {"-borderwidth", 1}})
        .pack();
    ghost = window;
  }

  // Works out the insertion index among the other rows, then moves the placeholder there. With A
  // at y 20-40, the placeholder at 40-60 and B at 60-80, y = 72 is past B's middle (70) and gives
  // index 2, after B; y = 65 gives 1, before B.
  void move_placeholder(int y) const {
    std::vector<std::string> remaining = root_children();
    std::erase(remaining, std::string(placeholder));
    // The dragged row was the only one, so the placeholder is already in place.
    if (remaining.empty()) return;
    const std::optional<Box> first = bbox(remaining.front());
    const std::optional<Box> last = bbox(remaining.back());
    std::size_t position = 0;
    // When the first or last row is scrolled out of view its box is missing, and the hit test
    // below decides instead.
    if (first && y < first->y) {
      position = 0;
    } else if (last && y >= last->y + last->height) {
      position = remaining.size();
    } else {
      const int height = static_cast<int>(tree.winfo("height").to_int());
      // Clamps the pointer to the visible area: in a tree 200 pixels high, y = 250 probes 198 and
      // y = -10 probes 1, so an edge row is found while scrolling.
      const int probe = std::max(1, std::min(y, height - 2));
      const std::string row = row_at(0, probe);
      const auto found = std::find(remaining.begin(), remaining.end(), row);
      // Over the placeholder, a nested row or no row at all, the placeholder stays where it is.
      if (found == remaining.end()) return;
      position = static_cast<std::size_t>(found - remaining.begin());
      const std::optional<Box> box = bbox(row);
      if (box && probe >= box->y + box->height / 2) ++position;
    }
    // Tk counts the index among the siblings other than the moved row itself.
    tree.call("move", {placeholder, "", static_cast<long long>(position)});
  }

  // The placeholder goes first so that it does not count in the index. If A was dragged to B,
  // placeholder, C, the destination is 1: deleting leaves B, C and the move gives B, A, C.
  void restore(int destination) {
    tree.call("delete", {TclObj::list({placeholder})});
    tree.call("move", {*item, "", destination});
    if (ghost) ghost->destroy();
    ghost.reset();
    item.reset();
  }

  // Other code may delete the pressed or dragged row, the placeholder or the tree
  // itself mid-drag. Then the drag ends as a cancel: whatever is left goes back to
  // where it was, and neither callback sees an error. False when it ended so.
  bool intact() {
    if (!item) return true;
    const bool tree_alive = tree.exists();
    const bool row = tree_alive && tree.call("exists", {*item}).to_bool();
    // Only pressed so far: nothing in the tree has changed, so forgetting the row is enough.
    if (!ghost) {
      if (!row) item.reset();
      return row;
    }
    const bool held = tree_alive && tree.call("exists", {placeholder}).to_bool();
    if (row && held) return true;
    if (held) tree.call("delete", {TclObj::list({placeholder})});
    // Tk puts an index past the end at the end.
    if (row) tree.call("move", {*item, "", origin});
    // The ghost is a child of the tree, so it is already gone if the tree was destroyed.
    if (ghost->exists()) ghost->destroy();
    ghost.reset();
    item.reset();
    // Called after the state is cleared, so the callback sees dragging() as false.
    if (tree_alive && on_move) on_move();
    return false;
  }

  Flow press(const TkEvent& event) {
    const std::string row = row_at(event.x, event.y);
    if (row.empty() || row == placeholder) return Flow::proceed;
    // Stopping the event also keeps the tree's own handler from selecting the row while editing is
    // disallowed.
    if (!can_edit()) return Flow::stop;
    item = row;
    start_x = event.x_root;
    start_y = event.y_root;
    select(row);
    return Flow::stop;
  }

  Flow motion(const TkEvent& event) {
    if (!item || !intact() || !can_edit()) return Flow::stop;
    if (!ghost) {
      // Movement must reach the threshold on one axis: 4 pixels right and 4 down is still a click,
      // 5 right starts a drag.
      if (std::abs(event.x_root - start_x) < kDragThreshold &&
          std::abs(event.y_root - start_y) < kDragThreshold)
        return Flow::stop;
      begin();
    }
    // A pointer at (300, 200) on the screen puts the ghost at "+314+212".
    app().call({"wm", "geometry", ghost->path(),
                "+" + std::to_string(event.x_root + kGhostOffsetX) + "+" +
                    std::to_string(event.y_root + kGhostOffsetY)});
    const int y = event.y_root - static_cast<int>(tree.winfo("rooty").to_int());
    // Scrolls one unit per motion event while the pointer is above or below the tree. This comes
    // before the placeholder is moved because scrolling changes the row boxes it relies on.
    if (y < 0) {
      tree.call("yview", {"scroll", -1, "units"});
    } else if (y >= static_cast<int>(tree.winfo("height").to_int())) {
      tree.call("yview", {"scroll", 1, "units"});
    }
    move_placeholder(y);
    if (on_move) on_move();
    return Flow::stop;
  }

  Flow release() {
    if (!intact()) return Flow::stop;
    // No ghost means a plain click, which cancel() merely disarms; if editing was disallowed
    // mid-drag, cancel() returns the row to its origin.
    if (!ghost || !can_edit()) {
      cancel();
      return Flow::stop;
    }
    // Copied because restore() clears `item`.
    const std::string row = *item;
    const int destination = static_cast<int>(tree.call("index", {placeholder}).to_int());
    restore(destination);
    select(row);
    tree.call("see", {row});
    // Runs last, with the drag state already cleared and the row in place, so a cancel() from the
    // callback finds nothing to undo.
    if (on_drop) on_drop(row, destination);
    return Flow::stop;
  }

  void cancel() {
    if (!intact()) return;
    if (ghost) {
      restore(origin);
      if (on_move) on_move();
    }
    // Covers a row that was pressed but not dragged; restore() has already cleared a dragged one.
    item.reset();
  }
};

TreeRowDrag::TreeRowDrag(Widget tree, Editable editable, OnDrop on_drop, Label label,
                         OnMove on_move)
    : state_(std::make_shared<State>(State{std::move(tree), std::move(editable), std::move(on_drop),
                                           std::move(label), std::move(on_move)})) {
  const Widget& widget = state_->tree;
  widget.call("tag", {"configure", kPlaceholderTag, "-background", "#24384a", "-foreground",
                      "#a9bdcf", "-font", font_description("Segoe UI", 10, {"italic"})});
  // The bindings may outlive this object, so they hold a weak pointer. Locking it keeps the State
  // alive until the handler returns, even if a callback destroys the TreeRowDrag.
  const std::weak_ptr<State> weak = state_;
  widget.bind("<ButtonPress-1>", [weak](const TkEvent& event) {
    const auto state = weak.lock();
    return state ? state->press(event) : Flow::proceed;
  });
  widget.bind("<B1-Motion>", [weak](const TkEvent& event) {
    const auto state = weak.lock();
    return state ? state->motion(event) : Flow::proceed;
  });
  widget.bind("<ButtonRelease-1>", [weak](const TkEvent&) {
    const auto state = weak.lock();
    return state ? state->release() : Flow::proceed;
  });
}

TreeRowDrag::~TreeRowDrag() = default;

Flow TreeRowDrag::press(const TkEvent& event) {
  return state_->press(event);
}
Flow TreeRowDrag::motion(const TkEvent& event) {
  return state_->motion(event);
}
Flow TreeRowDrag::release(const TkEvent&) {
  return state_->release();
}
void TreeRowDrag::cancel() {
  state_->cancel();
}
const std::optional<std::string>& TreeRowDrag::item() const noexcept {
  return state_->item;
}
bool TreeRowDrag::dragging() const noexcept {
  return state_->ghost.has_value();
}
int TreeRowDrag::origin() const noexcept {
  return state_->origin;
}
std::optional<Widget> TreeRowDrag::ghost() const {
  return state_->ghost;
}

}  // namespace zuv
