// The castle rows of the Gmail & Castle Accounts window: committing a nickname,
// switching a castle on and off, and deleting one after the confirmation, also
// when the list was reloaded while the confirmation waited.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "account_edits_fixture.hpp"

namespace zuv::testing {
namespace {

constexpr const char* kQueue = R"([
  {"email": "a@example.com", "castles": ["North", "South"], "disabled_castles": ["South"]},
  {"email": "b@example.com", "castles": ["North"]}
])";

class AccountCastlesTest : public AccountEditsTest {
 protected:
  void SetUp() override {
    AccountEditsTest::SetUp();
    make(1);
    store(streams[0], json(kQueue));
    open();
    ASSERT_EQ(window->selected_index(), streams[0]);
  }
  // The file and the window back at the fixture's queue.
  void reset_queue() {
    store(streams[0], json(kQueue));
    window->reload_castle_names();
    asked().clear();
  }
  // The entry widget bound to `variable`.
  std::string entry_of(const TkVariable& variable, const std::string& parent = "") {
    const std::string from = parent.empty() ? window->window().path() : parent;
    for (const TclObj& child : app().call({"winfo", "children", from}).elements()) {
      if (app().call({"winfo", "class", child}).str() == "TEntry" &&
          app().call({child, "cget", "-textvariable"}).str() == variable.name())
        return child.str();
      std::string found = entry_of(variable, child.str());
      if (!found.empty()) return found;
    }
    return "";
  }
  void never_confirm() {
    open_with([](AccountWindowState& state) {
      state.ui_preferences["confirm_account_deletions"] = false;
    });
  }
};

TEST_F(AccountCastlesTest, CommittingANickname) {
  struct Case {
    const char* name;
    std::size_t account;
    std::size_t castle;
    std::string typed;
    bool result;
    const char* stored;  // the queue afterwards; null: unchanged
    std::string shown;   // the entry's text afterwards
    std::string box;     // the error box's text; empty: none
  };
  const std::vector<Case> cases = {
      {"blanks around the stored nickname", 0, 0, "  North \t", true, nullptr, "North", ""},
      {"a disabled castle renamed by case", 0, 1, "south", true,
       R"([{"email": "a@example.com", "castles": ["North", "south"], "disabled_castles": ["south"]},
           {"email": "b@example.com", "castles": ["North"]}])",
       "south", ""},
      {"inner white space is a change", 0, 0, " No  rth ", true,
       R"([{"email": "a@example.com", "castles": ["No  rth", "South"], "disabled_castles": ["South"]},
           {"email": "b@example.com", "castles": ["North"]}])",
       "No  rth", ""},
      {"the same nickname under another Gmail", 1, 0, "South", true,
       R"([{"email": "a@example.com", "castles": ["North", "South"], "disabled_castles": ["South"]},
           {"email": "b@example.com", "castles": ["South"]}])",
       "South", ""},
      {"Tcl syntax kept literally", 1, 0, "[error boom] $x {", true,
       R"([{"email": "a@example.com", "castles": ["North", "South"], "disabled_castles": ["South"]},
           {"email": "b@example.com", "castles": ["[error boom] $x {"]}])",
       "[error boom] $x {", ""},
      {"emptied", 0, 0, "   ", false, nullptr, "   ",
       "accounts[0].castles[0] must be a non-empty nickname string."},
      {"another castle's identity", 0, 0, "SOUTH", false, nullptr, "SOUTH",
       "Duplicate castle nickname 'South' within a@example.com."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_queue();
    TkVariable& entry = castle_var(c.account, c.castle);
    entry.set(c.typed);
    EXPECT_EQ(window->_commit_castle_value(c.account, c.castle, entry), c.result);
    const Json expected = c.stored ? json(c.stored) : json(kQueue);
    EXPECT_EQ(stored(streams[0]), expected);
    EXPECT_EQ(window->account_data(), expected);
    EXPECT_EQ(entry.text(), c.shown);
    if (c.box.empty()) {
      EXPECT_TRUE(asked().empty());
    } else {
      EXPECT_EQ(questions(), std::vector<std::string>{"error|Gmail & Castle Accounts|" + c.box});
    }
  }
  // Positions past the held queue: false, silently.
  reset_queue();
  EXPECT_FALSE(window->_commit_castle_value(0, 2, castle_var(0, 0)));
  EXPECT_FALSE(window->_commit_castle_value(2, 0, castle_var(0, 0)));
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(AccountCastlesTest, ACommitInsideACommitIsIgnored) {
  // The refused save's box takes the focus; the entry's focus-out would commit again.
  const std::string entry = entry_of(castle_var(0, 0));
  ASSERT_NE(entry, "");
  dialogs.on_ask = [&](const ScriptedDialogs::Asked&) {
    app().call({"event", "generate", entry, "<FocusOut>"});
  };
  castle_var(0, 0).set("");
  EXPECT_FALSE(window->_commit_all_castle_edits());
  EXPECT_EQ(asked().size(), 1u) << "one box";
  // Once the box is gone, the entry's own events commit again.
  dialogs.on_ask = nullptr;
  castle_var(0, 0).set("Nord");
  app().call({"event", "generate", entry, "<FocusOut>"});
  EXPECT_EQ(stored(streams[0])[0]["castles"][0], "Nord");
  EXPECT_EQ(asked().size(), 1u);
}

TEST_F(AccountCastlesTest, SwitchingCastlesOnAndOff) {
  TkVariable& header = *window->gmail_enabled_vars().at(0);
  EXPECT_FALSE(header.get().to_bool());

  // The last disabled castle on again: the key goes, the header is checked.
  enabled_var(0, 1).set(TclObj::boolean(true));
  window->_set_castle_enabled(0, 1, enabled_var(0, 1));
  EXPECT_EQ(stored(streams[0])[0],
            json(R"({"email": "a@example.com", "castles": ["North", "South"]})"));
  EXPECT_TRUE(header.get().to_bool());

  // One off: its nickname is stored, the header unchecked.
  enabled_var(0, 0).set(TclObj::boolean(false));
  window->_set_castle_enabled(0, 0, enabled_var(0, 0));
  EXPECT_EQ(stored(streams[0])[0]["disabled_castles"], json(R"(["North"])"));
  EXPECT_FALSE(header.get().to_bool());
  EXPECT_TRUE(asked().empty());

  // Refused save (another writer changed the queue): the box, the check box back.
  const Json elsewhere = json(R"([{"email": "a@example.com", "castles": ["North", "South"]}])");
  store(streams[0], elsewhere);
  enabled_var(0, 1).set(TclObj::boolean(false));
  window->_set_castle_enabled(0, 1, enabled_var(0, 1));
  EXPECT_EQ(questions(),
            std::vector<std::string>{"error|Gmail & Castle Accounts|Gmail & Castles changed. "
                                     "Reload the list and apply your edit again."});
  EXPECT_TRUE(enabled_var(0, 1).get().to_bool());
  EXPECT_EQ(stored(streams[0]), elsewhere);

  // Another row's invalid pending nickname: its box, the check box back, nothing saved.
  reset_queue();
  castle_var(1, 0).set("");
  enabled_var(0, 0).set(TclObj::boolean(false));
  window->_set_castle_enabled(0, 0, enabled_var(0, 0));
  EXPECT_EQ(questions(),
            std::vector<std::string>{"error|Gmail & Castle Accounts|accounts[1]."
                                     "castles[0] must be a non-empty nickname string."});
  EXPECT_TRUE(enabled_var(0, 0).get().to_bool());
  EXPECT_EQ(stored(streams[0]), json(kQueue));

  // While the accounts file was unreadable at opening: nothing, not even put back.
  reset_queue();
  open_unreadable("Could not read saved Gmail accounts: x");
  enabled_var(0, 0).set(TclObj::boolean(false));
  window->_set_castle_enabled(0, 0, enabled_var(0, 0));
  EXPECT_FALSE(enabled_var(0, 0).get().to_bool());
  EXPECT_EQ(stored(streams[0]), json(kQueue));
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(background_errors.empty());
}

// A refused switch leaves the window's copy of the file holding the shown queue,
// and the next switch saves from it as before.
TEST_F(AccountCastlesTest, ARefusedSwitchKeepsTheWindowsCopyOfTheQueue) {
  const std::string key = std::to_string(streams[0]);
  const Json elsewhere = json(R"([{"email": "a@example.com", "castles": ["North", "South"]}])");
  struct Case {
    const char* name;
    std::function<void()> refuse;  // makes the next save fail
  };
  const std::vector<Case> cases = {
      {"another writer", [&] { store(streams[0], elsewhere); }},
      {"invalid pending nickname", [&] { castle_var(1, 0).set(""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_queue();
    c.refuse();
    enabled_var(0, 0).set(TclObj::boolean(false));
    window->_set_castle_enabled(0, 0, enabled_var(0, 0));
    EXPECT_EQ(asked().size(), 1U);
    EXPECT_EQ(window->account_store()["emulators"][key], json(kQueue));
    EXPECT_EQ(window->account_data(), json(kQueue));

    store(streams[0], json(kQueue));
    castle_var(1, 0).set("North");
    enabled_var(0, 0).set(TclObj::boolean(false));
    window->_set_castle_enabled(0, 0, enabled_var(0, 0));
    const Json saved = json(R"([
      {"email": "a@example.com", "castles": ["North", "South"],
       "disabled_castles": ["North", "South"]},
      {"email": "b@example.com", "castles": ["North"]}
    ])");
    EXPECT_EQ(stored(streams[0]), saved);
    EXPECT_EQ(window->account_store()["emulators"][key], saved);
    EXPECT_EQ(window->account_data(), saved);
  }
}

TEST_F(AccountCastlesTest, ASwitchCommitsTextTypedIntoAnEntryAndOnlyThat) {
  // Typed through the entry widget, as the keyboard does, not through the variable.
  const auto type = [&](std::size_t account, std::size_t castle, const std::string& text) {
    const std::string entry = entry_of(castle_var(account, castle));
    ASSERT_NE(entry, "");
    app().call({entry, "delete", 0, "end"});
    app().call({entry, "insert", 0, text});
  };
  const auto switch_off = [&](std::size_t account, std::size_t castle) {
    enabled_var(account, castle).set(TclObj::boolean(false));
    window->_set_castle_enabled(account, castle, enabled_var(account, castle));
  };

  type(1, 0, "East");
  switch_off(0, 0);
  EXPECT_EQ(stored(streams[0])[1]["castles"], json(R"(["East"])"));
  EXPECT_EQ(stored(streams[0])[0]["disabled_castles"], json(R"(["North", "South"])"));

  // Typed and put back as stored: nothing to commit, the switch alone is saved.
  reset_queue();
  type(0, 0, "Elsewhere");
  type(0, 0, "North");
  switch_off(0, 0);
  EXPECT_EQ(stored(streams[0])[0]["castles"], json(R"(["North", "South"])"));
  EXPECT_EQ(stored(streams[0])[0]["disabled_castles"], json(R"(["North", "South"])"));

  // An entry found unchanged once is still watched: typing into it later counts.
  type(0, 0, " West ");
  enabled_var(0, 1).set(TclObj::boolean(true));
  window->_set_castle_enabled(0, 1, enabled_var(0, 1));
  EXPECT_EQ(stored(streams[0])[0], json(R"({"email": "a@example.com", "castles": ["West", "South"],
                                           "disabled_castles": ["West"]})"));
  EXPECT_EQ(castle_var(0, 0).text(), "West");

  // The stored nickname changed under an untouched entry (a list saved and taken
  // over without a redraw): the entry's text is a pending edit again and is saved.
  reset_queue();
  Json changed = json(kQueue);
  changed[1]["castles"][0] = "Renamed";
  ASSERT_TRUE(window->_save_account_changes(changed, /*render=*/false));
  ASSERT_EQ(stored(streams[0]), changed);
  switch_off(0, 0);
  EXPECT_EQ(stored(streams[0])[1]["castles"], json(R"(["North"])"));
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(AccountCastlesTest, DeletingACastle) {
  // A switched-off castle: its disabled entry goes too, and with it the key.
  when_confirming([&](const std::string& d) {
    EXPECT_NE(find_by_text(d, "Delete 'South' from a@example.com?"), "");
    EXPECT_EQ(app().call({"wm", "title", d}).str(), "Delete castle nickname");
    press(d, "Yes");
  });
  window->_delete_castle(0, 1);
  EXPECT_EQ(stored(streams[0])[0], json(R"({"email": "a@example.com", "castles": ["North"]})"));
  EXPECT_EQ(window->castle_vars().count({0, 1}), 0u) << "redrawn";

  // Its own entry edited: the edit is saved first and the prompt names it; "No" keeps it.
  reset_queue();
  castle_var(0, 0).set(" Nordwall ");
  when_confirming([&](const std::string& d) {
    EXPECT_NE(find_by_text(d, "Delete 'Nordwall' from a@example.com?"), "");
    press(d, "No");
  });
  window->_delete_castle(0, 0);
  EXPECT_EQ(stored(streams[0])[0]["castles"], json(R"(["Nordwall", "South"])"));
  EXPECT_EQ(confirmations, 2);

  // An edit that cannot be saved: its box, no dialog.
  reset_queue();
  castle_var(0, 0).set("south");
  window->_delete_castle(0, 0);
  EXPECT_EQ(confirmations, 2);
  EXPECT_EQ(asked().size(), 1u);
  EXPECT_EQ(stored(streams[0]), json(kQueue));

  // Confirmations switched off: deleted at once.
  reset_queue();
  never_confirm();
  window->_delete_castle(1, 0);
  EXPECT_EQ(stored(streams[0])[1]["castles"], Json::array());
  EXPECT_EQ(confirmations, 2);

  // While the accounts file was unreadable at opening: nothing.
  reset_queue();
  open_unreadable("Could not read saved Gmail accounts: x");
  window->_delete_castle(0, 0);
  EXPECT_EQ(stored(streams[0]), json(kQueue));
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(AccountCastlesTest, ADeletionAfterAReloadDuringTheDialog) {
  // A castle rename elsewhere reloads the list while the dialog waits.
  struct Case {
    const char* name;
    const char* elsewhere;  // what another writer stores meanwhile
    const char* after;      // the stored queue once "Yes" was pressed
  };
  const std::vector<Case> cases = {
      {"the castle moved: nothing deleted",
       R"([{"email": "a@example.com", "castles": ["Nordwall", "North"]},
           {"email": "b@example.com", "castles": ["North"]}])",
       R"([{"email": "a@example.com", "castles": ["Nordwall", "North"]},
           {"email": "b@example.com", "castles": ["North"]}])"},
      {"the castle renamed in place: nothing deleted",
       R"([{"email": "a@example.com", "castles": ["Nordwall", "South"]},
           {"email": "b@example.com", "castles": ["North"]}])",
       R"([{"email": "a@example.com", "castles": ["Nordwall", "South"]},
           {"email": "b@example.com", "castles": ["North"]}])"},
      {"the Gmail replaced at that position: nothing deleted",
       R"([{"email": "c@example.com", "castles": ["North"]}])",
       R"([{"email": "c@example.com", "castles": ["North"]}])"},
      {"still in place: deleted from the reloaded list",
       R"([{"email": "a@example.com", "castles": ["North", "West"]},
           {"email": "b@example.com", "castles": ["North"]},
           {"email": "d@example.com", "castles": []}])",
       R"([{"email": "a@example.com", "castles": ["West"]},
           {"email": "b@example.com", "castles": ["North"]},
           {"email": "d@example.com", "castles": []}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_queue();
    when_confirming([&](const std::string& d) {
      store(streams[0], json(c.elsewhere));
      window->reload_castle_names();
      press(d, "Yes");
    });
    window->_delete_castle(0, 0);
    EXPECT_EQ(stored(streams[0]), json(c.after));
    EXPECT_EQ(window->account_data(), json(c.after));
    EXPECT_TRUE(asked().empty()) << "no refused save";
  }
  EXPECT_TRUE(background_errors.empty());
}

// --- The keyboard focus after a deletion ---------------------------------------------

constexpr const char* kThreeGmails = R"([
  {"email": "a@example.com", "castles": ["A1", "A2", "A3"]},
  {"email": "b@example.com", "castles": ["B1", "B2"]},
  {"email": "c@example.com", "castles": ["C1"]}
])";

// A castle's or a Gmail's "Delete", and the control that must hold the focus after.
struct DeleteFocusCase {
  const char* name;
  const char* queue;
  std::function<std::string(AccountEditsTest&)> pressed;
  std::function<std::string(AccountEditsTest&)> focused;
};
void PrintTo(const DeleteFocusCase& c, std::ostream* out) {
  *out << c.name;
}

class DeleteFocusTest : public AccountEditsTest,
                        public ::testing::WithParamInterface<DeleteFocusCase> {};

// The widget of this class (and caption) in the drawn castle row of this variable.
std::string in_row(AccountEditsTest& t, const TkVariable& variable) {
  const std::function<std::string(const std::string&)> entry = [&](const std::string& from) {
    for (const TclObj& child : t.app().call({"winfo", "children", from}).elements()) {
      if (t.app().call({"winfo", "class", child}).str() == "TEntry" &&
          t.app().call({child, "cget", "-textvariable"}).str() == variable.name())
        return child.str();
      std::string found = entry(child.str());
      if (!found.empty()) return found;
    }
    return std::string();
  };
  const std::string found = entry(t.window->window().path());
  if (found.empty()) return "(no row of " + variable.text() + ")";
  return t.find_by_text(t.app().call({"winfo", "parent", found}).str(), "Delete");
}
const auto castle_delete = [](std::size_t account, std::size_t castle) {
  return [=](AccountEditsTest& t) { return in_row(t, t.castle_var(account, castle)); };
};
// The control with this caption in this Gmail's panel: its header holds the address.
const auto panel_control = [](const std::string& email, const std::string& caption) {
  return [=](AccountEditsTest& t) {
    const std::string title = t.find_by_text(t.window->accounts_canvas()->path(), email);
    if (title.empty()) return "(no panel of " + email + ")";
    const std::string header = t.app().call({"winfo", "parent", title}).str();
    return t.find_by_text(
        caption == "Delete" ? header : t.app().call({"winfo", "parent", header}).str(), caption);
  };
};

// Space on a focused "Delete", the deletion confirmed: the focus goes to the same
// place in the list, to the row above where the last went, else to the list's add
// button; the window's first control is never where the next Tab starts.
TEST_P(DeleteFocusTest, TheFocusStaysAtItsPlaceInTheList) {
  const DeleteFocusCase& c = GetParam();
  make(1);
  store(streams[0], json(c.queue));
  open();
  // Brought into view with the wheel first, as a user would: with taller rows the
  // last panels lie below the list.
  const std::optional<Widget> shown =
      wheel_into_view(*window->accounts_canvas(), [&]() -> std::optional<Widget> {
        const std::string path = c.pressed(*this);
        if (!app().call({"winfo", "exists", path}).to_bool()) return std::nullopt;
        return Widget(app(), path);
      });
  ASSERT_TRUE(shown) << c.pressed(*this);
  const std::string pressed = shown->path();
  app().call({"focus", "-force", pressed});
  ASSERT_TRUE(pump_until([&] { return app().call({"focus"}).str() == pressed; }));
  // Its focus events handled too, before anything else moves the view.
  app().update();
  when_confirming([&](const std::string& d) { press(d, "Yes"); });
  app().call({"event", "generate", pressed, "<KeyPress>", "-keysym", "space"});
  app().update();
  ASSERT_EQ(confirmations, 1);
  EXPECT_TRUE(asked().empty());
  EXPECT_EQ(c.focused(*this), app().call({"focus"}).str());
  EXPECT_TRUE(background_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Deletions, DeleteFocusTest,
    ::testing::Values(
        DeleteFocusCase{"MiddleCastle", kThreeGmails, castle_delete(0, 1), castle_delete(0, 1)},
        DeleteFocusCase{"LastCastle", kThreeGmails, castle_delete(0, 2), castle_delete(0, 1)},
        DeleteFocusCase{"OnlyCastle", kThreeGmails, castle_delete(2, 0),
                        panel_control("c@example.com", "Add another castle")},
        DeleteFocusCase{"MiddleGmail", kThreeGmails, panel_control("b@example.com", "Delete"),
                        panel_control("c@example.com", "Delete")},
        DeleteFocusCase{"LastGmail", kThreeGmails, panel_control("c@example.com", "Delete"),
                        panel_control("b@example.com", "Delete")},
        DeleteFocusCase{
            "OnlyGmail", R"([{"email": "a@example.com", "castles": ["A1"]}])",
            panel_control("a@example.com", "Delete"),
            [](AccountEditsTest& t) { return t.window->add_account_button()->path(); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zuv::testing
