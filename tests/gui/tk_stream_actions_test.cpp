// The Streams window's actions on a real Tk over a real controller: the stream table
// edits with their dialogs and refusals, Start, Pause and Stop, and the hooks of the
// Gmail & Castles window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/profile_values.hpp"
#include "streams_window_fixture.hpp"
#include "workers/stream_table_fixture.hpp"

namespace zuv::testing {
namespace stream_actions_test {
namespace {

using Asked = ScriptedDialogs::Asked;

// The stream's stored name.
std::string name_of(MultiEmulatorController& controller, std::int64_t index) {
  // Names are stored under the index written as text. at() throws for an index that is not there,
  // so asking for a deleted stream fails the test instead of giving an empty name.
  return controller.settings->streams().value().at("names").at(std::to_string(index));
}

// The prompt's initial text, which the scripted dialogs do not keep.
class PromptRecorder final : public Dialogs {
 public:
  // Everything is passed on to the wrapped dialogs, which still supply the answers and log the
  // questions, so a test can go on reading dialogs.asked.
  explicit PromptRecorder(Dialogs& inner) : inner_(inner) {}
  void show_message(const Widget& parent, MessageIcon icon, std::string_view title,
                    std::string_view message) override {
    inner_.show_message(parent, icon, title, message);
  }
  bool ask_yes_no(const Widget& parent, std::string_view title, std::string_view message) override {
    return inner_.ask_yes_no(parent, title, message);
  }
  std::optional<std::string> ask_open_file(const Widget& parent, std::string_view title,
                                           const std::vector<FileType>& types) override {
    return inner_.ask_open_file(parent, title, types);
  }
  std::optional<std::string> ask_save_file(const Widget& parent, std::string_view title,
                                           std::string_view initial_file,
                                           std::string_view extension,
                                           const std::vector<FileType>& types) override {
    return inner_.ask_save_file(parent, title, initial_file, extension, types);
  }
  std::optional<std::string> ask_string(const Widget& parent, std::string_view title,
                                        std::string_view prompt,
                                        std::string_view initial) override {
    // Copied, because the view need not outlast the call, and stored before the question is passed
    // on, so a cancelled prompt is recorded too.
    initials.emplace_back(initial);
    return inner_.ask_string(parent, title, prompt, initial);
  }
  std::vector<std::string> initials;

 private:
  Dialogs& inner_;
};

// The tests act through the Streams window and compare the controller's stored streams with the
// table rows and with what the fixture recorded: boxes in dialogs.asked, hook calls in calls, and
// log(). make() comes first and leaves the new indices in streams_made; open() then shows the
// window, with a selection if one is given. save_answer decides how the save hooks reply.
class StreamActionsTest : public StreamsWindowTest {
 protected:
  // The parent expected for the boxes of the table edits. The run controls use the main window "."
  // instead.
  std::string streams_path() { return window->emulator_window->path(); }
  // Chooses a text in the binding combobox as the user does.
  void choose(const std::string& text) {
    // Setting a combobox from code does not raise its selection event, so the event is generated
    // by hand and the loop is run for its handlers.
    combo().call("set", {text});
    app().call({"event", "generate", combo().path(), "<<ComboboxSelected>>"});
    app().update();
  }
  std::vector<std::string> stored_names() {
    std::vector<std::string> names;
    for (const auto& [index, label] : controller->stream_labels())
      names.push_back(label);
    return names;
  }
};

TEST_F(StreamActionsTest, WithoutASingleSelectionTheEditsDoNothingButAdd) {
  make(2, {0});
  for (const std::vector<std::int64_t>& selection :
       {std::vector<std::int64_t>{}, std::vector<std::int64_t>{streams_made[0], streams_made[1]}}) {
    SCOPED_TRACE(selection.size());
    open(selection);
    // The whole stored value is kept, so a change to any name or binding shows up, not just an
    // added or removed stream.
    const Json before = controller->settings->streams().value();
    // Offers a valid choice without raising the event, so the direct call below has something to
    // assign and only the selection holds it back.
    combo().call("set", {"0 · LD0"});
    streams->_assign_stream_emulator();
    // true asks for a duplicate, which needs one source stream; with none or two selected there is
    // no telling which to copy.
    streams->_add_stream(true);
    streams->_rename_stream();
    streams->_delete_stream();
    EXPECT_EQ(controller->settings->streams().value(), before);
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_TRUE(calls.empty());  // no save
  }
  // A plain Add ignores the selection, saves nothing and shows the new row.
  button("Add stream").call("invoke");
  const auto bindings = controller->stream_bindings();
  ASSERT_EQ(bindings.size(), 3u);
  // The map is ordered by index and a new stream gets the highest one, so the last entry is the
  // stream just added.
  const std::int64_t added = bindings.rbegin()->first;
  EXPECT_EQ(streams->_selected_indices(), (std::vector<std::int64_t>{added}));
  EXPECT_EQ(bindings.at(added), std::nullopt);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(StreamActionsTest, EachRefusalShowsItsTitledBoxAndChangesNothing) {
  make(3, {0, 2});
  const auto& ids = streams_made;
  // Gives the later " north " something to clash with: names are compared without surrounding
  // blanks and without regard to case.
  controller->rename_stream(ids[1], "North");
  // Keeps the third stream running until end(), which is what the rename and delete refusals below
  // depend on.
  HeldWorker running(*controller, ids[2]);
  open();
  const std::vector<std::string> names = stored_names();
  struct Case {
    const char* title;
    std::int64_t stream;
    // Runs after the row is selected and just before the action, to prepare the refusal or queue
    // the answer the dialog will ask for.
    std::function<void()> act;
    std::string message;
  };
  // Each case is refused for one reason only. "Other" is a free name, so the running stream alone
  // blocks that rename, and the deletion is refused even though the question was answered with
  // Yes.
  const std::vector<Case> cases = {
      {"Assign LDPlayer", ids[0],
       [&] { controller->_forget_instance(2); },  // left since the list was drawn
       "LDPlayer 2 was not found"},
      {"Rename stream", ids[2], [&] { dialogs.text_answers.push_back("Other"); },
       "Stop the stream before renaming it"},
      {"Rename stream", ids[0], [&] { dialogs.text_answers.push_back(" north "); },
       "Stream names must be unique"},
      {"Delete stream", ids[2], [&] { dialogs.yes_no_answers.push_back(true); },
       "Stop the stream before deleting it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    select({c.stream});
    dialogs.asked.clear();
    c.act();
    // A std::string, so the comparisons below look at the text; two const char pointers would be
    // compared by address.
    const std::string title = c.title;
    if (title == "Assign LDPlayer") {
      choose("2 · LD2");
    } else if (title == "Rename stream") {
      streams->_rename_stream();
    } else {
      streams->_delete_stream();
    }
    ASSERT_FALSE(dialogs.asked.empty());
    // The last box and not the first, since a rename asks for the name and a deletion for consent
    // before the error appears.
    const Asked& box = dialogs.asked.back();
    EXPECT_EQ(box.kind, "error");
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(box.parent, streams_path());
    EXPECT_EQ(stored_names(), names);
    // No stream was bound at the start, so the first one must still be unbound after each refusal.
    EXPECT_EQ(controller->stream_bindings().at(ids[0]), std::nullopt);
  }
  // After the refused binding the combobox is back on the stored one.
  select({ids[0]});
  EXPECT_EQ(combo().call("get").str(), "Unassigned");
  running.end();
}

TEST_F(StreamActionsTest, ABindingChoiceReachesTheControllerAndTheRow) {
  make(2, {0, 1});
  open({streams_made[0]});
  choose("0 · LD0");  // LDPlayer index 0 is a binding like any other
  // Compared as an optional, so a binding to index 0 and no binding at all stay distinct.
  EXPECT_EQ(controller->stream_bindings().at(streams_made[0]), std::optional<std::int64_t>(0));
  // In a row, column 1 holds the stream's label, column 2 the binding and column 3 the status.
  EXPECT_EQ(rows().at(0).at(2), "0 · LD0");
  EXPECT_EQ(combo().call("get").str(), "0 · LD0");
  // The one choice that names no LDPlayer; it clears the stored binding.
  choose("Unassigned");
  EXPECT_EQ(controller->stream_bindings().at(streams_made[0]), std::nullopt);
  EXPECT_EQ(rows().at(0).at(2), "Unassigned");
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(StreamActionsTest, DuplicateSavesFirstAndARefusedSaveAddsNothing) {
  make(1);
  open({streams_made[0]});
  save_answer = false;
  button("Duplicate").call("invoke");
  // The save was tried once, before anything was added. Its refusal ends the action, so the stream
  // count below stays at 1.
  EXPECT_EQ(calls, (std::vector<std::string>{"save_global"}));
  EXPECT_EQ(controller->stream_bindings().size(), 1u);
  EXPECT_TRUE(dialogs.asked.empty());  // the save showed its own box

  save_answer = true;
  calls.clear();
  // Put in place directly, with empty hooks, only to see what the window is told when a stream is
  // added.
  window->set_account_window(std::make_shared<RecordingAccountWindow>(AccountWindowHooks{}));
  // The cast holds because the object was set on the line before. The raw pointer stays usable as
  // long as the window keeps that account window.
  auto* account_view = static_cast<RecordingAccountWindow*>(window->account_window.get());
  button("Duplicate").call("invoke");
  EXPECT_EQ(calls, (std::vector<std::string>{"save_global"}));
  ASSERT_EQ(controller->stream_bindings().size(), 2u);
  const std::int64_t copy = controller->stream_bindings().rbegin()->first;
  // The copy becomes the selection in place of its source, so the next action applies to the new
  // stream.
  EXPECT_EQ(streams->_selected_indices(), (std::vector<std::int64_t>{copy}));
  // The list is compared whole: the account window is refreshed once and is not asked to close,
  // unlike on a deletion.
  EXPECT_EQ(account_view->calls, (std::vector<std::string>{"refresh_target_list"}));
}

TEST_F(StreamActionsTest, RenameOffersTheStoredNameAndTakesTheAnswerAsTyped) {
  PromptRecorder prompts(dialogs);
  // Set before make() and open(), so every prompt of this test passes through the recorder.
  seam = &prompts;
  make(2);
  const std::int64_t id = streams_made[1];
  // The stream has not been renamed yet, so this is its default name, the one a blank answer must
  // bring back.
  const std::string original = name_of(*controller, id);
  open({id});

  // Used up in order, one for each rename below: no value is a cancel, the second loses its
  // surrounding blanks, and an empty text is an answer and not a cancel.
  dialogs.text_answers = {std::nullopt, std::string("  North "), std::string("")};
  streams->_rename_stream();  // cancelled
  EXPECT_EQ(name_of(*controller, id), original);
  streams->_rename_stream();
  EXPECT_EQ(name_of(*controller, id), "North");
  EXPECT_EQ(rows().at(1).at(1), "Stream 2 · North");
  streams->_rename_stream();  // blank: the default name
  EXPECT_EQ(name_of(*controller, id), original);

  // The third prompt offers "North", the stored name, and not the row's label "Stream 2 · North";
  // otherwise accepting it unchanged would put the number into the name.
  EXPECT_EQ(prompts.initials, (std::vector<std::string>{original, original, "North"}));
  // Three prompts and nothing else, so none of the three answers led to an error box.
  ASSERT_EQ(dialogs.asked.size(), 3u);
  EXPECT_EQ(dialogs.asked[0].kind, "string");
  EXPECT_EQ(dialogs.asked[0].title, "Rename stream");
  EXPECT_EQ(dialogs.asked[0].text, "Stream name (leave blank to use the default name)");
  EXPECT_EQ(dialogs.asked[0].parent, streams_path());
}

TEST_F(StreamActionsTest, DeleteClosesTheAccountWindowAsksAndFollowsTheForm) {
  make(3);
  const auto& ids = streams_made;
  auto editor = std::make_shared<RecordingAutoRSSEditor>();
  open_work_settings(editor);
  open({ids[1]});

  // The account window cannot commit its castle edits: nothing is asked or deleted.
  calls.clear();
  streams->_open_account_manager();
  // Makes the account window refuse to close. The deletion must stop there, before its question.
  account->closes = false;
  streams->_delete_stream();
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(controller->stream_bindings().size(), 3u);

  // It closes first; "No" then deletes nothing and leaves it closed.
  account->closes = true;
  dialogs.yes_no_answers = {false};
  // Read while the stream still exists, as the question's text is built from it.
  const std::string label = streams->_worker_label(ids[1]);
  streams->_delete_stream();
  // The first entry is the refused attempt and the second the one that succeeded.
  EXPECT_EQ(account->calls, (std::vector<std::string>{"close", "close"}));
  EXPECT_EQ(window->account_window, nullptr);
  // A single question in all, which also confirms that the refused attempt asked nothing.
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, "yes_no");
  EXPECT_EQ(dialogs.asked[0].title, "Delete stream");
  EXPECT_EQ(dialogs.asked[0].text, "Delete " + label + " and its saved settings and Gmail queue?");
  EXPECT_EQ(dialogs.asked[0].parent, streams_path());
  EXPECT_EQ(controller->stream_bindings().size(), 3u);

  // "Yes": the form and the Auto RSS editor that showed the stream go global.
  window->set_profile_index(ids[1]);
  window->set_auto_rss_profile_index(ids[1]);
  editor->calls.clear();
  loaded_profiles.clear();
  dialogs.yes_no_answers = {true};
  streams->_delete_stream();
  EXPECT_EQ(controller->stream_bindings().count(ids[1]), 0u);
  // No value stands for the global profile. Only the first load is checked, so later reloads do
  // not matter here.
  EXPECT_EQ(loaded_profiles.front(), std::nullopt);
  EXPECT_EQ(window->auto_rss_profile_index, std::nullopt);
  EXPECT_EQ(editor->calls.front(), "refresh");
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_TRUE(streams->_selected_indices().empty());
}

// --- Start, Pause and Stop ---------------------------------------------------------

TEST_F(StreamActionsTest, StartSelectedSavesFirstThenStartsAndLogsTheNewRuns) {
  make(3);
  const auto& ids = streams_made;
  open();

  // Nothing selected: saved, then told, nothing started.
  button("Start selected").call("invoke");
  // The save comes before the look at the selection, so it happens even when there is nothing to
  // start.
  EXPECT_EQ(calls, (std::vector<std::string>{"save_global"}));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, "info");
  EXPECT_EQ(dialogs.asked[0].title, "Streams");
  EXPECT_EQ(dialogs.asked[0].text, "Select one or more streams.");
  // Shown over the main window, where the run controls sit, and not over the Streams window.
  EXPECT_EQ(dialogs.asked[0].parent, ".");
  EXPECT_TRUE(log().empty());

  // A refused save: only its own box (not scripted here), no start, no line.
  select({ids[0]});
  save_answer = false;
  dialogs.asked.clear();
  button("Start selected").call("invoke");
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_TRUE(log().empty());
  // Still idle, since a refused save ends the action before the controller is asked to start.
  EXPECT_EQ(controller->worker_snapshot(ids[0]).status, "IDLE");

  // Two idle streams and a running one: the line names the two that started.
  save_answer = true;
  HeldWorker running(*controller, ids[1]);
  // Selected in reverse, yet the log line below names the first stream before the third: it
  // follows the table's order and not the order of selection.
  select({ids[2], ids[1], ids[0]});
  button("Start selected").call("invoke");
  ASSERT_EQ(log().size(), 1u);
  // The second stream is left out because it was already running; the line names only runs that
  // this click began.
  EXPECT_EQ(log()[0],
            "Start: " + streams->_worker_label(ids[0]) + ", " + streams->_worker_label(ids[2]));
  EXPECT_TRUE(controller->worker_snapshot(ids[1]).active);

  // A paused stream is resumed, and is no new run.
  ASSERT_TRUE(controller->toggle_pause(ids[1]));
  select({ids[1]});
  button("Start selected").call("invoke");
  // Resuming changes the stream but begins no run, so the line says so while the checks below see
  // it running again.
  EXPECT_EQ(log().back(), "Start: no new runs");
  EXPECT_FALSE(controller->worker_snapshot(ids[1]).paused);
  EXPECT_EQ(controller->worker_snapshot(ids[1]).status, "RUNNING");
  running.end();
}

TEST_F(StreamActionsTest, StartAllStartsUnboundStreamsAndLeavesRefusedOnesOut) {
  make(0);
  open();
  button("Start all").call("invoke");
  // An empty table is no error: the save and the log line come as usual.
  EXPECT_EQ(log(), (std::vector<std::string>{"Start all: no new runs"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"save_global"}));

  const std::int64_t plain = controller->add_stream();
  const std::int64_t refused = controller->add_stream();
  // Turns Auto RSS on for this stream alone, without farm rows, which is enough for the controller
  // to refuse its start. The other stream, just as unbound, does start.
  controller->settings->set_override(Json(refused), Json("auto_rss_enabled"), Json(true));
  // Empties the queue first, so the message found below can only come from the start that follows.
  window->events.take_all();
  button("Start all").call("invoke");
  EXPECT_EQ(log().back(), "Start all: " + streams->_worker_label(plain));
  bool reason = false;
  for (const MainWindowEvent& event : window->events.take_all()) {
    // The message can hold other types than text; get_if gives null for those, and the condition
    // below tests for it before reading.
    const auto* text = std::get_if<std::string>(&event.message);
    if (event.index == refused && event.kind == "log" && text != nullptr &&
        *text == "ERROR: Auto RSS is enabled but has no farm rows")
      reason = true;
  }
  EXPECT_TRUE(reason);

  // While the program closes, the profile is still saved and nothing starts.
  controller->stop_all();
  (void)controller->begin_shutdown();
  calls.clear();
  select({plain});
  button("Start selected").call("invoke");
  button("Start all").call("invoke");
  EXPECT_EQ(calls, (std::vector<std::string>{"save_global", "save_global"}));
  const std::vector<std::string> lines = log();
  // Ends the test if there are fewer than two lines; size() - 2 would otherwise wrap round to a
  // huge index.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Start: no new runs");
  EXPECT_EQ(lines.back(), "Start all: no new runs");
}

TEST_F(StreamActionsTest, PauseAndStopActOnTheSelectedLiveWorkers) {
  make(3);
  const auto& ids = streams_made;
  HeldWorker first(*controller, ids[0]);
  HeldWorker second(*controller, ids[1]);
  open();
  // Nothing selected, or idle streams: only a redraw.
  button("Pause / Resume").call("invoke");
  // The third stream has no worker, so Stop finds nothing to do and the two running ones are left
  // alone.
  select({ids[2]});
  button("Stop selected").call("invoke");
  EXPECT_EQ(controller->worker_snapshot(ids[0]).status, "RUNNING");

  // Puts the two workers in opposite states, so a single Pause / Resume has to pause one and
  // resume the other. Setting both alike would fail one of the checks below.
  ASSERT_TRUE(controller->toggle_pause(ids[1]));
  select({ids[0], ids[1]});
  button("Pause / Resume").call("invoke");  // each flips on its own
  EXPECT_TRUE(controller->worker_snapshot(ids[0]).paused);
  EXPECT_FALSE(controller->worker_snapshot(ids[1]).paused);
  EXPECT_EQ(rows().at(0).at(3), "PAUSED · safe boundary");
  EXPECT_EQ(rows().at(1).at(3), "RUNNING");

  select({ids[0]});
  button("Stop selected").call("invoke");
  // Stop is a request: the held worker is still alive, so the row shows that it is stopping and
  // not that it has ended.
  EXPECT_EQ(rows().at(0).at(3), "STOPPING · safe boundary");
  EXPECT_EQ(rows().at(1).at(3), "RUNNING");
  // Stop all ignores the selection. With none left, the second stream can only be stopping because
  // of that button.
  select({});
  button("Stop all").call("invoke");
  EXPECT_EQ(rows().at(1).at(3), "STOPPING · safe boundary");
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(calls.empty());  // nothing saved
  // Released only now, because the STOPPING rows can be seen only while the workers are alive.
  first.end();
  second.end();
}

TEST_F(StreamActionsTest, AnErrorInARunControlBecomesABackgroundError) {
  make(1);
  // Makes the save hook throw, which differs from save_answer = false, an ordinary refusal.
  save_global_error = "settings file is locked";
  open({streams_made[0]});
  button("Start selected").call("invoke");
  // The error is reported through the event loop and not from invoke(), so the test pumps events
  // until it arrives.
  ASSERT_TRUE(pump_until([&] { return !background_errors.empty(); }));
  EXPECT_NE(background_errors[0].find("settings file is locked"), std::string::npos);
  // The throw leaves the action before the start and before its log line, so the stream stays idle
  // and no run is claimed.
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(controller->worker_snapshot(streams_made[0]).status, "IDLE");
}

// --- Gmail & Castles window hooks ----------------------------------------------------

TEST_F(StreamActionsTest, TheAccountWindowOpensOnceAfterUnsavedEditsAreSaved) {
  make(1);
  // Unsaved edits whose save is refused: the window does not open.
  window->mark_profile_dirty();
  save_answer = false;
  window->_open_account_manager();
  EXPECT_EQ(calls, (std::vector<std::string>{"save_profile boxes"}));
  EXPECT_EQ(window->account_window, nullptr);

  save_answer = true;
  calls.clear();
  window->_open_account_manager();
  // The edits are saved before the window is made, so a refused save leaves no window to take
  // back.
  EXPECT_EQ(calls, (std::vector<std::string>{"save_profile boxes", "make_account_window"}));
  ASSERT_EQ(window->account_window, account);

  // Open: only brought forward, nothing saved.
  calls.clear();
  window->_open_account_manager();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(account->calls, (std::vector<std::string>{"show"}));

  // The export hook saves unsaved edits and answers the save's result.
  window->mark_profile_clean();
  // With nothing unsaved the hook answers true without saving, so an export is not held up.
  EXPECT_TRUE(account->hooks.before_config_export());
  EXPECT_TRUE(calls.empty());
  window->mark_profile_dirty();
  save_answer = false;
  EXPECT_FALSE(account->hooks.before_config_export());
  EXPECT_EQ(calls, (std::vector<std::string>{"save_profile boxes"}));
}

TEST_F(StreamActionsTest, ImportAndCloseHooksReloadTheFormAndRefreshTheCastleLists) {
  make(2);
  window->_open_account_manager();
  ASSERT_NE(account, nullptr);

  window->set_profile_index(streams_made[1]);
  window->mark_profile_dirty();
  // One edited field besides the dirty mark, so the test sees both being dropped: the import
  // replaces the settings those edits belonged to.
  window->add_dirty_field("collect_enabled");
  loaded_profiles.clear();
  account->hooks.on_config_import();
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_TRUE(window->profile_edits().fields.empty());
  // The form must read from the controller's present settings object after the import.
  EXPECT_EQ(window->store, controller->settings);
  EXPECT_EQ(
      loaded_profiles,
      (std::vector<std::optional<std::int64_t>>{std::optional<std::int64_t>(streams_made[1])}));

  // A close hook naming another window changes nothing.
  RecordingAccountWindow other{AccountWindowHooks{}};
  const std::vector<std::string> before = calls;
  // The hook compares the window it is given with the current one, so a close reported for another
  // window cannot make the main window forget the one that is open.
  account->hooks.on_close(&other);
  EXPECT_EQ(window->account_window, account);
  EXPECT_EQ(calls, before);

  // Its own close: forgotten, the City Shield list and the Auto RSS castles rebuilt.
  auto editor = std::make_shared<RecordingAutoRSSEditor>();
  open_work_settings(editor);
  calls.clear();
  // The recorder's close() runs the on_close hook, which does the forgetting and the two rebuilds
  // checked below.
  ASSERT_TRUE(account->close());
  EXPECT_EQ(window->account_window, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"shield_castles"}));
  EXPECT_EQ(editor->calls, (std::vector<std::string>{"refresh_castles"}));
  app().update();  // the closed window's last reference goes on idle

  // Without the Work settings window only the City Shield list is rebuilt.
  window->hooks._close_autonomy_settings(*window);
  window->_open_account_manager();
  // Opening the window adds entries of its own, so the list is emptied to leave only what the
  // close does.
  calls.clear();
  ASSERT_TRUE(account->close());
  EXPECT_EQ(calls, (std::vector<std::string>{"shield_castles"}));
}

}  // namespace
}  // namespace stream_actions_test
}  // namespace zuv::testing
