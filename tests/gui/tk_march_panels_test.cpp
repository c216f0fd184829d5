// The Collect, Monster Hunt, Monster Hunt marches and Gather panels: every row's
// caption, field, variable, registry entry, order, stripe and initial value from
// the saved profile, and the keystrokes their whole-number entries take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/march_panels_fixture.hpp"

namespace zuv::march_panels_test {
namespace {

using testing::MarchPanelsTest;

// Turns the Tcl lists returned by winfo children and pack slaves into widget paths, keeping Tk's
// order, which the position checks below depend on.
std::vector<std::string> texts(const TclObj& list) {
  std::vector<std::string> out;
  for (const TclObj& item : list.elements())
    out.push_back(item.str());
  return out;
}

// True for a descendant at any depth, since Tk paths spell out their ancestors. The added dot
// keeps ".f.row1" from matching ".f.row10.entry", and a widget does not count as inside itself.
// rfind with position 0 only tests the start of the path.
bool inside(const Widget& widget, const Widget& container) {
  return widget.path().rfind(container.path() + ".", 0) == 0;
}

// A profile whose every field of these panels differs from its default.
void distinct_values(Settings& s) {
  // The default-profile test expects true for this field, so reading false proves that the saved
  // value reached the panel.
  s.set("collect_enabled", false);
  s.set("hunt_monsters", true);
  // The numbers set here are all different, so an entry tied to another row's variable shows the
  // wrong text instead of passing by chance.
  s.set("monster_start_level", 12);
  s.set("monster_minimum_level", 7);
  s.set("monster_specific_only", true);
  s.set("monster_equalize", true);
  s.set("monster_percentage", 55);
  s.set("monster_use_stamina_potions", true);
  s.set("monster_stamina_limit_enabled", true);
  s.set("monster_stamina_limit", 40);
  s.set("monster_marches", 3);
  s.set("gather_enabled", true);
  s.set("gather_marches", 4);
  s.set("gather_full_march", true);
}

// One expected row. The field name is the key into the window's vars, field_vars and
// field_widgets, and toggle stays empty when no checkbox stands before the entry.
struct Row {
  std::string label;
  std::string field;
  // Picks which checks apply: a TCheckbutton compared as a boolean, or a TEntry compared as text.
  bool boolean;
  std::string initial;  // the entry's text, or "1"/"0" for a checkbox
  std::string toggle;   // a checkbox field in front of the entry
};
struct Panel {
  std::string view;
  // Counts from zero and leaves out the Custom switch, so position 1 is the view's third child.
  int position;  // among the view's panels
  std::string title;
  std::string enable_field;
  std::vector<Row> rows;
};

// Walks a table of expected panels and finds each real one by its place among the view's children,
// then uses its path to look up the header, rows and stripes.
TEST_F(MarchPanelsTest, EveryPanelRegistersItsRowsInOrderWithTheSavedValues) {
  open(distinct_values);
  // Rows are compared by index, so their order here is part of what is tested.
  const std::vector<Panel> panels = {
      {"collect", 0, "Collect Productions", "collect_enabled", {}},
      {"hunt",
       0,
       "Monster Hunt",
       "hunt_monsters",
       {
           {"Monster start level", "monster_start_level", false, "12", ""},
           {"Minimum monster level", "monster_minimum_level", false, "7", ""},
           {"Only the specified monster level", "monster_specific_only", true, "1", ""},
           {"Equalize for Monster Hunt", "monster_equalize", true, "1", ""},
           {"Manual troop percentage when Equalize is off", "monster_percentage", false, "55", ""},
           {"Use stamina potions", "monster_use_stamina_potions", true, "1", ""},
           {"Max stamina per castle", "monster_stamina_limit", false, "40",
            "monster_stamina_limit_enabled"},
       }},
      {"hunt",
       1,
       "Monster Hunt marches",
       "",
       {{"Attack march limit", "monster_marches", false, "3", ""}}},
      {"gather",
       0,
       "Gather - external resources",
       "gather_enabled",
       {
           {"Gather march limit", "gather_marches", false, "4", ""},
           {"Send full marches", "gather_full_march", true, "1", ""},
       }},
  };
  // The enabling fields are checked apart from the rows because they have a variable in both
  // registries but no entry in field_widgets.
  const std::vector<std::pair<std::string, bool>> enables = {
      {"collect_enabled", false}, {"hunt_monsters", true}, {"gather_enabled", true}};
  for (const auto& [field, value] : enables) {
    SCOPED_TRACE(field);
    // Stops the test here if the name is missing, before the at() calls below look it up.
    ASSERT_TRUE(window->vars.contains(field));
    EXPECT_EQ(window->vars.at(field), window->field_vars.at(field));
    EXPECT_FALSE(window->field_widgets.contains(field));
    EXPECT_EQ(var(field).get().to_bool(), value);
  }

  for (const Panel& panel_case : panels) {
    SCOPED_TRACE(panel_case.title);
    // The view holds its Custom switch, then its panels.
    const std::vector<std::string> children =
        texts(window->task_views.at(panel_case.view).winfo("children"));
    // Guards the index on the next statement: position 1 needs at least three children.
    ASSERT_GT(children.size(), static_cast<std::size_t>(panel_case.position + 1));
    const Widget panel(app(), children[static_cast<std::size_t>(panel_case.position) + 1]);
    const Widget header = window->_panel_headers.at(panel.path());
    std::string title;
    // The title is the text of the header's TLabel child. Without such a label it stays empty and
    // the comparison below fails.
    for (const std::string& child : texts(header.winfo("children"))) {
      const Widget widget(app(), child);
      if (widget.winfo("class").str() == "TLabel") title = widget.cget("-text").str();
    }
    EXPECT_EQ(title, panel_case.title);

    const std::vector<Widget>& rows = window->_panel_rows.at(panel.path());
    // Must stop on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(rows.size(), panel_case.rows.size());
    // pack slaves lists only packed children, so a row that was created but never packed is
    // caught. One child beyond the rows is expected: Collect, with no rows, has one, and Monster
    // Hunt, with seven, has eight.
    EXPECT_EQ(texts(app().call({"pack", "slaves", panel.path()})).size(), rows.size() + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& expected = panel_case.rows[i];
      const Widget& row = rows[i];
      SCOPED_TRACE(expected.field);
      // Stripes are named as if counting from one, so index 0 is "Odd" and index 1 is "Even". Each
      // panel starts again at "Odd".
      const std::string stripe = i % 2 == 0 ? "Odd" : "Even";
      EXPECT_EQ(window->_row_styles.at(row.path()), stripe);
      EXPECT_EQ(row.cget("-style").str(), stripe + ".Field.TFrame");
      // The caption has to be the row's first child, ahead of its controls.
      const Widget caption(app(), texts(row.winfo("children")).front());
      EXPECT_EQ(caption.cget("-text").str(), expected.label);
      EXPECT_EQ(caption.cget("-style").str(), stripe + ".Field.TLabel");

      ASSERT_TRUE(window->vars.contains(expected.field));
      const auto& variable = window->vars.at(expected.field);
      EXPECT_EQ(variable, window->field_vars.at(expected.field));
      // Exactly one control per field, which also makes front() valid.
      ASSERT_EQ(window->field_widgets.at(expected.field).size(), 1U);
      const Widget control = window->field_widgets.at(expected.field).front();
      EXPECT_TRUE(inside(control, row));
      if (expected.boolean) {
        EXPECT_EQ(control.winfo("class").str(), "TCheckbutton");
        // Tk stores the name of the linked variable, so equal names show that the control is bound
        // to the registered variable.
        EXPECT_EQ(control.cget("-variable").str(), variable->name());
        EXPECT_EQ(control.cget("-style").str(), stripe + ".Field.TCheckbutton");
        EXPECT_EQ(variable->get().to_bool(), expected.initial == "1");
      } else {
        EXPECT_EQ(control.winfo("class").str(), "TEntry");
        EXPECT_EQ(control.cget("-textvariable").str(), variable->name());
        EXPECT_EQ(control.cget("-width").to_int(), 8);
        EXPECT_EQ(variable->text(), expected.initial);
      }
      if (!expected.toggle.empty()) {
        // Its own checkbox, in the same row, in front of the entry.
        ASSERT_EQ(window->field_widgets.at(expected.toggle).size(), 1U);
        const Widget toggle = window->field_widgets.at(expected.toggle).front();
        EXPECT_EQ(toggle.winfo("class").str(), "TCheckbutton");
        EXPECT_TRUE(inside(toggle, row));
        EXPECT_EQ(toggle.cget("-variable").str(), window->vars.at(expected.toggle)->name());
        EXPECT_EQ(window->field_vars.at(expected.toggle), window->vars.at(expected.toggle));
        EXPECT_TRUE(window->vars.at(expected.toggle)->get().to_bool());
        // winfo x is the offset within the parent, so the smaller value is further left.
        EXPECT_LT(toggle.winfo("x").to_int(), control.winfo("x").to_int());
      }
    }
  }
  EXPECT_TRUE(background_errors.empty());
}

// Opens without a profile change and checks the starting values, then shows each view before
// taking its screenshot.
TEST_F(MarchPanelsTest, TheDefaultProfileFillsThePanelsWithItsDefaults) {
  open();
  EXPECT_TRUE(var("collect_enabled").get().to_bool());
  EXPECT_EQ(var("monster_percentage").text(), "100");
  EXPECT_EQ(var("monster_stamina_limit").text(), "100");
  EXPECT_EQ(var("monster_marches").text(), "1");
  EXPECT_EQ(var("gather_marches").text(), "1");
  EXPECT_FALSE(var("gather_full_march").get().to_bool());
  for (const char* view : {"collect", "hunt", "gather"}) {
    show(view);
    screenshot(root(), view);
  }
}

// One edit: start is the text already in the entry, typed is inserted after it in a single step,
// and accepted tells whether the result is kept.
struct Keys {
  std::string field;
  std::string start;
  std::string typed;
  bool accepted;
};

TEST_F(MarchPanelsTest, NumericEntriesTakeOnlyWholeNumbersWithinTheirBounds) {
  open();
  // The resulting text is what counts, not the typed key: "3" plus "5" gives 35 and stays, while
  // "3" plus "6" gives 36 and is refused. A leading zero is allowed, and the 23-digit stamina
  // value is too large for a 64-bit integer yet must be accepted.
  const std::vector<Keys> cases = {
      // Monster levels 1..35.
      {"monster_start_level", "", "0", false},
      {"monster_start_level", "3", "5", true},
      {"monster_start_level", "3", "6", false},
      {"monster_start_level", "", "05", true},
      {"monster_minimum_level", "", "1", true},
      {"monster_minimum_level", "3", "6", false},
      {"monster_minimum_level", "", "-1", false},
      // Troop share 1..100.
      {"monster_percentage", "10", "0", true},
      {"monster_percentage", "10", "1", false},
      {"monster_percentage", "", "0", false},
      // Stamina: at least 1, no upper bound.
      {"monster_stamina_limit", "", "0", false},
      {"monster_stamina_limit", "", "05", true},
      {"monster_stamina_limit", "", "99999999999999999999999", true},
      {"monster_stamina_limit", "", "1 0", false},
      // March limits 1..5.
      {"monster_marches", "", "5", true},
      {"monster_marches", "", "6", false},
      {"monster_marches", "", "0", false},
      {"gather_marches", "", "5", true},
      {"gather_marches", "", "6", false},
      {"gather_marches", "", "+1", false},
      // Only ASCII digits: Arabic-Indic and full-width ones are refused.
      {"monster_start_level", "", "\u0663", false},
      {"gather_marches", "", "\uff13", false},
      {"monster_percentage", "", "5.0", false},
  };
  for (const Keys& c : cases) {
    SCOPED_TRACE(c.field + " '" + c.start + "' + '" + c.typed + "'");
    TkVariable& variable = var(c.field);
    const Widget entry = window->field_widgets.at(c.field).front();
    variable.set(TclObj(c.start));
    // Insertion happens at the cursor, so it is moved to the end first; otherwise "3" and "5"
    // could become "53".
    entry.call("icursor", {"end"});
    entry.call("insert", {"insert", c.typed});
    // A refused insert leaves the start text untouched. Nothing is kept in part: "1 0" leaves the
    // entry empty, not "1".
    EXPECT_EQ(variable.text(), c.accepted ? c.start + c.typed : c.start);
  }
  // Clearing is allowed while editing.
  const Widget entry = window->field_widgets.at("monster_marches").front();
  // Starts from a valid "3" so the deletion has something to remove. The empty result is outside
  // 1..5 but must still be let through, or a user could not replace the number.
  var("monster_marches").set(TclObj("3"));
  entry.call("delete", {0, "end"});
  EXPECT_EQ(var("monster_marches").text(), "");
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::march_panels_test
