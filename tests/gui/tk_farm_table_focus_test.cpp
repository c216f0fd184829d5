// Where the focus goes in the ZudiDuzarur RSS farm table, and what the views do
// about it: a click into the table, a box closed over it, Add farm, Delete and a
// save refused for one row, in the real Work settings window.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "gui/auto_rss_editor.hpp"
#include "gui/auto_rss_editor_fixture.hpp"
#include "gui/dialogs.hpp"

namespace zuv::testing {
namespace {

class FarmTableFocusTest : public AutoRssEditorTest {
 protected:
  static Json farms_of(std::size_t count) {
    Json farms = Json::array();
    for (std::size_t i = 0; i < count; ++i)
      farms.push_back({{"x", i}, {"y", 0}, {"attacks", 1}});
    return farms;
  }
  AutoRSSSettingsEditor& open_farms(std::size_t count, const char* geometry = "560x520") {
    store_farms(first, farms_of(count));
    AutoRSSSettingsEditor& e = open_editor(first);
    const Widget top = *window->autonomy_window;
    app().call({"wm", "geometry", top.path(), geometry});
    show_and_focus(top);
    app().update();
    return e;
  }
  Widget canvas() { return *window->autonomy_settings_canvas; }
  double window_view() { return canvas().call("canvasy", {0}).to_double(); }
  double table_view() { return editor().farm_rows_frame->call("canvasy", {0}).to_double(); }
  std::string focused() { return app().call({"focus"}).str(); }
  // How far the table's top is below the window's top (above it: negative).
  long long table_offset() {
    return editor().farm_rows_frame->winfo("rooty").to_int() - canvas().winfo("rooty").to_int();
  }
  // Scrolls the window so that the table's top stands `offset` pixels below its top.
  void place_table(long long offset) {
    app().update();  // where the views last left the table
    const double region = canvas().cget("-scrollregion").elements().at(3).to_double();
    const double table_y = window_view() + static_cast<double>(table_offset());
    canvas().call("yview", {"moveto", (table_y - static_cast<double>(offset)) / region});
    app().update();
  }
  // Scrolls the window by `pixels` (down when positive).
  void scroll_window(double pixels) {
    const double region = canvas().cget("-scrollregion").elements().at(3).to_double();
    canvas().call("yview", {"moveto", (window_view() + pixels) / region});
    app().update();
  }
  // Mouse button 1 pressed or released over the middle of `widget`, the pointer
  // moved there: queued as X's events are, so that Tk's own bindings and its
  // focus handling see it as from X.
  void mouse(const Widget& widget, const char* event) {
    const long long x = widget.winfo("width").to_int() / 2;
    const long long y = widget.winfo("height").to_int() / 2;
    app().call({"event", "generate", widget.path(), event, "-x", x, "-y", y, "-rootx",
                widget.winfo("rootx").to_int() + x, "-rooty", widget.winfo("rooty").to_int() + y,
                "-warp", 1, "-when", "tail"});
  }
  // The rows whose X, attacks entry and Delete are all whole on screen.
  std::vector<std::size_t> rows_on_screen() {
    AutoRSSSettingsEditor& e = editor();
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < e.farm_rows.size(); ++row) {
      if (on_screen(e.farm_entry_widgets[3 * row]) &&
          on_screen(e.farm_entry_widgets[3 * row + 2]) && on_screen(e.farm_delete_buttons[row]))
        rows.push_back(row);
    }
    return rows;
  }
};

// A press on a farm widget whole in view gives it the focus and moves neither view
// nor the widget, wherever the window has scrolled the table; so a double-click or
// a drag stays on its row. The table's frames around the entry hear of the focus
// too, and following them put the table's top at the window's top.
TEST_F(FarmTableFocusTest, APressOnAFarmWidgetInViewFocusesItAndMovesNothing) {
  AutoRSSSettingsEditor& e = open_farms(40);
  const struct {
    const char* name;
    long long offset;  // of the table's top below the window's top
  } places[] = {{"table top above the window's top", -140},
                {"table top below the window's top", 90},
                {"table top at the window's top", 0}};
  const struct {
    const char* name;
    std::function<Widget(std::size_t)> widget;
  } targets[] = {
      {"X entry", [&](std::size_t row) { return e.farm_entry_widgets[3 * row]; }},
      {"attacks entry", [&](std::size_t row) { return e.farm_entry_widgets[3 * row + 2]; }},
      {"Delete", [&](std::size_t row) { return e.farm_delete_buttons[row]; }},
  };
  for (const auto& place : places) {
    for (const auto& target : targets) {
      SCOPED_TRACE(std::string(place.name) + ", " + target.name);
      // The focus outside the table, where the user left it.
      e.marches_entry->focus();
      app().update();
      place_table(place.offset);
      ASSERT_EQ(table_offset(), place.offset);
      ASSERT_EQ(focused(), e.marches_entry->path());
      const std::vector<std::size_t> rows = rows_on_screen();
      ASSERT_FALSE(rows.empty());
      const Widget pressed = target.widget(rows[rows.size() / 2]);
      const double window_before = window_view();
      const double table_before = table_view();
      const long long y_before = pressed.winfo("rooty").to_int();

      mouse(pressed, "<ButtonPress-1>");
      app().update();
      EXPECT_EQ(focused(), pressed.path());
      EXPECT_EQ(window_view(), window_before);
      EXPECT_EQ(table_view(), table_before);
      EXPECT_EQ(pressed.winfo("rooty").to_int(), y_before);
      // The release: an entry keeps the focus; a Delete deletes its row, and the
      // farm that moves up takes its place, the focus on its Delete.
      mouse(pressed, "<ButtonRelease-1>");
      app().update();
      EXPECT_EQ(focused(), pressed.path());
      EXPECT_EQ(window_view(), window_before);
      EXPECT_EQ(table_view(), table_before);
      EXPECT_EQ(pressed.winfo("rooty").to_int(), y_before);
    }
  }
  EXPECT_EQ(e.farm_rows.size(), 37U);
  screenshot(*window->autonomy_window, "after-the-clicks");
  EXPECT_TRUE(background_errors.empty());
}

// A press on an entry that the window's edge cuts does not move it either; the
// first key brings it whole into view before it types there.
TEST_F(FarmTableFocusTest, APressOnACutEntryLeavesItAndTheFirstKeyBringsItIntoView) {
  AutoRSSSettingsEditor& e = open_farms(40);
  place_table(60);
  std::size_t row = rows_on_screen().back() + 1;
  const Widget x = e.farm_entry_widgets[3 * row];
  // The window's bottom edge cuts the entry in half.
  const long long below = canvas().winfo("rooty").to_int() + canvas().winfo("height").to_int() -
                          x.winfo("rooty").to_int() - x.winfo("height").to_int();
  scroll_window(static_cast<double>(-below - x.winfo("height").to_int() / 2));
  ASSERT_FALSE(on_screen(x));
  const double window_before = window_view();
  mouse(x, "<ButtonPress-1>");
  mouse(x, "<ButtonRelease-1>");
  app().update();
  EXPECT_EQ(focused(), x.path());
  EXPECT_EQ(window_view(), window_before);
  app().call({"event", "generate", x.path(), "<KeyPress>", "-keysym", "9"});
  app().update();
  EXPECT_TRUE(on_screen(x));
  EXPECT_EQ(e.farm_rows[row].text(0).back(), '9');
  EXPECT_TRUE(background_errors.empty());
}

// The focus that comes back to the window goes to the entry that had it, where
// the wheel left it: after a message box, and after a switch to the main window
// and back. Neither view moves.
TEST_F(FarmTableFocusTest, TheFocusGivenBackToTheWindowLeavesTheViewsWhereTheyWere) {
  AutoRSSSettingsEditor& e = open_farms(40);
  const Widget top = *window->autonomy_window;
  const struct {
    const char* name;
    std::function<void()> away_and_back;
  } cases[] = {
      {"a message box", [&] { show_a_real_box(*window->autonomy_window, "Work Settings"); }},
      {"a switch to the main window",
       [&] {
         const std::string last = focused();
         app().call({"focus", "-force", window->root.path()});
         ASSERT_TRUE(pump_until([&] {
           const std::string now = focused();
           return !now.empty() &&
                  app().call({"winfo", "toplevel", now}).str() == window->root.path();
         }));
         // Back in the window, Tk gives the focus to the widget that last had it.
         app().call({"focus", "-force", app().call({"focus", "-lastfor", top.path()})});
         ASSERT_TRUE(pump_until([&] { return focused() == last; }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place_table(60);
    const std::vector<std::size_t> rows = rows_on_screen();
    ASSERT_FALSE(rows.empty()) << table_offset();
    const Widget x = e.farm_entry_widgets[3 * rows.front()];
    mouse(x, "<ButtonPress-1>");
    mouse(x, "<ButtonRelease-1>");
    app().update();
    ASSERT_EQ(focused(), x.path());
    // The wheel over the window's switch takes the entry out of view.
    for (int notch = 0; notch < 30 && on_screen(x); ++notch) {
      app().call({"event", "generate", e.enabled_check->path(), "<MouseWheel>", "-delta", -120});
      app().update();
    }
    ASSERT_FALSE(on_screen(x));
    const double window_before = window_view();
    const double table_before = table_view();

    c.away_and_back();
    EXPECT_EQ(focused(), x.path());
    EXPECT_EQ(window_view(), window_before);
    EXPECT_EQ(table_view(), table_before);
    // A key still brings the entry back first.
    app().call({"event", "generate", x.path(), "<KeyPress>", "-keysym", "5"});
    app().update();
    EXPECT_TRUE(on_screen(x));
  }
  EXPECT_TRUE(background_errors.empty());
}

// Add farm at the window's end: the new row takes the focus, and it, Add farm and
// Save are all whole in view, at the window's default and minimum size; a click
// where Save was lands on Save again.
TEST_F(FarmTableFocusTest, AfterAddFarmTheNewRowAddFarmAndSaveAreAllInView) {
  const struct {
    std::size_t farms;
    const char* geometry;
    double table_at;  // where the table's own view stands
  } cases[] = {{13, "560x520", 0}, {16, "560x520", 1}, {1000, "560x520", 1}, {1000, "560x520", 0},
               {13, "420x260", 0}, {16, "420x260", 1}, {1000, "420x260", 1}, {1000, "420x260", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.farms) + " farms at " + c.geometry + ", table at " +
                 std::to_string(c.table_at));
    AutoRSSSettingsEditor& e = open_farms(c.farms, c.geometry);
    e.farm_rows_frame->call("yview", {"moveto", c.table_at});
    canvas().call("yview", {"moveto", 1});
    app().update();
    ASSERT_TRUE(on_screen(*e.save_button));
    const long long save_y = e.save_button->winfo("rooty").to_int();
    e.add_button->call("invoke");
    app().update();
    ASSERT_EQ(e.farm_rows.size(), c.farms + 1);
    const Widget& new_x = e.farm_entry_widgets[3 * c.farms];
    EXPECT_EQ(focused(), new_x.path());
    for (const Widget& widget :
         {new_x, e.farm_delete_buttons.back(), *e.add_button, *e.save_button})
      EXPECT_TRUE(on_screen(widget)) << widget.path();
    if (c.farms == 16) {
      EXPECT_EQ(e.save_button->winfo("rooty").to_int(), save_y) << "the table no longer grows";
      screenshot(*window->autonomy_window, std::string("added-at-") + c.geometry);
    }
    close_discarding_changes();
  }
  EXPECT_TRUE(background_errors.empty());
}

// A save refused for one farm row shows that row, in the table and the window,
// with the focus in its first bad field: the table has no row numbers to count by.
TEST_F(FarmTableFocusTest, ASaveRefusedForOneRowShowsItWithTheFocusInItsFirstBadField) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> typed;  // field, text
    std::size_t column;
    std::string message;
  } cases[] = {
      {"Y not a whole number",
       {{"y", "1.5"}, {"attacks", "x"}},
       1,
       "Farm row 304 needs whole-number X, Y, and attack values"},
      {"no attack", {{"attacks", "0"}}, 2, "Farm row 304 needs at least one attack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoRSSSettingsEditor& e = open_farms(1000);
    // The row is drawn where the user typed, then the table goes back to its top.
    ASSERT_TRUE(wheel_to_farm_row(303));
    for (const auto& [field, text] : c.typed)
      type_farm(e, 303, field, text);
    e.farm_rows_frame->call("yview", {"moveto", 0});
    canvas().call("yview", {"moveto", 0});
    app().update();
    e.save_button->focus();
    app().update();
    dialogs.asked.clear();
    e.save_button->call("invoke");
    app().update();
    ASSERT_FALSE(dialogs.asked.empty());
    EXPECT_EQ(dialogs.asked.back().text, c.message);
    const Widget& bad = e.farm_entry_widgets[3 * 303 + c.column];
    EXPECT_EQ(focused(), bad.path());
    EXPECT_TRUE(on_screen(bad));
    EXPECT_TRUE(on_screen(e.farm_entry_widgets[3 * 303]));
    if (c.column == 1) screenshot(*window->autonomy_window, "refused-row");
    // Mended, the row reads; a refusal of another field then leaves the focus on
    // Save, not on the row refused before.
    for (const auto& [field, text] : c.typed)
      type_farm(e, 303, field, "1");
    e.marches_var.set("");
    e.save_button->focus();
    ASSERT_TRUE(pump_until([&] { return focused() == e.save_button->path(); }));
    e.save_button->call("invoke");
    app().update();
    EXPECT_EQ(dialogs.asked.back().text, "March limit must be a number from 1 to 5");
    EXPECT_EQ(focused(), e.save_button->path());
    close_discarding_changes();
  }
  EXPECT_TRUE(background_errors.empty());
}

// After a Delete the focus stays at its place in the list: the Delete of the farm
// that moved up, the Delete of the row above when the last row went, Add farm when
// no row is left; and Tab goes on from there.
TEST_F(FarmTableFocusTest, AfterADeleteTheFocusStaysAtItsPlaceInTheList) {
  const struct {
    const char* name;
    std::size_t farms, deleted;
    std::function<Widget(AutoRSSSettingsEditor&)> focus, after_tab;
  } cases[] = {
      {"a middle row", 5, 2, [](AutoRSSSettingsEditor& e) { return e.farm_delete_buttons[2]; },
       [](AutoRSSSettingsEditor& e) { return e.farm_entry_widgets[9]; }},
      {"the last row", 5, 4, [](AutoRSSSettingsEditor& e) { return e.farm_delete_buttons[3]; },
       [](AutoRSSSettingsEditor& e) { return *e.add_button; }},
      {"the last of a long table", 1000, 999,
       [](AutoRSSSettingsEditor& e) { return e.farm_delete_buttons[998]; },
       [](AutoRSSSettingsEditor& e) { return *e.add_button; }},
      {"the only row", 1, 0, [](AutoRSSSettingsEditor& e) { return *e.add_button; },
       [](AutoRSSSettingsEditor& e) { return *e.save_button; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoRSSSettingsEditor& e = open_farms(c.farms);
    ASSERT_TRUE(wheel_to_farm_row(c.deleted));
    const Widget pressed = e.farm_delete_buttons[c.deleted];
    pressed.focus();
    app().update();
    // The keyboard's press of the focused button.
    app().call({"event", "generate", pressed.path(), "<KeyPress>", "-keysym", "space"});
    app().update();
    ASSERT_EQ(e.farm_rows.size(), c.farms - 1);
    const Widget expected = c.focus(e);
    EXPECT_EQ(focused(), expected.path());
    EXPECT_TRUE(on_screen(expected));
    app().call({"event", "generate", focused(), "<KeyPress>", "-keysym", "Tab"});
    app().update();
    EXPECT_EQ(focused(), c.after_tab(e).path());
    close_discarding_changes();
  }
  EXPECT_TRUE(background_errors.empty());
}

// Another stream's table starts at its first row, wherever the last table's view
// stood; a reload of the same stream keeps its place.
TEST_F(FarmTableFocusTest, AnotherStreamsTableStartsAtItsFirstRow) {
  const struct {
    const char* name;
    std::size_t farms;  // of the second stream
    bool switched;      // to the second stream, else the first reloaded
  } cases[] = {{"1,000 to 50 farms", 50, true},
               {"1,000 to 16 farms", 16, true},
               {"1,000 reloaded", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_farms(second, farms_of(c.farms));
    AutoRSSSettingsEditor& e = open_farms(1000);
    // The old table at its end, as the wheel leaves it.
    ASSERT_TRUE(wheel_to_farm_row(999));
    const double end = table_view();
    ASSERT_GT(end, 0);
    if (c.switched) {
      // The choice of the user in the stream list.
      e.profile_var.set(label(second));
      app().call({"event", "generate", e.profile_combo->path(), "<<ComboboxSelected>>"});
    } else {
      e.refresh();
    }
    app().update();
    ASSERT_EQ(e.profile_index, c.switched ? second : first);
    ASSERT_EQ(e.farm_rows.size(), c.switched ? c.farms : 1000U);
    EXPECT_EQ(table_view(), c.switched ? 0 : end);
    if (c.switched) {
      ASSERT_TRUE(wheel_to_farm_row(0));
      EXPECT_EQ(table_view(), 0) << "the wheel had to scroll the table to its first row";
    }
    close_discarding_changes();
  }
  EXPECT_TRUE(background_errors.empty());
}

// Every redraw of the farm table with the focus in it leaves the focus in the
// table, at the control acted on or its nearest equivalent, in view: never on the
// toplevel, and the next Tab goes on from there.
TEST_F(FarmTableFocusTest, EveryRedrawWithTheFocusInTheTableKeepsItThere) {
  const struct {
    const char* name;
    std::function<void(AutoRSSSettingsEditor&)> redraw;
    std::function<Widget(AutoRSSSettingsEditor&)> focus;
  } cases[] = {
      {"the rows drawn again", [](AutoRSSSettingsEditor& e) { e._render_farms(); },
       [](AutoRSSSettingsEditor& e) { return e.farm_entry_widgets[3 * 5 + 1]; }},
      {"a reload", [](AutoRSSSettingsEditor& e) { e.refresh(); },
       [](AutoRSSSettingsEditor& e) { return e.farm_entry_widgets[3 * 5 + 1]; }},
      {"a reload with fewer farms",
       [this](AutoRSSSettingsEditor& e) {
         store_farms(first, farms_of(3));
         e.refresh();
       },
       [](AutoRSSSettingsEditor& e) { return e.farm_entry_widgets[3 * 2 + 1]; }},
      {"a reload without farms",
       [this](AutoRSSSettingsEditor& e) {
         store_farms(first, Json::array());
         e.refresh();
       },
       [](AutoRSSSettingsEditor& e) { return *e.add_button; }},
      {"another stream",
       [this](AutoRSSSettingsEditor& e) {
         store_farms(second, farms_of(16));
         window->set_auto_rss_profile_index(second);
         e.refresh();
       },
       [](AutoRSSSettingsEditor& e) { return e.farm_entry_widgets[1]; }},
      {"no stream",
       [this](AutoRSSSettingsEditor& e) {
         window->set_auto_rss_profile_index(std::nullopt);
         e.refresh();
       },
       [](AutoRSSSettingsEditor& e) { return *e.profile_combo; }},
      {"Add farm", [](AutoRSSSettingsEditor& e) { e.add_button->call("invoke"); },
       [](AutoRSSSettingsEditor& e) { return e.farm_entry_widgets[3 * 40]; }},
      {"a save refused by the close question",
       [this](AutoRSSSettingsEditor& e) {
         type_farm(e, 7, "attacks", "0");
         dialogs.yes_no_cancel_answers = {true};
         close_work_settings();
       },
       [](AutoRSSSettingsEditor& e) { return e.farm_entry_widgets[3 * 7 + 2]; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.yes_no_cancel_answers.clear();
    AutoRSSSettingsEditor& e = open_farms(40);
    ASSERT_TRUE(wheel_to_farm_row(5));
    const Widget y = e.farm_entry_widgets[3 * 5 + 1];
    y.focus();
    ASSERT_TRUE(pump_until([&] { return focused() == y.path(); }));

    c.redraw(e);
    const Widget expected = c.focus(e);
    EXPECT_TRUE(pump_until([&] { return focused() == expected.path(); })) << focused();
    EXPECT_TRUE(on_screen(expected));
    // Tab goes on from there, not from the window's top.
    app().call({"event", "generate", expected.path(), "<KeyPress>", "-keysym", "Tab"});
    app().update();
    EXPECT_NE(focused(), e.import_button->path());
    EXPECT_NE(focused(), window->autonomy_window->path());
    close_discarding_changes();
  }
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing
