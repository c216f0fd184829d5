// The Gmail & Castle Accounts list as a user meets it: rows that belong to the
// queue shown, the keyboard walking the list, the rows under the pointer staying
// put across redraws, and Gmail headers whose buttons stay whole.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "account_window_fixture.hpp"
#include "gui/cut_controls.hpp"

namespace zuv::testing::account_list_test {
namespace {

using Strings = std::vector<std::string>;

// Gmails "g<n>@x.co" with castles "C<n>a", "C<n>b" and "C<n>c".
Json numbered_queue(std::size_t gmails) {
  Json queue = Json::array();
  for (std::size_t a = 0; a < gmails; ++a) {
    const std::string n = std::to_string(a);
    queue.push_back(Json{{"email", "g" + n + "@x.co"},
                         {"castles", Json::array({"C" + n + "a", "C" + n + "b", "C" + n + "c"})}});
  }
  return queue;
}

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
// address is shortened in the room the header's buttons leave it.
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

}  // namespace
}  // namespace zuv::testing::account_list_test
