// The Streams window on a real Tk over a real controller: its rows and binding
// choices, the selection rules, opening and closing, and the LDPlayer list refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cut_controls.hpp"
#include "streams_window_fixture.hpp"
#include "workers/stream_table_fixture.hpp"

namespace zuv::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST_F(StreamsWindowTest, EveryControlIsWholeAtTheDefaultAndTheMinimumSize) {
  make(20, {0});
  controller->bind_stream(streams_made[1], 0);
  // The longest status a worker leaves behind.
  finished_run(streams_made[0], "ERROR \u00b7 IDLE",
               "No enabled Gmail/castle pairs for this stream. Select this stream in Gmail & "
               "Castles and enable at least one pair.");
  open();
  const Widget top = *window->emulator_window;
  const std::string minimum = app().call({"wm", "minsize", top.path()}).str();  // "width height"
  EXPECT_EQ(minimum, "850 360");
  const struct {
    const char* name;
    std::string geometry;
    std::vector<std::string> whole_columns;  // whose every cell reads whole
  } sizes[] = {
      {"default", "1050x440", {"#0", "name"}},
      {"minimum",
       minimum.substr(0, minimum.find(' ')) + "x" + minimum.substr(minimum.find(' ') + 1),
       {"#0", "name"}},
      // A window as wide as the screen shows the status whole too: the status column
      // takes every pixel the other two do not need.
      {"screen-wide", top.winfo("screenwidth").str() + "x440", {"#0", "name", "worker"}},
  };
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.name);
    app().call({"wm", "geometry", top.path(), size.geometry});
    app().update();
    EXPECT_EQ(cut_controls(top), std::vector<std::string>{});
    EXPECT_EQ(cut_cells(tree(), size.whole_columns), std::vector<std::string>{});
    screenshot(top, size.name);
  }
  // A label longer than the stream column's usual width gets that width, no more.
  controller->rename_stream(streams_made[2], std::string(80, 'W'));
  streams->_render_emulators();
  app().update();
  EXPECT_EQ(tree().call("column", {"#0", "-width"}).to_int(), StreamsWindow::kStreamColumnWidth);
}

// The window's parts stand top to bottom and Tab walks them in that order: the
// title with "Refresh list", the stream actions with the LDPlayer choice, the rows,
// the run controls.
TEST_F(StreamsWindowTest, ThePartsStandTopToBottomAndTabWalksThemInThatOrder) {
  make(3, {0});
  open({streams_made[0]});
  const Widget top = *window->emulator_window;
  show_and_focus(top);
  Widget title(app(), ".");
  std::vector<std::string> pending{top.path()};
  while (!pending.empty()) {
    const Widget widget(app(), pending.back());
    pending.pop_back();
    if (widget.winfo("class").str() == "TLabel" && widget.cget("-text").str() == "Streams")
      title = widget;
    for (const TclObj& child : widget.winfo("children").elements())
      pending.push_back(child.str());
  }
  ASSERT_NE(title.path(), ".");
  const Widget refresh = button("Refresh list");
  const Widget add = *streams->add_stream_button;
  const Widget run = button("Start selected");
  const auto top_of = [](const Widget& w) { return w.winfo("rooty").to_int(); };
  const auto bottom_of = [](const Widget& w) {
    return w.winfo("rooty").to_int() + w.winfo("height").to_int();
  };
  // Each part wholly below the one before it; the title row's two share a line.
  EXPECT_LT(top_of(refresh), bottom_of(title));
  EXPECT_LT(top_of(title), bottom_of(refresh));
  for (const Widget& action : {add, combo()}) {
    EXPECT_LE(std::max(bottom_of(title), bottom_of(refresh)), top_of(action)) << action.path();
    EXPECT_LE(bottom_of(action), top_of(tree())) << action.path();
  }
  EXPECT_LE(bottom_of(tree()), top_of(run));

  // The keyboard meets them in the same order.
  const auto focused = [this] { return app().call({"focus"}).str(); };
  const struct {
    Widget from;
    const char* key;
    Widget to;
  } steps[] = {{refresh, "Tab", add},
               {add, "ISO_Left_Tab", refresh},
               {*streams->delete_stream_button, "Tab", combo()},
               {combo(), "Tab", tree()}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.from.path() + " " + step.key);
    step.from.focus();
    ASSERT_TRUE(pump_until([&] { return focused() == step.from.path(); }));
    app().call({"event", "generate", step.from.path(), "<KeyPress>", "-keysym", step.key});
    EXPECT_TRUE(pump_until([&] { return focused() == step.to.path(); })) << focused();
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(StreamsWindowTest, RowsShowEachStreamsLabelBindingAndStatus) {
  make(3, {0, 2});
  const auto& ids = streams_made;  // ascending stream numbers
  controller->rename_stream(ids[2], "North");
  controller->bind_stream(ids[0], 0);  // LDPlayer index 0 is a binding like any other
  controller->bind_stream(ids[2], 2);
  finished_run(ids[2], "ERROR · IDLE", "Timed out");
  finished_run(ids[1], "STOPPED · IDLE", "");  // an empty error adds nothing
  open();
  screenshot(*window->emulator_window, "default");

  const std::string a = std::to_string(ids[0]);
  const std::string b = std::to_string(ids[1]);
  const std::string c = std::to_string(ids[2]);
  const StreamLabels labels = controller->stream_labels();
  const Rows expected = {
      {a, labels.at(0).second, "0 · LD0", "IDLE"},
      {b, labels.at(1).second, "Unassigned", "STOPPED · IDLE"},
      {c, "Stream 3 · North", "2 · LD2", "ERROR · IDLE · Timed out"},
  };
  EXPECT_EQ(rows(), expected);

  // The instance leaves the inventory: the row says so, the stream keeps its binding.
  bind_raw(ids[2], 7);
  streams->_render_emulators();
  EXPECT_EQ(rows().at(2).at(2), "LDPlayer 7 · unavailable");

  // Profile choices follow the streams: the global profile first, then each label.
  const ChoiceList choices = {{"Global settings", std::nullopt},
                              {expected[0][1], ids[0]},
                              {expected[1][1], ids[1]},
                              {"Stream 3 · North", ids[2]}};
  EXPECT_EQ(window->profile_choices, choices);
  EXPECT_EQ(texts(window->profile_combo->cget("-values")),
            (std::vector<std::string>{"Global settings", expected[0][1], expected[1][1],
                                      "Stream 3 · North"}));
  EXPECT_EQ(streams->_worker_label(ids[2]), "Stream 3 · North");
  EXPECT_EQ(streams->_worker_label(999), "Stream");
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(StreamsWindowTest, TheBindingChoicesOfTheSelectedStream) {
  make(4, {0, 2});
  struct Case {
    const char* name;
    std::optional<std::int64_t> bound;
    std::vector<std::string> choices;
    std::string shown;
  };
  const std::vector<std::string> listed = {"Unassigned", "0 · LD0", "2 · LD2"};
  const std::vector<Case> cases = {
      {"unbound", std::nullopt, listed, "Unassigned"},
      {"index 0", 0, listed, "0 · LD0"},
      {"index 2", 2, listed, "2 · LD2"},
      {"vanished",
       3,
       {"Unassigned", "0 · LD0", "2 · LD2", "LDPlayer 3 · unavailable"},
       "LDPlayer 3 · unavailable"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    bind_raw(streams_made[i], cases[i].bound);
  open();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    select({streams_made[i]});
    EXPECT_EQ(texts(combo().cget("-values")), c.choices);
    EXPECT_EQ(combo().call("get").str(), c.shown);
    EXPECT_EQ(state(window->stream_binding_combo), "readonly");
    // The text shown leads the binding edit back to the stored binding.
    const ChoiceList& choices = window->stream_binding_choices;
    const auto shown = std::find_if(choices.begin(), choices.end(),
                                    [&](const auto& choice) { return choice.first == c.shown; });
    ASSERT_NE(shown, choices.end());
    EXPECT_EQ(shown->second, c.bound);
    // The row agrees with the combobox and the controller.
    EXPECT_EQ(rows().at(i).at(2), c.shown);
    EXPECT_EQ(controller->stream_bindings().at(streams_made[i]), c.bound);
  }
}

TEST_F(StreamsWindowTest, StreamZeroBoundToLDPlayerOneIsShownSelectedAndStarted) {
  make(1, {0, 1});
  Json table = controller->settings->streams().value();
  table["bindings"] = Json::object({{"0", 1}, {std::to_string(streams_made[0]), nullptr}});
  table["names"]["0"] = "Zero";
  table["next_index"] = std::max<std::int64_t>(table["next_index"].get<std::int64_t>(), 1);
  controller->settings->set_streams(table);
  ASSERT_EQ(controller->stream_bindings().at(0), std::optional<std::int64_t>(1));
  open({0});
  EXPECT_EQ(rows().at(0), (std::vector<std::string>{"0", "Stream 1 · Zero", "1 · LD1", "IDLE"}));
  EXPECT_EQ(streams->_selected_indices(), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(combo().call("get").str(), "1 · LD1");
  EXPECT_EQ(state(streams->rename_stream_button), "normal");
  button("Start selected").call("invoke");
  EXPECT_EQ(log().back(), "Start: Stream 1 · Zero");
}

TEST_F(StreamsWindowTest, WithoutInstancesOnlyUnassignedAndTheBoundIndexAreOffered) {
  make(1);
  bind_raw(streams_made[0], 1);
  open({streams_made[0]});
  EXPECT_EQ(texts(combo().cget("-values")),
            (std::vector<std::string>{"Unassigned", "LDPlayer 1 · unavailable"}));
  EXPECT_EQ(combo().call("get").str(), "LDPlayer 1 · unavailable");
}

TEST_F(StreamsWindowTest, ButtonStatesFollowTheSelectionAndTheWorker) {
  make(3, {0});
  const auto& ids = streams_made;
  HeldWorker running(*controller, ids[2]);
  struct Case {
    const char* name;
    std::vector<std::int64_t> selected;
    std::string combo, duplicate, rename, remove, shown;
  };
  const std::vector<Case> cases = {
      {"none", {}, "disabled", "disabled", "disabled", "disabled", ""},
      {"two", {ids[0], ids[1]}, "disabled", "disabled", "disabled", "disabled", ""},
      {"one idle", {ids[0]}, "readonly", "normal", "normal", "normal", "Unassigned"},
      {"one running", {ids[2]}, "readonly", "normal", "disabled", "disabled", "Unassigned"},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.selected);
    EXPECT_EQ(state(window->stream_binding_combo), c.combo);
    EXPECT_EQ(state(streams->add_stream_button), "normal");
    EXPECT_EQ(state(streams->duplicate_stream_button), c.duplicate);
    EXPECT_EQ(state(streams->rename_stream_button), c.rename);
    EXPECT_EQ(state(streams->delete_stream_button), c.remove);
    EXPECT_EQ(combo().call("get").str(), c.shown);
  }

  // A selected row whose stream left the table before the next redraw.
  select({ids[1]});
  controller->delete_stream(ids[1]);
  streams->_stream_selection_changed();
  EXPECT_EQ(state(window->stream_binding_combo), "disabled");
  EXPECT_EQ(combo().call("get").str(), "Unassigned");
  EXPECT_EQ(state(streams->duplicate_stream_button), "disabled");
  EXPECT_EQ(state(streams->rename_stream_button), "disabled");
  EXPECT_EQ(state(streams->delete_stream_button), "disabled");
  running.end();
}

TEST_F(StreamsWindowTest, AddIsDisabledWithoutAStreamTable) {
  make(0, {}, false);
  // The start-up refresh would create the table; on a slow machine its timer fires
  // inside open(), so it is switched off here.
  window->install_hooks([](MainWindowHooks& hooks) { hooks._refresh_emulators = nullptr; });
  ASSERT_FALSE(controller->settings->streams().has_value());
  open();
  ASSERT_FALSE(controller->settings->streams().has_value());
  EXPECT_EQ(state(streams->add_stream_button), "disabled");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(window->profile_choices, (ChoiceList{{"Global settings", std::nullopt}}));
}

TEST_F(StreamsWindowTest, OpeningTwiceKeepsOneWindowAndClosingTwiceIsHarmless) {
  make(2);
  const auto toplevels = [this] {
    int count = 0;
    for (const TclObj& child : root().winfo("children").elements()) {
      if (Widget(app(), child.str()).winfo("class").str() == "Toplevel") ++count;
    }
    return count;
  };
  // The toolbar's Streams button opens it.
  EXPECT_EQ(state(window->emulator_menu_button()), "normal");
  window->emulator_menu_button()->call("invoke");
  ASSERT_TRUE(window->emulator_window);
  select({streams_made[1]});
  const Widget first = *window->emulator_window;
  app().call({"wm", "iconify", first.path()});
  controller->rename_stream(streams_made[1], "Renamed");
  streams->_open_emulator_manager();
  EXPECT_EQ(window->emulator_window->path(), first.path());
  EXPECT_EQ(toplevels(), 1);
  EXPECT_EQ(app().call({"wm", "state", first.path()}).str(), "normal");
  EXPECT_EQ(rows().at(1).at(1), "Stream 2 · Renamed");  // redrawn
  EXPECT_EQ(streams->_selected_indices(), (std::vector<std::int64_t>{streams_made[1]}));

  streams->_close_emulator_manager();
  EXPECT_FALSE(window->emulator_window || window->emulator_tree || window->refresh_button ||
               window->stream_binding_combo);
  EXPECT_FALSE(first.exists());
  streams->_close_emulator_manager();
  EXPECT_EQ(toplevels(), 0);
  EXPECT_TRUE(streams->_selected_indices().empty());

  // While closed, a selection change only relabels the Reset button.
  const int before = reset_labels;
  streams->_stream_selection_changed();
  EXPECT_EQ(reset_labels, before + 1);

  // Destroyed behind the window's back: the next opening builds a whole new one.
  open();
  const std::string second = window->emulator_window->path();
  window->emulator_window->destroy();
  streams->_open_emulator_manager();
  EXPECT_NE(window->emulator_window->path(), second);
  EXPECT_EQ(toplevels(), 1);
  EXPECT_EQ(rows().size(), 2u);

  // The window manager's close button closes it.
  const TclObj handler =
      app().call({"wm", "protocol", window->emulator_window->path(), "WM_DELETE_WINDOW"});
  app().call({handler});
  EXPECT_FALSE(window->emulator_window);
  EXPECT_EQ(toplevels(), 0);
}

TEST_F(StreamsWindowTest, ATclErrorWhileRaisingReplacesTheWindowAndNeverLeavesTwo) {
  make(2);
  open();
  const std::string old = window->emulator_window->path();
  // The redraw of the raise fails once inside Tk.
  int failures = 1;
  load_profile = [&](Vezer31Window& w, std::optional<std::int64_t> index) {
    if (failures-- > 0) throw TclError("invalid command name");
    w.set_profile_index(index);
  };
  window->set_profile_index(999);  // a stream that is gone: the redraw loads the global profile
  streams->_open_emulator_manager();
  EXPECT_FALSE(Widget(app(), old).exists());
  ASSERT_TRUE(window->emulator_window);
  EXPECT_NE(window->emulator_window->path(), old);
  int toplevels = 0;
  for (const TclObj& child : root().winfo("children").elements()) {
    if (Widget(app(), child.str()).winfo("class").str() == "Toplevel") ++toplevels;
  }
  EXPECT_EQ(toplevels, 1);
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(StreamsWindowTest, TheSelectionSurvivesRedrawsAndLosesDeletedStreams) {
  make(3);
  const auto& ids = streams_made;
  open({ids[2], ids[0]});
  EXPECT_EQ(streams->_selected_indices(), (std::vector<std::int64_t>{ids[0], ids[2]}));
  window->events.push({ids[0], "status", std::string("RUNNING")});
  window->_drain_events();
  EXPECT_EQ(streams->_selected_indices(), (std::vector<std::int64_t>{ids[0], ids[2]}));
  controller->delete_stream(ids[2]);
  streams->_render_emulators();
  EXPECT_EQ(streams->_selected_indices(), (std::vector<std::int64_t>{ids[0]}));
}

TEST_F(StreamsWindowTest, ARedrawWithoutTheShownStreamLoadsTheGlobalProfile) {
  make(2);
  auto editor = std::make_shared<RecordingAutoRSSEditor>();
  open_work_settings(editor);
  window->set_profile_index(streams_made[1]);
  streams->_render_emulators();
  EXPECT_TRUE(loaded_profiles.empty());
  controller->delete_stream(streams_made[1]);
  streams->_render_emulators();
  EXPECT_EQ(loaded_profiles, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
  // Every redraw tells the Auto RSS editor, changed choices or not.
  EXPECT_EQ(editor->calls,
            (std::vector<std::string>{"refresh_profile_choices", "refresh_profile_choices"}));
}

TEST_F(StreamsWindowTest, TheWorkSettingsChoiceFollowsTheStreams) {
  make(2);
  const auto& ids = streams_made;
  // The Work settings window, open on the second stream as the user chooses it.
  open_work_settings(nullptr);
  window->autonomy_profile_var->set(streams->_worker_label(ids[1]));
  app().call({"event", "generate", window->autonomy_profile_combo->path(), "<<ComboboxSelected>>",
              "-when", "now"});
  (void)controller->add_stream();
  streams->_render_emulators();
  const std::string second = streams->_worker_label(ids[1]);
  EXPECT_EQ(texts(window->autonomy_profile_combo->cget("-values")).size(), 4u);
  EXPECT_EQ(window->autonomy_profile_var->text(), second);

  // Unchanged choices leave the Work settings window alone.
  window->autonomy_profile_var->set("untouched");
  streams->_render_emulators();
  EXPECT_EQ(window->autonomy_profile_var->text(), "untouched");

  // Its stream is deleted: back to the global profile, the interval shown again.
  window->autonomy_interval_var->set("stale");
  window->autonomy_interval_scope_var->set("Custom interval");
  controller->delete_stream(ids[1]);
  streams->_render_emulators();
  EXPECT_EQ(window->autonomy_profile_index, std::nullopt);
  EXPECT_NE(window->autonomy_interval_var->text(), "stale");
  EXPECT_EQ(window->autonomy_interval_scope_var->text(), "");
  EXPECT_EQ(window->autonomy_profile_var->text(), "Global settings");
  EXPECT_EQ(texts(window->autonomy_profile_combo->cget("-values")).size(), 3u);

  // A Work settings window on the global profile keeps it.
  window->autonomy_interval_var->set("stale");
  (void)controller->add_stream();
  streams->_render_emulators();
  EXPECT_EQ(window->autonomy_interval_var->text(), "stale");
  EXPECT_EQ(window->autonomy_profile_var->text(), "Global settings");
}

// --- The LDPlayer list refresh ---------------------------------------------------------

class StreamsRefreshTest : public StreamsWindowTest {
 protected:
  // From now on the controller finds a scripted LDPlayer console.
  void find_console() {
    console_env.emplace("ZUV_LDCONSOLE", console.program().string());
    adb_env.emplace("ZUV_ADB", console.adb().string());
  }
  bool answered() { return !window->refresh_running(); }

  ScriptedConsole console{tmp.path() / "LDPlayer"};
  std::optional<ScopedEnv> console_env;
  std::optional<ScopedEnv> adb_env;
};

TEST_F(StreamsRefreshTest, OneThreadAnswersForTwoClicksAndTheRowsShowTheNewList) {
  find_console();
  console.list("0,Main,0,0,0,-1,-1\r\n1,Farm,0,0,0,-1,-1\r\n");
  make(1);
  controller->bind_stream(streams_made[0], std::nullopt);
  open();
  const std::size_t before = console.calls();  // the start-up refresh's
  console.hold();
  button("Refresh list").call("invoke");
  ASSERT_TRUE(console.wait_for_calls(before + 1));
  EXPECT_EQ(state(window->refresh_button), "disabled");
  button("Refresh list").call("invoke");  // ignored while the first one runs
  streams->_refresh_emulators();          // as the start-up timer would
  console.release();
  ASSERT_TRUE(pump_until([&] { return answered(); }));
  pump_for(0.3);  // a second thread would have called the console by now
  EXPECT_EQ(console.calls(), before + 1);
  EXPECT_EQ(state(window->refresh_button), "normal");
  EXPECT_EQ(window->status_var.text(), "Emulators detected: 2");
  select({streams_made[0]});
  EXPECT_EQ(texts(combo().cget("-values")),
            (std::vector<std::string>{"Unassigned", "0 · Main", "1 · Farm"}));
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(StreamsRefreshTest, AFailedRefreshIsReportedAndTheRowsAreStillDrawn) {
  make(1, {4}, false);  // no console to find: the refresh fails
  controller->bind_stream(streams_made[0], 4);
  open();
  streams->_refresh_emulators();  // before the start-up one; that one is then ignored
  ASSERT_TRUE(pump_until([&] { return answered(); }));
  EXPECT_EQ(state(window->refresh_button), "normal");
  EXPECT_EQ(window->status_var.text().rfind("LDPlayer list error: ", 0), 0u)
      << window->status_var.text();
  EXPECT_GT(window->status_var.text().size(), std::string("LDPlayer list error: ").size());
  EXPECT_EQ(rows().at(0).at(2), "4 · LD4");  // the inventory it had before
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back(),
            "LDPlayer list refresh error: " +
                window->status_var.text().substr(std::string("LDPlayer list error: ").size()));

  // Closed during a refresh: the answer still clears the guard.
  find_console();
  console.list("5,Other,0,0,0,-1,-1\r\n");
  console.hold();
  streams->_refresh_emulators();
  ASSERT_TRUE(console.wait_for_calls(1));
  streams->_close_emulator_manager();
  console.release();
  ASSERT_TRUE(pump_until([&] { return answered(); }));
  EXPECT_EQ(window->status_var.text(), "Emulators detected: 1");
  open();
  EXPECT_EQ(rows().at(0).at(2), "LDPlayer 4 · unavailable");

  // A Streams window destroyed behind the main window's back leaves no guard set.
  console.list("5,Other,0,0,0,-1,-1\r\n6,More,0,0,0,-1,-1\r\n");
  window->emulator_window->destroy();
  streams->_refresh_emulators();
  EXPECT_TRUE(window->refresh_running());
  ASSERT_TRUE(pump_until([&] { return answered(); }));
  EXPECT_EQ(console.calls(), 2u);
  EXPECT_EQ(window->status_var.text(), "Emulators detected: 2");  // the redraw went through
  EXPECT_TRUE(gui_log.empty());
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing
