// Mouse reordering of tree rows, driven through real Tk events and the drag's own
// handlers: arming, the 5-pixel threshold, the placeholder's half-row rule, drops,
// cancels and a tree that stops being editable mid-drag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/tk_fixture.hpp"
#include "gui/tree_row_drag.hpp"

namespace zuv {
namespace {

using testing::TkTest;

// Each test gets a fresh five-row tree in a toplevel of its own. Most tests call the drag's
// handlers directly with events built by at(), so a result can be checked as soon as the call
// returns, and read what the drag reported from drops and moves.
class TreeRowDragTest : public TkTest {
 protected:
  // The order matters: the base fixture provides root(), the drag is built on an existing tree,
  // and the window is shown last because a treeview gives a bounding box only for rows that are on
  // view.
  void SetUp() override {
    TkTest::SetUp();
    window = Widget::create(root(), "toplevel");
    tree = Widget::create(*window, "ttk::treeview", {{"-show", "tree"}, {"-height", 8}});
    tree->pack({{"-fill", "both"}, {"-expand", 1}});
    fill({"a", "b", "c", "d", "e"});
    // The callbacks capture the fixture itself, so a test that flips editable changes the answer
    // the drag gets the next time it asks.
    drag = std::make_unique<TreeRowDrag>(
        *tree, [this] { return editable; },
        [this](const std::string& item, int destination) { drops.emplace_back(item, destination); },
        [](const std::string& item) { return "label of " + item; }, [this] { ++moves; });
    show_and_focus(*tree);
  }
  // The drag goes first, before the base fixture tears down the Tk side it was built on.
  void TearDown() override {
    drag.reset();
    TkTest::TearDown();
  }

  void fill(const std::vector<std::string>& ids) {
    for (const std::string& id : ids)
      tree->call("insert", {"", "end", "-id", id, "-text", id});
  }

  // Reads the top-level items in display order. During a drag this includes the placeholder and
  // leaves out the dragged row, which is detached from the list.
  std::vector<std::string> rows() const {
    std::vector<std::string> ids;
    for (const TclObj& id : tree->call("children", {""}).elements())
      ids.push_back(id.str());
    return ids;
  }
  // Tk answers with a list; for one plain id its text is the id itself, so tests can compare it
  // with "c".
  std::string selection() const { return tree->call("selection").str(); }

  // A pointer event at (x, y) in the tree, with its screen position.
  TkEvent at(int x, int y) const {
    TkEvent event;
    event.widget = tree->path();
    event.x = x;
    event.y = y;
    // The screen position is the tree's own origin plus the local offset, so both pairs of
    // coordinates describe the same point, as they would in a real event.
    event.x_root = static_cast<int>(tree->winfo("rootx").to_int()) + x;
    event.y_root = static_cast<int>(tree->winfo("rooty").to_int()) + y;
    return event;
  }
  // The y inside a row's box, `offset` pixels below its top.
  int row_y(const std::string& id, int offset = 2) const {
    // A bbox is x, y, width, height, so element 1 is the top. A row scrolled out of view has an
    // empty bbox and no element 1, so ask only for rows on view.
    return static_cast<int>(tree->call("bbox", {id}).elements().at(1).to_int()) + offset;
  }
  int row_height(const std::string& id) const {
    return static_cast<int>(tree->call("bbox", {id}).elements().at(3).to_int());
  }

  std::optional<Widget> window;
  std::optional<Widget> tree;
  std::unique_ptr<TreeRowDrag> drag;
  bool editable = true;
  std::vector<std::pair<std::string, int>> drops;
  // Counts calls of the drag's last callback, which also runs once when a running drag is
  // cancelled.
  int moves = 0;
};

TEST_F(TreeRowDragTest, APressArmsARowOnlyWhenThereIsOneAndEditingIsAllowed) {
  // The tree has room for eight rows and e is the fifth, so three row heights further down is the
  // eighth slot: still inside the widget, but with no row under it.
  const int below_rows = row_y("e") + 3 * row_height("e");
  EXPECT_EQ(drag->press(at(5, below_rows)), Flow::proceed);  // empty space
  EXPECT_FALSE(drag->item());

  editable = false;
  // Selecting a first makes a wrongly accepted press visible: had the refused press on c gone
  // through, the selection would read "c".
  tree->call("selection", {"set", "a"});
  EXPECT_EQ(drag->press(at(5, row_y("c"))), Flow::stop);
  EXPECT_FALSE(drag->item());
  EXPECT_EQ(selection(), "a");

  editable = true;
  EXPECT_EQ(drag->press(at(5, row_y("c"))), Flow::stop);
  EXPECT_EQ(drag->item(), "c");
  EXPECT_EQ(selection(), "c");
  EXPECT_EQ(tree->call("focus").str(), "c");

  // Press and release without moving: the row stays selected, nothing moves.
  EXPECT_EQ(drag->release(at(5, row_y("c"))), Flow::stop);
  EXPECT_FALSE(drag->item());
  EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(selection(), "c");
  EXPECT_TRUE(drops.empty());
  EXPECT_EQ(moves, 0);

  // With nothing pressed, motion and release still end the event.
  EXPECT_EQ(drag->motion(at(50, 50)), Flow::stop);
  EXPECT_EQ(drag->release(at(50, 50)), Flow::stop);
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TreeRowDragTest, TheDragBeginsAtFivePixelsOnEitherAxis) {
  struct Case {
    int dx, dy;
    bool begins;
  };
  // The threshold applies to each axis alone, not to the distance: a move of 4,4 is about 5.7
  // pixels long and still begins nothing, while 5,0 does.
  for (const Case c : {Case{4, 4, false}, Case{-4, -4, false}, Case{5, 0, true}, Case{0, 5, true},
                       Case{0, -5, true}}) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    const int y = row_y("b", 4);
    ASSERT_EQ(drag->press(at(20, y)), Flow::stop);
    drag->motion(at(20 + c.dx, y + c.dy));
    EXPECT_EQ(drag->dragging(), c.begins);
    if (c.begins) {
      // The row left the list; the placeholder stands in for it.
      EXPECT_EQ(tree->call("exists", {"__drop_placeholder__"}).to_bool(), true);
      EXPECT_EQ(tree->call("item", {"__drop_placeholder__", "-text"}).str(), "     Move here");
      EXPECT_EQ(tree->call("item", {"__drop_placeholder__", "-tags"}).str(), "drop-placeholder");
      EXPECT_EQ(drag->ghost()->winfo("children").elements().size(), 1U);
      // The ghost holds a single child, wrapped here by its path so that its text can be read;
      // that text comes from the label callback given in SetUp.
      const Widget label(app(), drag->ghost()->winfo("children").elements().at(0).str());
      EXPECT_EQ(label.cget("-text").str(), "label of b");
      EXPECT_EQ(app().call({"wm", "overrideredirect", drag->ghost()->path()}).to_bool(), true);
    }
    // Runs for the armed-only cases as well, so a cancel must also clear a press that never became
    // a drag. It puts b back at index 1, which the next case relies on.
    drag->cancel();
    EXPECT_FALSE(drag->dragging());
    EXPECT_FALSE(drag->item());
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  }
  EXPECT_TRUE(drops.empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TreeRowDragTest, ThePlaceholderFollowsTheHalfRowRuleAndTheDropLandsThere) {
  // Both values are measured before any drag. They stay valid later because the placeholder
  // replaces b in the row count: while it stands above d, d is still the fourth row.
  const int h = row_height("a");
  const int top_of_d = row_y("d", 0);
  struct Case {
    const char* name;
    int y;  // pointer y relative to the tree
    std::vector<std::string> placeholder_order;
    std::vector<std::string> dropped;
    int destination;
  };
  const std::string P = "__drop_placeholder__";
  // With a row height of 20, offset 9 into d puts the placeholder before d and offset 10 puts it
  // after. The destination is the row's index in the finished list: a, c, b, d, e gives 2.
  const Case cases[] = {
      {"upper half of d",
       top_of_d + h / 2 - 1,
       {"a", "c", P, "d", "e"},
       {"a", "c", "b", "d", "e"},
       2},
      {"lower half of d", top_of_d + h / 2, {"a", "c", "d", P, "e"}, {"a", "c", "d", "b", "e"}, 3},
      {"above the tree", -20, {P, "a", "c", "d", "e"}, {"b", "a", "c", "d", "e"}, 0},
      {"below the last row",
       row_y("e", 0) + 3 * h,
       {"a", "c", "d", "e", P},
       {"a", "c", "d", "e", "b"},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drops.clear();
    moves = 0;
    ASSERT_EQ(drag->press(at(20, row_y("b"))), Flow::stop);
    drag->motion(at(20, row_y("b") + 6));  // begins; the placeholder may move once
    // The pointer jumps straight to its final place, so the placeholder must be found from this
    // position alone and not from the rows passed on the way.
    drag->motion(at(20, c.y));
    EXPECT_EQ(rows(), c.placeholder_order);
    // One call for each of the two motions, the first of which also began the drag.
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(drag->release(at(20, c.y)), Flow::stop);
    EXPECT_EQ(rows(), c.dropped);
    ASSERT_EQ(drops.size(), 1U);
    EXPECT_EQ(drops[0], (std::pair<std::string, int>{"b", c.destination}));
    EXPECT_EQ(moves, 2);  // a drop tells on_move nothing more
    EXPECT_EQ(selection(), "b");
    EXPECT_EQ(tree->call("focus").str(), "b");
    EXPECT_FALSE(drag->dragging());
    EXPECT_EQ(tree->call("exists", {P}).to_bool(), false);
    // Back to the start for the next case.
    tree->call("move", {"b", "", 1});
    tree->call("move", {"a", "", 0});
    // Lets the tree lay itself out again, since the next case measures b with row_y before
    // pressing.
    app().update();
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TreeRowDragTest, EditingThatStopsMidDragPutsTheRowBack) {
  ASSERT_EQ(drag->press(at(20, row_y("a"))), Flow::stop);
  drag->motion(at(20, row_y("a") + 8));
  ASSERT_TRUE(drag->dragging());
  const int moves_before = moves;
  editable = false;
  // Taken with the placeholder already in the list, so the comparison below shows that it stayed
  // where it was.
  const auto during = rows();
  // The motion is still consumed but does not end the drag; the row comes back only with the
  // release.
  EXPECT_EQ(drag->motion(at(20, row_y("e"))), Flow::stop);
  EXPECT_EQ(rows(), during);  // nothing moves
  EXPECT_EQ(moves, moves_before);
  EXPECT_EQ(drag->release(at(20, row_y("e"))), Flow::stop);
  EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(moves, moves_before + 1);  // told once after the cancel
  EXPECT_TRUE(drops.empty());
  EXPECT_FALSE(drag->dragging());

  // A cancel with nothing under way changes nothing and calls nothing.
  drag->cancel();
  EXPECT_EQ(moves, moves_before + 1);
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TreeRowDragTest, ASingleRowDropsBackAtZero) {
  // The treeview's delete takes one argument holding a list of items, hence the nested list.
  tree->call("delete", {TclObj::list({"b", "c", "d", "e"})});
  app().update();
  const int y = row_y("a");
  ASSERT_EQ(drag->press(at(20, y)), Flow::stop);
  drag->motion(at(20, y + 30));
  // With its only row detached, the tree holds nothing but the placeholder, and the pointer has no
  // other row to be compared with.
  EXPECT_EQ(rows(), (std::vector<std::string>{"__drop_placeholder__"}));
  drag->release(at(20, y + 30));
  EXPECT_EQ(rows(), (std::vector<std::string>{"a"}));
  // The drop is reported even though the row ends at the index it started from.
  EXPECT_EQ(drops, (std::vector<std::pair<std::string, int>>{{"a", 0}}));
  EXPECT_TRUE(background_errors.empty());
}

// Other code deletes what the drag holds: the drag ends as a cancel, quietly.
TEST_F(TreeRowDragTest, ADragWhoseRowOrPlaceholderVanishedEndsAsACancel) {
  struct Case {
    const char* name;
    bool begin;  // dragging (else only armed)
    const char* deleted;
    const char* then;  // "motion", "release" or "cancel"
    // A deleted b is not brought back, so four rows remain. When only the placeholder was deleted,
    // b returns to its old index 1.
    std::vector<std::string> rows;
  };
  const std::string P = "__drop_placeholder__";
  const Case cases[] = {
      {"dragged row, then motion", true, "b", "motion", {"a", "c", "d", "e"}},
      {"dragged row, then release", true, "b", "release", {"a", "c", "d", "e"}},
      {"placeholder, then release",
       true,
       "__drop_placeholder__",
       "release",
       {"a", "b", "c", "d", "e"}},
      {"placeholder, then cancel",
       true,
       "__drop_placeholder__",
       "cancel",
       {"a", "b", "c", "d", "e"}},
      {"armed row, then motion", false, "b", "motion", {"a", "c", "d", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty tree, because insert refuses an id that is already in use.
    tree->call("delete", {tree->call("children", {""})});
    fill({"a", "b", "c", "d", "e"});
    app().update();
    drops.clear();
    moves = 0;
    const int y = row_y("b");
    ASSERT_EQ(drag->press(at(20, y)), Flow::stop);
    if (c.begin) {
      drag->motion(at(20, y + 8));
      ASSERT_TRUE(drag->dragging());
    }
    // Kept before the drag ends, because afterwards the drag no longer gives the ghost out. It is
    // empty when the row was only armed, which is why the check below is conditional.
    const std::optional<Widget> ghost = drag->ghost();
    tree->call("delete", {TclObj::list({c.deleted})});
    const std::string then = c.then;
    if (then == "motion") {
      EXPECT_EQ(drag->motion(at(20, row_y("e"))), Flow::stop);
    } else if (then == "release") {
      EXPECT_EQ(drag->release(at(20, y)), Flow::stop);
    } else {
      drag->cancel();
    }
    EXPECT_FALSE(drag->dragging());
    EXPECT_FALSE(drag->item());
    EXPECT_EQ(rows(), c.rows);
    EXPECT_FALSE(tree->call("exists", {P}).to_bool());
    if (ghost) {
      EXPECT_FALSE(ghost->exists());
    }
    EXPECT_TRUE(drops.empty());
    EXPECT_EQ(moves, c.begin ? 2 : 0);  // the step that began it, then the cancel
  }
  // The tree itself destroyed mid-drag: a later cancel does nothing.
  const int y = row_y("a");
  drag->press(at(20, y));
  drag->motion(at(20, y + 8));
  ASSERT_TRUE(drag->dragging());
  tree->destroy();
  drag->cancel();
  EXPECT_FALSE(drag->dragging());
  EXPECT_TRUE(background_errors.empty());
}

// With the first rows scrolled away, a pointer above the tree scrolls one unit per
// motion and the placeholder follows the top row.
TEST_F(TreeRowDragTest, APointerAboveTheTreeScrollsItOneUnitPerMotion) {
  std::vector<std::string> more;
  for (int i = 0; i < 20; ++i)
    more.push_back("r" + std::to_string(i));
  fill(more);
  tree->call("yview", {"moveto", 0.5});
  app().update();
  // Finds the row under the tree's top pixels and turns it into an index; a smaller number means
  // the tree has scrolled up.
  const auto first_visible = [&] {
    return tree->call("index", {tree->call("identify", {"row", 5, 1})}).to_int();
  };
  const long long top = first_visible();
  ASSERT_GT(top, 2);
  // Five lettered rows come before r0, so r14 has index 19 of 25, far below the top and well away
  // from the upper edge where scrolling is tested.
  const int y = row_y("r14");
  ASSERT_EQ(drag->press(at(20, y)), Flow::stop);
  drag->motion(at(20, y + 8));
  ASSERT_TRUE(drag->dragging());
  screenshot(*drag->ghost(), "ghost");
  for (int step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    drag->motion(at(20, -15));
    app().update();
    const long long shown = first_visible();
    // The bound leaves one row of slack. From a top of 12, the first step must show row 12 or
    // lower in number, and the second row 11 or lower.
    EXPECT_LT(shown, top - step + 2);
    const long long placeholder = tree->call("index", {"__drop_placeholder__"}).to_int();
    EXPECT_LE(std::llabs(placeholder - shown), 1) << "the placeholder follows the top row";
  }
  drag->cancel();
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(TreeRowDragTest, TheBindingsOnTheTreeDriveTheDrag) {
  // Sends the event through Tk's own dispatch, so the bindings made by the drag are what runs.
  // With "-when now" it is handled before the call returns.
  const auto send = [&](const char* sequence, int x, int y, int state) {
    const TkEvent e = at(x, y);
    app().call({"event", "generate", tree->path(), sequence, "-x", x, "-y", y, "-rootx", e.x_root,
                "-rooty", e.y_root, "-state", state, "-when", "now"});
  };
  send("<ButtonPress-1>", 20, row_y("e"), 0);
  EXPECT_EQ(drag->item(), "e");
  // State 256 is Tk's mask for a held first button. One pixel of movement stays below the
  // threshold.
  send("<Motion>", 20, row_y("e") + 1, 256);
  EXPECT_FALSE(drag->dragging());
  // A pointer above the tree puts the placeholder at the top, which is why the release below
  // reports destination 0.
  send("<Motion>", 20, -10, 256);
  EXPECT_TRUE(drag->dragging());
  screenshot(*window, "dragging");
  send("<ButtonRelease-1>", 20, -10, 256);
  EXPECT_EQ(rows(), (std::vector<std::string>{"e", "a", "b", "c", "d"}));
  EXPECT_EQ(drops, (std::vector<std::pair<std::string, int>>{{"e", 0}}));
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv
