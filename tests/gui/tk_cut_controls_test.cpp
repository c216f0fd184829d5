// The tests' cut-controls check on a real Tk: a page whose scrollbar shows only when
// the page is taller than its view, and captions that are hidden or squeezed out.
#include "gui/cut_controls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/tk_fixture.hpp"

namespace zuv::testing {
namespace {

using CutControlsTest = TkTest;

TEST_F(CutControlsTest, TheCutControlsCheckPassesWhatIsHiddenOnPurposeAndReportsWhatAUserMisses) {
  struct Case {
    const char* name;
    int page_height;  // the page's content; its view is 100 px high
    bool scrollbar_shown;
    bool reported;
  };
  const Case cases[] = {
      {"a page that fits, its scrollbar hidden", 50, false, false},
      {"a page that scrolls, with its scrollbar", 400, true, false},
      {"a page that scrolls, its scrollbar hidden", 400, false, true},
      {"a page that fits, its scrollbar shown", 50, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Widget top = Widget::create(root(), "toplevel");
    app().call({"wm", "geometry", top.path(), "300x100"});
    const Widget canvas =
        Widget::create(top, "canvas", {{"-highlightthickness", 0}, {"-borderwidth", 0}});
    const Widget bar = Widget::create(top, "ttk::scrollbar", {{"-orient", "vertical"}});
    canvas.configure({{"-yscrollcommand", TclObj::list({bar.path(), "set"})},
                      {"-scrollregion", TclObj::list({0, 0, 200, c.page_height})}});
    // A status caption with nothing to say, taken out of the layout.
    Widget::create(top, "ttk::label", {{"-text", ""}});
    if (c.scrollbar_shown) bar.pack({{"-side", "right"}, {"-fill", "y"}});
    canvas.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
    app().update();
    EXPECT_EQ(!cut_controls(top).empty(), c.reported)
        << ::testing::PrintToString(cut_controls(top));
    top.destroy();
  }
}

TEST_F(CutControlsTest, TheCutControlsCheckReportsAControlThatThePackerSqueezesOut) {
  const Widget top = Widget::create(root(), "toplevel");
  app().call({"wm", "geometry", top.path(), "60x40"});
  const Widget wide =
      Widget::create(top, "ttk::label", {{"-text", "A caption far wider than its window"}});
  wide.pack({{"-side", "left"}});
  const Widget squeezed = Widget::create(top, "ttk::button", {{"-text", "Go"}});
  squeezed.pack({{"-side", "left"}});
  app().update();
  const std::vector<std::string> found = cut_controls(top);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].substr(0, wide.path().size()), wide.path());
  EXPECT_EQ(found[1].substr(0, squeezed.path().size()), squeezed.path());
}

}  // namespace
}  // namespace zuv::testing
