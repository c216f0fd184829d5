// Where the keyboard focus is must be plain to see: every control of the desktop
// that Tab reaches changes on screen when the focus arrives, by a mark as plain as a
// button's ring (not a sliver, not the insert cursor alone, not a ring the surface
// hides).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "gui/desktop.hpp"
#include "gui/focus_view.hpp"
#include "gui/main_window.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_fixture.hpp"
#include "settings/account_store.hpp"
#include "workers/controller.hpp"
#include "workers/controller_sandbox.hpp"

namespace zuv {
namespace {

// A pixel counts as changed when one of its channels moved this far: a mark the
// surface nearly hides (black dots on a dark panel) does not count.
constexpr int kContrast = 64;
// The least mark: this many changed pixels, spread over at least this many pixels
// in each direction. A button's ring is well over both; the insert cursor, a dotted
// sliver beside a box and nothing at all are under them.
constexpr int kLeastPixels = 40;
constexpr int kLeastSpan = 12;
// Around the control, for a mark drawn just outside it.
constexpr int kMargin = 3;

struct FocusChange {
  int pixels = 0;
  int width = 0;
  int height = 0;
};

struct SeenControl {
  std::string path;
  std::string kind;  // class and style
  FocusChange change;
};

std::ostream& operator<<(std::ostream& out, const SeenControl& c) {
  return out << c.kind << " " << c.path << ": " << c.change.pixels << " pixels changed over "
             << c.change.width << "x" << c.change.height;
}

class FocusMarkTest : public testing::TkTest,
                      public testing::ControllerSandbox,
                      public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    desktop.destroy();
    controller.reset();
    TkTest::TearDown();
  }

  // The whole desktop over one stream with a Gmail address of two castles.
  void build() {
    controller = stream_controller();
    const std::int64_t stream = controller->add_stream();
    Json emulators = Json::object();
    emulators[std::to_string(stream)] = Json::array(
        {Json{{"email", "mark@example.com"}, {"castles", Json::array({"Castle A", "Castle B"})}}});
    save_account_data(emulators, nullptr, controller->accounts_path());
    desktop = install_desktop(app(), dialogs, controller);
    bool settled = false;
    desktop.window->set_on_settled([&settled] { settled = true; });
    ASSERT_TRUE(pump_until([&settled] { return settled; }, 60.0));
    app().call({"wm", "geometry", ".", "1180x760+0+0"});
    show_and_focus(root());
  }

  bool focus_on(const std::string& path) {
    app().call({"focus", "-force", path});
    return pump_until(
        [&] {
          app().update();
          return app().call({"focus"}).str() == path;
        },
        10.0);
  }

  // The RGB pixels of `top` as drawn now, inside the rectangle (clipped to it).
  std::vector<std::array<int, 3>> pixels(const std::string& top, int x, int y, int x2, int y2) {
    // Img's "window" format reads the drawn window back from the X server.
    app().call({"package", "require", "img::window"});
    const TclObj image =
        app().call({"image", "create", "photo", "-format", "window", "-data", top});
    std::vector<std::array<int, 3>> rgb;
    try {
      const TclObj rows = app().call({image, "data", "-from", x, y, x2, y2});
      for (const TclObj& row : rows.elements()) {
        for (const TclObj& cell : row.elements()) {
          const unsigned long value = std::strtoul(cell.str().c_str() + 1, nullptr, 16);
          rgb.push_back({static_cast<int>((value >> 16) & 255U),
                         static_cast<int>((value >> 8) & 255U), static_cast<int>(value & 255U)});
        }
      }
    } catch (...) {
      app().call({"image", "delete", image});
      throw;
    }
    app().call({"image", "delete", image});
    return rgb;
  }

  // What changes around `control` when the focus comes to it from its toplevel;
  // none when the control is not on the screen.
  std::optional<FocusChange> change_on_focus(const Widget& control) {
    const std::string top = control.winfo("toplevel").str();
    app().call({"raise", top});
    // Scrolled into view first, so that the view stands still between the pictures.
    if (!focus_on(control.path())) return std::nullopt;
    if (!whole_in_view(control)) scroll_into_view(control);
    app().update();
    const long long centre_x =
        control.winfo("rootx").to_int() + control.winfo("width").to_int() / 2;
    const long long centre_y =
        control.winfo("rooty").to_int() + control.winfo("height").to_int() / 2;
    const std::string shown = app().call({"winfo", "containing", centre_x, centre_y}).str();
    if (shown != control.path() && !shown.starts_with(control.path() + ".")) return std::nullopt;

    const int top_x = static_cast<int>(app().call({"winfo", "rootx", top}).to_int());
    const int top_y = static_cast<int>(app().call({"winfo", "rooty", top}).to_int());
    const int x = std::max(0, static_cast<int>(control.winfo("rootx").to_int()) - top_x - kMargin);
    const int y = std::max(0, static_cast<int>(control.winfo("rooty").to_int()) - top_y - kMargin);
    const int x2 = std::min(static_cast<int>(app().call({"winfo", "width", top}).to_int()),
                            static_cast<int>(control.winfo("rootx").to_int()) - top_x +
                                static_cast<int>(control.winfo("width").to_int()) + kMargin);
    const int y2 = std::min(static_cast<int>(app().call({"winfo", "height", top}).to_int()),
                            static_cast<int>(control.winfo("rooty").to_int()) - top_y +
                                static_cast<int>(control.winfo("height").to_int()) + kMargin);
    if (x2 <= x || y2 <= y) return std::nullopt;

    if (!focus_on(top)) return std::nullopt;
    const auto before = pixels(top, x, y, x2, y2);
    if (!focus_on(control.path())) return std::nullopt;
    const auto after = pixels(top, x, y, x2, y2);
    if (before.size() != after.size()) return std::nullopt;

    const int width = x2 - x;
    FocusChange change;
    int left = width, right = -1, upper = y2 - y, lower = -1;
    for (std::size_t i = 0; i < before.size(); ++i) {
      int moved = 0;
      for (std::size_t k = 0; k < 3; ++k)
        moved = std::max(moved, std::abs(before[i][k] - after[i][k]));
      if (moved < kContrast) continue;
      ++change.pixels;
      const int px = static_cast<int>(i) % width;
      const int py = static_cast<int>(i) / width;
      left = std::min(left, px);
      right = std::max(right, px);
      upper = std::min(upper, py);
      lower = std::max(lower, py);
    }
    if (change.pixels > 0) {
      change.width = right - left + 1;
      change.height = lower - upper + 1;
    }
    return change;
  }

  // Every widget below `path` that Tab would stop at, in Tk's own judgement.
  void collect(const std::string& path, std::vector<std::string>& found) {
    for (const TclObj& child : app().call({"winfo", "children", path}).elements()) {
      const std::string name = child.str();
      if (app().call({"winfo", "toplevel", name}).str() == name) continue;
      if (app().call({"tk::FocusOK", name}).to_bool()) found.push_back(name);
      collect(name, found);
    }
  }

  // Checks every control of `top` that takes the focus; returns what it saw.
  std::vector<SeenControl> check_window(const std::string& top) {
    std::vector<std::string> paths;
    collect(top, paths);
    std::vector<SeenControl> seen;
    for (const std::string& path : paths) {
      if (!app().call({"winfo", "exists", path}).to_bool()) continue;
      const Widget control(app(), path);
      std::string kind = control.winfo("class").str();
      try {
        const std::string style = control.cget("-style").str();
        if (!style.empty()) kind += " " + style;
      } catch (const TclError&) {
        // A Tk widget: no style.
      }
      const std::optional<FocusChange> change = change_on_focus(control);
      if (!change) continue;
      seen.push_back({path, kind, *change});
      const bool plain = change->pixels >= kLeastPixels && change->width >= kLeastSpan &&
                         change->height >= kLeastSpan;
      EXPECT_TRUE(plain) << seen.back();
    }
    return seen;
  }

  // The classes and styles seen, each with its count.
  static std::map<std::string, int> kinds(const std::vector<SeenControl>& seen) {
    std::map<std::string, int> counted;
    for (const SeenControl& control : seen)
      ++counted[control.kind];
    return counted;
  }

  // The toplevel whose title is `title` (fails the test when none is shown).
  std::string window_titled(const std::string& title) {
    for (const TclObj& child : app().call({"winfo", "children", "."}).elements()) {
      if (app().call({"winfo", "toplevel", child}).str() != child.str()) continue;
      if (app().call({"wm", "title", child}).str() == title &&
          app().call({"winfo", "viewable", child}).to_bool())
        return child.str();
    }
    ADD_FAILURE() << "no window titled " << title;
    return ".";
  }

  testing::ScriptedDialogs dialogs;
  std::shared_ptr<MultiEmulatorController> controller;
  Desktop desktop;
};

// The main window's task pages, each with its toolbar and run log.
constexpr const char* kTaskPages[] = {"active_skills",
                                      "alliance",
                                      "alliance_gather",
                                      "attack",
                                      "change_lord_name",
                                      "city_shield",
                                      "collect",
                                      "construction",
                                      "daily_activities_send_flowers",
                                      "gather",
                                      "heal",
                                      "hunt",
                                      "lord_skills",
                                      "mail",
                                      "order",
                                      "recruit",
                                      "research",
                                      "star_ruins"};

using TaskPageFocusTest = FocusMarkTest;

TEST_P(TaskPageFocusTest, EveryControlOfTheTaskPageShowsTheFocus) {
  build();
  TaskWorkspace& workspace = *desktop.window->workspace;
  ASSERT_TRUE(desktop.window->task_views.contains(GetParam()));
  workspace._show_task(GetParam());
  app().update();
  const std::vector<SeenControl> seen = check_window(".");
  // The toolbar's buttons and the page's own controls.
  EXPECT_GT(seen.size(), 6U);
  if (::testing::Test::HasFailure()) screenshot(root(), "page");
  EXPECT_TRUE(background_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Pages, TaskPageFocusTest, ::testing::ValuesIn(kTaskPages),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

TEST_F(FocusMarkTest, TheTaskPagesAreThoseChecked) {
  build();
  std::vector<std::string> pages;
  for (const auto& [id, view] : desktop.window->task_views)
    pages.push_back(id);
  EXPECT_EQ(pages, std::vector<std::string>(std::begin(kTaskPages), std::end(kTaskPages)));
}

TEST_F(FocusMarkTest, EveryControlOfTheOtherWindowsShowsTheFocus) {
  build();
  desktop.streams->_open_emulator_manager();
  app().update();
  const std::map<std::string, int> streams = kinds(check_window(window_titled("Streams")));
  EXPECT_TRUE(streams.contains("Treeview Emulator.Treeview"));

  desktop.streams->_open_account_manager();
  app().update();
  const std::string accounts = window_titled("Ferolin \xE2\x80\x94 Gmail & Castle Accounts");
  const std::vector<SeenControl> gmail_seen = check_window(accounts);
  const std::map<std::string, int> gmail = kinds(gmail_seen);
  // The Gmail header's box and each castle row's: boxes without a caption.
  EXPECT_EQ(gmail.count("TCheckbutton Account.Row.TCheckbutton"), 1U);
  EXPECT_EQ(gmail.contains("TCheckbutton TCheckbutton") ? gmail.at("TCheckbutton TCheckbutton") : 0,
            2);
  EXPECT_TRUE(gmail.contains("TCombobox Profile.TCombobox"));
  for (const SeenControl& control : gmail_seen) {
    if (control.kind != "TCheckbutton TCheckbutton") continue;
    focus_on(control.path);
    screenshot(Widget(app(), accounts), "castle-box-focused");
    break;
  }

  desktop.window->_open_autonomy_settings();
  app().update();
  EXPECT_FALSE(check_window(window_titled("Work Settings")).empty());

  desktop.window->_toolbar_castle_creation();
  app().update();
  const std::map<std::string, int> creation = kinds(check_window(window_titled("Create Castles")));
  EXPECT_TRUE(creation.contains("TCheckbutton Window.TCheckbutton"));
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv
