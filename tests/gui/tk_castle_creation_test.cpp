// The Create Castles window over a recording controller: the stream / LDPlayer
// choices, the count and kingdom rules, the clearing question, what the controller
// receives, the poll's idle and running states, and the Gmail list's file and editor.
#include "gui/castle_creation_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_theme.hpp"
#include "gui/light_surfaces.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/tk_fixture.hpp"
#include "support/test_env.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

// What the window handed to start_castle_creation.
struct StartCall {
  std::int64_t index = 0;
  // Kept as Json so that a null stays distinct from a value: realm is null while clearing is on,
  // reset_target is null while it is off, and emails is null without Gmail binding.
  Json realm, count, emails, reset_target;
  bool ready_c8 = false;
};

// Answers each query from its public fields and records the calls that start or stop a job. Tests
// hold it by shared_ptr and change the fields between calls, so the window's next query or poll
// sees the new state without being rebuilt.
class FakeController final : public CastleCreationController {
 public:
  fs::path settings_file;
  bool mode = true;
  StreamBindings bindings;
  StreamLabels labels;
  std::vector<StartCall> starts;
  std::vector<std::int64_t> stops;
  // While set, start_castle_creation throws it as a ValueError, whose text the window must show to
  // the user.
  std::optional<std::string> refusal;
  // Stands for the job as the next poll will see it. A default-constructed snapshot counts as no
  // active job, so tests assign {} and tick to end a run.
  WorkerSnapshot snapshot;

  fs::path settings_path() const override { return settings_file; }
  bool stream_mode() const override { return mode; }
  StreamBindings stream_bindings() const override { return bindings; }
  // The argument is ignored: a stream missing from the labels field gets no label, which is how
  // the unlabelled stream 4 arises.
  StreamLabels stream_labels(const StreamBindings&) const override { return labels; }
  bool start_castle_creation(std::int64_t index, const Json& realm, const Json& count,
                             const Json& emails, const Json& reset_target, bool ready_c8) override {
    // Recorded before the possible throw, so a refused attempt also lands in starts. A test that
    // goes on after a refusal has to clear the list before counting calls.
    starts.push_back({index, realm, count, emails, reset_target, ready_c8});
    if (refusal) throw ValueError(*refusal);
    return true;
  }
  void stop(std::int64_t index) override { stops.push_back(index); }
  WorkerSnapshot worker_snapshot(std::int64_t) const override { return snapshot; }
};

// Drives the window without waiting: dialogs answer from a script, the controller is a fake, and
// the 300 ms poll fires only when a test calls tick(). Set-up builds the theme on the running app,
// and teardown undoes this in reverse.
class CastleCreationTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    theme_ = std::make_unique<GuiTheme>(app());
    fake = std::make_shared<FakeController>();
    // Only the path is set; neither the folder nor the file is created. The window finds its Gmail
    // list in this same folder, so a test that writes none starts with an empty list.
    fake->settings_file = tmp.path() / "data" / "vezer31-settings.json";
    // Three distinct cases: stream 1 is bound to LDPlayer 3, stream 2 is unbound, and stream 4 is
    // bound to LDPlayer 0. Index 0 is a real player and must not be mistaken for unbound.
    fake->bindings = {{1, 3}, {2, std::nullopt}, {4, 0}};
    fake->labels = {{1, "Stream 1 \u00b7 Alpha"}, {2, "Stream 2 \u00b7 Beta"}};
  }
  void TearDown() override {
    // The window goes first, while the theme and the app still exist and its cancel callback can
    // still reach the fixture.
    window.reset();
    theme_.reset();
    TkTest::TearDown();
  }

  // Reset an existing window before calling this again. The assignment destroys the old window
  // only after the new one is built, so the old one's cancel would clear the poll the new one had
  // just scheduled.
  CastleCreationWindow& make() {
    window = std::make_unique<CastleCreationWindow>(
        root(), fake, dialogs,
        CastleCreationTimer{[this](int milliseconds, std::function<void()> callback) {
                              // Checked at every scheduling, so a poll that reschedules itself
                              // with another interval fails too.
                              EXPECT_EQ(milliseconds, 300);
                              // One slot is enough because a single poll is outstanding at a time;
                              // the cancel callback therefore ignores the id and empties the slot.
                              pending = std::move(callback);
                              // Ids start at 1, so a valid timer id is never 0.
                              return ++timer_ids;
                            },
                            [this](TkApp::TimerId) { pending = nullptr; }});
    return *window;
  }
  // One tick of the injected timer: the next poll.
  void tick() {
    // Also serves as a check that a poll is scheduled. A failure leaves only this helper; the
    // calling test goes on.
    ASSERT_TRUE(pending);
    // The slot is emptied before the callback runs because the callback schedules the next poll
    // into it. Clearing afterwards would lose that poll, and a moved-from function is not
    // guaranteed to be empty.
    auto callback = std::move(pending);
    pending = nullptr;
    callback();
  }
  fs::path email_file() const { return tmp.path() / "data" / "castle-creation-emails.json"; }
  void write_emails(const std::string& bytes) {
    fs::create_directories(email_file().parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before a
    // window reads them. Binary mode keeps them exactly as given.
    std::ofstream(email_file(), std::ios::binary) << bytes;
  }
  std::string email_file_bytes() const {
    // A missing file reads as an empty string, which no saved list equals, since even an empty
    // list is written as "[]\n".
    std::ifstream in(email_file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::vector<std::string> values(const std::optional<Widget>& combo) {
    std::vector<std::string> texts;
    // Read as a Tcl list and not as one string, because the labels contain spaces.
    for (const TclObj& value : combo->cget("-values").elements())
      texts.push_back(value.str());
    return texts;
  }
  static std::string state(const std::optional<Widget>& widget) {
    return widget->cget("-state").str();
  }
  // What the user puts into the form: the widget writes its variable.
  void enter(const TkVariable& variable, const TclObj& value) {
    // Setting the variable does not run the command of the widget tied to it. After changing
    // reset_app_data, tests call _toggle_reset() themselves.
    app().call({"set", variable.name(), value});
  }
  // Gives the states of Start, the C8 option and Stop in that order: "normal/normal/disabled" when
  // idle, "disabled/disabled/normal" while a job runs.
  std::string running_state() {
    return state(window->start_button()) + "/" + state(window->c8_option()) + "/" +
           state(window->stop_button());
  }

  TempDir tmp;
  ScriptedDialogs dialogs;
  std::shared_ptr<FakeController> fake;
  std::unique_ptr<CastleCreationWindow> window;
  // The scheduled poll, or empty when none is scheduled.
  std::function<void()> pending;
  TkApp::TimerId timer_ids = 0;

 private:
  std::unique_ptr<GuiTheme> theme_;
};

TEST_F(CastleCreationTest, ShowOffersBoundStreamsAndSelectsThePreferredOne) {
  CastleCreationWindow& w = make();
  app().update();
  screenshot(w.window(), "create-castles");
  EXPECT_EQ(light_surfaces(w.window()), std::vector<std::string>{});
  w.show(4);
  // Stream 2 is left out because it has no LDPlayer, and stream 4 shows only its player because it
  // has no label.
  const std::vector<std::string> labels = {"Stream 1 \u00b7 Alpha \u00b7 LDPlayer 3", "LDPlayer 0"};
  EXPECT_EQ(values(w.target_input()), labels);
  EXPECT_EQ(w.target().text(), "LDPlayer 0");
  // A still-listed choice stays, whatever is preferred.
  w.show(1);
  EXPECT_EQ(w.target().text(), "LDPlayer 0");
  struct Case {
    std::optional<std::int64_t> preferred;
    std::string selected;
  };
  // No preference and a preferred stream without a player (2) both fall back to the first entry;
  // stream 4 is bound, so its own entry is chosen.
  for (const Case& c : {Case{std::nullopt, labels[0]}, Case{2, labels[0]}, Case{4, labels[1]}}) {
    // A text that is not in the list forces a new choice; otherwise the current one would be kept
    // and the preference never consulted.
    enter(w.target(), "gone");
    w.show(c.preferred);
    EXPECT_EQ(w.target().text(), c.selected);
  }
  // Outside stream mode every target is "LDPlayer <index>".
  fake->mode = false;
  w.show(std::nullopt);
  EXPECT_EQ(values(w.target_input()), (std::vector<std::string>{"LDPlayer 3", "LDPlayer 0"}));
  // Nothing bound: no choice, and Start says so.
  fake->bindings = {{2, std::nullopt}};
  w.show(2);
  EXPECT_TRUE(values(w.target_input()).empty());
  EXPECT_EQ(w.target().text(), "");
  enter(w.count(), "99999999999999999999");  // no choice comes before the count's size
  w._start();
  EXPECT_EQ(dialogs.asked.back().text, "Select an LDPlayer and enter a positive castle count.");
  EXPECT_TRUE(fake->starts.empty());
}

TEST_F(CastleCreationTest, CountAndKingdomTextsAreCheckedBeforeTheController) {
  struct Case {
    const char* count;
    const char* kingdom;
    bool clearing;
    const char* refusal;  // none: started with `count_value` and `realm`
    std::int64_t count_value;
    // A nullptr in the table becomes a JSON null, the expected realm whenever clearing is on.
    Json realm;
  };
  // Two kinds of refusal per field: one for text that is not a positive whole number, one for a
  // positive number above 2^63 - 1. "-99999999999999999999" gets the first, as its sign decides
  // before its size.
  const char* count_message = "Select an LDPlayer and enter a positive castle count.";
  const char* kingdom_message = "Enter a positive kingdom number.";
  const char* too_large = "The castle count is too large (at most 9223372036854775807).";
  const char* kingdom_too_large = "The kingdom number is too large (at most 9223372036854775807).";
  // Surrounding blanks and leading zeros are accepted, so " 0012 " gives 12, and size is judged by
  // value: 35 digits ending in 2 still give 2. Inner blanks, fractions and non-ASCII digits such
  // as U+0663 are refused. "abc" passes as a kingdom only because clearing is on.
  const Case cases[] = {
      {" 3 ", "", true, nullptr, 3, nullptr},
      {"007", "abc", true, nullptr, 7, nullptr},
      {"2", " 0012 ", false, nullptr, 2, 12},
      {"0", "", true, count_message, 0, nullptr},
      {"", "", true, count_message, 0, nullptr},
      {"-1", "", true, count_message, 0, nullptr},
      {"1.5", "", true, count_message, 0, nullptr},
      {"1 2", "", true, count_message, 0, nullptr},
      {"\u0663", "", true, count_message, 0, nullptr},
      // The job counts in 64 bits: the largest count it takes, and the first it cannot.
      {"9223372036854775807", "", true, nullptr, std::numeric_limits<std::int64_t>::max(), nullptr},
      {"00000000000000000000000000000000002", "", true, nullptr, 2, nullptr},
      {"9223372036854775808", "", true, too_large, 0, nullptr},
      {"99999999999999999999", "", true, too_large, 0, nullptr},
      {" 99999999999999999999 ", "3", false, too_large, 0, nullptr},
      {"1", "0", false, kingdom_message, 0, nullptr},
      {"1", "", false, kingdom_message, 0, nullptr},
      {"1", "9223372036854775807", false, nullptr, 1, std::numeric_limits<std::int64_t>::max()},
      {"1", "000000000000000000000000000000000042", false, nullptr, 1, 42},
      {"1", "9223372036854775808", false, kingdom_too_large, 0, nullptr},
      {"1", " 99999999999999999999 ", false, kingdom_too_large, 0, nullptr},
      {"1", "-99999999999999999999", false, kingdom_message, 0, nullptr},
      {"1", "00000000000000000000000", false, kingdom_message, 0, nullptr},
      // With clearing on, a kingdom of any size is not looked at.
      {"1", "99999999999999999999", true, nullptr, 1, nullptr},
  };
  CastleCreationWindow& w = make();
  w.show(1);
  // Binding starts switched on. It is switched off here because this test writes no Gmail list.
  enter(w.bind(), TclObj(false));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.count) + " / " + c.kingdom);
    fake->starts.clear();
    dialogs.asked.clear();
    enter(w.count(), c.count);
    enter(w.kingdom(), c.kingdom);
    enter(w.reset_app_data(), TclObj(c.clearing));
    w._toggle_reset();
    // An answer is queued only where the clearing question should be reached; the texts have to be
    // refused before it is asked.
    if (c.clearing && !c.refusal) dialogs.yes_no_answers = {true};
    w._start();
    if (c.refusal) {
      EXPECT_TRUE(fake->starts.empty());
      // Exactly one dialog: the refusal itself, with no clearing question before it.
      ASSERT_EQ(dialogs.asked.size(), 1U);
      EXPECT_EQ(dialogs.asked[0].title, "Create Castles");
      EXPECT_EQ(dialogs.asked[0].text, c.refusal);
      continue;
    }
    ASSERT_EQ(fake->starts.size(), 1U);
    EXPECT_EQ(fake->starts[0].count, c.count_value);
    EXPECT_EQ(fake->starts[0].realm, c.realm);
    // The reset target is the LDPlayer index, not the stream index: stream 1 is bound to player 3.
    EXPECT_EQ(fake->starts[0].reset_target, c.clearing ? Json(3) : Json(nullptr));
    // Back to idle for the next case.
    fake->snapshot = {};
    // The poll finds no active job and enables Start again, which the next case needs.
    tick();
  }
}

TEST_F(CastleCreationTest, ClearingAskesFirstAndTheControllerGetsTheWholeRequest) {
  // Written before make(), because the list is loaded while the window is constructed.
  write_emails("[\"a@x.com\", \"b@x.com\"]");
  CastleCreationWindow& w = make();
  w.show(1);
  // Nothing has been toggled yet, so this also pins the default: clearing is on, and the kingdom
  // is neither needed nor editable.
  EXPECT_EQ(w.kingdom_label()->cget("-text").str(), "Kingdom (automatic)");
  EXPECT_EQ(state(w.kingdom_input()), "disabled");
  enter(w.count(), "007");
  enter(w.ready_c8(), TclObj(true));

  // No: nothing is called and nothing changes.
  dialogs.yes_no_answers = {false};
  w._start();
  ASSERT_EQ(dialogs.asked.size(), 1U);
  // The kind records that No is the default, so a stray Enter does not erase data.
  EXPECT_EQ(dialogs.asked[0].kind, "yes_no_default_no");
  EXPECT_EQ(dialogs.asked[0].title, "Clear Zuv app data");
  EXPECT_EQ(dialogs.asked[0].parent, w.window().path());
  // The question is built from the parsed form: player 3 from the binding of stream 1, 7 from
  // "007", and the C8 wording from the option set above.
  EXPECT_EQ(dialogs.asked[0].text,
            "Clear all local Zuv app data on LDPlayer 3 before each attempt to get 7 castles with "
            "C8 building and two marches? Local guest logins and Zuv settings will be erased.");
  EXPECT_TRUE(fake->starts.empty());
  EXPECT_EQ(running_state(), "normal/normal/disabled");

  // The controller refuses: shown, still idle.
  fake->refusal = "Confirm the currently assigned LDPlayer before clearing Zuv app data.";
  dialogs.yes_no_answers = {true};
  w._start();
  // The last dialog is checked because the clearing question was recorded before it.
  EXPECT_EQ(dialogs.asked.back().title, "Create Castles");
  EXPECT_EQ(dialogs.asked.back().text, *fake->refusal);
  EXPECT_EQ(running_state(), "normal/normal/disabled");

  // Yes: the whole request, a copy of the Gmail list; running.
  fake->refusal.reset();
  fake->starts.clear();
  dialogs.yes_no_answers = {true};
  w._start();
  ASSERT_EQ(fake->starts.size(), 1U);
  const StartCall& call = fake->starts[0];
  // The call names the stream (1), while reset_target below names its player (3); mixing them up
  // would clear the wrong player.
  EXPECT_EQ(call.index, 1);
  EXPECT_EQ(call.realm, nullptr);
  EXPECT_EQ(call.count, 7);
  EXPECT_EQ(call.emails, Json::array({"a@x.com", "b@x.com"}));
  EXPECT_EQ(call.reset_target, 3);
  EXPECT_TRUE(call.ready_c8);
  EXPECT_EQ(running_state(), "disabled/disabled/normal");
  EXPECT_EQ(w.run_index(), 1);

  // Stop goes to the followed stream and changes nothing by itself.
  w.stop_button()->call("invoke");
  EXPECT_EQ(fake->stops, (std::vector<std::int64_t>{1}));
  // Only a poll that sees an inactive snapshot returns the window to idle, so Stop alone leaves it
  // running.
  EXPECT_EQ(running_state(), "disabled/disabled/normal");

  // Without clearing and without Gmail binding: the kingdom, no list, C5 wording.
  fake->snapshot = {};
  tick();
  fake->starts.clear();
  enter(w.reset_app_data(), TclObj(false));
  w._toggle_reset();
  EXPECT_EQ(state(w.kingdom_input()), "normal");
  enter(w.kingdom(), "41");
  enter(w.bind(), TclObj(false));
  enter(w.ready_c8(), TclObj(false));
  // No answer is queued, since without clearing there is no question to ask.
  w._start();
  ASSERT_EQ(fake->starts.size(), 1U);
  EXPECT_EQ(fake->starts[0].realm, 41);
  EXPECT_EQ(fake->starts[0].emails, nullptr);
  EXPECT_EQ(fake->starts[0].reset_target, nullptr);
}

TEST_F(CastleCreationTest, ThePollFollowsTheJobUntilItIsNoLongerActive) {
  struct Case {
    const char* name;
    bool ready_c8;
    WorkerSnapshot snapshot;
    std::string status;
    bool running;
  };
  const std::vector<std::string> logs = {"castle 1/2", "castle 2/2"};
  // While a job runs, the status line shows the last log, or the job's state if there is no log
  // yet or C8 is on. Once it ends, a non-empty error comes first, then the last log, then the
  // state. The "stopped" case has an empty error and no logs, so its state is shown.
  const Case cases[] = {
      {"running, no log yet", false, {1, "RUNNING", true, {}, std::nullopt}, "RUNNING", true},
      {"running with logs", false, {1, "CREATING", true, logs, std::nullopt}, "castle 2/2", true},
      {"ready C8 running", true, {1, "CREATING", true, logs, std::nullopt}, "CREATING", true},
      {"ready C8 ended", true, {1, "IDLE", false, logs, std::nullopt}, "castle 2/2", false},
      {"failed", false, {1, "ERROR \u00b7 IDLE", false, logs, "boom"}, "boom", false},
      {"stopped", false, {1, "STOPPED \u00b7 IDLE", false, {}, ""}, "STOPPED \u00b7 IDLE", false},
  };
  CastleCreationWindow& w = make();
  w.show(1);
  enter(w.bind(), TclObj(false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (w.run_index()) {  // the previous job ends first
      fake->snapshot = {};
      tick();
    }
    enter(w.ready_c8(), TclObj(c.ready_c8));
    // Clearing is still on by default, so each start asks once; the assignment replaces the queue
    // instead of adding to it.
    dialogs.yes_no_answers = {true};
    w._start();
    // Set after Start, so the tick below is the first poll to see it.
    fake->snapshot = c.snapshot;
    tick();
    EXPECT_EQ(w.status().text(), c.status);
    EXPECT_EQ(running_state(), c.running ? "disabled/disabled/normal" : "normal/normal/disabled");
  }
  // Idle polls keep going and change nothing; hiding does not stop them.
  app().call({"eval", app().call({"wm", "protocol", w.window().path(), "WM_DELETE_WINDOW"}).str()});
  app().update();
  EXPECT_EQ(app().call({"wm", "state", w.window().path()}).str(), "withdrawn");
  // Fails if hiding had cancelled the poll, since tick() requires one to be scheduled.
  tick();
  EXPECT_EQ(w.status().text(), "STOPPED \u00b7 IDLE");
  w.show(std::nullopt);
  EXPECT_EQ(app().call({"wm", "state", w.window().path()}).str(), "normal");
  // Destroying the window cancels the pending poll.
  window.reset();
  EXPECT_FALSE(pending);
}

TEST_F(CastleCreationTest, AnUnreadableGmailListIsReportedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // after "Could not load Gmail accounts: "; empty: a parser's text
  };
  // Entry numbers in the messages count from 0, so the bad second address is accounts[1].
  // Duplicates are compared without regard to case and reported in the later spelling.
  const Case cases[] = {
      {"object", "{}", "The Gmail account list must contain one address per entry."},
      {"number", "3", "The Gmail account list must contain one address per entry."},
      {"null", "null", "The Gmail account list must contain one address per entry."},
      {"number entry", "[1]", "accounts[0].email must be a non-empty email address."},
      {"invalid address", "[\"a@x.com\", \"nope\"]",
       "accounts[1].email is not a valid email address."},
      {"duplicate", "[\"a@x.com\", \"A@X.com\"]",
       "Duplicate Gmail account within this LDPlayer: A@X.com."},
      {"byte-order mark", "\xEF\xBB\xBF[]", ""},
      {"not UTF-8", "[\"\xFF\"]", ""},
      {"not JSON", "[", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_emails(c.bytes);
    dialogs.asked.clear();
    // The list is loaded by the constructor, so the report appears without show().
    CastleCreationWindow& w = make();
    ASSERT_EQ(dialogs.asked.size(), 1U);
    EXPECT_EQ(dialogs.asked[0].title, "Create Castles");
    const std::string prefix = "Could not load Gmail accounts: ";
    // rfind with position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(dialogs.asked[0].text.rfind(prefix, 0), 0U) << dialogs.asked[0].text;
    if (!c.message.empty()) {
      EXPECT_EQ(dialogs.asked[0].text, prefix + c.message);
    }
    EXPECT_TRUE(w.email_addresses().empty());
    EXPECT_EQ(w.gmail_button()->cget("-text").str(), "Gmail Accounts (0)");
    // The file keeps its exact bytes, so the user's addresses are still there to be corrected.
    EXPECT_EQ(email_file_bytes(), c.bytes);
    window.reset();
  }
  // A missing file is simply an empty list.
  fs::remove(email_file());
  dialogs.asked.clear();
  make();
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(CastleCreationTest, TheGmailEditorWritesTheTrimmedListOrChangesNothing) {
  write_emails("[\"keep@x.com\"]");
  CastleCreationWindow& w = make();
  EXPECT_EQ(w.gmail_button()->cget("-text").str(), "Gmail Accounts (1)");
  w.gmail_button()->call("invoke");
  ASSERT_TRUE(w.gmail_window());
  // A copy of the handle, so that the editor's path can still be checked after a successful Save
  // has closed it.
  const Widget dialog = *w.gmail_window();
  app().update();
  screenshot(dialog, "gmail-list");
  EXPECT_EQ(light_surfaces(dialog), std::vector<std::string>{});
  // "end-1c" leaves out the newline that a Tk text widget always keeps at its end.
  EXPECT_EQ(w.gmail_text()->call("get", {"1.0", "end-1c"}).str(), "keep@x.com");
  EXPECT_EQ(w.gmail_text()->cget("-background").str(), "#211f20");
  // A second click raises the same editor.
  w.gmail_button()->call("invoke");
  EXPECT_EQ(w.gmail_window()->path(), dialog.path());

  // A refused Save: duplicates up to case and normal form; nothing changes.
  const auto type = [&](const std::string& text) {
    w.gmail_text()->call("delete", {"1.0", "end"});
    w.gmail_text()->call("insert", {"1.0", text});
  };
  // The first address has a single U+00E9, the second a capital E followed by the combining accent
  // U+0301. They are equal only after both normalizing and case folding.
  type("caf\u00e9@x.com\nCAFE\u0301@X.com");
  EXPECT_FALSE(w._save_gmail());
  EXPECT_EQ(dialogs.asked.back().title, "Gmail Accounts");
  EXPECT_EQ(dialogs.asked.back().parent, dialog.path());
  EXPECT_EQ(dialogs.asked.back().text,
            "Duplicate Gmail account within this LDPlayer: CAFE\u0301@X.com.");
  // A refused Save leaves three things as they were: the list in memory, the file, and the open
  // editor with the text to correct.
  EXPECT_EQ(w.email_addresses(), (std::vector<std::string>{"keep@x.com"}));
  EXPECT_EQ(email_file_bytes(), "[\"keep@x.com\"]");
  EXPECT_TRUE(dialog.exists());

  // Length: 254 characters pass, 255 do not.
  const std::string local254(254 - std::string("@x.com").size(), 'a');
  type(local254 + "a@x.com");
  EXPECT_FALSE(w._save_gmail());
  EXPECT_EQ(dialogs.asked.back().text, "accounts[0].email is not a valid email address.");

  // Blank lines and blanks around addresses go; non-ASCII is written as it is.
  type("\n  b@x.com  \n\n\u00fc\U0001F600@x.de\n" + local254 + "@x.com\n");
  EXPECT_TRUE(w._save_gmail());
  EXPECT_FALSE(dialog.exists());
  const std::vector<std::string> saved = {"b@x.com", "\u00fc\U0001F600@x.de", local254 + "@x.com"};
  EXPECT_EQ(w.email_addresses(), saved);
  EXPECT_EQ(email_file_bytes(),
            "[\n  \"b@x.com\",\n  \"\u00fc\U0001F600@x.de\",\n  \"" + local254 + "@x.com\"\n]\n");
  EXPECT_EQ(w.gmail_button()->cget("-text").str(), "Gmail Accounts (3)");

  // A new editor starts from the saved list; an empty list is written as [].
  w.gmail_button()->call("invoke");
  EXPECT_EQ(w.gmail_text()->call("get", {"1.0", "end-1c"}).str(),
            "b@x.com\n\u00fc\U0001F600@x.de\n" + local254 + "@x.com");
  type("  \n");
  EXPECT_TRUE(w._save_gmail());
  EXPECT_EQ(email_file_bytes(), "[]\n");
  EXPECT_EQ(w.gmail_button()->cget("-text").str(), "Gmail Accounts (0)");

  // The list is read again by a new window object.
  window.reset();
  write_emails("[\"\u00fc@x.de\"]");
  EXPECT_EQ(make().email_addresses(), (std::vector<std::string>{"\u00fc@x.de"}));
}

// An address read from a "\ud800" escape has no UTF-8 form: writing its bytes
// would leave a list the next load cannot decode.
TEST(CastleCreationEmails, AListWithoutAUtf8FormIsNeverWritten) {
  // The bytes ED A0 80 are the surrogate U+D800 in three-byte form, which valid UTF-8 forbids. The
  // text builder throws before there is anything to write. It is static, so this test needs
  // neither a window nor Tk.
  EXPECT_THROW((void)CastleCreationWindow::email_file_text({"a\xED\xA0\x80@x.de"}),
               UnicodeEncodeError);
  EXPECT_EQ(CastleCreationWindow::email_file_text({"\u00fc@x.de"}), "[\n  \"\u00fc@x.de\"\n]\n");
}

TEST_F(CastleCreationTest, TheClearingQuestionIsARealBoxWithNoAsDefault) {
  TkDialogs real;
  // Built directly and not through make(), with real dialogs and the default timer, so the
  // fixture's pending slot and tick() play no part here.
  window = std::make_unique<CastleCreationWindow>(root(), fake, real);
  CastleCreationWindow& w = *window;
  w.show(1);
  enter(w.bind(), TclObj(false));
  app().update();
  // Answer the box once it is drawn: screenshot it, then press its default button.
  std::string default_button;
  // Counts only the waits for an existing box to be mapped. After about a second (50 tries, 20 ms
  // apart) the box is answered anyway.
  int tries = 0;
  std::function<void()> answer = [&] {
    // Tk's script-drawn message box is a child of its parent window under this fixed name.
    const Widget box(app(), w.window().path() + ".__tk__messagebox");
    if (!box.exists() ||
        (app().call({"winfo", "ismapped", box.path()}).str() != "1" && ++tries < 50)) {
      app().after(20, answer);
      return;
    }
    // A failed screenshot is reported but must not stop the callback: without an answer the box
    // stays open and _start() never returns.
    try {
      screenshot(box, "clearing-question");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    // Tk marks the default button with -default active; its path is kept for the check after the
    // box has closed.
    for (const char* name : {".yes", ".no"}) {
      if (app().call({box.path() + name, "cget", "-default"}).str() == "active")
        default_button = box.path() + name;
    }
    // No is pressed by its own path, so the box closes without a start whichever button is the
    // default.
    app().call({box.path() + ".no", "invoke"});
  };
  // Scheduled before _start(), which blocks inside the box; the timer then fires from the event
  // loop that the box runs.
  app().after(20, answer);
  w._start();
  EXPECT_EQ(default_button, w.window().path() + ".__tk__messagebox.no");
  EXPECT_TRUE(fake->starts.empty());
}

}  // namespace
}  // namespace zuv::testing
