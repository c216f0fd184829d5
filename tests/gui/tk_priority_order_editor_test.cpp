// The "Custom priority" editor over a small owner: what it shows after
// construction, the add / update / remove rules with their status messages and
// dirty marks, the level box's keystrokes, drags, and the field state that locks
// it in a stream profile.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "gui/priority_order_editor.hpp"
#include "gui/tree_row_drag.hpp"
#include "gui/workspace_fixture.hpp"

namespace zuv::priority_order_editor_test {
namespace {

// Plays the owner of the editor. The levels live in targets, and the editor reaches them only
// through the two callbacks given in make(). Each test calls make() itself, so that it can choose
// the starting order.
class PriorityEditorTest : public testing::WorkspaceTest {
 protected:
  // build() has to run first, because the editor is constructed on *window and the toplevel needs
  // the root. The host is shown last, which the row positions used by the drag tests depend on.
  void make(const std::vector<std::string>& order = {"a", "c"}) {
    build();
    host = Widget::create(root(), "toplevel");
    editor = std::make_shared<PriorityOrderEditor>(
        *window, *host, "research_order",
        PriorityOrderEditor::Labels{{"a", "Resources / Alpha"},
                                    {"b", "Military / Beta"},
                                    {"c", "Development / Gamma"},
                                    {"z", "City Defense / Zed"}},
        PriorityOrderEditor::Maximums{{"a", 10}, {"b", 5}, {"c", 1}, {"z", 10}},
        [this](const std::string& key) {
          // A key without an entry reads as level 0. With the default targets, a shows level 4 and
          // c shows level 0.
          const auto found = targets.find(key);
          return found == targets.end() ? 0 : found->second;
        },
        [this](const std::string& key, std::int64_t level) {
          // An owner's rule on top of the maximums: z may go up to 10, yet a level above 3 throws.
          // The throw comes before the assignment, so a refused level leaves targets unchanged.
          if (key == "z" && level > 3) throw ValueError("Zed requires a target of at least 2.");
          // Stored before the editor is told, so that a refresh which reads the level back through
          // the other callback gets the new one.
          targets[key] = level;
          editor->refresh_target(key);
        },
        order);
    // As the research panel does: the field state reaches the editor through it.
    ProfileEditor::of(*window).set_research_order_editor(editor);
    show_and_focus(*host);
  }
  // The profile editor lets go of the editor first, then the fixture drops its own reference, and
  // only then does the base class tear down. The check on window covers a test that stopped before
  // build() had made one.
  void TearDown() override {
    if (window) ProfileEditor::of(*window).set_research_order_editor(nullptr);
    editor.reset();
    WorkspaceTest::TearDown();
  }

  // Setting a combobox from code does not fire <<ComboboxSelected>>, so the handler is called by
  // hand.
  void choose(const std::string& label) {
    editor->combo().call("set", {label});
    editor->_choose_target();
  }
  // Inserts the text in one piece after emptying the box, so the box judges it as a whole; text
  // that it refuses leaves the box empty.
  void type_level(const std::string& text) {
    editor->level().call("delete", {0, "end"});
    editor->level().call("insert", {0, text});
  }
  std::string level_text() { return editor->level().call("get").str(); }
  std::string row_text(const std::string& key) {
    return editor->tree().call("item", {key, "-text"}).str();
  }
  // The selection as Tcl list text: empty for none, the bare key for a single row.
  std::string selection() { return editor->tree().call("selection").str(); }
  std::string status() { return window->status_var.text(); }

  std::optional<Widget> host;
  std::shared_ptr<PriorityOrderEditor> editor;
  std::map<std::string, std::int64_t> targets{{"a", 4}};
};

TEST_F(PriorityEditorTest, AfterConstructionTheListShowsTheOrderAndNothingIsChosen) {
  make();
  screenshot(*host, "editor");
  EXPECT_EQ(editor->order(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(row_text("a"), "Resources / Alpha (level 4)");
  EXPECT_EQ(row_text("c"), "Development / Gamma (level 0)");
  EXPECT_EQ(editor->combo().call("get").str(), "Choose a target");
  // The values are sorted by label and not by key, so z comes first as City Defense. The braces
  // are Tcl's quoting for list elements that contain spaces.
  EXPECT_EQ(editor->combo().cget("-values").str(),
            "{City Defense / Zed} {Development / Gamma} {Military / Beta} {Resources / Alpha}");
  EXPECT_EQ(level_text(), "");
  EXPECT_EQ(editor->level().cget("-state").str(), "disabled");
  // The upper limit stands at 1 until a choice brings the target's own maximum, such as 5 for Beta
  // in the next test.
  EXPECT_EQ(editor->level().cget("-to").to_double(), 1.0);
  EXPECT_EQ(selection(), "");
  const std::vector<Widget>& registered = window->field_widgets.at("research_order");
  ASSERT_EQ(registered.size(), 4U);
  EXPECT_EQ(registered[0].path(), editor->combo().path());
  EXPECT_EQ(registered[3].path(), editor->remove_button().path());

  // A list that breaks the rules is refused and the rows stay.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"a", "nope"}, std::vector<std::string>{"c", "a", "c"}}) {
    // The first list names an unknown key and the second repeats c. The old rows must survive the
    // exception, so load() may not give them up before the new list has passed its checks.
    EXPECT_THROW(editor->load(bad), ValueError);
    EXPECT_EQ(editor->order(), (std::vector<std::string>{"a", "c"}));
  }
  editor->load({"c", "a"}, "a");
  // The tree reports a selection change through a queued event. Running it here means that the
  // check on dirty below also covers the selection handler.
  app().update();
  EXPECT_EQ(editor->order(), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(selection(), "a");
  EXPECT_TRUE(dirty.empty()) << "loading marks nothing";
  EXPECT_TRUE(background_errors.empty());
}

// The steps share one editor and build on each other: refused adds come first, then a new row, an
// update, a removal, and last the same target added again from the keyboard.
TEST_F(PriorityEditorTest, AddUpdateAndRemoveFollowTheirRules) {
  make();
  window->status_var.set("before");
  editor->add();  // nothing chosen
  EXPECT_EQ(status(), "before");

  // Choosing a target with no level loads 1, bounded by its own maximum.
  choose("Military / Beta");
  EXPECT_EQ(level_text(), "1");
  EXPECT_EQ(editor->level().cget("-state").str(), "normal");
  EXPECT_EQ(editor->level().cget("-to").to_double(), 5.0);

  // One round of choose, type and add. The order is the whole list after the step and so carries
  // over from step to step, while dirty holds only what this step marked, because the loop clears
  // it each time.
  struct Step {
    const char* label;
    const char* level;
    const char* status;
    std::vector<std::string> order;
    std::vector<std::string> dirty;
  };
  // Beta's 6 gets into the box although its maximum is 5, because the box filters by the widest
  // maximum, 10; the exact range is left to add(). Zed's 4 is within its maximum of 10, so that
  // refusal comes from the owner's callback, and its exception text becomes the status. The last
  // step reads 09 as 9.
  const std::vector<Step> steps = {
      {"Military / Beta", "", "Choose a target level from 1 to 5", {"a", "c"}, {}},
      {"Military / Beta", "6", "Choose a target level from 1 to 5", {"a", "c"}, {}},
      {"Military / Beta", "0", "Choose a target level from 1 to 5", {"a", "c"}, {}},
      {"City Defense / Zed", "4", "Zed requires a target of at least 2.", {"a", "c"}, {}},
      {"Military / Beta", "3", "", {"a", "c", "b"}, {"research_order"}},
      // Already listed: the row is rewritten and shown, the order is not dirty.
      {"Resources / Alpha", "09", "", {"a", "c", "b"}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.label) + " level '" + s.level + "'");
    // Emptied so that an expected empty status means this add left no message, whatever the step
    // before wrote.
    window->status_var.set("");
    dirty.clear();
    choose(s.label);
    type_level(s.level);
    editor->add();
    app().update();
    EXPECT_EQ(status(), s.status);
    EXPECT_EQ(editor->order(), s.order);
    EXPECT_EQ(dirty, s.dirty);
  }
  EXPECT_EQ(targets.at("b"), 3);
  EXPECT_EQ(targets.at("a"), 9);
  EXPECT_FALSE(targets.contains("z"));
  EXPECT_EQ(row_text("a"), "Resources / Alpha (level 9)");
  EXPECT_EQ(row_text("b"), "Military / Beta (level 3)");
  // The last step rewrote the row of a, and that row is left selected.
  EXPECT_EQ(selection(), "a");

  // Selecting a row puts its label and level in the chooser; choosing clears the
  // selection. A row whose level is 0 loads 1.
  editor->tree().call("selection", {"set", "c"});
  app().update();
  EXPECT_EQ(editor->combo().call("get").str(), "Development / Gamma");
  EXPECT_EQ(level_text(), "1");
  choose("Military / Beta");
  app().update();
  EXPECT_EQ(selection(), "");
  // Beta has had level 3 since the steps above, so choosing it loads 3, where the first choice
  // loaded 1.
  EXPECT_EQ(level_text(), "3");

  // Remove: nothing without a selection; otherwise the row goes, the level stays.
  dirty.clear();
  editor->remove();
  EXPECT_TRUE(dirty.empty());
  editor->tree().call("selection", {"set", "b"});
  // There is no update() after the selection is set, so remove() has to work from the tree's
  // current selection and cannot wait for the queued select event.
  editor->remove();
  EXPECT_EQ(editor->order(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(targets.at("b"), 3);
  EXPECT_EQ(dirty, (std::vector<std::string>{"research_order"}));
  // The chooser keeps Beta after its row has gone. The part below relies on this, as it types a
  // level without choosing a target again.
  EXPECT_EQ(editor->combo().call("get").str(), "Military / Beta");

  // <Return> in the level box adds too.
  dirty.clear();
  type_level("2");
  // A generated key event goes to the focused window, so the level box is given the focus by
  // force. With -when now the binding has run by the time the call returns.
  app().call({"focus", "-force", editor->level().path()});
  app().update();
  app().call({"event", "generate", editor->level().path(), "<Return>", "-when", "now"});
  // Beta was removed above, so it counts as new: it goes to the end, its level drops from 3 to 2
  // and the order is marked again.
  EXPECT_EQ(editor->order(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(targets.at("b"), 2);
  EXPECT_EQ(dirty, (std::vector<std::string>{"research_order"}));
  EXPECT_TRUE(background_errors.empty());
}

// The box judges the text that would result and not the single key: 1 followed by 0 gives 10 and
// passes, while 10 followed by 0 would give 100 and is dropped. Zeros pass here, although add()
// takes levels from 1 up.
TEST_F(PriorityEditorTest, TheLevelBoxTakesDigitsUpToTheWidestMaximum) {
  make();
  choose("Resources / Alpha");
  struct Key {
    const char* before;
    const char* typed;
    const char* after;
  };
  for (const Key k :
       {Key{"", "7", "7"}, Key{"1", "0", "10"}, Key{"10", "0", "10"}, Key{"", "x", ""},
        Key{"0", "0", "00"}, Key{"", "-", ""}, Key{"", "\xd9\xa3", ""}}) {
    SCOPED_TRACE(std::string(k.before) + "+" + k.typed);
    // The starting text must itself be acceptable to the box, or the key would land in an empty
    // one.
    type_level(k.before);
    editor->level().call("insert", {"end", k.typed});
    EXPECT_EQ(level_text(), k.after);
  }
  // "00" is typed but refused by add.
  editor->add();
  EXPECT_EQ(status(), "Choose a target level from 1 to 10");
}

// Calls press, motion and release on the drag object with hand-made events, so the test does not
// depend on a real pointer.
TEST_F(PriorityEditorTest, DragsMarkTheOrderAndAreUndoneWhenEditingStops) {
  make({"a", "b", "c", "z"});
  const Widget& tree = editor->tree();
  // The bbox of a row is x, y, width and height within the tree, so element 1 is its top edge, and
  // 3 pixels more lands inside the row. Tk gives an empty bbox for a row that is out of view,
  // hence the need for a shown tree.
  const auto row_y = [&](const std::string& key) {
    return static_cast<int>(tree.call("bbox", {key}).elements().at(1).to_int()) + 3;
  };
  // Fills in one point twice, as Tk does: x and y relative to the tree, x_root and y_root on the
  // screen.
  const auto at = [&](int y) {
    TkEvent event;
    event.widget = tree.path();
    event.x = 10;
    event.y = y;
    event.x_root = static_cast<int>(tree.winfo("rootx").to_int()) + 10;
    event.y_root = static_cast<int>(tree.winfo("rooty").to_int()) + y;
    return event;
  };
  TreeRowDrag& drag = editor->drag();

  // A drop where the row started still marks the order.
  const int b = row_y("b");
  ASSERT_EQ(drag.press(at(b)), Flow::stop);
  // Six pixels away from the press is enough to turn it into a drag.
  drag.motion(at(b + 6));
  ASSERT_TRUE(drag.dragging());
  // While the drag runs, order() still gives the four real keys and no placeholder row.
  EXPECT_EQ(editor->order(), (std::vector<std::string>{"a", "b", "c", "z"}));
  screenshot(*host, "dragging");
  drag.release(at(b + 6));
  EXPECT_EQ(editor->order(), (std::vector<std::string>{"a", "b", "c", "z"}));
  EXPECT_EQ(dirty, (std::vector<std::string>{"research_order"}));

  // Editing switched off mid-drag, and a load mid-drag: the row goes back first.
  dirty.clear();
  // Both passes drag a from the top towards the end of the list. If the interrupted move were
  // kept, a would no longer come first.
  for (const bool by_load : {false, true}) {
    SCOPED_TRACE(by_load ? "load" : "sync_editable");
    // Both positions are measured before the press, because rows may shift once a drag is running.
    const int a = row_y("a");
    const int z = row_y("z");
    drag.press(at(a));
    drag.motion(at(a + 8));
    drag.motion(at(z + 20));
    ASSERT_TRUE(drag.dragging());
    if (by_load) {
      // The argument is evaluated while the drag is still on. As the result must equal the
      // starting order, this also shows that order() does not report a half-finished move.
      editor->load(editor->order());
    } else {
      editor->sync_editable(false);
      EXPECT_EQ(tree.cget("-cursor").str(), "arrow");
      // Switched on again so that the second pass can start a drag.
      editor->sync_editable(true);
      EXPECT_EQ(tree.cget("-cursor").str(), "hand2");
    }
    EXPECT_FALSE(drag.dragging());
    EXPECT_EQ(editor->order(), (std::vector<std::string>{"a", "b", "c", "z"}));
    EXPECT_FALSE(tree.call("exists", {TreeRowDrag::placeholder}).to_bool());
  }
  // An interrupted drag marks nothing, unlike the completed drop above, which marks the order even
  // though nothing moved.
  EXPECT_TRUE(dirty.empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(PriorityEditorTest, AnInheritedModuleLocksTheEditor) {
  make();
  // Choosing a target first enables the level box, so that finding it disabled later shows a real
  // change of state.
  choose("Military / Beta");
  window->set_profile_index(0);
  set_custom("research", false);
  // The switch is changed first and the field state synchronised afterwards; the editor gets its
  // lock through this call, by way of the profile editor it was registered with in make().
  ws()._sync_field_state("research_order");
  EXPECT_EQ(editor->combo().cget("-state").str(), "disabled");
  EXPECT_EQ(editor->level().cget("-state").str(), "disabled");
  EXPECT_EQ(editor->add_button().cget("-state").str(), "disabled");
  EXPECT_EQ(editor->tree().cget("-cursor").str(), "arrow");
  type_level("2");
  // Called directly, past the disabled button: add() has to honour the lock by itself, even with a
  // target chosen.
  editor->add();
  EXPECT_EQ(editor->order(), (std::vector<std::string>{"a", "c"}));
  // A press neither selects nor arms.
  const int y = static_cast<int>(editor->tree().call("bbox", {"c"}).elements().at(1).to_int()) + 3;
  TkEvent press;
  press.x = 10;
  press.y = y;
  EXPECT_EQ(editor->drag().press(press), Flow::stop);
  // No item means that the press armed nothing, so a later motion has no row to drag.
  EXPECT_FALSE(editor->drag().item());
  EXPECT_EQ(selection(), "");

  set_custom("research", true);
  ws()._sync_field_state("research_order");
  // Unlocking brings the combobox back to readonly and not to normal, so a label can be picked but
  // not typed.
  EXPECT_EQ(editor->combo().cget("-state").str(), "readonly");
  EXPECT_EQ(editor->level().cget("-state").str(), "normal");
  EXPECT_TRUE(background_errors.empty());
}

// Teardown may free the editor before Tk has destroyed its widgets: their events
// then do nothing.
TEST_F(PriorityEditorTest, EventsAfterTheEditorIsGoneDoNothing) {
  make();
  choose("Military / Beta");
  // Copies of the widget handles, taken while the editor exists, since its accessors cannot be
  // called after the reset.
  const Widget combo = editor->combo();
  const Widget level = editor->level();
  const Widget tree = editor->tree();
  const Widget add = editor->add_button();
  const Widget remove = editor->remove_button();
  const int y = static_cast<int>(tree.call("bbox", {"a"}).elements().at(1).to_int()) + 3;
  ProfileEditor::of(*window).set_research_order_editor(nullptr);
  // Only the editor object goes here. The widgets stay alive with their bindings and commands, and
  // the calls below set these off one after another.
  editor.reset();

  combo.call("set", {"Resources / Alpha"});
  app().call({"event", "generate", combo.path(), "<<ComboboxSelected>>", "-when", "now"});
  tree.call("selection", {"set", "a"});
  app().call(
      {"event", "generate", tree.path(), "<ButtonPress-1>", "-x", 10, "-y", y, "-when", "now"});
  app().call(
      {"event", "generate", tree.path(), "<ButtonRelease-1>", "-x", 10, "-y", y, "-when", "now"});
  add.call("invoke");
  remove.call("invoke");
  app().call({"focus", "-force", level.path()});
  app().call({"event", "generate", level.path(), "<Return>", "-when", "now"});
  // Delivers what is still queued, such as the tree's selection event, whose handler must cope
  // with the missing editor too.
  app().update();
  EXPECT_TRUE(dirty.empty());
  EXPECT_TRUE(targets.contains("a"));
  // Row a was selected when the remove button was invoked, so its survival shows that the command
  // did nothing.
  EXPECT_TRUE(tree.call("exists", {"a"}).to_bool());
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::priority_order_editor_test
