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

}  // namespace
}  // namespace zuv::testing::account_list_test
