// The keyboard focus across the redraws of the Gmail & Castles list: each redraw
// destroys every panel, the focused control's too, and the focus must come back to
// that control as redrawn, so that the next Tab goes on in the list rather than
// from the window's first control.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "account_window_fixture.hpp"
#include "gui/focus_view.hpp"
#include "settings/config_export.hpp"

namespace zuv::testing::account_redraw_focus_test {
namespace {

std::string gmail(std::size_t index) {
  return "g" + std::to_string(index) + "@x.co";
}

// The stored queue with Gmail 4 holding a castle "New" first, and a Gmail more
// above it: after a reload the castle "C4b" stands at another place.
Json moved_queue() {
  Json queue = numbered_queue(12);
  queue[4]["castles"] = Json::array({"New", "C4a", "C4b", "C4c"});
  queue.insert(queue.begin(), Json{{"email", "first@x.co"}, {"castles", Json::array()}});
  return queue;
}

class RedrawFocusFixture : public AccountWindowTest {
 public:
  const Widget& list() { return *accounts->accounts_canvas(); }
  std::string focused() { return app().call({"focus"}).str(); }
  // The drawn panel of the Gmail with this address.
  std::optional<Widget> panel_of(const std::string& email) {
    for (const Widget& widget : widgets(list()))
      if (widget_class(widget) == "TLabel" && widget.cget("-text").str() == email)
        return Widget(app(), Widget(app(), widget.winfo("parent").str()).winfo("parent").str());
    return std::nullopt;
  }
  // The button with this caption in that panel.
  std::optional<Widget> button(const std::string& email, const std::string& caption) {
    const std::optional<Widget> panel = panel_of(email);
    if (!panel) return std::nullopt;
    for (const Widget& widget : widgets(*panel))
      if (widget_class(widget) == "TButton" && widget.cget("-text").str() == caption) return widget;
    return std::nullopt;
  }
  // The widget of this class in the drawn row of this castle.
  std::optional<Widget> castle(std::size_t account, std::size_t index, const std::string& kind) {
    const auto variable = accounts->castle_vars().find({account, index});
    if (variable == accounts->castle_vars().end()) return std::nullopt;
    const std::optional<Widget> entry = drawn_entry_of(*variable->second);
    if (!entry || kind == "TEntry") return entry;
    for (const Widget& widget : widgets(Widget(app(), entry->winfo("parent").str())))
      if (widget_class(widget) == kind) return widget;
    return std::nullopt;
  }
  ScriptedDialogs& script() { return dialogs; }
  const Widget& main_root() { return window->root; }
  void press_space() {
    app().call({"event", "generate", focused(), "<KeyPress>", "-keysym", "space"});
    app().update();
  }
  std::filesystem::path accounts_only_file(const Json& queue) {
    const std::filesystem::path file = accounts_file().parent_path() / "import.json";
    std::ofstream(file, std::ios::binary) << accounts_only_json(queue);
    return file;
  }
};

struct RedrawFocusCase {
  const char* name;
  bool collapsed;  // Gmail 4 shown collapsed at first
  // The control the user focuses (brought into view first), what then redraws the
  // list, and the control that must hold the focus after.
  std::function<std::optional<Widget>(RedrawFocusFixture&)> start;
  std::function<void(RedrawFocusFixture&)> act;
  std::function<std::optional<Widget>(RedrawFocusFixture&)> expected;
};
void PrintTo(const RedrawFocusCase& c, std::ostream* out) {
  *out << c.name;
}

class RedrawFocusTest : public RedrawFocusFixture,
                        public ::testing::WithParamInterface<RedrawFocusCase> {};

TEST_P(RedrawFocusTest, TheControlActedOnKeepsTheFocusInTheRedrawnList) {
  const RedrawFocusCase& c = GetParam();
  make(2);
  store(Json{{"0", numbered_queue(12)}, {"1", sample_queue()}});
  GmailCastleWindow& w = open_with([&](AccountWindowState& state) {
    if (c.collapsed) state.account_collapsed.insert(gmail(4));
  });
  show_and_focus(w.window());
  const std::optional<Widget> start = wheel_into_view(list(), [&] { return c.start(*this); });
  ASSERT_TRUE(start);
  app().call({"focus", "-force", start->path()});
  ASSERT_TRUE(pump_until([&] { return focused() == start->path(); }));
  // Its focus events handled too, before anything else moves the view.
  app().update();

  c.act(*this);
  const std::optional<Widget> expected = c.expected(*this);
  ASSERT_TRUE(expected);
  EXPECT_TRUE(pump_until([&] { return focused() == expected->path(); }))
      << "the focus is on " << focused();
  EXPECT_TRUE(whole_in_view(*expected));
  // The next Tab goes on in the list.
  if (expected->path().starts_with(list().path() + ".")) {
    app().call({"event", "generate", focused(), "<KeyPress>", "-keysym", "Tab"});
    app().update();
    EXPECT_TRUE(focused().starts_with(list().path() + ".")) << focused();
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(background_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Redraws, RedrawFocusTest,
    ::testing::Values(
        RedrawFocusCase{"HideCastles", false,
                        [](RedrawFocusFixture& t) { return t.button(gmail(4), "Hide castles"); },
                        [](RedrawFocusFixture& t) { t.press_space(); },
                        [](RedrawFocusFixture& t) { return t.button(gmail(4), "Show castles"); }},
        RedrawFocusCase{"ShowCastles", true,
                        [](RedrawFocusFixture& t) { return t.button(gmail(4), "Show castles"); },
                        [](RedrawFocusFixture& t) { t.press_space(); },
                        [](RedrawFocusFixture& t) { return t.button(gmail(4), "Hide castles"); }},
        RedrawFocusCase{
            "AddAnotherCastle", false,
            [](RedrawFocusFixture& t) { return t.button(gmail(4), "Add another castle"); },
            [](RedrawFocusFixture& t) {
              t.script().text_answers.push_back("Added");
              t.press_space();
              EXPECT_EQ(t.stored_queue(0)[4]["castles"].size(), 4U);
            },
            [](RedrawFocusFixture& t) { return t.button(gmail(4), "Add another castle"); }},
        RedrawFocusCase{
            "EditGmail", false,
            [](RedrawFocusFixture& t) { return t.button(gmail(4), "Edit Gmail"); },
            [](RedrawFocusFixture& t) {
              t.script().text_answers.push_back("g4.renamed@x.co");
              t.press_space();
              EXPECT_EQ(t.stored_queue(0)[4]["email"], "g4.renamed@x.co");
            },
            [](RedrawFocusFixture& t) { return t.button("g4.renamed@x.co", "Edit Gmail"); }},
        // "Add another Gmail" pressed with the mouse: the list shows the new
        // Gmail at its end, and the button keeps the focus there.
        RedrawFocusCase{"AddAnotherGmail", false,
                        [](RedrawFocusFixture& t) { return t.castle(4, 0, "TEntry"); },
                        [](RedrawFocusFixture& t) {
                          t.script().text_answers.push_back("new@x.co");
                          t.accounts->add_account_button()->call("invoke");
                          t.app().update();
                        },
                        [](RedrawFocusFixture& t) -> std::optional<Widget> {
                          const std::optional<Widget> added = t.button("new@x.co", "Edit Gmail");
                          EXPECT_TRUE(added && whole_in_view(*added));
                          return *t.accounts->add_account_button();
                        }},
        // Another writer's change reloaded: the same castle, wherever it stands now.
        RedrawFocusCase{"ReloadOfAnotherWritersChange", false,
                        [](RedrawFocusFixture& t) { return t.castle(4, 2, "TEntry"); },
                        [](RedrawFocusFixture& t) {
                          t.store(Json{{"0", moved_queue()}, {"1", sample_queue()}});
                          t.accounts->reload_castle_names();
                        },
                        [](RedrawFocusFixture& t) { return t.castle(5, 3, "TEntry"); }},
        // The focused Gmail gone: the focus stays at its place in the list.
        RedrawFocusCase{"ReloadWithoutTheGmail", false,
                        [](RedrawFocusFixture& t) { return t.button(gmail(4), "Delete"); },
                        [](RedrawFocusFixture& t) {
                          Json queue = numbered_queue(12);
                          queue.erase(4);
                          t.store(Json{{"0", queue}, {"1", sample_queue()}});
                          t.accounts->reload_castle_names();
                        },
                        [](RedrawFocusFixture& t) { return t.button(gmail(5), "Delete"); }},
        RedrawFocusCase{"ImportOfAnAccountList", false,
                        [](RedrawFocusFixture& t) { return t.castle(4, 1, "TCheckbutton"); },
                        [](RedrawFocusFixture& t) {
                          t.script().text_answers.push_back(
                              t.accounts_only_file(moved_queue()).string());
                          t.script().yes_no_answers.push_back(true);
                          t.accounts->_import_accounts();
                          EXPECT_EQ(t.stored_queue(0), moved_queue());
                        },
                        [](RedrawFocusFixture& t) { return t.castle(5, 2, "TCheckbutton"); }},
        // The shown stream deleted: another queue opens at its top, the focus on
        // its first control.
        RedrawFocusCase{"AnotherQueue", false,
                        [](RedrawFocusFixture& t) { return t.castle(4, 0, "TEntry"); },
                        [](RedrawFocusFixture& t) {
                          t.delete_stream(0);
                          t.accounts->_refresh_target_list();
                          EXPECT_EQ(t.accounts->selected_index(), 1);
                        },
                        [](RedrawFocusFixture& t) { return t.button("a@b.co", "Hide castles"); }},
        // A reload while the user is in the main window: the focus stays there, and
        // comes back to the castle when the user comes back.
        RedrawFocusCase{"ReloadWhileInTheMainWindow", false,
                        [](RedrawFocusFixture& t) { return t.castle(4, 2, "TEntry"); },
                        [](RedrawFocusFixture& t) {
                          const std::string main = t.main_root().path();
                          t.app().call({"focus", "-force", main});
                          ASSERT_TRUE(t.pump_until([&] { return t.focused() == main; }));
                          t.store(Json{{"0", moved_queue()}, {"1", sample_queue()}});
                          t.accounts->reload_castle_names();
                          t.app().update();
                          EXPECT_EQ(t.focused(), main);
                          // Back in the window, as its window manager gives it.
                          t.app().call({"focus", "-force", t.accounts->window().path()});
                        },
                        [](RedrawFocusFixture& t) { return t.castle(5, 3, "TEntry"); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zuv::testing::account_redraw_focus_test
