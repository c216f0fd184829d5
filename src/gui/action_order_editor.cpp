// The Action order view: the running order of the tasks as a list reordered by
// dragging, a drawn pin box in each row and the shuffle switch.
#include <algorithm>

#include "core/json.hpp"
#include "gui/gui_tables.hpp"
#include "gui/gui_theme.hpp"
#include "gui/main_window.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tree_row_drag.hpp"
#include "settings/task_ids.hpp"

namespace zuv {

namespace {

// Side of the square pin canvas in pixels. It sets the canvas size and the centring sum in
// _position_pin_checkboxes, so both change together.
constexpr int kPinBox = 32;
constexpr int kPinColumnWidth = 140;

// An id with no entry in TASK_LABELS comes back as its own text, so the drag still has something
// to show for that row.
std::string long_label(std::string_view task_id) {
  for (const auto& [id, label] : TASK_LABELS) {
    if (id == task_id) return std::string(label);
  }
  return std::string(task_id);
}

}  // namespace

// The two lists live outside Tk variables, so no trace marks them.
void TaskWorkspace::mark_dirty(const std::string& path) {
  // The hook may be unset. The edit then stands in the window's lists without a dirty mark.
  if (window.hooks._mark_profile_dirty) window.hooks._mark_profile_dirty(window, path);
}

// The order of the steps matters: the tree is stored first, the drag is built on it, the pin boxes
// are bound to the drag, and the press binding goes on after the drag's own so that it wins.
// Filling the rows comes last, since it uses the tags and the drag.
void TaskWorkspace::_build_task_order(const Widget& parent) {
  const Widget panel = _panel(parent, "Action order");
  const Widget switches = Widget::create(panel, "ttk::frame", {{"-style", "Panel.TFrame"}});
  switches.pack({{"-fill", "x"}});
  _bool(switches, "random_task_order", "Shuffle on every Start", window.saved.random_task_order());

  const Widget holder = Widget::create(
      panel, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", TclObj::list({8, 2, 8, 2})}});
  holder.pack({{"-fill", "x"}});
  // One line of height for each entry of TASK_ORDER, so the full list shows without scrolling. The
  // task text sits in the tree column "#0" and "pin" is the single data column.
  const Widget tree = Widget::create(holder, "ttk::treeview",
                                     {{"-columns", TclObj::list({"pin"})},
                                      {"-show", TclObj::list({"tree", "headings"})},
                                      {"-selectmode", "browse"},
                                      {"-height", static_cast<int>(TASK_ORDER.size())},
                                      {"-style", "TaskOrder.Treeview"}});
  task_order_tree = tree;
  tree.call("heading", {"#0", "-text", "Task", "-anchor", "w"});
  tree.call("heading", {"pin", "-text", "Pinned", "-anchor", "center"});
  tree.call("column", {"#0", "-anchor", "w", "-stretch", 0, "-width", 760, "-minwidth", 320});
  tree.call("column", {"pin", "-anchor", "center", "-stretch", 0, "-width", kPinColumnWidth,
                       "-minwidth", 120});
  tree.pack({{"-fill", "both"}, {"-expand", 1}});
  // The flag true adds the handler to those already bound. A second <Configure> handler further
  // down positions the pin boxes, and both have to run on a resize.
  tree.bind(
      "<Configure>", [this](const TkEvent& event) { _resize_task_order_columns(event.width); },
      true);

  // The callbacks in turn tell whether a drag may start, take the drop, give the text for a
  // dragged row and put the pin boxes back on their rows. The boxes are separate widgets laid over
  // the tree, so they do not move with its rows by themselves.
  task_order_drag = std::make_unique<TreeRowDrag>(
      tree, [this] { return _can_edit_order(); },
      [this](const std::string& item, int destination) { _task_order_dropped(item, destination); },
      [](const std::string& item) { return long_label(item); },
      [this] { _position_pin_checkboxes(); });

  task_pin_indicators.clear();
  for (const std::string_view id_view : TASK_ORDER) {
    const std::string id(id_view);
    // The canvas is a child of the tree, so the coordinates that the tree's bbox gives can be
    // passed straight to place.
    const Widget box = Widget::create(tree, "canvas",
                                      {{"-width", kPinBox},
                                       {"-height", kPinBox},
                                       {"-highlightthickness", 0},
                                       {"-borderwidth", 0},
                                       {"-cursor", "hand2"}});
    // A press on the canvas does not reach the tree under it, so the box needs its own handlers.
    // The id is captured by value because the loop's string is gone by the time of the click.
    box.bind("<Button-1>",
             [this, id](const TkEvent&) { return _toggle_task_pin_from_indicator(id); });
    // A drag that passes over a box goes on.
    box.bind("<B1-Motion>",
             [this](const TkEvent& event) { return task_order_drag->motion(event); });
    box.bind("<ButtonRelease-1>",
             [this](const TkEvent& event) { return task_order_drag->release(event); });
    task_pin_indicators.insert_or_assign(id, box);
  }
  tree.bind(
      "<Configure>", [this](const TkEvent&) { _position_pin_checkboxes(); }, true);
  // A box is painted in the background colour of its row, so a change of selection has to repaint
  // it.
  tree.bind("<<TreeviewSelect>>", [this](const TkEvent&) { _position_pin_checkboxes(); });
  tree.call("tag", {"configure", "order-even", "-background", gui_theme::ROW_DARK});
  tree.call("tag", {"configure", "order-odd", "-background", gui_theme::ROW_LIGHT});
  // Replaces the drag's own press binding: a press in the pin column toggles the pin.
  tree.bind("<ButtonPress-1>",
            [this](const TkEvent& event) { return _task_order_drag_start(event); });
  _refresh_task_order(0);
}

// Rebuilds the rows from window.task_order. A running drag is cancelled first because the rows it
// refers to are about to be deleted. Without a value in selected, no row is selected afterwards.
void TaskWorkspace::_refresh_task_order(std::optional<int> selected) {
  if (!task_order_tree) return;
  const Widget& tree = *task_order_tree;
  if (task_order_drag) task_order_drag->cancel();
  tree.call("delete", {tree.call("children", {""})});
  int n = 0;
  for (const std::string& id : window.task_order) {
    ++n;
    const std::string text = std::to_string(n) + ".  " + std::string(TASK_SHORT_LABELS.at(id));
    // The task id is also the item id, which lets the selection, the drop and the pin boxes work
    // with task ids directly. The pin cell stays empty because the canvas covers it. The first row
    // has n = 1 and takes "order-even", matching its zero-based index 0.
    tree.call("insert", {"", "end", "-id", id, "-text", text, "-values", TclObj::list({""}),
                         "-tags", TclObj::list({n % 2 == 1 ? "order-even" : "order-odd"})});
  }
  if (selected && !window.task_order.empty()) {
    const int last = static_cast<int>(window.task_order.size()) - 1;
    // The index is clamped to the list: with 10 tasks, 12 selects row 9 and -3 selects row 0.
    const std::string& id =
        window.task_order[static_cast<std::size_t>(std::clamp(*selected, 0, last))];
    tree.call("selection", {"set", TclObj::list({id})});
    tree.call("focus", {id});
  }
  // After Tk has laid out the new rows.
  window.app.after_idle([weak = weak_from_this()] {
    // The weak pointer lets the idle callback do nothing if the workspace is gone before Tk
    // becomes idle.
    if (const auto self = weak.lock()) self->_position_pin_checkboxes();
  });
}

void TaskWorkspace::_resize_task_order_columns(std::optional<int> width) {
  if (!task_order_tree) return;
  // Without an event width the tree is asked for its own. Tk reports 1 for a widget not yet laid
  // out, and the columns are then left as they are.
  const int w = width ? *width : static_cast<int>(task_order_tree->winfo("width").to_int());
  if (w <= 1) return;
  // The task column takes 63 percent of the width, with a floor of 320. A tree 1000 wide gives
  // min(630, 848) = 630; one 400 wide gives min(252, 248) = 248, raised to 320.
  const int label = std::max(320, std::min(static_cast<int>(w * 0.63), w - kPinColumnWidth - 12));
  task_order_tree->call("column", {"#0", "-width", label});
}

// Has to run after whatever moves the rows, changes the selection, alters the pins or changes the
// right to edit, since place, colour, tick and cursor are all set here.
void TaskWorkspace::_position_pin_checkboxes() {
  if (!task_order_tree || !task_order_tree->exists()) return;
  const Widget& tree = *task_order_tree;
  std::vector<std::string> selected;
  for (const TclObj& item : tree.call("selection").elements())
    selected.push_back(item.str());
  const bool editable = _can_edit_pins();
  for (const auto& [id, box] : task_pin_indicators) {
    std::vector<TclObj> bounds;
    // Tk raises an error when bbox is asked about an unknown item, hence the test first. For a row
    // scrolled out of view bbox returns an empty list, and the box is then hidden.
    if (tree.call("exists", {id}).to_bool()) bounds = tree.call("bbox", {id, "pin"}).elements();
    if (bounds.size() != 4) {
      window.app.call({"place", "forget", box.path()});
      continue;
    }
    const long long x = bounds[0].to_int();
    const long long y = bounds[1].to_int();
    const long long w = bounds[2].to_int();
    const long long h = bounds[3].to_int();
    const auto found = std::find(window.task_order.begin(), window.task_order.end(), id);
    const auto index = found - window.task_order.begin();
    // Must agree with the row tags of _refresh_task_order, or the box stands out from its stripe.
    // Selection overrides the stripe.
    std::string_view background = index % 2 == 0 ? gui_theme::ROW_DARK : gui_theme::ROW_LIGHT;
    if (std::find(selected.begin(), selected.end(), id) != selected.end())
      background = gui_theme::ROW_SELECTED;
    box.configure({{"-cursor", editable ? "hand2" : "arrow"}});
    const bool pinned = std::find(window.pinned_task_ids.begin(), window.pinned_task_ids.end(),
                                  id) != window.pinned_task_ids.end();
    _paint_checkbox(box, pinned, background);
    // Centres the box in the cell: a cell 140 by 40 gives offsets of 54 and 4. In a cell smaller
    // than the box the offset is 0, so the box starts at the cell's corner.
    box.place({{"-x", x + std::max(0LL, (w - kPinBox) / 2)},
               {"-y", y + std::max(0LL, (h - kPinBox) / 2)},
               {"-width", kPinBox},
               {"-height", kPinBox}});
  }
}

// Selects the row before toggling, as the click landed on the canvas and not on the tree. It
// returns stop even when pins are locked, so the click goes no further.
Flow TaskWorkspace::_toggle_task_pin_from_indicator(const std::string& task_id) {
  if (!_can_edit_pins()) return Flow::stop;
  task_order_tree->call("selection", {"set", TclObj::list({task_id})});
  task_order_tree->call("focus", {task_id});
  _toggle_task_pin(task_id);
  return Flow::stop;
}

void TaskWorkspace::_toggle_task_pin(const std::string& task_id) {
  if (!_can_edit_pins()) return;
  auto& pins = window.pinned_task_ids;
  if (const auto found = std::find(pins.begin(), pins.end(), task_id); found != pins.end()) {
    pins.erase(found);
  } else {
    // A new pin goes to the end, so the list keeps the order in which tasks were pinned and not
    // their running order.
    pins.push_back(task_id);
  }
  mark_dirty("pinned_task_ids");
  const auto at = std::find(window.task_order.begin(), window.task_order.end(), task_id);
  // The rebuild selects the toggled row again. An id absent from the order gives an index past the
  // end, which _refresh_task_order clamps to the last row.
  _refresh_task_order(static_cast<int>(at - window.task_order.begin()));
}

Flow TaskWorkspace::_task_order_drag_start(const TkEvent& event) {
  const Widget& tree = *task_order_tree;
  const std::string row = tree.call("identify", {"row", event.x, event.y}).str();
  // "#1" is the first data column, the pin column. A press in the cell beside the box therefore
  // toggles too, and stop keeps it from starting a drag.
  if (!row.empty() && tree.call("identify", {"column", event.x, event.y}).str() == "#1") {
    _toggle_task_pin(row);
    return Flow::stop;
  }
  return task_order_drag->press(event);
}

// The tree already shows the new order when this is called, so its children are read back as the
// new list. The rebuild then renumbers the rows and selects the destination.
void TaskWorkspace::_task_order_dropped(const std::string&, int destination) {
  std::vector<std::string> order;
  for (const TclObj& item : task_order_tree->call("children", {""}).elements())
    order.push_back(item.str());
  window.task_order = std::move(order);
  mark_dirty("task_order");
  _refresh_task_order(destination);
}

// With no profile chosen the order is open to editing. With one, the "action_order" switch has to
// exist and be on; a missing switch counts as off.
bool TaskWorkspace::_can_edit_order() const {
  if (!window.profile_index) return true;
  const auto custom = window.module_custom_vars.find("action_order");
  return custom != window.module_custom_vars.end() && custom->second->get().to_bool();
}

bool TaskWorkspace::_can_edit_pins() const {
  return _can_edit_order();
}

void TaskWorkspace::_sync_order_controls() {
  const bool editable = _can_edit_order();
  // A drag under way when the right to edit is lost would otherwise still end in a drop that
  // changes the order.
  if (!editable && task_order_drag) task_order_drag->cancel();
  if (task_order_tree) task_order_tree->configure({{"-cursor", editable ? "hand2" : "arrow"}});
  _position_pin_checkboxes();
}

}  // namespace zuv
