// The nickname entries of the Gmail & Castles list across its redraws: each redraw
// destroys the entries, and the text typed but not yet committed, the insert
// cursor, the selection and the text's horizontal view must come back in the entry
// redrawn for the same castle, so that the next key lands where the last one did.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "account_window_fixture.hpp"
#include "core/text.hpp"
#include "gui/dialogs.hpp"
#include "workers/castle_rename.hpp"

namespace zuv::testing::account_entry_redraw_test {
namespace {

// What an entry shows: its text, the insert cursor, the selection and the first
// fraction of its horizontal view.
struct EntryShown {
  std::string text;
  long long insert = 0;
  std::string selection;  // "first last"; empty: none
  std::string xview;
  bool operator==(const EntryShown&) const = default;
};
void PrintTo(const EntryShown& shown, std::ostream* out) {
  *out << '"' << shown.text << "\" insert " << shown.insert << ", selection {" << shown.selection
       << "}, xview " << shown.xview;
}

class EntryRedrawFixture : public AccountWindowTest {
 public:
  void TearDown() override {
    // The main window's view of the account window is not its owner here.
    if (window) window->set_account_window(nullptr);
    AccountWindowTest::TearDown();
  }

  // Opens the window on the stored queues, as the main window's own, and focuses it.
  GmailCastleWindow& open_shown() {
    GmailCastleWindow& w = open();
    window->set_account_window(std::shared_ptr<AccountWindowView>(&w, [](AccountWindowView*) {}));
    show_and_focus(w.window());
    return w;
  }

  const Widget& list() { return *accounts->accounts_canvas(); }
  std::string focused() { return app().call({"focus"}).str(); }
  // The drawn entry of castle `castle` of Gmail `account`.
  std::optional<Widget> entry(std::size_t account, std::size_t castle) {
    const auto variable = accounts->castle_vars().find({account, castle});
    if (variable == accounts->castle_vars().end()) return std::nullopt;
    return drawn_entry_of(*variable->second);
  }
  // The button with this caption in the drawn panel of the Gmail with this address.
  std::optional<Widget> button(const std::string& email, const std::string& caption) {
    for (const Widget& label : widgets(list())) {
      if (widget_class(label) != "TLabel" || label.cget("-text").str() != email) continue;
      const Widget panel(app(), Widget(app(), label.winfo("parent").str()).winfo("parent").str());
      for (const Widget& widget : widgets(panel))
        if (widget_class(widget) == "TButton" && widget.cget("-text").str() == caption)
          return widget;
    }
    return std::nullopt;
  }
  EntryShown shown(const Widget& widget) {
    EntryShown out;
    out.text = widget.call("get").str();
    out.insert = widget.call("index", {"insert"}).to_int();
    if (widget.call("selection", {"present"}).to_bool())
      out.selection = widget.call("index", {"sel.first"}).str() + " " +
                      widget.call("index", {"sel.last"}).str();
    out.xview = widget.call("xview").elements().at(0).str();
    return out;
  }

  // A key pressed where the keyboard focus is (Shift held with `shift`; Tk holds
  // it for a capital letter by itself).
  void key(const std::string& keysym, bool shift = false) {
    std::vector<TclObj> words{"event", "generate", focused(), "<KeyPress>", "-keysym", keysym};
    if (shift) words.insert(words.end(), {"-state", 1});
    app().call(words);
    app().update();
  }
  void type(const std::string& letters) {
    for (const char letter : letters)
      key(std::string(1, letter));
  }
  // Button 1 pressed and let go over the middle of the widget `find` gives, brought
  // into view in the list first.
  void click(const std::function<std::optional<Widget>()>& find) {
    const std::optional<Widget> widget = wheel_into_view(list(), find);
    ASSERT_TRUE(widget);
    click_on(*widget);
  }
  void click_on(const Widget& widget) {
    const long long x = widget.winfo("width").to_int() / 2;
    const long long y = widget.winfo("height").to_int() / 2;
    for (const auto& [event, state] : {std::pair("<ButtonPress-1>", 0), {"<ButtonRelease-1>", 256}})
      app().call({"event", "generate", widget.path(), event, "-x", x, "-y", y, "-rootx",
                  widget.winfo("rootx").to_int() + x, "-rooty", widget.winfo("rooty").to_int() + y,
                  "-state", state, "-warp", 1, "-when", "tail"});
    app().update();
  }
  // The user goes to the Streams window (the keyboard focus leaves this one), does
  // `act` there with stream 0 selected, and comes back as the window manager gives
  // the focus back.
  void in_streams_window(const std::function<void(StreamsWindow&)>& act) {
    streams->_open_emulator_manager();
    select({0});
    const std::string top = window->emulator_window->path();
    app().call({"focus", "-force", top});
    ASSERT_TRUE(pump_until([&] { return focused() == top; }));
    app().update();
    act(*streams);
    app().call({"focus", "-force", accounts->window().path()});
  }
  ScriptedDialogs& script() { return dialogs; }

  // A running stream's rename of a castle in the game, told to every copy of its
  // nickname from the stream's thread; returns once the window shows the new name.
  void rename_in_game(const std::string& email, const std::string& old_name,
                      const std::string& new_name) {
    std::exception_ptr failure;
    {
      const std::jthread worker([&] {
        try {
          controller->apply_castle_rename(
              0, nullptr,
              RenameProfile(email, old_name, Json::array({name_identity(email), 42, 7})), new_name);
        } catch (...) {
          failure = std::current_exception();
        }
      });
    }
    if (failure) std::rethrow_exception(failure);
    ASSERT_TRUE(pump_until([&] {
      for (const Json& account : accounts->account_data())
        for (const Json& castle : account["castles"])
          if (castle == new_name) return true;
      return false;
    }));
    app().update();
  }

  SteppingDialogs stepping{dialogs};
};

// --- Every redraw of the list ------------------------------------------------------

// Longer than the entry is wide, so that the entry shows its end only.
const std::string kLong = "C2b-" + [] {
  std::string tail;
  for (int i = 0; i < 11; ++i)
    tail += "abcdefghij";
  return tail;
}();

Json long_queue() {
  Json queue = numbered_queue(5);
  queue[2]["castles"][1] = kLong;
  return queue;
}

struct RedrawCase {
  const char* name;
  // What redraws the list while the entry holds the typed text.
  std::function<void(EntryRedrawFixture&)> redraw;
  // The entry has the keyboard focus afterwards, and the user goes on typing.
  bool focused;
  // The first castle of the Gmail afterwards, in the file.
  const char* first_castle = "C2a";
  // The error box shown on the way, if any.
  const char* box = nullptr;
  // The selection is kept too.
  bool selection_kept = true;
};
void PrintTo(const RedrawCase& c, std::ostream* out) {
  *out << c.name;
}

class EntryRedrawTest : public EntryRedrawFixture,
                        public ::testing::WithParamInterface<RedrawCase> {};

// Clicked into, End, "Q" typed and the last two characters selected with the
// keyboard: whatever redraws the list, the redrawn entry shows the same, and the
// next letter typed replaces the selection.
TEST_P(EntryRedrawTest, TheRedrawnEntryShowsTheTextCursorSelectionAndViewItShowed) {
  const RedrawCase& c = GetParam();
  seam = &stepping;
  make(2);
  store(Json{{"0", long_queue()}, {"1", sample_queue()}});
  open_shown();
  click([&] { return entry(2, 1); });
  const std::string old_entry = entry(2, 1)->path();
  ASSERT_TRUE(pump_until([&] { return focused() == old_entry; }));
  key("End");
  type("Q");
  key("Left", true);
  key("Left", true);
  const auto size = static_cast<long long>(kLong.size()) + 1;
  const EntryShown before = shown(*entry(2, 1));
  ASSERT_EQ(before.text, kLong + "Q");
  ASSERT_EQ(before.insert, size - 2);
  ASSERT_EQ(before.selection, std::to_string(size - 2) + " " + std::to_string(size));
  ASSERT_NE(before.xview, "0.0") << "the whole text fits the entry";

  c.redraw(*this);
  const std::optional<Widget> after = entry(2, 1);
  ASSERT_TRUE(after);
  EXPECT_NE(after->path(), old_entry) << "not redrawn";
  ASSERT_TRUE(pump_until([&] { return after->winfo("viewable").to_bool(); }));
  app().update();
  EntryShown expected = before;
  if (!c.selection_kept) expected.selection.clear();
  EXPECT_EQ(shown(*after), expected);

  if (c.focused) {
    EXPECT_TRUE(pump_until([&] { return focused() == after->path(); })) << focused();
    type("W");
    key("Return");
    EXPECT_EQ(stored_queue(0)[2]["castles"][1], kLong.substr(0, kLong.size() - 1) + "W");
  }
  EXPECT_EQ(stored_queue(0)[2]["castles"][0], c.first_castle);
  EXPECT_EQ(errors(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
  EXPECT_TRUE(background_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Redraws, EntryRedrawTest,
    ::testing::Values(
        // The user goes to the Streams window (the entry's text is committed as the
        // focus leaves), renames or adds a stream there and comes back.
        RedrawCase{"StreamRenamedInTheStreamsWindow",
                   [](EntryRedrawFixture& t) {
                     t.script().text_answers.push_back("North");
                     t.in_streams_window([](StreamsWindow& w) { w._rename_stream(); });
                   },
                   true},
        RedrawCase{"StreamAddedInTheStreamsWindow",
                   [](EntryRedrawFixture& t) {
                     t.in_streams_window([](StreamsWindow& w) { w._add_stream(false); });
                   },
                   true},
        // Nothing committed: a running stream renames another castle of the Gmail.
        RedrawCase{"AnotherCastleRenamedByARunningStream",
                   [](EntryRedrawFixture& t) { t.rename_in_game("g2@x.co", "C2a", "C2z"); }, true,
                   "C2z"},
        // Another writer renamed another castle: the commit is refused, and the
        // list is reloaded while its box is up.
        RedrawCase{"RefusedCommitAndAReloadDuringItsBox",
                   [](EntryRedrawFixture& t) {
                     Json renamed = long_queue();
                     renamed[2]["castles"][0] = "C2z";
                     t.store(Json{{"0", renamed}, {"1", sample_queue()}});
                     t.stepping.before = [&t](const std::string& kind) {
                       if (kind == "message") t.accounts->reload_castle_names();
                     };
                     t.key("Return");
                     t.stepping.before = nullptr;
                   },
                   true, "C2z",
                   "Gmail & Castle Accounts|Gmail & Castles changed. Reload the list and apply "
                   "your edit again."},
        RedrawCase{"RefreshList",
                   [](EntryRedrawFixture& t) { t.click_on(t.find("TButton", "Refresh list")); },
                   false},
        RedrawCase{"HideAndShowAnotherGmailsCastles",
                   [](EntryRedrawFixture& t) {
                     t.click([&] { return t.button("g1@x.co", "Hide castles"); });
                     t.click([&] { return t.button("g1@x.co", "Show castles"); });
                   },
                   false},
        // The entry's own castles hidden and shown again: no entry holds the
        // selection in between, so that none is taken back from another.
        RedrawCase{"HideAndShowItsCastles",
                   [](EntryRedrawFixture& t) {
                     t.click([&] { return t.button("g2@x.co", "Hide castles"); });
                     ASSERT_FALSE(t.entry(2, 1));
                     t.click([&] { return t.button("g2@x.co", "Show castles"); });
                   },
                   false, "C2a", nullptr, false},
        RedrawCase{"AddCastle",
                   [](EntryRedrawFixture& t) {
                     t.script().text_answers.push_back("Added");
                     t.click([&] { return t.button("g2@x.co", "Add another castle"); });
                     ASSERT_EQ(t.stored_queue(0)[2]["castles"].size(), 4U);
                   },
                   false},
        RedrawCase{"EditGmail",
                   [](EntryRedrawFixture& t) {
                     t.script().text_answers.push_back("g2.edited@x.co");
                     t.click([&] { return t.button("g2@x.co", "Edit Gmail"); });
                     ASSERT_EQ(t.stored_queue(0)[2]["email"], "g2.edited@x.co");
                   },
                   false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- A running stream's rename while the user types --------------------------------

struct RenameCase {
  const char* name;
  // Return pressed before the stream's rename comes.
  bool committed_first;
  // The castle the stream renames (to its name and " Z"), what the typed castle's
  // entry then shows and the file's castles at the end.
  const char* renamed;
  const char* shown;
  std::vector<std::string> stored;
  // The window closed at the end (which commits every entry) rather than Return.
  bool closed = false;
  // The entry reached with Tab from the castle above's rather than clicked.
  bool tabbed = false;
};
void PrintTo(const RenameCase& c, std::ostream* out) {
  *out << c.name;
}

class RunningRenameTest : public EntryRedrawFixture,
                          public ::testing::WithParamInterface<RenameCase> {};

// "XY" typed at the end of "Castle B" and committed with Return, before or after
// the stream's rename: both reach the file, the typing goes on where it stood, and
// neither a commit nor the rename undoes the other.
TEST_P(RunningRenameTest, TheTypingAndTheStreamsRenameBothStay) {
  const RenameCase& c = GetParam();
  make(1);
  store(Json{{"0", Json::array({Json{{"email", "a@x.co"},
                                     {"castles", Json::array({"Castle A", "Castle B"})}}})}});
  open_shown();
  click([&] { return entry(0, c.tabbed ? 0 : 1); });
  ASSERT_TRUE(pump_until([&] { return focused() == entry(0, c.tabbed ? 0 : 1)->path(); }));
  if (c.tabbed) {
    // Its "Delete", the next row's check box, its entry.
    for (int stop = 0; stop < 3; ++stop)
      key("Tab");
    ASSERT_EQ(focused(), entry(0, 1)->path());
  }
  key("End");
  type("XY");
  if (c.committed_first) key("Return");

  rename_in_game("a@x.co", c.renamed, std::string(c.renamed) + " Z");
  const std::optional<Widget> typed = entry(0, 1);
  ASSERT_TRUE(typed);
  EXPECT_EQ(shown(*typed), (EntryShown{c.shown, 10, "", "0.0"}));
  EXPECT_TRUE(pump_until([&] { return focused() == typed->path(); })) << focused();
  if (c.closed) {
    EXPECT_TRUE(accounts->close());
  } else {
    key("Return");
  }
  EXPECT_EQ(stored_queue(0)[0]["castles"], Json(c.stored));
  EXPECT_EQ(accounts->account_data()[0]["castles"], Json(c.stored));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(background_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RunningRenameTest,
    ::testing::Values(
        RenameCase{
            "RenameThenCommit", false, "Castle A", "Castle BXY", {"Castle A Z", "Castle BXY"}},
        RenameCase{"RenameThenCloseTheWindow",
                   false,
                   "Castle A",
                   "Castle BXY",
                   {"Castle A Z", "Castle BXY"},
                   true},
        RenameCase{"TabbedIntoRenameThenCommit",
                   false,
                   "Castle A",
                   "Castle BXY",
                   {"Castle A Z", "Castle BXY"},
                   false,
                   true},
        RenameCase{
            "CommitThenRename", true, "Castle A", "Castle BXY", {"Castle A Z", "Castle BXY"}},
        // The castle typed into renamed in place: the text typed over its old
        // nickname stays, and its commit has the last word, as a commit made a
        // moment before the rename would have.
        RenameCase{"TheTypedCastleRenamedThenCommit",
                   false,
                   "Castle B",
                   "Castle BXY",
                   {"Castle A", "Castle BXY"}},
        // The committed nickname renamed: the entry shows the new one, nothing in it
        // to commit.
        RenameCase{"CommitThenTheTypedCastleRenamed",
                   true,
                   "Castle BXY",
                   "Castle BXY Z",
                   {"Castle A", "Castle BXY Z"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- A prompt over the list ---------------------------------------------------------

// Tk's own prompt; every other question is answered by the script.
class RealPrompt final : public Dialogs {
 public:
  explicit RealPrompt(ScriptedDialogs& script) : script_(script) {}
  void show_message(const Widget& parent, MessageIcon icon, std::string_view title,
                    std::string_view message) override {
    script_.show_message(parent, icon, title, message);
  }
  bool ask_yes_no(const Widget& parent, std::string_view title, std::string_view message) override {
    return script_.ask_yes_no(parent, title, message);
  }
  std::optional<std::string> ask_open_file(const Widget& parent, std::string_view title,
                                           const std::vector<FileType>& types) override {
    return script_.ask_open_file(parent, title, types);
  }
  std::optional<std::string> ask_save_file(const Widget& parent, std::string_view title,
                                           std::string_view initial_file,
                                           std::string_view default_extension,
                                           const std::vector<FileType>& types) override {
    return script_.ask_save_file(parent, title, initial_file, default_extension, types);
  }
  std::optional<std::string> ask_string(const Widget& parent, std::string_view title,
                                        std::string_view prompt,
                                        std::string_view initial) override {
    return TkDialogs().ask_string(parent, title, prompt, initial);
  }

 private:
  ScriptedDialogs& script_;
};

using PromptRedrawTest = EntryRedrawFixture;

// An address typed into the Edit Gmail prompt, not yet confirmed, while a running
// stream's rename redraws the list behind it: the prompt keeps the keyboard focus,
// its text, cursor and selection, and the address confirmed is the one typed, with
// the rename kept beside it.
TEST_F(PromptRedrawTest, TheEditGmailPromptKeepsItsTypingThroughARedrawBehindIt) {
  RealPrompt prompts(script());
  seam = &prompts;
  make(1);
  store(Json{{"0", Json::array({Json{{"email", "a@x.co"},
                                     {"castles", Json::array({"Castle A", "Castle B"})}}})}});
  open_shown();
  std::optional<EntryShown> typed;
  std::optional<EntryShown> redrawn;
  std::optional<TkApp::TimerId> waiting;
  // Inside the prompt's wait, once its entry has the keyboard focus.
  std::function<void()> in_prompt = [&] {
    const std::string focus = focused();
    if (focus.empty() ||
        Widget(app(), Widget(app(), focus).winfo("toplevel").str()).winfo("class").str() !=
            TkDialogs::kPromptClass) {
      waiting = app().after(10, in_prompt);
      return;
    }
    waiting.reset();
    const Widget entry(app(), focus);
    key("End");
    for (int i = 0; i < 3; ++i)
      key("Left");
    type("yz");
    key("Left", true);
    typed = shown(entry);
    rename_in_game("a@x.co", "Castle A", "Castle A Z");
    redrawn = shown(entry);
    EXPECT_EQ(focused(), focus);
    type("W");
    key("Return");
  };
  waiting = app().after(10, in_prompt);
  // A prompt the keys never reach is closed in the end: the test then fails rather
  // than waits for ever.
  const TkApp::TimerId give_up = app().after(20000, [&] {
    for (const Widget& widget : widgets(accounts->window()))
      if (widget_class(widget) == TkDialogs::kPromptClass) widget.destroy();
  });
  click([&] { return button("a@x.co", "Edit Gmail"); });
  app().after_cancel(give_up);
  if (waiting) app().after_cancel(*waiting);
  ASSERT_TRUE(typed && redrawn);
  EXPECT_EQ(*typed, (EntryShown{"a@xyz.co", 4, "4 5", "0.0"}));
  EXPECT_EQ(*redrawn, *typed);
  EXPECT_EQ(stored_queue(0),
            Json::array({Json{{"email", "a@xyW.co"},
                              {"castles", Json::array({"Castle A Z", "Castle B"})}}}));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing::account_entry_redraw_test
