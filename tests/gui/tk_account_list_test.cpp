// The Gmail & Castle Accounts list as a user meets it: rows that belong to the
// queue shown, the keyboard walking the list, the rows under the pointer staying
// put across redraws, and Gmail headers whose buttons stay whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "account_window_fixture.hpp"
#include "gui/cut_controls.hpp"
#include "gui/focus_view.hpp"

namespace zuv::testing::account_list_test {
namespace {

using Strings = std::vector<std::string>;

// How the typed text gets committed: a key, the focus leaving, or an action.
struct CommitCase {
  const char* name;
  std::function<void(AccountWindowTest&, const std::string& entry)> commit;
};
void PrintTo(const CommitCase& c, std::ostream* out) {
  *out << c.name;
}

class StaleNicknameTest : public AccountWindowTest,
                          public ::testing::WithParamInterface<CommitCase> {};

// A nickname typed for a stream that is then deleted: the selector refuses the
// switch and moves the window to another stream. However the typed text is then
// committed, the other stream's castle at the same place keeps its nickname.
TEST_P(StaleNicknameTest, ANicknameTypedForADeletedStreamNeverRenamesAnotherStreamsCastle) {
  make(2);
  store(Json{{"0", numbered_queue(3)}, {"1", sample_queue()}});
  GmailCastleWindow& w = open();
  ASSERT_EQ(0, w.selected_index());
  const std::string entry = entry_of(*w.castle_vars().at({0, 0})).path();
  app().call({"focus", "-force", entry});
  app().update();
  w.castle_vars().at({0, 0})->set("");
  for (const char* key : {"T", "y", "p", "e", "d"})
    app().call({"event", "generate", entry, "<KeyPress>", "-keysym", key});
  app().update();
  ASSERT_EQ("Typed", w.castle_vars().at({0, 0})->text());

  const std::string other = w.emulator_labels().back().first;
  delete_stream(0);
  choose(other);
  EXPECT_EQ(Strings({"Gmail & Castle Accounts|Select an existing stream first."}), errors());
  ASSERT_EQ(1, w.selected_index());
  // The rows shown are the other stream's.
  EXPECT_EQ("One", w.castle_vars().at({0, 0})->text());
  EXPECT_EQ("a@b.co", list_labels().front());

  GetParam().commit(*this, entry);
  app().update();
  EXPECT_EQ(sample_queue(), w.account_data());
  EXPECT_EQ(sample_queue(), stored_queue(1));
  EXPECT_EQ("One", w.castle_vars().at({0, 0})->text());
  EXPECT_TRUE(background_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commits, StaleNicknameTest,
    ::testing::Values(
        CommitCase{
            "Return",
            [](AccountWindowTest& t, const std::string&) {
              const std::string focus = t.app().call({"focus"}).str();
              if (!focus.empty())
                t.app().call({"event", "generate", focus, "<KeyPress>", "-keysym", "Return"});
            }},
        CommitCase{"FocusLeaves",
                   [](AccountWindowTest& t, const std::string& entry) {
                     if (t.app().call({"winfo", "exists", entry}).to_bool())
                       t.app().call({"event", "generate", entry, "<FocusOut>"});
                     t.app().call({"focus", "-force", t.accounts->add_account_button()->path()});
                   }},
        CommitCase{"CommitAll",
                   [](AccountWindowTest& t, const std::string&) {
                     EXPECT_TRUE(t.accounts->_commit_all_castle_edits());
                   }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// At its default and its minimum size every button and caption is whole, in the
// list's panels too, a Gmail whose address is 60 characters long included: the
// address has a line of its own below the header's buttons.
TEST_F(AccountWindowTest, EveryControlIsWholeAtTheDefaultAndTheMinimumSize) {
  make(1);
  const std::string long_address = std::string(48, 'x') + "@example.com";
  ASSERT_EQ(60U, long_address.size());
  Json queue = sample_queue();
  queue.push_back(Json{{"email", long_address}, {"castles", Json::array({"Far"})}});
  queue.push_back(Json{{"email", "last@x.co"}, {"castles", Json::array()}});
  store(Json{{"0", queue}});
  GmailCastleWindow& w = open();
  const std::string minimum =
      app().call({"wm", "minsize", w.window().path()}).str();  // "width height"
  EXPECT_EQ(minimum, "580 460");
  const Widget& canvas = *w.accounts_canvas();
  // Cut controls of the panels in view, and addresses wider than their label.
  const auto cut_in_view = [&] {
    Strings found;
    for (const TclObj& child : canvas.winfo("children").elements()) {
      const Widget block(app(), child.str());
      if (!block.winfo("ismapped").to_bool()) continue;  // scrolled out of view
      for (const std::string& cut : cut_controls(block))
        found.push_back(cut);
      for (const Widget& widget : widgets(block)) {
        if (widget_class(widget) != "TLabel" || widget.cget("-style").str() != "PanelTitle.TLabel")
          continue;
        const TclObj font = app().call({"ttk::style", "lookup", "PanelTitle.TLabel", "-font"});
        const long long text = app().call({"font", "measure", font, widget.cget("-text")}).to_int();
        if (text > widget.winfo("width").to_int())
          found.push_back(widget.path() + " " + widget.cget("-text").str());
      }
    }
    return found;
  };
  const struct {
    const char* name;
    std::string geometry;
  } sizes[] = {{"default", app().call({"wm", "geometry", w.window().path()}).str()},
               {"minimum", minimum.substr(0, minimum.find(' ')) + "x" +
                               minimum.substr(minimum.find(' ') + 1)}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.name);
    app().call({"wm", "geometry", w.window().path(), size.geometry});
    app().update();
    EXPECT_EQ(cut_controls(w.window()), Strings{});
    EXPECT_TRUE(w.add_account_button()->winfo("ismapped").to_bool());
    screenshot(w.window(), size.name);
    // Every panel in view in turn.
    canvas.call("yview", {"moveto", 0});
    app().update();
    EXPECT_EQ(cut_in_view(), Strings{});
    while (canvas.call("yview").elements().at(1).to_double() < 1.0) {
      canvas.call("yview", {"scroll", 1, "pages"});
      app().update();
      EXPECT_EQ(cut_in_view(), Strings{});
    }
    screenshot(w.window(), std::string(size.name) + "_end");
  }
  // The whole address shows where there is room for it.
  app().call({"wm", "geometry", w.window().path(), "1400x720"});
  app().update();
  EXPECT_EQ(find("TLabel", long_address).cget("-text").str(), long_address);
}

// Neighbouring Gmails that differ only in the middle of their addresses: at the
// default and the minimum size every header in view shows its whole address, on
// a line of its own and wrapped where the panel is narrower than it, so that no
// two headers in view read the same; the panels still stand edge to edge and
// every control is whole.
TEST_F(AccountWindowTest, EveryHeaderShowsItsWholeAddressAtEverySize) {
  make(1);
  const auto number = [](int n) {
    std::string text = std::to_string(n);
    return std::string(3 - text.size(), '0') + text;
  };
  std::vector<std::string> addresses;
  for (int n = 0; n < 12; ++n)
    addresses.push_back("player." + std::to_string(n) + "@s0.example.com");
  for (int n = 0; n < 12; ++n)
    addresses.push_back("long." + std::string(18, 'a') + "." + number(n) + "." +
                        std::string(20, 'b') + "@example.com");
  for (int n = 0; n < 4; ++n)
    addresses.push_back(std::string(68, 'v') + "." + number(n) + "." + std::string(66, 'w') +
                        "@example.com");
  ASSERT_EQ(60U, addresses[12].size());
  ASSERT_EQ(151U, addresses.back().size());
  Json queue = Json::array();
  for (const std::string& address : addresses)
    queue.push_back(Json{{"email", address}, {"castles", Json::array({"Keep"})}});
  store(Json{{"0", queue}});
  GmailCastleWindow& w = open();
  const Widget& canvas = *w.accounts_canvas();
  const TclObj font = app().call({"ttk::style", "lookup", "PanelTitle.TLabel", "-font"});
  std::size_t wrapped = 0;
  // The address labels of the panels in view, top to bottom, each checked whole.
  const auto check_view = [&] {
    std::map<double, std::string> texts;
    std::map<double, std::string> frames;
    for (const TclObj& item : canvas.call("find", {"all"}).elements()) {
      if (canvas.call("type", {item}).str() != "window") continue;
      const Widget block(app(), canvas.call("itemcget", {item, "-window"}).str());
      const double top = canvas.call("coords", {item}).elements().at(1).to_double();
      frames.emplace(top, block.path());
      if (!block.winfo("ismapped").to_bool()) continue;
      EXPECT_EQ(cut_controls(block), Strings{});
      for (const Widget& widget : widgets(block)) {
        if (widget_class(widget) != "TLabel" ||
            widget.cget("-style").str() != "PanelTitle.TLabel" ||
            widget.cget("-text").str().ends_with("castle"))
          continue;
        const std::string text = widget.cget("-text").str();
        std::string whole;
        std::size_t lines = 0;
        for (std::size_t start = 0; start <= text.size(); ++lines) {
          const std::size_t end = std::min(text.find('\n', start), text.size());
          const std::string line = text.substr(start, end - start);
          whole += line;
          EXPECT_LE(app().call({"font", "measure", font, line}).to_int(),
                    widget.winfo("width").to_int())
              << line;
          start = end + 1;
        }
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), whole), addresses.end()) << text;
        if (lines > 1) ++wrapped;
        texts.emplace(top, whole);
      }
    }
    for (auto it = texts.begin(); it != texts.end() && std::next(it) != texts.end(); ++it)
      EXPECT_NE(it->second, std::next(it)->second);
    for (auto it = frames.begin(); std::next(it) != frames.end(); ++it)
      EXPECT_EQ(
          it->first + static_cast<double>(Widget(app(), it->second).winfo("reqheight").to_int()),
          std::next(it)->first)
          << it->second;
    return texts.size();
  };
  for (const std::string geometry : {"760x720", "580x460"}) {
    SCOPED_TRACE(geometry);
    app().call({"wm", "geometry", w.window().path(), geometry});
    app().update();
    EXPECT_EQ(cut_controls(w.window()), Strings{});
    canvas.call("yview", {"moveto", 0});
    app().update();
    wrapped = 0;
    std::size_t seen = check_view();
    while (canvas.call("yview").elements().at(1).to_double() < 1.0) {
      canvas.call("yview", {"scroll", 1, "pages"});
      app().update();
      seen += check_view();
    }
    EXPECT_GE(seen, addresses.size());
    // The longest addresses take more than one line.
    EXPECT_GT(wrapped, 0U);
    screenshot(w.window(), "addresses_" + geometry);
  }
  EXPECT_TRUE(background_errors.empty());
}

// An address longer than its panel is wide breaks where a reader expects it:
// after a dot or before the "@", when one lies in the line's second half, never
// in the middle of a word there.
TEST_F(AccountWindowTest, AWrappedAddressBreaksAfterADotOrBeforeTheAt) {
  make(1);
  const std::vector<std::string> addresses = {
      "north.south.east.west.up.down.left.right.front.back.inner.outer.upper.lower.early.late."
      "first.second.third.fourth@example.com",
      "alpha.bravo.charlie.delta.echo.foxtrot.golf.hotel.india.juliet.kilo.lima.mike.november."
      "oscar.papa.quebec.romeo.sierra@example.com"};
  Json queue = Json::array();
  for (const std::string& address : addresses)
    queue.push_back(Json{{"email", address}, {"castles", Json::array({"Keep"})}});
  store(Json{{"0", queue}});
  GmailCastleWindow& w = open();
  const TclObj font = app().call({"ttk::style", "lookup", "PanelTitle.TLabel", "-font"});
  for (const std::string geometry : {"760x720", "580x460"}) {
    SCOPED_TRACE(geometry);
    app().call({"wm", "geometry", w.window().path(), geometry});
    app().update();
    for (const std::string& address : addresses) {
      SCOPED_TRACE(address);
      const std::optional<Widget> label =
          wheel_into_view(*w.accounts_canvas(), [&]() -> std::optional<Widget> {
            for (const Widget& widget : widgets(*w.accounts_canvas())) {
              if (widget_class(widget) != "TLabel") continue;
              std::string text = widget.cget("-text").str();
              std::erase(text, '\n');
              if (text == address) return widget;
            }
            return std::nullopt;
          });
      ASSERT_TRUE(label);
      Strings lines;
      const std::string text = label->cget("-text").str();
      for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
      }
      ASSERT_GT(lines.size(), 1U) << text;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(app().call({"font", "measure", font, lines[i]}).to_int(),
                  label->winfo("width").to_int())
            << lines[i];
        if (i + 1 < lines.size())
          EXPECT_TRUE(lines[i].ends_with('.') || lines[i + 1].starts_with('@'))
              << lines[i] << " | " << lines[i + 1];
      }
    }
  }
  EXPECT_TRUE(background_errors.empty());
}

// --- The rows under the pointer ---------------------------------------------------

// The header strip of this Gmail's panel, if the panel is drawn.
std::optional<Widget> header_of(AccountWindowTest& t, const std::string& email) {
  for (const Widget& widget : t.widgets(*t.accounts->accounts_canvas()))
    if (t.widget_class(widget) == "TLabel" && widget.cget("-text").str() == email)
      return Widget(t.app(), widget.winfo("parent").str());
  return std::nullopt;
}

// The button with this caption in this Gmail's panel (the last of them when
// `last`), if the panel is drawn.
std::optional<Widget> panel_button(AccountWindowTest& t, const std::string& email,
                                   const std::string& caption, bool last = false) {
  const std::optional<Widget> header = header_of(t, email);
  if (!header) return std::nullopt;
  std::optional<Widget> found;
  for (const Widget& widget : t.widgets(Widget(t.app(), header->winfo("parent").str()))) {
    if (t.widget_class(widget) != "TButton" || widget.cget("-text").str() != caption) continue;
    found = widget;
    if (!last) break;
  }
  return found;
}

struct RedrawCase {
  const char* name;
  std::string pressed;  // the caption of the button pressed in the panel of g31@x.co
  // The Gmail whose header is measured before, and the one that must stand there
  // after.
  std::string before;
  std::string after;
  bool collapsed;     // g31@x.co shown collapsed at first
  bool last = false;  // the panel's last button of that caption (a castle's "Delete")
};
void PrintTo(const RedrawCase& c, std::ostream* out) {
  *out << c.name;
}

class RedrawPlaceTest : public AccountWindowTest,
                        public ::testing::WithParamInterface<RedrawCase> {};

// Mid-list (62 % down), a press on a panel's button redraws the list with that
// panel where it stood: a second quick click lands on the same Gmail.
TEST_P(RedrawPlaceTest, ARedrawKeepsThePanelActedOnWhereItStood) {
  const RedrawCase& c = GetParam();
  make(1);
  store(Json{{"0", numbered_queue(50)}});
  GmailCastleWindow& w = open_with([&](AccountWindowState& state) {
    state.ui_preferences["confirm_account_deletions"] = false;
    if (c.collapsed) state.account_collapsed.insert("g31@x.co");
  });
  const Widget& canvas = *w.accounts_canvas();
  canvas.call("yview", {"moveto", 0.62});
  app().update();
  const std::optional<Widget> pressed = panel_button(*this, "g31@x.co", c.pressed, c.last);
  ASSERT_TRUE(pressed);
  const long long list_top = canvas.winfo("rooty").to_int();
  const long long list_bottom = list_top + canvas.winfo("height").to_int();
  const long long pressed_y = pressed->winfo("rooty").to_int();
  ASSERT_GT(pressed_y, list_top);
  ASSERT_LT(pressed_y, list_bottom);
  const std::optional<Widget> header = header_of(*this, c.before);
  ASSERT_TRUE(header);
  const long long before = header->winfo("rooty").to_int();

  dialogs.text_answers.push_back(c.pressed == "Edit Gmail" ? "g31.renamed@x.co" : "Added");
  pressed->call("invoke");
  app().update();
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  const std::optional<Widget> moved = header_of(*this, c.after);
  ASSERT_TRUE(moved);
  EXPECT_EQ(before, moved->winfo("rooty").to_int());
  EXPECT_TRUE(background_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, RedrawPlaceTest,
    ::testing::Values(RedrawCase{"HideCastles", "Hide castles", "g31@x.co", "g31@x.co", false},
                      RedrawCase{"ShowCastles", "Show castles", "g31@x.co", "g31@x.co", true},
                      RedrawCase{"AddCastle", "Add another castle", "g31@x.co", "g31@x.co", false},
                      RedrawCase{"DeleteCastle", "Delete", "g31@x.co", "g31@x.co", false, true},
                      RedrawCase{"EditGmail", "Edit Gmail", "g31@x.co", "g31.renamed@x.co", false},
                      // The next Gmail takes the deleted one's place; those above stay.
                      RedrawCase{"DeleteGmail", "Delete", "g31@x.co", "g32@x.co", true},
                      RedrawCase{"DeleteGmailSeenAbove", "Delete", "g30@x.co", "g30@x.co", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Another queue opens at its top, whatever the place of the one left: chosen in
// the selector, or taken when the shown stream is gone at "Refresh list".
TEST_F(AccountWindowTest, AnotherQueueOpensAtItsTop) {
  make(3);
  store(Json{{"0", numbered_queue(50)}, {"1", numbered_queue(10)}, {"2", numbered_queue(50)}});
  GmailCastleWindow& w = open();
  const Widget& canvas = *w.accounts_canvas();
  const auto at_top = [&] {
    EXPECT_DOUBLE_EQ(0.0, canvas.call("yview").elements().at(0).to_double());
    const std::optional<Widget> first = header_of(*this, "g0@x.co");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->winfo("ismapped").to_bool());
  };
  canvas.call("yview", {"moveto", 0.62});
  app().update();
  choose(w.emulator_labels().back().first);
  ASSERT_EQ(2, w.selected_index());
  at_top();

  canvas.call("yview", {"moveto", 0.62});
  app().update();
  delete_stream(2);
  w._refresh_target_list();
  app().update();
  ASSERT_EQ(0, w.selected_index());
  at_top();
  EXPECT_TRUE(background_errors.empty());
}

// --- The keyboard --------------------------------------------------------------------

struct TabCase {
  const char* name;
  double view;   // the list's first view, as a fraction of its height
  bool forward;  // Tab, else Shift-Tab
  // The Gmail the walk starts in, chosen in the list as it then stands; the
  // control it starts at, and the one it must end at.
  std::function<std::size_t(AccountWindowTest&)> panel;
  std::function<std::string(AccountWindowTest&, std::size_t panel)> start;
  std::function<std::string(AccountWindowTest&, std::size_t panel)> expected;
  int presses = 1;
};
void PrintTo(const TabCase& c, std::ostream* out) {
  *out << c.name;
}

class TabWalkTest : public AccountWindowTest, public ::testing::WithParamInterface<TabCase> {};

std::string gmail(std::size_t index) {
  return "g" + std::to_string(index) + "@x.co";
}

// The first (or last) Gmail of the list whose given button is whole in view.
std::size_t in_view(AccountWindowTest& t, const std::string& caption, bool last) {
  std::optional<std::size_t> found;
  for (std::size_t index = 0; index < 60; ++index) {
    const std::optional<Widget> button = panel_button(t, gmail(index), caption);
    if (!button || !whole_in_view(*button)) continue;
    found = index;
    if (!last) break;
  }
  EXPECT_TRUE(found) << caption;
  return found.value_or(0);
}

std::string button_of(AccountWindowTest& t, std::size_t panel, const std::string& caption) {
  const std::optional<Widget> button = panel_button(t, gmail(panel), caption);
  return button ? button->path() : "(" + caption + " of " + gmail(panel) + " not drawn)";
}

// The widget of this class in this castle row.
std::string row_widget(AccountWindowTest& t, std::size_t account, std::size_t castle,
                       const std::string& kind) {
  const std::optional<Widget> entry =
      t.drawn_entry_of(*t.accounts->castle_vars().at({account, castle}));
  if (!entry) return "";
  if (kind == "TEntry") return entry->path();
  for (const Widget& widget : t.widgets(Widget(t.app(), entry->winfo("parent").str())))
    if (t.widget_class(widget) == kind) return widget.path();
  return "";
}

// Tab and Shift-Tab go to the next or the previous control of the list in its
// order, into panels out of the view too, and the list scrolls so that the focused
// control is whole on screen; past either end they go on to the window's controls.
TEST_P(TabWalkTest, TabWalksEveryRowInOrderAndTheFocusedControlIsWholeInView) {
  const TabCase& c = GetParam();
  make(1);
  store(Json{{"0", numbered_queue(60)}});
  GmailCastleWindow& w = open();
  const Widget& canvas = *w.accounts_canvas();
  canvas.call("yview", {"moveto", c.view});
  app().update();
  const std::size_t panel = c.panel(*this);
  const std::string start = c.start(*this, panel);
  ASSERT_FALSE(start.empty());
  ASSERT_TRUE(whole_in_view(Widget(app(), start)));
  app().call({"focus", "-force", start});
  app().update();
  for (int press = 0; press < c.presses; ++press) {
    const std::string focus = app().call({"focus"}).str();
    app().call(
        {"event", "generate", focus, "<KeyPress>", "-keysym", "Tab", "-state", c.forward ? 0 : 1});
    app().update();
    const std::string now = app().call({"focus"}).str();
    ASSERT_NE(now, focus) << press;
    EXPECT_TRUE(whole_in_view(Widget(app(), now))) << now;
  }
  EXPECT_EQ(c.expected(*this, panel), app().call({"focus"}).str());
  EXPECT_TRUE(background_errors.empty());
}

const auto last_panel_in_view = [](AccountWindowTest& t) {
  return in_view(t, "Add another castle", true);
};
const auto first_panel_in_view = [](AccountWindowTest& t) {
  return in_view(t, "Hide castles", false);
};

INSTANTIATE_TEST_SUITE_P(
    Starts, TabWalkTest,
    ::testing::Values(
        // The next panel is out of the view.
        TabCase{"LastControlOfTheLastPanelInView", 0.0, true, last_panel_in_view,
                [](AccountWindowTest& t, std::size_t k) {
                  return button_of(t, k, "Add another castle");
                },
                [](AccountWindowTest& t, std::size_t k) {
                  return button_of(t, k + 1, "Hide castles");
                }},
        // Its row's "Delete", the panel's "Add another castle", the next panel.
        TabCase{
            "LastEntryOfTheLastPanelInView", 0.0, true, last_panel_in_view,
            [](AccountWindowTest& t, std::size_t k) { return row_widget(t, k, 2, "TEntry"); },
            [](AccountWindowTest& t, std::size_t k) { return button_of(t, k + 1, "Hide castles"); },
            3},
        TabCase{"FirstEntryAtMidList", 0.5, true, first_panel_in_view,
                [](AccountWindowTest& t, std::size_t k) { return row_widget(t, k, 0, "TEntry"); },
                [](AccountWindowTest& t, std::size_t k) { return row_widget(t, k, 0, "TButton"); }},
        // Into the panel above the view.
        TabCase{"ShiftTabAtMidList", 0.5, false, first_panel_in_view,
                [](AccountWindowTest& t, std::size_t k) { return button_of(t, k, "Hide castles"); },
                [](AccountWindowTest& t, std::size_t k) {
                  return button_of(t, k - 1, "Add another castle");
                }},
        TabCase{"PastTheLastGmail", 1.0, true, [](AccountWindowTest&) { return std::size_t{59}; },
                [](AccountWindowTest& t, std::size_t k) {
                  return button_of(t, k, "Add another castle");
                },
                [](AccountWindowTest& t, std::size_t) {
                  return t.accounts->add_account_button()->path();
                }},
        TabCase{"BeforeTheFirstGmail", 0.0, false,
                [](AccountWindowTest&) { return std::size_t{0}; },
                [](AccountWindowTest& t, std::size_t k) { return button_of(t, k, "Hide castles"); },
                [](AccountWindowTest& t, std::size_t) {
                  return t.find("TButton", "Refresh list").path();
                }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Tab into a castle row cut by the bottom of the view: the list scrolls it whole.
TEST_F(AccountWindowTest, TabIntoThePartlyShownBottomRowShowsItWhole) {
  make(1);
  store(Json{{"0", numbered_queue(60)}});
  GmailCastleWindow& w = open();
  const Widget& canvas = *w.accounts_canvas();
  canvas.call("yview", {"moveto", 0.2});
  app().update();
  // A row of the panel in the middle of the view, moved down to half below the
  // view's bottom.
  const std::size_t gmail_index = in_view(*this, "Hide castles", false) + 1;
  const Widget check(app(), row_widget(*this, gmail_index, 1, "TCheckbutton"));
  const long long list_top = canvas.winfo("rooty").to_int();
  const long long height = canvas.winfo("height").to_int();
  const double region = canvas.cget("-scrollregion").elements().at(3).to_double();
  const double top = canvas.call("canvasy", {0}).to_double() +
                     static_cast<double>(check.winfo("rooty").to_int() - list_top +
                                         check.winfo("height").to_int() / 2 - height);
  canvas.call("yview", {"moveto", top / region});
  app().update();
  const long long check_top = check.winfo("rooty").to_int();
  ASSERT_LT(check_top, list_top + height);
  ASSERT_GT(check_top + check.winfo("height").to_int(), list_top + height);
  ASSERT_FALSE(whole_in_view(check));

  const Widget before(app(), row_widget(*this, gmail_index, 0, "TButton"));
  ASSERT_TRUE(whole_in_view(before));
  app().call({"focus", "-force", before.path()});
  app().update();
  app().call({"event", "generate", before.path(), "<KeyPress>", "-keysym", "Tab"});
  app().update();
  EXPECT_EQ(check.path(), app().call({"focus"}).str());
  EXPECT_TRUE(whole_in_view(check));
}

// The wheel moves a focused entry out of view: the next key brings it back into
// view before it edits it, and Return saves what the user could see.
TEST_F(AccountWindowTest, AKeyForAnEntryScrolledOutOfViewFirstBringsItIntoView) {
  make(1);
  store(Json{{"0", numbered_queue(60)}});
  GmailCastleWindow& w = open();
  const Widget entry = entry_of(*w.castle_vars().at({0, 0}));
  app().call({"focus", "-force", entry.path()});
  app().update();
  entry.call("icursor", {"end"});
  for (int step = 0; step < 30; ++step)
    app().call({"event", "generate", w.accounts_canvas()->path(), "<MouseWheel>", "-delta", -120});
  app().update();
  ASSERT_EQ(entry.path(), app().call({"focus"}).str());
  ASSERT_FALSE(whole_in_view(entry));

  app().call({"event", "generate", entry.path(), "<KeyPress>", "-keysym", "x"});
  app().update();
  EXPECT_TRUE(whole_in_view(entry));
  EXPECT_EQ("C0ax", w.castle_vars().at({0, 0})->text());
  app().call({"event", "generate", entry.path(), "<KeyPress>", "-keysym", "Return"});
  app().update();
  EXPECT_TRUE(whole_in_view(entry));
  EXPECT_EQ("C0ax", stored_queue(0)[0]["castles"][0]);
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing::account_list_test
