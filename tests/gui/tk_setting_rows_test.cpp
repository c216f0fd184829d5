// The setting rows every settings form is built from, the drawn checkbox beside the
// ttk indicator it must match, and the rule that enables each field in the profile
// shown, applied to its controls and editors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "gui/gui_theme.hpp"
#include "gui/profile_editor.hpp"
#include "gui/workspace_fixture.hpp"

namespace zuv::setting_rows_test {
namespace {

using testing::WorkspaceTest;

// Builds the task workspace on a real Tk and reads back what its row builders, checkbox painter
// and field-state rule leave in the widgets and in the window's registries. Each test calls
// build() before ws(), then calls the workspace directly and checks grid settings, styles, pixels
// or the maps keyed by widget path or field key. The fakes near the end replace the editors and
// append to one shared list, so a test can compare what a sync asked of them. The tests end by
// checking that background_errors is empty, because an error in a Tk callback is reported in the
// background and not thrown to the caller.
int minsize(const Widget& row, int column) {
  return static_cast<int>(
      row.app().call({"grid", "columnconfigure", row.path(), column, "-minsize"}).to_int());
}

TEST_F(WorkspaceTest, RowsAlternateFromOddPerContainerAndSizeTheirLabelColumn) {
  build();
  TaskWorkspace& w = ws();
  const Widget host = Widget::create(root(), "frame");
  const Widget first = w._panel(host, "First");
  const Widget second = w._panel(host, "Second");
  const Widget a1 = w._setting_row(first, "a1");
  const Widget a2 = w._setting_row(first, "a2");
  const Widget b1 = w._setting_row(second, "b1");
  // Made after b1 on purpose. With one count for both panels a3 would be the fourth row and turn
  // out "Even"; as the third row of its own panel it is "Odd".
  const Widget a3 = w._setting_row(first, "a3");
  EXPECT_EQ(window->_row_styles.at(a1.path()), "Odd");
  EXPECT_EQ(window->_row_styles.at(a2.path()), "Even");
  EXPECT_EQ(window->_row_styles.at(a3.path()), "Odd");
  EXPECT_EQ(window->_row_styles.at(b1.path()), "Odd");
  EXPECT_EQ(a2.cget("-style").str(), "Even.Field.TFrame");
  EXPECT_EQ(app().call({"ttk::style", "lookup", "Odd.Field.TFrame", "-background"}).str(),
            gui_theme::ROW_LIGHT);
  // Three rows so far: a1, a2 and a3, with b1 counted under the other panel. The "sized" rows
  // below go into the first panel too, so this check has to come before them.
  EXPECT_EQ(window->_panel_rows.at(first.path()).size(), 3U);

  // The label column: a fraction of the canvas's width when made, then of the row's
  // own width at each resize; never below 250.
  struct Case {
    const char* when;
    int width;
    double fraction;
    int expected;
  };
  // The page canvas is taken out of its pane and placed at each width, then packed
  // back where it was.
  const Widget canvas = *w.settings_canvas();
  // Grows into a complete pack command: pack info returns the same option and value pairs that
  // pack configure accepts.
  std::vector<TclObj> repack{"pack", "configure", canvas.path()};
  for (const TclObj& word : app().call({"pack", "info", canvas.path()}).elements())
    repack.push_back(word);
  const std::string master = canvas.winfo("parent").str();
  const std::vector<TclObj> packed = app().call({"pack", "slaves", master}).elements();
  // pack info gives no position among the siblings, so the next sibling is looked up and named
  // with -before. Without it the canvas would return as the last one packed and share the space
  // differently. If it already is the last, the loop adds nothing and appending is right. Writing
  // i + 1 < size() also avoids an unsigned wrap on an empty list.
  for (std::size_t i = 0; i + 1 < packed.size(); ++i) {
    if (packed[i].str() != canvas.path()) continue;
    repack.emplace_back("-before");
    repack.push_back(packed[i + 1]);
  }
  // Has to follow the reads above, since a forgotten window has no pack info and is not among the
  // slaves.
  app().call({"pack", "forget", canvas.path()});
  for (const Case c :
       {Case{"canvas not laid out", 1, 0.63, 250}, Case{"wide canvas", 1200, 0.5, 600}}) {
    SCOPED_TRACE(c.when);
    canvas.place({{"-x", 0}, {"-y", 0}, {"-width", c.width}, {"-height", 10}});
    app().update();
    // The label width is worked out while the row is made, so the canvas must have its new width
    // by now, which the update() above sees to.
    const Widget row = w._setting_row(first, "sized", 0, 40, c.fraction);
    // Width 1 gives 0.63 of a pixel, so the floor of 250 applies; 1200 * 0.5 gives 600. Columns 1
    // and 2 keep the same minimum at both canvas widths.
    EXPECT_EQ(minsize(row, 0), c.expected);
    EXPECT_EQ(minsize(row, 1), 160);
    EXPECT_EQ(minsize(row, 2), 82);
  }
  app().call({"place", "forget", canvas.path()});
  app().call(repack);
  for (const auto& [row_width, expected] : {std::pair{300, 250}, std::pair{1200, 756}}) {
    // The event carries the width, so a1 needs no real layout, and "-when now" runs the handler
    // before the call returns. 300 * 0.63 is 189 and is raised to 250; 1200 * 0.63 is 756.
    app().call({"event", "generate", a1.path(), "<Configure>", "-width", row_width, "-height", 40,
                "-when", "now"});
    EXPECT_EQ(minsize(a1, 0), expected) << row_width;
  }

  // Headers keep 40 px and resource cells 42 px; rows grow to their controls.
  const Widget table = Widget::create(host, "ttk::frame");
  auto cell_var = std::make_shared<TkVariable>(app(), TclObj("3"));
  w._resource_table_cell(table, 0, 0, "resources.Food.priority", cell_var, "Even");
  // Heights are real only once the host and the table are packed and the layout has run; until
  // then Tk reports a height of 1.
  host.pack();
  table.pack();
  app().update();
  EXPECT_EQ(window->_panel_headers.at(first.path()).winfo("height").to_int(), 40);
  // The table holds a single cell, so the list of grid slaves reads as that cell's path.
  const Widget cell(app(), app().call({"grid", "slaves", table.path()}).str());
  EXPECT_EQ(cell.winfo("height").to_int(), 42);
  EXPECT_EQ(window->_row_styles.at(cell.path()), "Even");
  EXPECT_EQ(window->field_vars.at("resources.Food.priority"), cell_var);
  // A table cell's variable goes into field_vars only, whereas a _bool row puts the same variable
  // into both maps.
  EXPECT_FALSE(window->vars.contains("resources.Food.priority"));
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkspaceTest, RowControlsRegisterTheirFields) {
  build();
  TaskWorkspace& w = ws();
  const Widget panel = w._panel(*w.content, "Fields");
  // One call registers two fields: the number under the first key and its switch under the later
  // one. The checks below read back the 0, the width of 8 and the true passed here.
  w._entry(panel, "monster_stamina_limit", "Max stamina per castle", 0, 8,
           "monster_stamina_limit_enabled", true);
  w._bool(panel, "sanctuary_enabled", "Sanctuary", 1);
  EXPECT_EQ(var("monster_stamina_limit").text(), "0");
  EXPECT_TRUE(truth("monster_stamina_limit_enabled"));
  EXPECT_TRUE(truth("sanctuary_enabled"));
  EXPECT_EQ(window->field_vars.at("sanctuary_enabled"), window->vars.at("sanctuary_enabled"));
  // The toggle's checkbox and the entry sit side by side in column 1.
  const Widget entry = window->field_widgets.at("monster_stamina_limit").at(0);
  const Widget toggle = window->field_widgets.at("monster_stamina_limit_enabled").at(0);
  EXPECT_EQ(entry.winfo("parent").str(), toggle.winfo("parent").str());
  EXPECT_EQ(entry.cget("-width").to_int(), 8);
  // The row is the first of its panel, so the checkbox takes the "Odd" style to match the row
  // behind it.
  EXPECT_EQ(toggle.cget("-style").str(), "Odd.Field.TCheckbutton");

  // A field registered twice keeps the second variable and both controls.
  const auto first_variable = window->vars.at("sanctuary_enabled");
  w._bool(panel, "sanctuary_enabled", "Sanctuary again", 0);
  // first_variable still holds the old variable, so its address cannot be reused and differing
  // pointers do mean a new variable.
  EXPECT_NE(window->vars.at("sanctuary_enabled"), first_variable);
  EXPECT_EQ(window->field_vars.at("sanctuary_enabled"), window->vars.at("sanctuary_enabled"));
  EXPECT_EQ(window->field_widgets.at("sanctuary_enabled").size(), 2U);

  // A numeric row needs the path's limits.
  try {
    w._entry(panel, "no_such_field", "Nothing", 1);
    // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const KeyError& e) {
    EXPECT_NE(std::string(e.what()).find("No numeric input limits defined for no_such_field"),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(background_errors.empty());
}

// The painter's items at several sizes, and its pixels beside the ttk indicator's.
TEST_F(WorkspaceTest, ThePainterDrawsTheIndicatorsCheckbox) {
  build();
  struct Case {
    int size;
    std::string box;
    std::string tick;
    std::string width;
  };
  const Widget canvas = Widget::create(
      root(), "canvas",
      {{"-width", 48}, {"-height", 48}, {"-highlightthickness", 0}, {"-borderwidth", 0}});
  // The expected numbers follow from scaling the 32 px drawing, with halves going to the even
  // neighbour. At 48 the tick's 13 becomes 19.5 and then 20, and the box inset of 3 becomes 4.5
  // and then 4. At 22 the tick's 24 becomes 16.5 and then 16.
  for (const Case& c : {Case{32, "3.0 3.0 29.0 29.0", "8.0 16.0 13.0 21.0 24.0 9.0", "2.0"},
                        Case{22, "2.0 2.0 20.0 20.0", "6.0 11.0 9.0 14.0 16.0 6.0", "1.0"},
                        Case{48, "4.0 4.0 44.0 44.0", "12.0 24.0 20.0 32.0 36.0 14.0", "3.0"}}) {
    SCOPED_TRACE(c.size);
    TaskWorkspace::_paint_checkbox(canvas, true, gui_theme::ROW_LIGHT, c.size);
    const std::vector<TclObj> drawn = canvas.call("find", {"all"}).elements();
    // The sizes share one canvas, so each paint must first remove the previous items; otherwise
    // the second size would find four. "find all" lists from the bottom up, so the box comes first
    // and the tick lies over it.
    ASSERT_EQ(drawn.size(), 2U);
    EXPECT_EQ(canvas.call("coords", {drawn[0]}).str(), c.box);
    EXPECT_EQ(canvas.call("coords", {drawn[1]}).str(), c.tick);
    EXPECT_EQ(canvas.call("itemcget", {drawn[1], "-width"}).str(), c.width);
    EXPECT_EQ(canvas.cget("-background").str(), gui_theme::ROW_LIGHT);
  }
  // Unchecked after checked: the tick goes.
  TaskWorkspace::_paint_checkbox(canvas, false, gui_theme::ROW_DARK, 32);
  EXPECT_EQ(canvas.call("find", {"all"}).elements().size(), 1U);

  // Pixel by pixel against the indicator images, away from the tick's edges
  // (there the line's rasterisation may differ by a pixel).
  canvas.configure({{"-width", 32}, {"-height", 32}});
  canvas.place({{"-x", 0}, {"-y", 0}});
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked);
    TaskWorkspace::_paint_checkbox(canvas, checked, "#000000", 32);
    // The picture is taken from the window as displayed, so the canvas must lie above its siblings
    // and be redrawn before the capture.
    app().call({"raise", canvas.path()});
    app().update();
    app().call({"package", "require", "img::window"});
    const TclObj shot =
        app().call({"image", "create", "photo", "-format", "window", "-data", canvas.path()});
    const std::vector<std::uint8_t> expected = checkbox_pixels(checked, 32);
    const CheckboxGeometry g = checkbox_geometry(32);
    int compared = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // Four bytes per pixel, row after row: pixel (13, 20) starts at (20 * 32 + 13) * 4 = 2612.
        // The fourth byte is the alpha tested next.
        const std::uint8_t* p = &expected[(static_cast<std::size_t>(y) * 32 + x) * 4];
        if (p[3] == 0) continue;  // transparent: the row colour shows
        // Tells whether the pixel's centre lies within 2.5 px of the segment from a to b. t is the
        // projection of the centre onto the segment, from 0 at a to 1 at b. For (8,16) to (13,21),
        // pixel (10,18) has its centre at (10.5,18.5), so t is 25 / 50 = 0.5 and the distance is
        // 0. The two ends must differ, or the division is by zero.
        const auto near_tick = [&](int ax, int ay, int bx, int by) {
          const double dx = bx - ax, dy = by - ay;
          double t = ((x + 0.5 - ax) * dx + (y + 0.5 - ay) * dy) / (dx * dx + dy * dy);
          // Clamping keeps the nearest point on the segment, so a pixel beyond an end is measured
          // to that end and not to the endless line.
          t = std::fmax(0.0, std::fmin(1.0, t));
          return std::hypot(x + 0.5 - (ax + t * dx), y + 0.5 - (ay + t * dy)) < 2.5;
        };
        const auto& t = g.tick;
        // The tick is three points stored as x, y pairs, and its two strokes share the middle
        // point t[2], t[3]. An unchecked box skips nothing here.
        if (checked && (near_tick(t[0], t[1], t[2], t[3]) || near_tick(t[2], t[3], t[4], t[5]))) {
          continue;
        }
        const std::string want =
            std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
        EXPECT_EQ(app().call({shot, "get", x, y}).str(), want) << x << "," << y;
        ++compared;
      }
    }
    // Keeps the loop from passing without comparing much: of 1024 pixels more than 500 must have
    // been checked.
    EXPECT_GT(compared, 500);
    // The tick's middle is the tick colour in both.
    if (checked) {
      // The loop skipped this pixel, as its centre (13.5, 20.5) is about 0.7 px from the tick's
      // corner at (13, 21), so the tick's colour is checked here by itself.
      EXPECT_EQ(app().call({shot, "get", 13, 20}).str(), "38 34 35");
    }
    // A photo image lives in the interpreter until it is deleted; dropping the handle is not
    // enough.
    app().call({"image", "delete", shot});
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkspaceTest, TheFieldStateRuleFollowsTheProfileAndTheCustomSwitches) {
  build();
  TaskWorkspace& w = ws();
  struct Case {
    bool stream;
    bool custom;  // of the path's module, where it has one
    const char* key;
    // Null where the case turns on no module's switch; every switch is then set to off.
    const char* module;
    const char* state;
  };
  // A module's field is normal in the global profile, but in a stream only while that module's
  // switch is on. Two keys depart from this: change_lord_name_entries is disabled in a stream even
  // with its switch on, and city_shield_castle is normal only in a stream. An unknown key comes
  // out normal.
  const Case cases[] = {
      {false, false, "change_lord_name_entries", nullptr, "normal"},
      {true, true, "change_lord_name_entries", "change_lord_name", "disabled"},
      {false, false, "city_shield_castle", nullptr, "disabled"},
      {true, false, "city_shield_castle", nullptr, "normal"},
      {true, false, "autonomous_interval_minutes", nullptr, "normal"},
      {true, false, "autonomous_enabled", nullptr, "normal"},
      {true, false, "no_such_field", nullptr, "normal"},
      {false, false, "attack_x", "attack", "normal"},
      {true, false, "attack_x", "attack", "disabled"},
      {true, true, "attack_x", "attack", "normal"},
      {true, false, "resources.Food.priority", "gather", "disabled"},
      {true, true, "resources.Food.priority", "gather", "normal"},
      {true, true, "task_order", "action_order", "normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.stream ? " stream" : " global") +
                 (c.custom ? " custom" : ""));
    // No index means the global profile. Index 0 is a stream, so it must not be taken for "none".
    window->set_profile_index(c.stream ? std::optional<std::int64_t>(0) : std::nullopt);
    // Sets every switch, not just the one under test, so nothing is left from the case before and
    // a rule that looks at the wrong module shows up. The null test comes first because a null
    // module must not be compared as a string.
    for (const auto& [module, variable] : window->module_custom_vars)
      variable->set(TclObj::boolean(c.module != nullptr && module == c.module && c.custom));
    EXPECT_EQ(w._field_state(c.key), c.state);
  }
  EXPECT_TRUE(background_errors.empty());
}

// Editors as the panels register them: their profile-editing side and what the
// field state asks of them.
class FakeOrder final : public PriorityOrderView, public PriorityOrderEditorView {
 public:
  // The list is held by reference so that several fakes write into the one the test reads; the
  // name tells their entries apart.
  FakeOrder(std::vector<std::string>& calls, std::string name) : calls_(calls), name_(name) {}
  void load(const std::vector<std::string>&, const std::optional<std::string>&) override {}
  std::vector<std::string> order() const override { return {}; }
  void sync_editable(bool editable) override {
    calls_.push_back(name_ + (editable ? " editable" : " locked"));
  }

 private:
  std::vector<std::string>& calls_;
  std::string name_;
};

// Records nothing itself. A sync has to go through priority() to the order view inside, which then
// writes "lord skills editable" or "lord skills locked".
class FakeLordSkills final : public LordSkillsView {
 public:
  explicit FakeLordSkills(std::vector<std::string>& calls) : order_(calls, "lord skills") {}
  void load(const Settings&) override {}
  Json read_targets() const override { return Json::object(); }
  PriorityOrderView& priority() override { return order_; }

 private:
  FakeOrder order_;
};

// Has both interfaces because the profile editor holds its loading side and the workspace its
// controls side of one and the same object.
class FakeTable final : public ChangeLordNameView, public ChangeLordNameEditorView {
 public:
  explicit FakeTable(std::vector<std::string>& calls) : calls_(calls) {}
  void load(const Json&) override {}
  Json entries() const override { return Json::object(); }
  void sync_controls() override { calls_.emplace_back("sync_controls"); }

 private:
  std::vector<std::string>& calls_;
};

// Only refresh() leaves a trace, so "construction" in the list means the panel was redrawn. plan()
// and castle_updates() hand out the same object.
class FakeConstructionPanel final : public ConstructionPlanView {
 public:
  explicit FakeConstructionPanel(std::vector<std::string>& calls) : calls_(calls) {}
  void close() override {}
  void load(const Json&) override {}
  Json& plan() override { return plan_; }
  Json& castle_updates() override { return plan_; }
  void refresh_profiles() override {}
  void refresh() override { calls_.emplace_back("construction"); }
  void rename_target(const std::string&, const std::string&) override {}

 private:
  std::vector<std::string>& calls_;
  Json plan_ = Json::object();
};

TEST_F(WorkspaceTest, SyncingAFieldSetsItsControlsAndItsEditor) {
  std::vector<std::string> calls;
  TaskWorkspaceNeighbours n;
  // The neighbours are passed to build(), so the hooks must be filled in before it runs.
  n._sync_research_controls = [&](Vezer31Window&) { calls.emplace_back("research"); };
  n.make_change_lord_name_editor = [&](Vezer31Window&, const Widget&, const Json&) {
    return std::make_shared<FakeTable>(calls);
  };
  build(n);
  TaskWorkspace& w = ws();
  window->set_construction_editor(std::make_shared<FakeConstructionPanel>(calls));
  ProfileEditor& profile = ProfileEditor::of(*window);
  // The two pointers have different interface types. The cast crosses from one to the other, so
  // equality shows that both sides got the object made by the hook above.
  EXPECT_EQ(profile.change_lord_name_editor.get(),
            dynamic_cast<ChangeLordNameView*>(w.change_lord_name_editor.get()));
  profile.set_research_order_editor(std::make_shared<FakeOrder>(calls, "research"));
  profile.set_lord_skills_editor(std::make_shared<FakeLordSkills>(calls));
  const Widget host = *w.content;
  // A control whose enabled state is "readonly": it would become free to type in if a sync simply
  // wrote "normal".
  const Widget combo = Widget::create(host, "ttk::combobox", {{"-state", "readonly"}});
  window->register_field_widget("troop_type", combo);
  profile.set_shield_castle_list({.tree = Widget::create(host, "ttk::treeview"),
                                  .clear_button = Widget::create(host, "ttk::button")});

  // A switch whose field changed without a redraw tells whether a sync redrew them.
  const auto recruit_switch_text = [&] {
    const Widget& toggle = window->task_nav_toggles.at("recruit");
    return toggle.call("itemcget", {toggle.call("find", {"all"}).elements().at(0), "-text"}).str();
  };
  const auto flip_recruit = [&] {
    var("recruit_enabled").set(TclObj::boolean(!truth("recruit_enabled")));
  };

  window->set_profile_index(0);  // a stream, every module inherited
  w._sync_field_state("attack_x");
  // The attack module's switch is off in this stream, so the field is inherited and locked.
  EXPECT_EQ(window->field_widgets.at("attack_x").at(0).cget("-state").str(), "disabled");
  w._sync_field_state("troop_type");
  EXPECT_EQ(combo.cget("-state").str(), "disabled");
  // troop_type follows the recruit switch, so turning it on is enough to free the field at the
  // next sync.
  set_custom("recruit", true);
  w._sync_field_state("troop_type");
  EXPECT_EQ(combo.cget("-state").str(), "readonly");  // never "normal"

  struct Case {
    const char* key;
    std::vector<std::string> calls;
    bool redraws;
  };
  // The orders come out locked because their modules are still inherited in this stream. The two
  // research fields without an order view reach their controls through the neighbour hook, which
  // writes "research".
  const Case cases[] = {
      {"construction_plan", {"construction"}, false},
      {"city_shield_castle", {}, false},
      {"change_lord_name_entries", {"sync_controls"}, true},
      {"research_order", {"research locked"}, true},
      {"lord_skill_order", {"lord skills locked"}, true},
      {"research_targets", {"research"}, true},
      {"research_category_priorities", {"research"}, true},
      {"attack_enabled", {}, true},  // no registered widget: still redraws
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    calls.clear();
    flip_recruit();
    // Read after the flip and before the sync, so a difference below comes from the sync alone.
    const std::string before = recruit_switch_text();
    w._sync_field_state(c.key);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(recruit_switch_text() != before, c.redraws);
  }
  EXPECT_EQ(window->shield_castle_tree->cget("-selectmode").str(), "extended");
  EXPECT_EQ(profile.shield_castle_clear_button->cget("-state").str(), "normal");
  // The City Shield castles can be edited only in a stream, so in the global profile the list
  // takes no selection and its button is disabled.
  window->set_profile_index(std::nullopt);
  w._sync_field_state("city_shield_castle");
  EXPECT_EQ(window->shield_castle_tree->cget("-selectmode").str(), "none");
  EXPECT_EQ(profile.shield_castle_clear_button->cget("-state").str(), "disabled");
  calls.clear();
  w._sync_field_state("research_order");
  // The same order view was locked while the stream was shown; the global profile makes it
  // editable.
  EXPECT_EQ(calls, (std::vector<std::string>{"research editable"}));

  // An enable field has no control of its own and starts from the truth of its
  // default.
  for (const Json& falsy : {Json(0), Json(""), Json(nullptr), Json(false)}) {
    // Zero, an empty string, null and false must all count as off; the dump names the one that did
    // not.
    w._register_task_enabled("mail_enabled", falsy);
    EXPECT_FALSE(truth("mail_enabled")) << falsy.dump();
  }
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::setting_rows_test
