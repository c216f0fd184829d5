// The ZudiDuzarur RSS editor inside the real Work settings window of a real main
// window, over the real settings store and accounts file in a private data folder:
// control states, the marches keystroke rule, the farm table, stream and castle
// choices, the save / switch / close questions, the JSON round trip and a failing
// reload.
#include "gui/auto_rss_editor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "gui/auto_rss_editor_fixture.hpp"
#include "gui/castle_creation_window.hpp"
#include "gui/work_settings_window.hpp"
#include "settings/settings_store.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(AutoRssEditorTest, ControlStatesFollowTheChosenStreamTheChoicesAndTheCastleList) {
  struct Case {
    const char* name;
    bool streams_listed;
    std::optional<std::int64_t> stream;
    std::string profile_combo, controls, castle_combo;
  };
  const Case cases[] = {
      {"no choices, none chosen", false, std::nullopt, "disabled", "disabled", "disabled"},
      {"choices, none chosen", true, std::nullopt, "readonly", "disabled", "disabled"},
      {"stream with castles", true, 0, "readonly", "normal", "readonly"},
      {"stream without castles", true, 1, "readonly", "normal", "disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.streams_listed) {
      list_streams();
    } else {
      window->set_profile_choices({{Vezer31Window::kGlobalProfile, std::nullopt}});
    }
    store_farms(first, Json::array({{{"x", 1}, {"y", 2}, {"attacks", 3}}}));
    AutoRSSSettingsEditor& e = open_editor(c.stream);
    EXPECT_EQ(state(e.profile_combo), c.profile_combo);
    for (const auto* widget :
         {&e.enabled_check, &e.marches_entry, &e.add_button, &e.export_button, &e.import_button})
      EXPECT_EQ(state(*widget), c.controls);
    // The farm row as the user reaches it; only the rows near the view are built.
    if (!e.farm_rows.empty()) ASSERT_TRUE(wheel_to_farm_row(0));
    const std::vector<std::size_t> built = built_farm_rows(e);
    EXPECT_EQ(built.size(), e.farm_rows.size());
    for (const std::size_t row : built) {
      for (const Widget& w : {e.farm_entry_widgets[3 * row], e.farm_entry_widgets[3 * row + 2],
                              e.farm_delete_buttons[row]})
        EXPECT_EQ(w.cget("-state").str(), c.controls) << w.path();
    }
    EXPECT_EQ(state(e.castle_combo), c.castle_combo);
    // Loaded values never mark the editor dirty; an edit does, only with a stream.
    EXPECT_EQ(state(e.save_button), "disabled");
    e.enabled_var.set(TclObj(true));
    EXPECT_EQ(state(e.save_button), c.stream ? "normal" : "disabled");
    e.mark_clean();  // the close question has a test of its own
    close_work_settings();
    app().update();
  }
}

TEST_F(AutoRssEditorTest, MarchesEntryTakesOnlyLimitsFromOneToFive) {
  const std::map<std::string, bool> proposals = {
      {"", true},    {"1", true},  {"5", true},   {"05", true},
      {"0", false},  {"6", false}, {"10", false}, {"-1", false},
      {"+1", false}, {"a", false}, {" 1", false}, {"\u0661", false},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& [text, accepted] : proposals)
    EXPECT_EQ(AutoRSSSettingsEditor::_valid_marches(text), accepted) << text;

  // The same rule on real keystrokes into the entry.
  AutoRSSSettingsEditor& e = open_editor(first);
  screenshot(*window->autonomy_window, "work-settings-with-editor");
  const Widget entry = *e.marches_entry;
  entry.call("delete", {0, "end"});
  EXPECT_EQ(e.marches_var.text(), "");
  entry.call("insert", {"end", "6"});
  EXPECT_EQ(e.marches_var.text(), "");
  entry.call("insert", {"end", "0"});  // "0" alone is refused
  EXPECT_EQ(e.marches_var.text(), "");
  entry.call("insert", {"end", "4"});
  entry.call("insert", {0, "0"});
  EXPECT_EQ(e.marches_var.text(), "04");
}

TEST_F(AutoRssEditorTest, FarmRowsConvertByTheWholeNumberRuleAndReportTheFirstBadRow) {
  struct Case {
    std::vector<std::vector<std::string>> rows;  // x, y, attacks
    Json farms;                                  // null: refused with `message`
    std::string message;
  };
  const std::string whole1 = "Farm row 1 needs whole-number X, Y, and attack values";
  const Case cases[] = {
      {{{" 12 ", "+3", "1_0"}}, Json::array({{{"x", 12}, {"y", 3}, {"attacks", 10}}}), ""},
      {{{"-4", "0", "1"}, {"-4", "0", "1"}},
       Json::array({{{"x", -4}, {"y", 0}, {"attacks", 1}}, {{"x", -4}, {"y", 0}, {"attacks", 1}}}),
       ""},
      {{{"\u0661\u0662", "7", "2"}}, Json::array({{{"x", 12}, {"y", 7}, {"attacks", 2}}}), ""},
      {{{"1.5", "1", "1"}}, nullptr, whole1},
      {{{"", "1", "1"}}, nullptr, whole1},
      {{{"1", "abc", "1"}}, nullptr, whole1},
      {{{"1", "1", "1__0"}}, nullptr, whole1},
      {{{"99999999999999999999", "1", "1"}}, nullptr, whole1},
      {{{"1", "1", "0"}}, nullptr, "Farm row 1 needs at least one attack"},
      {{{"1", "1", "-0.5"}}, nullptr, whole1},
      {{{"1", "1", "1"}, {"1", "1", "0"}, {"x", "1", "1"}},
       nullptr,
       "Farm row 2 needs at least one attack"},
  };
  AutoRSSSettingsEditor& e = open_editor(first);
  for (const Case& c : cases) {
    e.refresh();
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      e._add_farm();
      type_farm(e, r, "x", c.rows[r][0]);
      type_farm(e, r, "y", c.rows[r][1]);
      type_farm(e, r, "attacks", c.rows[r][2]);
    }
    if (c.farms.is_null()) {
      try {
        (void)e._read_farms();
        ADD_FAILURE() << "accepted: " << c.message;
      } catch (const ValueError& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
      }
      // Reading rewrites nothing.
      EXPECT_EQ(e.farm_rows[0].text(0), c.rows[0][0]);
    } else {
      EXPECT_EQ(e._read_farms(), c.farms);
    }
  }
}

TEST_F(AutoRssEditorTest, AddingAndDeletingRowsKeepsTypedTextAndMarksTheEditorDirty) {
  store_farms(first, Json::array());
  AutoRSSSettingsEditor& e = open_editor(first);
  show_and_focus(*window->autonomy_window);
  EXPECT_TRUE(e.farm_rows.empty());
  e._add_farm();
  app().update();
  EXPECT_EQ(e.farm_rows[0].text(0), "");
  EXPECT_EQ(e.farm_rows[0].text(2), "1");
  EXPECT_TRUE(e.dirty());
  EXPECT_EQ(state(e.save_button), "normal");
  EXPECT_EQ(app().call({"focus"}).str(), e.farm_entry_widgets[0].path());
  e._add_farm();
  e._add_farm();
  for (std::size_t r = 0; r < 3; ++r)
    type_farm(e, r, "x", "row" + std::to_string(r + 1));
  // Delete the second row through its button; then the new second (former third).
  // The redrawn widgets take the names of the ones they replace: Tk keeps every
  // window name for the life of the program, so fresh names would grow it.
  const std::string first_x = e.farm_entry_widgets[0].path();
  const std::string first_delete = e.farm_delete_buttons[0].path();
  e.farm_delete_buttons[1].call("invoke");
  ASSERT_EQ(e.farm_rows.size(), 2U);
  EXPECT_EQ(e.farm_entry_widgets[0].path(), first_x);
  EXPECT_EQ(e.farm_delete_buttons[0].path(), first_delete);
  EXPECT_EQ(e.farm_rows[0].text(0), "row1");
  EXPECT_EQ(e.farm_rows[1].text(0), "row3");
  EXPECT_EQ(e.farm_entry_widgets[3].call("get").str(), "row3");
  e.farm_delete_buttons[1].call("invoke");
  ASSERT_EQ(e.farm_rows.size(), 1U);
  EXPECT_EQ(e.farm_rows[0].text(0), "row1");
  // A reload clears dirty; an edit through a redrawn entry marks it again.
  e.refresh();
  EXPECT_FALSE(e.dirty());
  e._add_farm();
  e.refresh();
  e._add_farm();
  e.mark_clean();
  e.farm_entry_widgets[1].call("insert", {"end", "7"});
  EXPECT_TRUE(e.dirty());
  // Without a stream nothing happens, even called directly.
  window->set_auto_rss_profile_index(std::nullopt);
  e.refresh();
  e._add_farm();
  e._remove_farm(0);
  EXPECT_TRUE(e.farm_rows.empty());
  EXPECT_FALSE(e.dirty());
}

TEST_F(AutoRssEditorTest, TheWheelOverAnyFarmRowScrollsTheWindowOneStepPerNotch) {
  Json farms = Json::array();
  // As many as the table shows without a view of its own.
  for (int i = 0; i < 12; ++i)
    farms.push_back({{"x", i}, {"y", i}, {"attacks", 1}});
  store_farms(first, farms);
  AutoRSSSettingsEditor& e = open_editor(first);
  show_and_focus(*window->autonomy_window);
  const Widget canvas = *window->autonomy_settings_canvas;
  const auto top = [&] { return canvas.call("canvasy", {0}).to_double(); };
  const auto region = [&] { return canvas.cget("-scrollregion").elements().at(3).to_double(); };
  // Where the wheel starts (the table's first two rows in view, as the wheel brought
  // them), and how far one unit down from there goes: both move with the height of
  // the table.
  double start = 0;
  double unit = 0;
  const auto measure = [&] {
    canvas.call("yview", {"moveto", 0});
    ASSERT_TRUE(wheel_to_farm_row(1));
    start = top();
    canvas.call("yview", {"scroll", 1, "units"});
    unit = top() - start;
    ASSERT_GT(unit, 0);
  };

  struct Case {
    const char* name;
    std::function<Widget()> over;
    const char* sequence;
    int delta;
    bool scrolls;  // one unit down, else not at all
  };
  // The widgets of the rows on screen: only those near the view are built.
  const auto entry = [&](std::size_t k) {
    return [this, &e, k] { return e.farm_entry_widgets.at(3 * first_row_on_screen(e) + k); };
  };
  const auto button = [&](std::size_t k) {
    return [this, &e, k] { return e.farm_delete_buttons.at(first_row_on_screen(e) + k); };
  };
  const std::vector<Case> cases = {
      {"entry", entry(0), "<MouseWheel>", -120, true},
      {"Delete", button(1), "<MouseWheel>", -120, true},
      {"under one notch", entry(4), "<MouseWheel>", -60, false},
      {"X11 wheel button", entry(5), "<Button-5>", 0, true},
  };
  const auto run = [&](const char* when) {
    measure();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(when) + ": " + c.name);
      canvas.call("yview", {"moveto", start / region()});
      app().update();
      const double before = top();
      const Widget over = c.over();
      if (c.delta != 0) {
        app().call({"event", "generate", over.path(), c.sequence, "-delta", c.delta});
      } else {
        app().call({"event", "generate", over.path(), c.sequence, "-x", 2, "-y", 2});
      }
      EXPECT_DOUBLE_EQ(top() - before, c.scrolls ? unit : 0);
    }
  };
  run("first drawing");
  // Rows redrawn by adds, deletes and reloads scroll the same, exactly once.
  e._add_farm();
  e._remove_farm(0);
  e.refresh();
  e._add_farm();
  app().update();
  run("after redraws");
  measure();
  canvas.call("yview", {"moveto", start / region()});
  app().update();
  const double before = top();
  // Built with the rest of the short table, if not in view.
  ASSERT_TRUE(e.farm_delete_buttons.back().exists());
  app().call(
      {"event", "generate", e.farm_delete_buttons.back().path(), "<MouseWheel>", "-delta", -120});
  EXPECT_DOUBLE_EQ(top() - before, unit) << "the row added last";
  EXPECT_TRUE(background_errors.empty());
}

// A farm table taller than one X window may be (32,767 pixels: from 872 rows on
// here): drawn whole in one window, the X server refused its pixmap and the
// program ended.
TEST_F(AutoRssEditorTest, AFarmTableTallerThanOneXWindowOpensScrollsEditsAndSaves) {
  constexpr int kFarms = 1000;
  Json farms = Json::array();
  for (int i = 0; i < kFarms; ++i)
    farms.push_back({{"x", i}, {"y", -i}, {"attacks", 1}});
  store_farms(first, farms);
  AutoRSSSettingsEditor& e = open_editor(first);
  const Widget top = *window->autonomy_window;
  app().call({"wm", "geometry", top.path(), "560x520"});
  show_and_focus(top);
  app().update();
  ASSERT_EQ(3U * kFarms, e.farm_entry_widgets.size());

  // No window of the Work settings window passes X's limit.
  std::vector<std::string> pending{top.path()};
  while (!pending.empty()) {
    const Widget widget(app(), pending.back());
    pending.pop_back();
    EXPECT_LT(widget.winfo("reqheight").to_int(), 32767) << widget.path();
    for (const TclObj& child : widget.winfo("children").elements())
      pending.push_back(child.str());
  }

  // Whether a widget lies wholly in the visible part of the window's content.
  const Widget canvas = *window->autonomy_settings_canvas;
  const auto shown = [&](const Widget& widget) {
    if (!widget.exists() || !widget.winfo("viewable").to_bool()) return false;
    const long long y = widget.winfo("rooty").to_int();
    const long long view_top = canvas.winfo("rooty").to_int();
    return y >= view_top &&
           y + widget.winfo("height").to_int() <= view_top + canvas.winfo("height").to_int();
  };
  const Widget last_x = e.farm_entry_widgets[e.farm_entry_widgets.size() - 3];
  EXPECT_TRUE(shown(*e.enabled_check));
  EXPECT_FALSE(shown(last_x));

  canvas.call("yview", {"moveto", 0.05});
  screenshot(top, "table-top");
  canvas.call("yview", {"moveto", 0});

  const Widget& table = *e.farm_rows_frame;
  // The wheel over the table goes all the way to its end, then the window's.
  ASSERT_TRUE(pump_until([&] {
    if (shown(last_x) && shown(*e.save_button)) return true;
    wheel(table, 100000);
    app().call({"update", "idletasks"});
    return false;
  }));
  screenshot(top, "at-the-end");

  // Typed as the user types, then saved by the button.
  last_x.focus();
  last_x.call("delete", {0, "end"});
  last_x.call("insert", {"end", "77"});
  app().update();
  EXPECT_TRUE(e.dirty());
  e.save_button->call("invoke");
  app().update();
  EXPECT_TRUE(dialogs.asked.empty());
  const Json saved = stored(first, "auto_rss_farms");
  ASSERT_EQ(static_cast<std::size_t>(kFarms), saved.size());
  EXPECT_EQ(saved.back(), Json({{"x", 77}, {"y", -(kFarms - 1)}, {"attacks", 1}}));
  EXPECT_EQ(saved.front(), Json({{"x", 0}, {"y", 0}, {"attacks", 1}}));
  EXPECT_FALSE(e.dirty());

  // A farm added while the table shows its top takes the focus, on screen.
  table.call("yview", {"moveto", 0});
  app().update();
  e.add_button->call("invoke");
  app().update();
  const Widget& new_x = e.farm_entry_widgets[3 * kFarms];
  EXPECT_EQ(app().call({"focus"}).str(), new_x.path());
  EXPECT_TRUE(on_screen(new_x));
  EXPECT_TRUE(top.exists());
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

// A long table has widgets only for the rows near the view; Add farm builds only
// its new row, and Delete leaves the other rows' widgets standing (the rows below
// show the farm that moved up). Rebuilding every row on each click froze the
// desktop for seconds at 1,000 farms.
TEST_F(AutoRssEditorTest, AddAndDeleteBuildOnlyTheRowsThatChange) {
  constexpr std::size_t kFarms = 1000;
  Json farms = Json::array();
  for (std::size_t i = 0; i < kFarms; ++i)
    farms.push_back({{"x", i}, {"y", 0}, {"attacks", 1}});
  store_farms(first, farms);
  AutoRSSSettingsEditor& e = open_editor(first);
  show_and_focus(*window->autonomy_window);
  const Widget& table = *e.farm_rows_frame;
  const auto built_rows = [&] {
    std::size_t rows = 0;
    for (const TclObj& child : table.winfo("children").elements())
      rows += child.str().rfind(table.path() + ".r", 0) == 0 ? 1 : 0;
    return rows;
  };
  // Where the user clicks Add farm: the table's view and the window at their ends.
  table.call("yview", {"moveto", 1});
  ASSERT_TRUE(wheel_into_view(*e.add_button));
  EXPECT_LT(built_rows(), 40U);
  // Two rows in view, the second pressed below.
  const std::size_t row = std::min(first_row_on_screen(e), kFarms - 2);
  ASSERT_TRUE(wheel_to_farm_row(row + 1));
  ASSERT_TRUE(e.farm_entry_widgets[3 * row].exists());
  const auto id = [&](const Widget& widget) { return widget.winfo("id").str(); };
  const Widget x = e.farm_entry_widgets[3 * row];
  const std::string x_id = id(x);
  const std::string delete_id = id(e.farm_delete_buttons[row + 1]);

  e.add_button->call("invoke");
  app().update();
  ASSERT_EQ(e.farm_rows.size(), kFarms + 1);
  EXPECT_EQ(id(x), x_id);
  EXPECT_EQ(app().call({"focus"}).str(), e.farm_entry_widgets[3 * kFarms].path());

  e.farm_delete_buttons[row + 1].call("invoke");
  app().update();
  ASSERT_EQ(e.farm_rows.size(), kFarms);
  EXPECT_EQ(id(x), x_id);
  EXPECT_EQ(id(e.farm_delete_buttons[row + 1]), delete_id);
  EXPECT_EQ(e.farm_entry_widgets[3 * (row + 1)].call("get").str(), std::to_string(row + 2));
  EXPECT_EQ(e.farm_rows[row + 1].text(0), std::to_string(row + 2));
  // Its Delete removes the row it now shows.
  e.farm_delete_buttons[row + 1].call("invoke");
  app().update();
  EXPECT_EQ(e.farm_rows[row + 1].text(0), std::to_string(row + 3));
  EXPECT_LT(built_rows(), 40U);
  EXPECT_TRUE(background_errors.empty());
}

// However long the table, Tab and Shift-Tab go to the next farm widget in row
// order, and both the table's own view and the window around it follow, so that
// what is typed is seen; a key that reaches a focused widget out of view brings it
// back first.
TEST_F(AutoRssEditorTest, TabWalksEveryFarmRowInOrderAndTheFocusStaysOnScreen) {
  constexpr std::size_t kFarms = 1000;
  Json farms = Json::array();
  for (std::size_t i = 0; i < kFarms; ++i)
    farms.push_back({{"x", i}, {"y", 0}, {"attacks", 1}});
  store_farms(first, farms);
  AutoRSSSettingsEditor& e = open_editor(first);
  const Widget top = *window->autonomy_window;
  app().call({"wm", "geometry", top.path(), "560x520"});
  show_and_focus(top);
  const Widget canvas = *window->autonomy_settings_canvas;
  const Widget table = *e.farm_rows_frame;
  const auto x = [&](std::size_t row) { return e.farm_entry_widgets[3 * row]; };
  const auto y = [&](std::size_t row) { return e.farm_entry_widgets[3 * row + 1]; };
  const auto remove = [&](std::size_t row) { return e.farm_delete_buttons[row]; };
  const auto views_at = [&](double window_at, double table_at) {
    canvas.call("yview", {"moveto", window_at});
    table.call("yview", {"moveto", table_at});
    app().update();
  };
  // Scrolls to a farm widget as the user does before clicking it: the wheel over
  // the table to its row, then over the window; rows are built as they come into
  // view.
  const auto scroll_to = [&](const Widget& widget) {
    const std::size_t row = std::stoul(widget.path().substr(table.path().size() + 2));
    ASSERT_TRUE(wheel_to_farm_row(row)) << widget.path();
  };
  const auto focused = [&] { return app().call({"focus"}).str(); };
  // Scrolls the window by `pixels` (down when positive).
  const auto scroll_window = [&](double pixels) {
    const double region = canvas.cget("-scrollregion").elements().at(3).to_double();
    canvas.call("yview", {"moveto", (canvas.call("canvasy", {0}).to_double() + pixels) / region});
    app().update();
  };
  // How far the window's bottom edge is below a widget's, and its top above it.
  const auto below = [&](const Widget& widget) {
    return static_cast<double>(canvas.winfo("rooty").to_int() + canvas.winfo("height").to_int() -
                               widget.winfo("rooty").to_int() - widget.winfo("height").to_int());
  };
  const auto above = [&](const Widget& widget) {
    return static_cast<double>(widget.winfo("rooty").to_int() - canvas.winfo("rooty").to_int());
  };

  struct Start {
    const char* name;
    std::function<Widget()> place;  // sets the views, returns the widget to focus
    const char* key;
    std::function<Widget()> to;
  };
  const std::vector<Start> starts = {
      {"the partly visible bottom row",
       [&] {
         views_at(0, 0);
         scroll_to(x(5));
         // The window's bottom edge cuts row 5.
         scroll_window(-below(x(5)) - x(5).winfo("height").to_double() / 2);
         EXPECT_FALSE(on_screen(x(5)));
         return x(5);
       },
       "<Tab>", [&] { return y(5); }},
      {"the bottom row of the table's own view",
       [&] {
         views_at(0, 0);
         const std::vector<TclObj> span = table.call("yview").elements();
         const double shown = span.at(1).to_double() - span.at(0).to_double();
         table.call("yview", {"moveto", 64.0 / kFarms - shown});
         app().update();
         scroll_to(remove(63));
         return remove(63);
       },
       "<Tab>", [&] { return x(64); }},
      {"row 12 when the window shows fewer",
       [&] {
         views_at(0, 0);
         scroll_to(remove(11));
         scroll_window(-below(remove(11)));
         EXPECT_TRUE(on_screen(remove(11)));
         EXPECT_FALSE(on_screen(x(12)));
         return remove(11);
       },
       "<Tab>", [&] { return x(12); }},
      {"Shift-Tab from far down",
       [&] {
         views_at(1, 1);
         scroll_to(x(960));
         scroll_window(above(x(960)));
         EXPECT_TRUE(on_screen(x(960)));
         EXPECT_FALSE(on_screen(remove(959)));
         return x(960);
       },
       "<Shift-Tab>", [&] { return remove(959); }},
      {"past the last row",
       [&] {
         views_at(1, 1);
         scroll_to(remove(kFarms - 1));
         return remove(kFarms - 1);
       },
       "<Tab>", [&] { return *e.add_button; }},
      {"before the first row",
       [&] {
         views_at(0, 0);
         scroll_to(x(0));
         return x(0);
       },
       "<Shift-Tab>", [&] { return *e.marches_entry; }},
      {"into the table from above, its own view scrolled away",
       [&] {
         views_at(0, 0.5);
         return *e.marches_entry;
       },
       "<Tab>", [&] { return x(0); }},
      {"into the table from below",
       [&] {
         views_at(1, 0);
         EXPECT_TRUE(wheel_into_view(*e.add_button));
         return *e.add_button;
       },
       "<Shift-Tab>", [&] { return remove(kFarms - 1); }},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    const Widget from = start.place();
    from.focus();
    app().update();
    ASSERT_EQ(focused(), from.path());
    app().call({"event", "generate", from.path(), start.key});
    app().update();
    const Widget to = start.to();
    EXPECT_EQ(focused(), to.path());
    EXPECT_TRUE(on_screen(to));
  }

  // The wheel takes a focused entry out of view; the next key brings it back, then
  // types into it.
  views_at(0, 0);
  scroll_to(x(500));
  x(500).focus();
  app().update();
  views_at(0, 0);
  ASSERT_FALSE(on_screen(x(500)));
  ASSERT_EQ(focused(), x(500).path());
  app().call({"event", "generate", x(500).path(), "<KeyPress>", "-keysym", "7"});
  app().update();
  EXPECT_TRUE(on_screen(x(500)));
  EXPECT_EQ(e.farm_rows[500].text(0), "7500");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(AutoRssEditorTest, StreamAndCastleChoicesShowWhatIsMissing) {
  AutoRSSSettingsEditor& e = open_editor(first);
  // Enabled castles only, in queue order; no castle saved: no message.
  EXPECT_EQ(values(e.castle_combo), (std::vector<std::string>{"a@x.com / A1", "b@x.com / B1"}));
  EXPECT_EQ(app().call({"winfo", "ismapped", e.castle_status->path()}).str(), "0");

  // A saved castle that differs in case only counts as missing and stays selected.
  controller->settings->update_overrides(Json(first), Json{{"auto_rss_castle", "A@x.com / A1"}});
  e.refresh();
  app().update();
  EXPECT_EQ(e.castle_status->cget("-text").str(), "Selected castle is unavailable");
  EXPECT_EQ(values(e.castle_combo).back(), "A@x.com / A1");
  EXPECT_EQ(e.castle_var.text(), "A@x.com / A1");

  // A rename whose old label matches up to case and spacing follows, without dirty.
  e.rename_target("  a@x.com   /  a1 ", "a@x.com / Alpha");
  EXPECT_EQ(e.castle_var.text(), "a@x.com / Alpha");
  EXPECT_FALSE(e.dirty());
  e.rename_target("b@x.com / B1", "b@x.com / Beta");
  EXPECT_EQ(e.castle_var.text(), "a@x.com / Alpha");

  // A stream without castles; an unreadable accounts file is the same.
  write_accounts("{broken");
  e.refresh_castles();
  EXPECT_EQ(e.castle_status->cget("-text").str(), "Selected castle is unavailable");
  window->set_auto_rss_profile_index(second);
  e.refresh();
  EXPECT_EQ(e.castle_status->cget("-text").str(), "No castles configured");
  EXPECT_EQ(state(e.castle_combo), "disabled");

  // A chosen stream the owner no longer lists, and one it does not know at all.
  window->set_profile_choices({{Vezer31Window::kGlobalProfile, std::nullopt}});
  e.refresh_profile_choices();
  EXPECT_EQ(e.profile_var.text(), label(second) + " - not listed");
  window->set_auto_rss_profile_index(99);
  e.refresh();
  EXPECT_EQ(e.profile_var.text(), "Stream - not listed");
}

TEST_F(AutoRssEditorTest, SwitchingStreamsAsksAboutUnsavedEditsWithAllThreeAnswers) {
  struct Case {
    const char* name;
    std::optional<bool> answer;  // none: Cancel
    bool save_fails;
    std::int64_t shown;  // the stream shown afterwards
    bool stored;         // the edit reached the first stream
  };
  const Case cases[] = {
      {"cancel", std::nullopt, false, 0, false},
      {"no", false, false, 1, false},
      {"yes", true, false, 1, true},
      {"yes, failing save", true, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->settings->update_overrides(Json(first), Json{{"auto_rss_marches", 1}});
    AutoRSSSettingsEditor& e = open_editor(first);
    e.marches_var.set(c.save_fails ? "" : "3");
    dialogs.asked.clear();
    dialogs.yes_no_cancel_answers = {c.answer};
    e.profile_var.set(label(second));
    app().call({"event", "generate", e.profile_combo->path(), "<<ComboboxSelected>>"});
    ASSERT_GE(dialogs.asked.size(), 1U);
    EXPECT_EQ(dialogs.asked[0].kind, "yes_no_cancel");
    EXPECT_EQ(dialogs.asked[0].title, "ZudiDuzarur RSS");
    EXPECT_EQ(dialogs.asked[0].text, "Save ZudiDuzarur RSS settings before switching profiles?");
    EXPECT_EQ(dialogs.asked[0].parent, window->autonomy_window->path());
    EXPECT_EQ(e.profile_index, c.shown);
    EXPECT_EQ(e.profile_var.text(), label(c.shown));
    EXPECT_EQ(window->auto_rss_profile_index, c.shown);
    EXPECT_EQ(stored(first, "auto_rss_marches"), c.stored ? 3 : 1);
    if (c.save_fails) {
      ASSERT_EQ(dialogs.asked.size(), 2U);
      EXPECT_EQ(dialogs.asked[1].text, "March limit must be a number from 1 to 5");
      EXPECT_TRUE(e.dirty());
    }
    // Clean: the switch happens without a question.
    e.mark_clean();
    close_work_settings();
    app().update();
  }
}

TEST_F(AutoRssEditorTest, ClosingTheWorkSettingsWindowAsksAboutUnsavedEdits) {
  struct Case {
    const char* name;
    std::optional<bool> answer;
    bool open_after;
    bool stored;
  };
  const Case cases[] = {
      {"cancel", std::nullopt, true, false},
      {"no", false, false, false},
      {"yes", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->settings->update_overrides(Json(first), Json{{"auto_rss_enabled", false}});
    AutoRSSSettingsEditor& e = open_editor(first);
    e.enabled_var.set(TclObj(true));
    dialogs.asked.clear();
    dialogs.yes_no_cancel_answers = {c.answer};
    close_work_settings();
    ASSERT_EQ(dialogs.asked.size(), 1U);
    EXPECT_EQ(dialogs.asked[0].text, "Save ZudiDuzarur RSS changes?");
    EXPECT_EQ(window->autonomy_window.has_value(), c.open_after);
    EXPECT_EQ(stored(first, "auto_rss_enabled"), c.stored);
    if (c.open_after) {
      editor().mark_clean();
      close_work_settings();
    }
    app().update();
  }
}

// A termination request's close asks nothing: it saves what can be saved, as the
// answer Yes would, and gives up an edit that cannot be, without a box.
TEST_F(AutoRssEditorTest, ATerminationRequestsCloseSavesWhatItCanWithoutAsking) {
  AutoRSSSettingsEditor& e = open_editor(first);
  e.enabled_var.set(TclObj(true));
  e._add_farm();  // an empty farm row cannot be saved
  dialogs.asked.clear();
  e.save_for_termination();
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(stored(first, "auto_rss_enabled"), false);

  e._remove_farm(0);
  window->close_on_termination();
  EXPECT_TRUE(window->closed());
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(stored(first, "auto_rss_enabled"), true);
}

TEST_F(AutoRssEditorTest, SaveStoresTheFourValuesThenWakesReloadsAndReports) {
  AutoRSSSettingsEditor& e = open_editor(first);
  e.enabled_var.set(TclObj(true));
  e.castle_var.set("b@x.com / B1");
  e.marches_var.set("05");
  e._add_farm();
  type_farm(e, 0, "x", " 7 ");
  type_farm(e, 0, "y", "-2");
  type_farm(e, 0, "attacks", "+3");
  window->status_var.set("before");

  // A failing save changes nothing.
  e._add_farm();
  EXPECT_FALSE(e.save());
  EXPECT_EQ(dialogs.asked.back().text, "Farm row 2 needs whole-number X, Y, and attack values");
  EXPECT_EQ(dialogs.asked.back().title, "ZudiDuzarur RSS");
  EXPECT_TRUE(e.dirty());
  EXPECT_EQ(window->status_var.text(), "before");
  EXPECT_EQ(stored(first, "auto_rss_enabled"), false);
  e._remove_farm(1);

  EXPECT_TRUE(e.save());
  EXPECT_EQ(stored(first, "auto_rss_enabled"), true);
  EXPECT_EQ(stored(first, "auto_rss_castle"), "b@x.com / B1");
  EXPECT_EQ(stored(first, "auto_rss_marches"), 5);
  EXPECT_EQ(stored(first, "auto_rss_farms"), Json::array({{{"x", 7}, {"y", -2}, {"attacks", 3}}}));
  // The other stream keeps its values.
  EXPECT_EQ(stored(second, "auto_rss_enabled"), false);
  // Reloaded in plain form, clean.
  EXPECT_EQ(e.marches_var.text(), "5");
  EXPECT_EQ(e.farm_rows[0].text(0), "7");
  EXPECT_FALSE(e.dirty());
  EXPECT_EQ(state(e.save_button), "disabled");
  EXPECT_EQ(window->status_var.text(), "ZudiDuzarur RSS settings saved for " + label(first));

  // No stream chosen: silently false.
  window->set_auto_rss_profile_index(std::nullopt);
  e.refresh();
  dialogs.asked.clear();
  EXPECT_FALSE(e.save());
  e.export_();
  e.import_json();
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(AutoRssEditorTest, ExportAndImportRoundTripTheFormsValues) {
  AutoRSSSettingsEditor& e = open_editor(first);
  e.enabled_var.set(TclObj(true));
  e.marches_var.set("4");
  e._add_farm();
  type_farm(e, 0, "x", "10");
  type_farm(e, 0, "y", "20");
  const fs::path file = sandbox.tmp.path() / "auto-rss.json";

  // Export writes the unsaved form and leaves the editor dirty.
  dialogs.text_answers = {file.string()};
  e.export_();
  EXPECT_EQ(dialogs.asked[0].kind, "save");
  EXPECT_EQ(dialogs.asked[0].text, "zuvbot-auto-rss-ldplayer-" + std::to_string(first) + ".json");
  EXPECT_EQ(dialogs.asked[1].title, "Export complete");
  EXPECT_TRUE(e.dirty());
  EXPECT_EQ(stored(first, "auto_rss_enabled"), false);

  // An empty marches text refuses the export before any dialog.
  dialogs.asked.clear();
  e.marches_var.set("");
  e.export_();
  ASSERT_EQ(dialogs.asked.size(), 1U);
  EXPECT_EQ(dialogs.asked[0].title, "Export JSON");
  EXPECT_EQ(dialogs.asked[0].text, "March limit must be a number from 1 to 5");

  // Import into the other stream, dirty: warned, then stored and shown, clean.
  window->set_auto_rss_profile_index(second);
  e.refresh();
  e.enabled_var.set(TclObj(false));
  dialogs.asked.clear();
  dialogs.text_answers = {file.string()};
  dialogs.yes_no_answers = {true};
  e.import_json();
  EXPECT_EQ(dialogs.asked[1].text, "Replace Auto RSS settings for " + label(second) +
                                       "?\n\nUnsaved editor changes will be discarded.");
  EXPECT_EQ(dialogs.asked.size(), 2U);  // no "Import complete"
  EXPECT_EQ(stored(second, "auto_rss_marches"), 4);
  EXPECT_EQ(stored(second, "auto_rss_farms"),
            Json::array({{{"x", 10}, {"y", 20}, {"attacks", 1}}}));
  EXPECT_EQ(e.enabled_var.get().to_bool(), true);
  EXPECT_FALSE(e.dirty());
  EXPECT_EQ(window->status_var.text(), "Auto RSS settings imported for " + label(second));

  // A refused question keeps the edits.
  e.marches_var.set("2");
  dialogs.text_answers = {file.string()};
  dialogs.yes_no_answers = {false};
  e.import_json();
  EXPECT_EQ(e.marches_var.text(), "2");
  EXPECT_TRUE(e.dirty());
}

TEST_F(AutoRssEditorTest, AStreamThatCannotBeLoadedLeavesNoStreamChosen) {
  AutoRSSSettingsEditor& e = open_editor(first);
  e.enabled_var.set(TclObj(true));
  // The owner names a stream the store refuses to read.
  window->set_auto_rss_profile_index(-1);
  e.refresh();
  EXPECT_EQ(e.profile_index, std::nullopt);
  EXPECT_EQ(window->auto_rss_profile_index, std::nullopt);
  EXPECT_FALSE(e.dirty());
  EXPECT_EQ(e.enabled_var.get().to_bool(), false);
  EXPECT_EQ(state(e.save_button), "disabled");
  EXPECT_EQ(state(e.enabled_check), "disabled");
  ASSERT_EQ(dialogs.asked.size(), 1U);
  EXPECT_EQ(dialogs.asked[0].title, "ZudiDuzarur RSS");
  EXPECT_EQ(dialogs.asked[0].text, "Emulator index must be a non-negative integer");
  EXPECT_FALSE(e.save());
  EXPECT_EQ(stored(first, "auto_rss_enabled"), false);
}

TEST_F(AutoRssEditorTest, ClosingTheWindowTakesTheEditorsCommandsAndVariablesAlong) {
  AutoRSSSettingsEditor& e = open_editor(first);
  e._add_farm();
  const std::string validator = e.marches_entry->cget("-validatecommand").elements().front().str();
  const std::string variable = e.farm_rows[0].x->name();
  const std::string remove = e.farm_delete_buttons[0].cget("-command").elements().front().str();
  const Widget canvas = *window->autonomy_settings_canvas;
  const std::string wheel_tag = autonomy_wheel_tag(canvas);
  const std::string wheel =
      app().call({"bind", wheel_tag, "<MouseWheel>"}).elements().front().str();
  e.mark_clean();
  close_work_settings();
  app().update();
  EXPECT_EQ(window->autonomy_auto_rss_editor, nullptr);
  for (const std::string& command : {validator, remove, wheel})
    EXPECT_EQ(app().call({"info", "commands", command}).str(), "") << command;
  EXPECT_FALSE(canvas.exists());
  EXPECT_EQ(app().call({"info", "exists", variable}).str(), "0");
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing

namespace zuv::testing {
namespace {

TEST_F(AutoRssEditorTest, TheToolbarKeepsOneCreateCastlesWindowAndTheCloseAsksTheEditor) {
  Json table = controller->settings->streams().value();
  table["bindings"][std::to_string(first)] = 2;
  controller->settings->set_streams(table);
  window->set_profile_index(first);
  window->_toolbar_castle_creation();
  const std::shared_ptr<CastleCreationView> made = window->castle_creation_window;
  auto& castles = dynamic_cast<CastleCreationWindow&>(*made);
  EXPECT_EQ(castles.target().text(), label(first) + " \u00b7 LDPlayer 2");
  app().call({"wm", "withdraw", castles.window().path()});
  window->_toolbar_castle_creation();
  EXPECT_EQ(window->castle_creation_window, made);
  EXPECT_EQ(app().call({"wm", "state", castles.window().path()}).str(), "normal");

  // Closing the main window with unsaved edits: Cancel keeps everything open.
  AutoRSSSettingsEditor& e = open_editor(first);
  e.enabled_var.set(TclObj(true));
  dialogs.yes_no_cancel_answers = {std::nullopt};
  window->close();
  EXPECT_FALSE(window->closed());
  EXPECT_TRUE(window->autonomy_window.has_value());
  e.mark_clean();
}

}  // namespace
}  // namespace zuv::testing
