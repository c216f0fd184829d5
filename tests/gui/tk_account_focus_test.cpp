// A click into the Gmail & Castles list and a box closed over it: the list's view
// follows only a control that takes the focus, never one that is whole in view,
// and never the panels around it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account_window_fixture.hpp"
#include "gui/focus_view.hpp"
#include "other_x_client.hpp"

namespace zuv::testing {
namespace {

class AccountFocusTest : public AccountWindowTest {
 protected:
  GmailCastleWindow& open_list() {
    make(1);
    store(Json{{"0", numbered_queue(60)}});
    GmailCastleWindow& w = open();
    show_and_focus(w.window());
    return w;
  }
  const Widget& list() { return *accounts->accounts_canvas(); }
  double view() { return list().call("canvasy", {0}).to_double(); }
  std::string focused() { return app().call({"focus"}).str(); }
  // The panel of Gmail `index`, if drawn.
  std::optional<Widget> panel(std::size_t index) {
    const std::string email = "g" + std::to_string(index) + "@x.co";
    for (const Widget& widget : widgets(list()))
      if (widget_class(widget) == "TLabel" && widget.cget("-text").str() == email)
        return Widget(app(), Widget(app(), widget.winfo("parent").str()).winfo("parent").str());
    return std::nullopt;
  }
  // Scrolls the list so that the top of Gmail `index`'s panel stands `offset`
  // pixels below the list's top.
  void place_panel(std::size_t index, long long offset) {
    for (int round = 0; round < 3; ++round) {
      const std::optional<Widget> shown = panel(index);
      const double region = list().cget("-scrollregion").elements().at(3).to_double();
      if (!shown) {
        list().call("yview", {"moveto", static_cast<double>(index) / 60});
      } else {
        const double y = view() + static_cast<double>(shown->winfo("rooty").to_int() -
                                                      list().winfo("rooty").to_int());
        list().call("yview", {"moveto", (y - static_cast<double>(offset)) / region});
      }
      app().update();
    }
  }
  // The widget of class `kind` in castle row `castle` of Gmail `index`.
  std::optional<Widget> castle_widget(std::size_t index, std::size_t castle,
                                      const std::string& kind) {
    const std::optional<Widget> entry =
        drawn_entry_of(*accounts->castle_vars().at({index, castle}));
    if (!entry || kind == "TEntry") return entry;
    for (const Widget& widget : widgets(Widget(app(), entry->winfo("parent").str())))
      if (widget_class(widget) == kind) return widget;
    return std::nullopt;
  }
  // As in the farm table's test: button 1 over the middle of `widget`, the pointer
  // moved there, queued as X's events are.
  void mouse(const Widget& widget, const char* event, int state = 0) {
    const long long x = widget.winfo("width").to_int() / 2;
    const long long y = widget.winfo("height").to_int() / 2;
    app().call({"event", "generate", widget.path(), event, "-x", x, "-y", y, "-rootx",
                widget.winfo("rootx").to_int() + x, "-rooty", widget.winfo("rooty").to_int() + y,
                "-state", state, "-warp", 1, "-when", "tail"});
  }
};

// A press on a control of a castle row whole in view focuses it and moves nothing,
// whether its panel's top is above the list's top, below it or at it.
TEST_F(AccountFocusTest, APressOnACastleRowInViewFocusesItAndMovesNothing) {
  open_list();
  constexpr std::size_t kGmail = 20;
  const struct {
    const char* name;
    long long offset;
  } places[] = {{"panel top above the list's top", -60},
                {"panel top below the list's top", 50},
                {"panel top at the list's top", 0}};
  const char* kinds[] = {"TEntry", "TCheckbutton", "TButton"};
  for (const auto& place : places) {
    for (const char* kind : kinds) {
      SCOPED_TRACE(std::string(place.name) + ", " + kind);
      find("TButton", "Refresh list").focus();
      app().update();
      place_panel(kGmail, place.offset);
      const std::optional<Widget> shown = panel(kGmail);
      ASSERT_TRUE(shown);
      ASSERT_EQ(shown->winfo("rooty").to_int() - list().winfo("rooty").to_int(), place.offset);
      std::optional<Widget> pressed;
      for (std::size_t castle = 0; castle < 3; ++castle) {
        const std::optional<Widget> widget = castle_widget(kGmail, castle, kind);
        if (widget && whole_in_view(*widget)) pressed = widget;
      }
      ASSERT_TRUE(pressed);
      const double before = view();
      const long long y = pressed->winfo("rooty").to_int();

      mouse(*pressed, "<ButtonPress-1>");
      app().update();
      EXPECT_EQ(focused(), pressed->path());
      EXPECT_EQ(view(), before);
      EXPECT_EQ(pressed->winfo("rooty").to_int(), y);
      // A button is let go of beside itself, as a drag off it does: it does nothing.
      if (std::string(kind) != "TEntry")
        app().call(
            {"event", "generate", pressed->path(), "<Leave>", "-state", 256, "-when", "tail"});
      mouse(*pressed, "<ButtonRelease-1>", 256);
      app().update();
      EXPECT_EQ(focused(), pressed->path());
      EXPECT_EQ(view(), before);
      EXPECT_EQ(pressed->winfo("rooty").to_int(), y);
    }
  }
  EXPECT_TRUE(background_errors.empty());
}

// The wheel takes a focused castle entry out of view, and the focus goes away and
// comes back: to a message box of the application, or to another program. The
// focus comes back to the entry, and the list stays where the wheel put it.
TEST_F(AccountFocusTest, TheFocusGivenBackLeavesTheListWhereTheWheelPutIt) {
  GmailCastleWindow& w = open_list();
  const struct {
    const char* name;
    std::function<void()> away_and_back;
  } cases[] = {
      {"a message box", [&] { show_a_real_box(w.window(), "Gmail & Castles"); }},
      {"another program",
       [&] {
         OtherXClient other;
         ASSERT_TRUE(other.take_focus());
         ASSERT_TRUE(pump_until([&] { return focused().empty(); }));
         other.give_focus_to(w.window());
         ASSERT_TRUE(pump_until([&] { return !focused().empty(); }));
         app().update();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list().call("yview", {"moveto", 0});
    const std::optional<Widget> entry =
        wheel_into_view(list(), [&] { return castle_widget(0, 1, "TEntry"); });
    ASSERT_TRUE(entry);
    mouse(*entry, "<ButtonPress-1>");
    mouse(*entry, "<ButtonRelease-1>", 256);
    ASSERT_TRUE(pump_until([&] { return focused() == entry->path(); }));
    // Without a window manager a closed box leaves X's focus on the root window:
    // the window takes it back as a window manager would give it.
    app().call({"focus", "-force", entry->path()});
    app().update();
    for (int notch = 0; notch < 30; ++notch)
      app().call({"event", "generate", list().path(), "<MouseWheel>", "-delta", -120});
    app().update();
    ASSERT_FALSE(whole_in_view(*entry));
    const double before = view();

    c.away_and_back();
    EXPECT_EQ(focused(), entry->path());
    EXPECT_EQ(view(), before);
  }
  EXPECT_TRUE(background_errors.empty());
}

// The wheel turned over the list while another window has the focus takes the
// focused row far out of view: its panel stays drawn, and the focus comes back
// to it when the user comes back to the window.
TEST_F(AccountFocusTest, TheRowFocusedBeforeAnotherWindowTookTheFocusOutlivesTheWheel) {
  GmailCastleWindow& w = open_list();
  const std::optional<Widget> entry = castle_widget(0, 1, "TEntry");
  ASSERT_TRUE(entry);
  app().call({"focus", "-force", entry->path()});
  app().update();
  const std::string main = window->root.path();
  app().call({"focus", "-force", main});
  ASSERT_TRUE(pump_until([&] { return focused() == main; }));
  app().update();
  for (int notch = 0; notch < 200; ++notch)
    app().call({"event", "generate", list().path(), "<MouseWheel>", "-delta", -120});
  app().update();
  ASSERT_FALSE(panel(0) && whole_in_view(*panel(0)));

  const double before = view();

  // Back in the window as its window manager gives it: Tk gives the focus to the
  // widget that last had it, out of view as it is.
  OtherXClient manager;
  manager.give_focus_to(w.window());
  EXPECT_TRUE(pump_until([&] { return focused() == entry->path(); })) << focused();
  app().update();
  EXPECT_EQ(view(), before);
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing
