// Bringing a widget whole into view through nested scrolling canvases, and the tag
// that does it on focus and on a key, on a real Tk: a window whose canvas scrolls
// a column that holds a second scrolling canvas of entries.
#include "gui/focus_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/tk_fixture.hpp"

namespace zuv::testing {
namespace {

constexpr int kEntries = 40;
// A row's height, and the inner view's scroll step: the step rounds a view that
// ends at a row's bottom short of it.
constexpr int kRow = 24;

class FocusViewTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    top.emplace(Widget::create(root(), "toplevel"));
    app().call({"wm", "geometry", top->path(), "300x240"});
    outer.emplace(
        Widget::create(*top, "canvas", {{"-highlightthickness", 0}, {"-borderwidth", 0}}));
    outer->pack({{"-fill", "both"}, {"-expand", true}});
    const Widget column = Widget::create(*outer, "frame");
    outer->call("create", {"window", 0, 0, "-anchor", "nw", "-window", column.path()});
    Widget::create(column, "frame", {{"-height", 330}, {"-width", 10}}).pack();
    before = Widget::create(column, "entry");
    before->pack();
    // The inner view scrolls in steps of 23 pixels, as the farm table scrolls in rows.
    inner.emplace(Widget::create(column, "canvas",
                                 {{"-height", 160},
                                  {"-width", 200},
                                  {"-highlightthickness", 2},
                                  {"-borderwidth", 1},
                                  {"-yscrollincrement", 23}}));
    inner->pack();
    Widget::create(column, "frame", {{"-height", 400}, {"-width", 10}}).pack();
    // One window item per row, as the farm table draws its rows: those out of the
    // view are unmapped. Even rows' items carry their window's path as a tag.
    for (int i = 0; i < kEntries; ++i) {
      const Widget row = Widget::create(*inner, "frame", {{"-height", kRow}, {"-width", 190}});
      app().call({"pack", "propagate", row.path(), 0});
      inner->call("create", {"window", 3, 3 + kRow * i, "-anchor", "nw", "-window", row.path(),
                             "-tags", i % 2 == 0 ? TclObj(row.path()) : TclObj("row")});
      rows.push_back(row);
      entries.push_back(Widget::create(row, "entry"));
      entries.back().pack();
    }
    tall = Widget::create(*inner, "frame", {{"-height", 260}, {"-width", 50}});
    inner->call("create",
                {"window", 3, 3 + kRow * kEntries, "-anchor", "nw", "-window", tall->path()});
    app().call({"update", "idletasks"});
    for (const Widget* canvas : {&*outer, &*inner})
      canvas->configure({{"-scrollregion", canvas->call("bbox", {"all"})}});
    show_and_focus(*top);
  }

  // Whether `widget` is on screen whole within both views, by its screen place.
  bool on_screen(const Widget& widget) {
    if (!widget.winfo("viewable").to_bool()) return false;
    const long long y = widget.winfo("rooty").to_int();
    const long long bottom = y + widget.winfo("height").to_int();
    for (const Widget* canvas : {&*outer, &*inner}) {
      const long long inset = canvas == &*inner ? 3 : 0;
      const long long view = canvas->winfo("rooty").to_int() + inset;
      if (y < view || bottom > view + canvas->winfo("height").to_int() - 2 * inset) return false;
    }
    return true;
  }
  double view_top(const Widget& canvas) { return canvas.call("canvasy", {0}).to_double(); }
  // A negative `outer_at`: the inner view at the window's top.
  void scroll_to(double outer_at, double inner_at) {
    if (outer_at < 0) {
      const std::vector<TclObj> region = outer->cget("-scrollregion").elements();
      outer_at = static_cast<double>(inner->winfo("y").to_int()) / region.at(3).to_double();
    }
    outer->call("yview", {"moveto", outer_at});
    inner->call("yview", {"moveto", inner_at});
    app().update();
  }

  std::optional<Widget> top;
  std::optional<Widget> outer;
  std::optional<Widget> inner;
  std::optional<Widget> before;
  std::optional<Widget> tall;
  std::vector<Widget> rows;
  std::vector<Widget> entries;
};

TEST_F(FocusViewTest, EachViewScrollsTheLeastThatShowsTheWidgetWhole) {
  struct Case {
    const char* name;
    double outer_at, inner_at;  // where the views start, as fractions
    int row;                    // -1: the frame taller than the inner view
    bool moves;
    // Which edge of each view the widget ends on: 't'op, 'b'ottom, or '-' (no
    // scroll of that view).
    char outer_edge, inner_edge;
  };
  const Case cases[] = {
      {"already whole in both", -1, 0, 0, false, '-', '-'},
      {"below the inner view, which is below the window", 0, 0, 13, true, 'b', 'b'},
      {"far down the inner view, its item unmapped", 0, 0, 35, true, 'b', 'b'},
      {"far down, its item tagged with its path", 0, 0, 30, true, 'b', 'b'},
      {"above the inner view, which is above the window", 0.9, 0.9, 3, true, 't', 't'},
      {"cut by the inner view's bottom edge", -1, 0.0, 6, true, '-', 'b'},
      {"taller than the inner view: its top", 0, 0, -1, true, 't', 't'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scroll_to(c.outer_at, c.inner_at);
    const Widget& target = c.row < 0 ? *tall : rows[static_cast<std::size_t>(c.row)];
    const double outer_before = view_top(*outer);
    const double inner_before = view_top(*inner);
    EXPECT_EQ(scroll_into_view(target), c.moves);
    app().update();
    if (c.row >= 0) {
      EXPECT_TRUE(on_screen(target));
      EXPECT_TRUE(whole_in_view(target));
    }
    const long long y = target.winfo("rooty").to_int();
    const long long bottom = y + target.winfo("height").to_int();
    const auto edge = [&](const Widget& canvas, double before_top, char expected, long long inset,
                          long long step) {
      if (expected == '-') {
        EXPECT_EQ(view_top(canvas), before_top) << canvas.path();
        return;
      }
      const long long view = canvas.winfo("rooty").to_int() + inset;
      const long long view_bottom = view + canvas.winfo("height").to_int() - 2 * inset;
      if (expected == 't') {
        EXPECT_GE(y, view) << canvas.path();
        EXPECT_LT(y, view + step) << canvas.path();
      } else {
        EXPECT_LE(bottom, view_bottom) << canvas.path();
        EXPECT_GT(bottom, view_bottom - step) << canvas.path();
      }
    };
    if (c.row >= 0) edge(*outer, outer_before, c.outer_edge, 0, 1);
    edge(*inner, inner_before, c.inner_edge, 3, 23);
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(FocusViewTest, TheTagShowsAWidgetThatTakesTheFocusAndOneAKeyReaches) {
  const std::string tag = focus_view_tag(*top);
  EXPECT_EQ(focus_view_tag(*top), tag);
  for (const Widget& entry : entries)
    add_focus_view_tag(entry, tag);
  add_focus_view_tag(entries[0], tag);
  const std::vector<TclObj> tags = app().call({"bindtags", entries[0].path()}).elements();
  ASSERT_EQ(tags.size(), 5U);
  EXPECT_EQ(tags[0].str(), tag);

  // Mapped, in the inner view, but the window shows another part of the column.
  scroll_to(0.9, 0);
  const Widget& far = entries[2];
  ASSERT_FALSE(on_screen(far));
  far.focus();
  app().update();
  ASSERT_EQ(app().call({"focus"}).str(), far.path());
  EXPECT_TRUE(on_screen(far)) << "focus";

  // The views moved away under the focus: the key brings the entry back first, and
  // then types.
  scroll_to(0, 0.9);
  ASSERT_FALSE(on_screen(far));
  app().call({"event", "generate", far.path(), "<KeyPress>", "-keysym", "a"});
  app().update();
  EXPECT_TRUE(on_screen(far)) << "key";
  EXPECT_EQ(far.call("get").str(), "a");
  // A modifier alone edits nothing and moves nothing.
  scroll_to(0, 0.9);
  app().call({"event", "generate", far.path(), "<KeyPress>", "-keysym", "Shift_L"});
  app().update();
  EXPECT_FALSE(on_screen(far));
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing
