// The window preferences file and the deletion confirmation of the Gmail & Castle
// Accounts window: what the reader accepts, what the writer writes, and how each
// way of ending the dialog answers and stores the preference.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account_edits_fixture.hpp"
#include "core/exceptions.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;

// Shared base of the suites below, adding to the account editing fixture the place where the
// preferences file is expected.
class AccountPreferencesTest : public AccountEditsTest {
 protected:
  // Spelled out from the temporary folder instead of calling _ui_preferences_path(), so the first
  // test can compare the two. The other tests plant and inspect files here and depend on that
  // match.
  fs::path preferences_file() const { return tmp.path() / "ZuvBot" / "ui-preferences.json"; }
};

TEST_F(AccountPreferencesTest, TheFileLiesBesideTheSettingsFile) {
  EXPECT_EQ(_ui_preferences_path(), preferences_file());
  EXPECT_EQ(_ui_preferences_path().parent_path(), settings_path().parent_path());
}

TEST_F(AccountPreferencesTest, TheReaderTakesEveryFaultyFileAsDefaults) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
    Json expected;
  };
  // Also reused with a byte-order mark in front and wrapped in a list, so only the wrapping can
  // explain why those two cases give defaults.
  const std::string valid =
      R"({"version": 1, "preferences": {"confirm_account_deletions": false}})";
  // The cases with version 1.0, "1", 2 or none carry a member "a", so a reader that let them
  // through would return {"a":1} instead of {}. The bad byte \xFF stands in an ordinary literal of
  // its own because raw strings leave escapes undecoded.
  const std::vector<Case> cases = {
      {"missing", "", Json::object()},
      {"valid", valid, json(R"({"confirm_account_deletions": false})")},
      {"other members kept in order",
       R"({"version": 1, "preferences": {"z": [1], "confirm_account_deletions": 0, "a": "é"}})",
       json(R"({"z": [1], "confirm_account_deletions": 0, "a": "é"})")},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, Json::object()},
      {"invalid UTF-8",
       R"({"version": 1, "preferences": {"a": ")"
       "\xFF"
       R"("}})",
       Json::object()},
      {"not JSON", "{\"version\": 1,", Json::object()},
      {"root a list", "[" + valid + "]", Json::object()},
      {"version true", R"({"version": true, "preferences": {}})", Json::object()},
      {"version 1.0", R"({"version": 1.0, "preferences": {"a": 1}})", Json::object()},
      {"version text", R"({"version": "1", "preferences": {"a": 1}})", Json::object()},
      {"version 2", R"({"version": 2, "preferences": {"a": 1}})", Json::object()},
      {"version missing", R"({"preferences": {"a": 1}})", Json::object()},
      {"preferences a list", R"({"version": 1, "preferences": [1]})", Json::object()},
      {"preferences missing", R"({"version": 1})", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the file of the previous case, so that "missing" really has none. Removing a path that
    // does not exist is no error.
    fs::remove(preferences_file());
    if (!c.bytes.empty()) write_text(preferences_file(), c.bytes);
    const Json read = _load_ui_preferences();
    // Comparing the dumped text also checks member order: "z", "confirm_account_deletions", "a"
    // must come back as written, not sorted.
    EXPECT_EQ(read.dump(), c.expected.dump());
    if (!c.bytes.empty()) {
      EXPECT_EQ(file_text(preferences_file()), c.bytes) << "left in place";
    }
  }
  // A folder where the file belongs.
  fs::remove(preferences_file());
  // The path exists here but cannot be read as a file, which must also end in defaults and not in
  // an exception.
  fs::create_directories(preferences_file());
  EXPECT_EQ(_load_ui_preferences(), Json::object());
}

TEST_F(AccountPreferencesTest, TheWriterWritesTheWholeFileOrNothing) {
  _save_ui_preferences(json(R"({"theme": "dunkel ü", "confirm_account_deletions": false})"));
  EXPECT_EQ(file_text(preferences_file()),
            "{\n  \"version\": 1,\n  \"preferences\": {\n    \"theme\": \"dunkel ü\",\n"
            "    \"confirm_account_deletions\": false\n  }\n}\n");
  // The reader hands back only the inner "preferences" object, without the version around it.
  EXPECT_EQ(_load_ui_preferences().dump(),
            R"({"theme":"dunkel ü","confirm_account_deletions":false})");

  // The earlier theme is gone afterwards: the writer replaces the contents and does not merge with
  // what the file held.
  _save_ui_preferences(Json::object());
  EXPECT_EQ(file_text(preferences_file()), "{\n  \"version\": 1,\n  \"preferences\": {}\n}\n");

  // A folder in the file's place: the write fails and raises, nothing replaced.
  fs::remove(preferences_file());
  // The inner folder keeps the outer one from being empty, so a plain delete or rename cannot put
  // a file in its place.
  fs::create_directories(preferences_file() / "inside");
  EXPECT_THROW(_save_ui_preferences(Json::object()), OSError);
  EXPECT_TRUE(fs::is_directory(preferences_file() / "inside"));
}

// One way of ending the dialog: what the confirmation answers and what it stores.
struct Ending {
  // Becomes the suffix of the test's name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* name;
  bool tick;
  // Gets the running fixture and the dialog's widget path as arguments, because the table of
  // endings is built outside any test and its lambdas have no fixture to capture.
  std::function<void(AccountEditsTest&, const std::string&)> act;
  bool accepted;
  bool stored;  // "confirm_account_deletions" false in memory and in the file
};

class ConfirmationEndings : public AccountPreferencesTest,
                            public ::testing::WithParamInterface<Ending> {};

TEST_P(ConfirmationEndings, AnswerAndPreference) {
  const Ending& ending = GetParam();
  // Other members survive a save in their order, the key keeping its place.
  write_text(
      preferences_file(),
      R"({"version": 1, "preferences": {"a": 1, "confirm_account_deletions": "no", "b": [2]}})");
  // The file above must be written before open(), since the window would not notice a later
  // change. Its value "no" is not the boolean false, so the dialog still appears, and a stored
  // false is easy to tell from it.
  make(1);
  open();
  // Set up before the call below, which returns only when the dialog has been answered.
  when_confirming([&](const std::string& dialog) {
    if (ending.tick) tick_never_ask(dialog);
    ending.act(*this, dialog);
  });
  EXPECT_EQ(window->_confirm_account_deletion("Delete castle nickname", "Delete 'North'?"),
            ending.accepted);
  EXPECT_EQ(confirmations, 1);
  EXPECT_EQ(confirmation(), "");
  if (ending.stored) {
    EXPECT_EQ(window->ui_preferences().dump(),
              R"({"a":1,"confirm_account_deletions":false,"b":[2]})");
    EXPECT_EQ(file_text(preferences_file()),
              "{\n  \"version\": 1,\n  \"preferences\": {\n    \"a\": 1,\n"
              "    \"confirm_account_deletions\": false,\n    \"b\": [\n      2\n    ]\n  }\n}\n");
    // Later deletions go ahead without a dialog.
    EXPECT_TRUE(window->_confirm_account_deletion("Delete Gmail account", "Delete x?"));
    // Still 1 from the first dialog, so the true above came from the stored preference.
    EXPECT_EQ(confirmations, 1);
  } else {
    // Without a stored choice even the odd value "no" stays as it was; it is not normalised to a
    // boolean.
    EXPECT_EQ(window->ui_preferences().dump(),
              R"({"a":1,"confirm_account_deletions":"no","b":[2]})");
    EXPECT_EQ(_load_ui_preferences(), window->ui_preferences()) << "file unchanged";
  }
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(background_errors.empty());
}

// The tick is stored with either button, so "no_ticked" refuses this deletion yet silences later
// questions. Escape and closing the window refuse and discard the tick.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmationEndings,
    ::testing::Values(
        Ending{"yes", false,
               [](AccountEditsTest& fixture, const std::string& d) { fixture.press(d, "Yes"); },
               true, false},
        Ending{"yes_ticked", true,
               [](AccountEditsTest& fixture, const std::string& d) { fixture.press(d, "Yes"); },
               true, true},
        Ending{"no", false,
               [](AccountEditsTest& fixture, const std::string& d) { fixture.press(d, "No"); },
               false, false},
        Ending{"no_ticked", true,
               [](AccountEditsTest& fixture, const std::string& d) { fixture.press(d, "No"); },
               false, true},
        Ending{"return_with_focus_on_no", true,
               [](AccountEditsTest& fixture, const std::string& d) {
                 // Return means "Yes" even while "No" has the focus, hence the accepted result.
                 fixture.app().call({"focus", fixture.find_by_text(d, "No")});
                 fixture.key("Return");
               },
               true, true},
        Ending{"escape_ticked", true,
               [](AccountEditsTest& fixture, const std::string&) { fixture.key("Escape"); }, false,
               false},
        Ending{"window_closed_ticked", true,
               [](AccountEditsTest& fixture, const std::string& d) {
                 fixture.close_by_window_manager(d);
               },
               false, false}),
    [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.name); });

TEST_F(AccountPreferencesTest, OnlyTheBooleanFalseSkipsTheDialog) {
  struct Case {
    // Pasted unquoted into the file, so "\"false\"" yields a JSON string and "false" the boolean.
    const char* preference;  // the member's JSON value; null pointer: no member
    bool dialog;
  };
  const std::vector<Case> cases = {
      {"false", false}, {"true", true},      {"0", true},
      {"null", true},   {"\"false\"", true}, {nullptr, true},
  };
  make(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preference ? c.preference : "missing");
    // For "0" this gives {"version": 1, "preferences": {"confirm_account_deletions": 0}}; for the
    // null pointer the inner object stays empty. The s suffix makes the literal a std::string, so
    // the char pointer can be appended.
    write_text(preferences_file(),
               std::string(R"({"version": 1, "preferences": {)") +
                   (c.preference ? R"("confirm_account_deletions": )"s + c.preference : "") + "}}");
    open();  // read once, when the window opens
    confirmations = 0;
    if (c.dialog) when_confirming([&](const std::string& d) { press(d, "No"); });
    // Where the dialog appears, "No" is pressed and the answer is false; where it is skipped, the
    // deletion is approved. The result is therefore the opposite of c.dialog.
    EXPECT_EQ(window->_confirm_account_deletion("T", "P"), !c.dialog);
    EXPECT_EQ(confirmations, c.dialog ? 1 : 0);
    // Closes this window so that the next pass opens a fresh one, which reads the next file.
    window.reset();
  }
}

TEST_F(AccountPreferencesTest, AFailedSaveWarnsAndTheAnswerStillCounts) {
  make(1);
  open();
  // Made after open(), so the window has already started with empty preferences.
  fs::create_directories(preferences_file() / "inside");  // the write cannot replace it
  when_confirming([&](const std::string& d) {
    tick_never_ask(d);
    press(d, "Yes");
  });
  EXPECT_TRUE(window->_confirm_account_deletion("Delete castle nickname", "P"));
  // Fatal on failure, because the lines below index the first entry.
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].kind, "warning");
  EXPECT_EQ(asked()[0].title, "Save preference");
  EXPECT_EQ(asked()[0].parent, window->window().path());
  // rfind with position 0 finds only a match at the very start, so this tests the prefix. The
  // error number and system text after "[Errno " are left open.
  EXPECT_EQ(asked()[0].text.rfind("The deletion preference could not be saved, so this "
                                  "confirmation may appear again.\n\n[Errno ",
                                  0),
            0u)
      << asked()[0].text;
  // The choice is kept in memory only if the save succeeded; otherwise the session would stop
  // asking although the file says nothing.
  EXPECT_EQ(window->ui_preferences(), Json::object());
  // The next deletion asks again.
  when_confirming([&](const std::string& d) { press(d, "No"); });
  EXPECT_FALSE(window->_confirm_account_deletion("Delete castle nickname", "P"));
  EXPECT_EQ(confirmations, 2);
}

TEST_F(AccountPreferencesTest, TheDialogSitsCentredOverTheWindowAndHoldsTheFocus) {
  make(1);
  open();
  show_and_focus(window->window());
  app().call({"wm", "geometry", window->window().path(), "760x720+40+30"});
  app().update();
  // The brackets, dollar sign and lone brace are special to Tcl. The prompt must reach the label
  // literally, which the lookup by its full text confirms.
  const std::string prompt =
      "Delete 'Nord [x] $y {' from a@example.com? A long prompt wraps at 390 pixels "
      "rather than widening the dialog past the window.";
  // The checks run inside the handler because the dialog exists only until it is answered.
  when_confirming([&](const std::string& d) {
    screenshot(Widget(app(), d), "confirmation");
    EXPECT_EQ(app().call({"wm", "title", d}).str(), "Delete castle nickname");
    EXPECT_EQ(app().call({"wm", "transient", d}).str(), window->window().path());
    EXPECT_EQ(app().call({"focus"}).str(), find_by_text(d, "Yes"));
    EXPECT_NE(find_by_text(d, prompt), "");
    // Expected left edge: half the spare width added to the window's own. With a window at 40 and
    // 760 wide, a dialog 400 wide would start at 40 + (760 - 400) / 2 = 220.
    const long long x = app().call({"winfo", "rootx", window->window().path()}).to_int() +
                        (app().call({"winfo", "width", window->window().path()}).to_int() -
                         app().call({"winfo", "reqwidth", d}).to_int()) /
                            2;
    // One pixel of tolerance covers the half lost when the spare width is odd.
    EXPECT_NEAR(app().call({"winfo", "rootx", d}).to_int(), x, 1);
    // "Yes" stands left of "No".
    EXPECT_LT(app().call({"winfo", "rootx", find_by_text(d, "Yes")}).to_int(),
              app().call({"winfo", "rootx", find_by_text(d, "No")}).to_int());
    press(d, "No");
  });
  EXPECT_FALSE(window->_confirm_account_deletion("Delete castle nickname", prompt));

  // A window smaller than the dialog near the screen's corner: clamped to 0.
  app().call({"wm", "minsize", window->window().path(), 1, 1});
  // Needs the lowered minimum size set just before, which could otherwise keep the window larger.
  // Centring a dialog 400 wide would now give (60 - 400) / 2 = -170, off the screen.
  app().call({"wm", "geometry", window->window().path(), "60x40+0+0"});
  app().update();
  when_confirming([&](const std::string& d) {
    // The geometry reads as WIDTHxHEIGHT+X+Y, so cutting at the first plus sign leaves the
    // position alone.
    EXPECT_EQ(app()
                  .call({"wm", "geometry", d})
                  .str()
                  .substr(app().call({"wm", "geometry", d}).str().find('+')),
              "+0+0");
    press(d, "No");
  });
  EXPECT_FALSE(window->_confirm_account_deletion("Delete castle nickname", prompt));
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing
