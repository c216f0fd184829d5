// The Action order editor, driven through mouse events on its list: the rows and
// pin boxes of a profile, reordering by drag, pins, the selection a refill keeps,
// the label column's width, and a stream that does not own the order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/gui_theme.hpp"
#include "gui/tree_row_drag.hpp"
#include "gui/workspace_fixture.hpp"
#include "settings/task_ids.hpp"

namespace zuv::action_order_test {
namespace {

namespace theme = gui_theme;

class ActionOrderTest : public testing::WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    build();
    ws()._show_task("order");
    app().update();
  }

  Widget& tree() { return *ws().task_order_tree; }
  std::vector<std::string> rows() {
    std::vector<std::string> ids;
    for (const TclObj& id : tree().call("children", {""}).elements())
      ids.push_back(id.str());
    return ids;
  }
  std::string selection() { return tree().call("selection").str(); }
  // The cell box (x, y, width, height) of a row's column.
  std::vector<int> cell(const std::string& id, const char* column) {
    std::vector<int> box;
    for (const TclObj& part : tree().call("bbox", {id, column}).elements())
      box.push_back(static_cast<int>(part.to_int()));
    return box;
  }
  void send(const Widget& widget, const char* sequence, int x, int y, int state = 0) {
    const int root_x = static_cast<int>(widget.winfo("rootx").to_int()) + x;
    const int root_y = static_cast<int>(widget.winfo("rooty").to_int()) + y;
    app().call({"event", "generate", widget.path(), sequence, "-x", x, "-y", y, "-rootx", root_x,
                "-rooty", root_y, "-state", state, "-when", "now"});
  }
  // A press on the text of a row, then motion to `to_y` (tree coordinates).
  void drag_row(const std::string& id, int to_y, bool release = true) {
    const int y = cell(id, "#0").at(1) + 5;
    send(tree(), "<ButtonPress-1>", 40, y);
    send(tree(), "<Motion>", 40, y + 8, 256);
    send(tree(), "<Motion>", 40, to_y, 256);
    if (release) send(tree(), "<ButtonRelease-1>", 40, to_y, 256);
  }
  Widget box(const std::string& id) { return ws().task_pin_indicators.at(id); }
  bool ticked(const std::string& id) {
    return box(id).call("find", {"all"}).elements().size() == 2;
  }
  void click_box(const std::string& id) { click(box(id), 16, 16); }
};

TEST_F(ActionOrderTest, AProfileShowsItsOrderWithOneBoxPerRow) {
  ASSERT_EQ(rows().size(), 21U);
  EXPECT_EQ(tree().call("item", {"recruit", "-text"}).str(), "1.  Recruit Soldiers");
  EXPECT_EQ(tree().call("item", {"hunt", "-text"}).str(), "3.  Monster Hunt");
  EXPECT_EQ(tree().call("item", {"change_lord_name", "-text"}).str(), "21.  Change Lord Name");
  EXPECT_EQ(rows().front(), "recruit");
  EXPECT_EQ(selection(), "recruit");
  EXPECT_EQ(tree().call("item", {"recruit", "-tags"}).str(), "order-even");
  EXPECT_EQ(tree().call("item", {"collect", "-tags"}).str(), "order-odd");
  EXPECT_EQ(ws().task_pin_indicators.size(), 21U);

  // Each box sits centred in its own row's Pinned cell, on that row's colour.
  for (std::size_t i = 0; i < TASK_ORDER.size(); ++i) {
    const std::string id(TASK_ORDER[i]);
    SCOPED_TRACE(id);
    const std::vector<int> pin = cell(id, "pin");
    ASSERT_EQ(pin.size(), 4U);
    EXPECT_EQ(box(id).winfo("manager").str(), "place");
    EXPECT_EQ(box(id).winfo("y").to_int(), pin[1] + (pin[3] - 32) / 2);
    EXPECT_EQ(box(id).winfo("x").to_int(), pin[0] + (pin[2] - 32) / 2);
    const std::string expected = i == 0       ? std::string(theme::ROW_SELECTED)
                                 : i % 2 == 0 ? std::string(theme::ROW_DARK)
                                              : std::string(theme::ROW_LIGHT);
    EXPECT_EQ(box(id).cget("-background").str(), expected);
    EXPECT_FALSE(ticked(id));
    EXPECT_EQ(box(id).cget("-cursor").str(), "hand2");
  }
  // The style's row height 38 and the 140-pixel column: 54 from the cell's left
  // edge and 3 from its top.
  EXPECT_EQ(box("hunt").winfo("x").to_int() - cell("hunt", "pin").at(0), 54);
  EXPECT_EQ(box("hunt").winfo("y").to_int() - cell("hunt", "pin").at(1), 3);
  screenshot(root(), "action-order");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(ActionOrderTest, DraggingARowReordersTheTasks) {
  // While a row is dragged its box is hidden and the label shows the long text.
  drag_row("heal", cell("recruit", "#0").at(1) + 2, false);
  ASSERT_TRUE(ws().task_order_drag->dragging());
  EXPECT_EQ(box("heal").winfo("manager").str(), "");
  const Widget ghost = *ws().task_order_drag->ghost();
  const Widget label(app(), ghost.winfo("children").elements().at(0).str());
  EXPECT_EQ(label.cget("-text").str(), "Heal Troops + Sanctuary");
  // A refill abandons the drag and puts the row back first.
  ws()._refresh_task_order();
  EXPECT_FALSE(ws().task_order_drag->dragging());
  EXPECT_EQ(rows().size(), 21U);
  EXPECT_EQ(selection(), "");
  app().update();  // the boxes are placed once Tk has laid the rows out
  EXPECT_EQ(box("heal").winfo("manager").str(), "place");
  send(tree(), "<ButtonRelease-1>", 40, 10, 256);
  EXPECT_TRUE(dirty.empty());

  // The third row to the top.
  drag_row("hunt", cell("recruit", "#0").at(1) + 2);
  ASSERT_EQ(window->task_order.size(), 21U);
  EXPECT_EQ(window->task_order.at(0), "hunt");
  EXPECT_EQ(window->task_order.at(1), "recruit");
  EXPECT_EQ(window->task_order.at(2), "collect");
  EXPECT_EQ(rows(), window->task_order);
  EXPECT_EQ(tree().call("item", {"hunt", "-text"}).str(), "1.  Monster Hunt");
  EXPECT_EQ(tree().call("item", {"recruit", "-text"}).str(), "2.  Recruit Soldiers");
  EXPECT_EQ(tree().call("item", {"hunt", "-tags"}).str(), "order-even");
  EXPECT_EQ(selection(), "hunt");
  EXPECT_EQ(dirty, (std::vector<std::string>{"task_order"}));
  app().update();
  for (const std::string& id : window->task_order) {
    SCOPED_TRACE(id);
    EXPECT_EQ(box(id).winfo("y").to_int(), cell(id, "pin").at(1) + 3);
  }
  EXPECT_EQ(box("hunt").cget("-background").str(), theme::ROW_SELECTED);
  EXPECT_EQ(box("recruit").cget("-background").str(), theme::ROW_LIGHT);
  EXPECT_EQ(box("collect").cget("-background").str(), theme::ROW_DARK);
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(ActionOrderTest, PinsFollowTheOrderOfPinningAndSelectTheirRow) {
  click_box("heal");
  click_box("recruit");
  EXPECT_EQ(window->pinned_task_ids, (std::vector<std::string>{"heal", "recruit"}));
  EXPECT_EQ(selection(), "recruit");
  app().update();
  EXPECT_TRUE(ticked("heal"));
  EXPECT_TRUE(ticked("recruit"));
  click_box("heal");
  EXPECT_EQ(window->pinned_task_ids, (std::vector<std::string>{"recruit"}));
  EXPECT_EQ(selection(), "heal");
  // A press in the Pinned cell beside the box toggles as the box does.
  const std::vector<int> pin = cell("collect", "pin");
  send(tree(), "<ButtonPress-1>", pin[0] + 5, pin[1] + 5);
  send(tree(), "<ButtonRelease-1>", pin[0] + 5, pin[1] + 5);
  EXPECT_EQ(window->pinned_task_ids, (std::vector<std::string>{"recruit", "collect"}));
  EXPECT_EQ(selection(), "collect");
  EXPECT_FALSE(ws().task_order_drag->item());
  EXPECT_EQ(dirty, std::vector<std::string>(4, "pinned_task_ids"));
  EXPECT_EQ(window->task_order.front(), "recruit");  // pins leave the order alone
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(ActionOrderTest, ARefillClampsTheSelectionAndTheColumnFollowsTheWidth) {
  struct Selected {
    std::optional<int> index;
    std::string row;
  };
  for (const Selected& s : {Selected{99, "change_lord_name"}, Selected{-3, "recruit"},
                            Selected{4, "gather"}, Selected{std::nullopt, ""}}) {
    ws()._refresh_task_order(s.index);
    EXPECT_EQ(selection(), s.row);
  }
  struct Width {
    int width;
    int column;
  };
  for (const Width w :
       {Width{1200, 756}, Width{900, 567}, Width{800, 504}, Width{500, 320}, Width{1, 320}}) {
    SCOPED_TRACE(w.width);
    ws()._resize_task_order_columns(w.width);
    EXPECT_EQ(tree().call("column", {"#0", "-width"}).to_int(), w.column);
  }
  // A width of 1 (not laid out) leaves the column as it was.
  ws()._resize_task_order_columns(900);
  ws()._resize_task_order_columns(1);
  EXPECT_EQ(tree().call("column", {"#0", "-width"}).to_int(), 567);

  EXPECT_TRUE(background_errors.empty());
}

TEST_F(ActionOrderTest, AStreamThatInheritsTheOrderCannotEditIt) {
  window->set_profile_index(0);
  ws()._sync_order_controls();
  EXPECT_EQ(tree().cget("-cursor").str(), "arrow");
  EXPECT_EQ(box("hunt").cget("-cursor").str(), "arrow");
  const std::vector<std::string> before = window->task_order;
  // Clicks select nothing, no drag starts, pins do not change.
  const int y = cell("hunt", "#0").at(1) + 5;
  send(tree(), "<ButtonPress-1>", 40, y);
  send(tree(), "<ButtonRelease-1>", 40, y);
  EXPECT_EQ(selection(), "recruit");
  drag_row("hunt", cell("recruit", "#0").at(1) + 2);
  EXPECT_EQ(window->task_order, before);
  EXPECT_EQ(rows(), before);
  click_box("hunt");
  EXPECT_TRUE(window->pinned_task_ids.empty());
  EXPECT_TRUE(dirty.empty());

  // Owning the module makes the same values editable.
  set_custom("action_order", true);
  ws()._sync_order_controls();
  EXPECT_EQ(tree().cget("-cursor").str(), "hand2");
  EXPECT_EQ(box("hunt").cget("-cursor").str(), "hand2");
  click_box("hunt");
  EXPECT_EQ(window->pinned_task_ids, (std::vector<std::string>{"hunt"}));

  // Losing it mid-drag puts the row back.
  drag_row("collect", cell("recruit", "#0").at(1) + 2, false);
  ASSERT_TRUE(ws().task_order_drag->dragging());
  set_custom("action_order", false);
  ws()._sync_order_controls();
  EXPECT_FALSE(ws().task_order_drag->dragging());
  EXPECT_EQ(rows(), before);
  send(tree(), "<ButtonRelease-1>", 40, 10, 256);
  EXPECT_EQ(window->task_order, before);
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::action_order_test
