// The main window on a real Tk: the layout step and its hooks, the toolbar, the task
// pages of the real workspace at the window's sizes, every event kind of the pump,
// and the close sequence with workers, editors and the account window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/command_budget.hpp"
#include "core/exceptions.hpp"
#include "gui/cut_controls.hpp"
#include "gui/desktop.hpp"
#include "gui/main_window.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/ttk_style.hpp"
#include "gui/work_settings_window.hpp"
#include "main_window_fixture.hpp"
#include "modules/game_capture.hpp"
#include "platform/file_lock.hpp"
#include "platform/termination.hpp"
#include "settings/settings_store.hpp"
#include "support/as_other_users.hpp"
#include "support/scope_exit.hpp"
#include "support/test_env.hpp"
#include "support/without_access_override.hpp"
#include "workers/controller.hpp"
#include "workers/controller_fixture.hpp"

namespace zuv::testing {
namespace {

using std::chrono::seconds;

// `hooks` with the work settings window, whose Auto RSS editor is `editor`.
MainWindowHooks with_auto_rss_editor(MainWindowHooks hooks,
                                     std::shared_ptr<FakeAutoRssEditor> editor) {
  // The fake is put in after the work settings window has installed its hooks, so it is the one
  // that stays. The lambda shares ownership of the editor, and a test can still read its counters
  // once the window is gone.
  install_work_settings_window(hooks);
  hooks._make_auto_rss_editor = [editor](Vezer31Window&, const Widget&) { return editor; };
  return hooks;
}

TEST_F(MainWindowTest, TheLayoutStepRunsTheWorkspaceAndProfileStepsInOrder) {
  std::string workspace_parent;
  bool workspace_existed = false;
  MainWindowHooks hooks = recording_hooks();
  // This hook looks at the host while the layout step runs: the pane must already exist and be
  // known as the task workspace, because the real builder fills it at this point.
  hooks._build_task_workspace = [&](Vezer31Window& host, const Widget& parent) {
    calls.push_back("_build_task_workspace");
    workspace_parent = parent.path();
    workspace_existed = parent.exists() && host.task_workspace().has_value();
  };
  open(std::move(hooks));

  // The full list is compared, so an extra or repeated step fails as well. The emulator refresh
  // must not be in it yet, as it waits for a timer.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"_build_task_workspace", "_bind_profile_dirty_tracking",
                                      "_bind_heal_dependencies", "_load_profile(none)"}));
  EXPECT_TRUE(workspace_existed);
  EXPECT_EQ(workspace_parent, window->task_workspace()->path());
  EXPECT_EQ(window->task_workspace()->cget("-cursor").str(), "arrow");
  EXPECT_EQ(window->main_split()->call("panecget", {workspace_parent, "-minsize"}).str(), "160");
  EXPECT_EQ(window->main_split()->call("panecget", {workspace_parent, "-stretch"}).str(), "always");

  // The first LDPlayer refresh follows on the timer, once.
  ASSERT_TRUE(pump_until([&] { return calls.size() == 5; }));
  EXPECT_EQ(calls.back(), "_refresh_emulators");
  // The loop runs a little longer after the fifth call, so a refresh that was scheduled twice
  // would be seen.
  pump_for(0.3);
  EXPECT_EQ(calls.size(), 5u);

  EXPECT_EQ(app().call({"wm", "title", "."}).str(), "Ferolin");
  EXPECT_EQ(window->profile_var.text(), "Global settings");
  EXPECT_EQ(window->profile_choices, (ChoiceList{{"Global settings", std::nullopt}}));
  EXPECT_EQ(window->current_task_id, "recruit");
  EXPECT_FALSE(window->profile_index.has_value());
  EXPECT_EQ(window->task_order, text_list(window->saved.get("task_order")));
  EXPECT_FALSE(window->task_order.empty());
  const Widget& combo = *window->profile_combo;
  EXPECT_EQ(combo.cget("-style").str(), "Profile.TCombobox");
  EXPECT_EQ(combo.cget("-state").str(), "readonly");
  EXPECT_EQ(combo.cget("-width").str(), "34");
  // The braces are Tcl's quoting: the list holds one entry, and that entry contains a space.
  EXPECT_EQ(combo.cget("-values").str(), "{Global settings}");
  EXPECT_EQ(window->save_button()->cget("-style").str(), "Start.TButton");
  EXPECT_EQ(TtkStyle(app()).lookup("Profile.TCombobox", "-fieldbackground").str(), "#eeeae6");
  show_and_focus(root());
  screenshot(root(), "main-window");
  EXPECT_TRUE(background_errors.empty());
}

// Ties a toolbar button to the hook it runs through pointers to members, so one table can drive
// the disabled, enabled and click checks for each button in it.
struct ToolbarControl {
  const char* name;
  const std::optional<Widget>& (Vezer31Window::*button)() const noexcept;
  std::function<void(Vezer31Window&)> MainWindowHooks::*hook;
  const char* text;
};
const ToolbarControl kToolbarControls[] = {
    {"save", &Vezer31Window::save_button, &MainWindowHooks::save_global_settings, "Save"},
    {"reset", &Vezer31Window::reset_button, &MainWindowHooks::_reset_selected_overrides,
     "Reset to global"},
    {"streams", &Vezer31Window::emulator_menu_button, &MainWindowHooks::_open_emulator_manager,
     "Streams"},
    {"accounts", &Vezer31Window::account_button, &MainWindowHooks::_open_account_manager,
     "Gmail & Castles"},
    {"work", &Vezer31Window::autonomy_button, &MainWindowHooks::_open_autonomy_settings,
     "Work Settings"},
    {"castles", &Vezer31Window::castle_creation_button, &MainWindowHooks::_toolbar_castle_creation,
     "Create Castles"},
};

// At the default and the minimum size every toolbar button is whole, also with the
// reset button's longest captions: what does not fit is taken from the profile list.
TEST_F(MainWindowTest, AtTheDefaultAndTheMinimumSizeEveryToolbarButtonIsWhole) {
  open(recording_hooks());
  show_and_focus(root());
  EXPECT_EQ(root().winfo("width").to_int(), 1180);
  // Tk answers with the two numbers separated by a space, while wm geometry wants them joined by
  // an x. The sizes table therefore cuts the answer at the space and turns "1050 430" into
  // "1050x430".
  const std::string minimum = app().call({"wm", "minsize", "."}).str();  // "width height"
  EXPECT_EQ(minimum, "1050 430");
  const struct {
    const char* name;
    std::string geometry;
    long long least_list_width;  // "Global settings" whole
  } sizes[] = {
      {"default", "1180x760", 150},
      {"minimum",
       minimum.substr(0, minimum.find(' ')) + "x" + minimum.substr(minimum.find(' ') + 1), 150}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.name);
    app().call({"wm", "geometry", ".", size.geometry});
    // The captions get longer within each size and the last one stays set when the next size
    // begins, so the window also shrinks with the longest caption in place.
    for (const char* caption : {"Reset to global", "Reset selected to global settings",
                                "Reset 12 selected to global settings"}) {
      SCOPED_TRACE(caption);
      window->reset_button()->configure({{"-text", caption}});
      app().update();
      // An empty list means that no control is cut off. Together with the next check it shows that
      // the profile list gave up the room and still kept more than 150 pixels for its own text.
      EXPECT_EQ(cut_controls(root()), std::vector<std::string>{});
      EXPECT_GT(window->profile_combo->winfo("width").to_int(), size.least_list_width);
    }
    screenshot(root(), std::string("toolbar-") + size.name);
  }
  EXPECT_TRUE(background_errors.empty());
}

// The desktop as the program builds it, with its task workspace and panels.
class DesktopLayoutTest : public TkTest, public ControllerSandbox {
 protected:
  // The order matters: the desktop goes first, while the controller and the Tk interpreter it was
  // built on still exist, then the controller, and the interpreter's own teardown comes last.
  void TearDown() override {
    desktop.destroy();
    controller.reset();
    TkTest::TearDown();
  }
  ScriptedDialogs dialogs;
  std::shared_ptr<MultiEmulatorController> controller;
  Desktop desktop;
};

TEST_F(DesktopLayoutTest, AtTheDefaultAndTheMinimumSizeEveryTaskPageIsWholeOrScrolls) {
  MultiEmulatorController::Options options;
  options.stream_mode = true;
  // The login cache services are the sandbox's own, so the desktop built here works with the
  // test's services.
  options.services.login_cache_services = services;
  controller = std::make_shared<MultiEmulatorController>(
      std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
  desktop = install_desktop(app(), dialogs, controller);
  bool settled = false;
  // Page sizes are read only after the window has settled. A refresh answer that arrived halfway
  // through the loops could still change the layout and with it the measured heights.
  desktop.window->set_on_settled([&settled] { settled = true; });
  ASSERT_TRUE(pump_until([&settled] { return settled; }, 60.0));
  show_and_focus(root());
  ASSERT_EQ(app().call({"wm", "minsize", "."}).str(), "1050 430");
  TaskWorkspace& workspace = *desktop.window->workspace;
  const Widget& bar = *workspace.scrollbar;
  // The minimum, a height where some pages fit and others scroll, and the default.
  for (const char* geometry : {"1050x430", "1050x560", "1180x760"}) {
    SCOPED_TRACE(geometry);
    app().call({"wm", "geometry", ".", geometry});
    for (const auto& [id, view] : desktop.window->task_views) {
      SCOPED_TRACE(id);
      // Each page is shown and the event loop run before anything is measured, because Tk works
      // out requested sizes and mappings only when it handles its idle work.
      workspace._show_task(id);
      app().update();
      EXPECT_EQ(cut_controls(root()), std::vector<std::string>{});
      // The page's scrollbar shows exactly when the page is taller than its view.
      const bool taller = workspace.content->winfo("reqheight").to_int() >
                          workspace.settings_canvas()->winfo("height").to_int();
      // Checked in both directions: a page taller than the canvas must have the bar, and a page
      // that fits must not. Equal heights count as fitting, since the comparison is strict.
      EXPECT_EQ(bar.winfo("ismapped").to_bool(), taller);
    }
    screenshot(root(), std::string("workspace-") + geometry);
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(MainWindowTest, ToolbarControlsStayDisabledWhileTheirActionIsAPlaceholder) {
  open(MainWindowHooks{});
  for (const ToolbarControl& control : kToolbarControls) {
    SCOPED_TRACE(control.name);
    // The table holds a pointer to a member function. Calling it on the window gives an optional
    // widget, and the outer star takes the widget out, so the toolbar has to be built by then.
    const Widget& button = *((*window).*control.button)();
    EXPECT_EQ(button.cget("-text").str(), control.text);
    EXPECT_EQ(button.cget("-state").str(), "disabled");
    // Invoking a disabled ttk button does nothing, so no placeholder action runs and no background
    // error may appear.
    button.call("invoke");
  }
  EXPECT_TRUE(background_errors.empty());

  // A component that installs its action after construction enables its control.
  window->install_hooks(
      [](MainWindowHooks& installed) { installed.save_global_settings = [](Vezer31Window&) {}; });
  // Installing one action enables its own button only; the reset button has no action yet and
  // stays disabled.
  EXPECT_EQ(window->save_button()->cget("-state").str(), "normal");
  EXPECT_EQ(window->reset_button()->cget("-state").str(), "disabled");
}

TEST_F(MainWindowTest, ToolbarControlsCallTheirActions) {
  MainWindowHooks hooks;
  for (const ToolbarControl& control : kToolbarControls) {
    // The name is copied into each lambda, because the loop's control variable is gone by the time
    // the buttons are pressed.
    hooks.*control.hook = [&, name = control.name](Vezer31Window&) { calls.push_back(name); };
  }
  hooks._profile_changed = [&](Vezer31Window&) { calls.push_back("profile"); };
  open(std::move(hooks));
  for (const ToolbarControl& control : kToolbarControls) {
    SCOPED_TRACE(control.name);
    const Widget& button = *((*window).*control.button)();
    EXPECT_EQ(button.cget("-state").str(), "normal");
    // The record is emptied before each click, so the comparison proves that a button runs its own
    // action once and no other.
    calls.clear();
    button.call("invoke");
    EXPECT_EQ(calls, std::vector<std::string>{control.name});
  }
  calls.clear();
  // This is the virtual event that a ttk combobox sends when the user picks an entry, so the
  // binding is tested without opening the list.
  app().call({"event", "generate", window->profile_combo->path(), "<<ComboboxSelected>>"});
  EXPECT_EQ(calls, std::vector<std::string>{"profile"});
}

TEST_F(MainWindowTest, EveryEventKindTakesItsSteps) {
  MainWindowHooks hooks = recording_hooks();
  // The label hook returns a text unlike the plain stream number, which shows that the status line
  // goes through the hook: stream 3 appears as "Stream 3 · north".
  hooks._worker_label = [](Vezer31Window&, std::int64_t index) {
    return "Stream " + std::to_string(index) + " · north";
  };
  hooks._castle_renamed = [&](Vezer31Window&, std::int64_t index, const std::string& old_label,
                              const std::string& new_label) {
    calls.push_back("_castle_renamed " + std::to_string(index) + " " + old_label + " -> " +
                    new_label);
  };
  open(std::move(hooks));
  auto account = std::make_shared<FakeAccountWindow>(calls);
  // The rename event has two receivers, the rename hook and then the open account window, and the
  // fake writes to the same record so that their order can be compared.
  window->set_account_window(account);

  struct Case {
    MainWindowEvent event;
    std::vector<std::string> calls;
    std::string status;  // empty: unchanged
    bool refresh_enabled = false;
  };
  const InstanceList two(2);
  // The number -1 marks records that belong to no stream. Only the two answers to a refresh enable
  // the button again. The finished and instance-state records redraw the rows without touching the
  // status line, and an unknown kind does nothing at all.
  const std::vector<Case> cases = {
      {{-1, "instances", two}, {"_render_emulators"}, "Emulators detected: 2", true},
      {{-1, "refresh-error", std::string("console missing")},
       {"_render_emulators"},
       "LDPlayer list error: console missing",
       true},
      {{3, "status", std::string("RUNNING · castle 1/2")},
       {"_render_emulators"},
       "Stream 3 · north: RUNNING · castle 1/2"},
      {{3, "finished", std::string()}, {"_render_emulators"}, ""},
      {{0, "instance-state", std::string()}, {"_render_emulators"}, ""},
      {{3, "castle-renamed", std::pair<std::string, std::string>("a@x · Old", "a@x · New")},
       {"_castle_renamed 3 a@x · Old -> a@x · New", "reload_castle_names"},
       ""},
      {{3, "something-else", std::string("x")}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.kind);
    // Each case starts with a refresh under way and a disabled button. Only then does a button
    // still disabled afterwards prove that the event left the refresh alone.
    window->begin_refresh();
    window->set_refresh_button(Widget::create(root(), "ttk::button", {{"-state", "disabled"}}));
    // The text "before" stands in the status line so that a case with an empty expected status can
    // tell an untouched line from one that was cleared.
    window->status_var.set("before");
    calls.clear();
    window->events.push(c.event);
    EXPECT_EQ(window->_drain_events(), 1u);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(window->status_var.text(), c.status.empty() ? "before" : c.status);
    EXPECT_EQ(window->refresh_button->cget("-state").str(),
              c.refresh_enabled ? "normal" : "disabled");
    EXPECT_EQ(window->refresh_running(), !c.refresh_enabled);
    // Each case creates its own button, so the old one is destroyed before the next case hands a
    // new one to the window.
    window->refresh_button->destroy();
  }
  // Log lines keep their stream; the refresh error's line is a general one.
  window->events.push({3, "log", std::string("Pass 1 done")});
  window->_drain_events();
  const auto history = window->run_log()->history();
  // Two lines are expected although one was just pushed: the refresh-error case in the loop above
  // had already written the first.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_TRUE(history[0].first.ends_with("] LDPlayer list refresh error: console missing"));
  EXPECT_EQ(history[0].second, std::nullopt);
  EXPECT_TRUE(history[1].first.ends_with("] Pass 1 done"));
  EXPECT_EQ(history[1].second, 3);
  // The text widget is compared only after a flush, which writes out the lines that are still
  // waiting. The index end-1c leaves out the newline that Tk itself keeps at the end of a text
  // widget.
  window->run_log()->flush();
  EXPECT_EQ(window->run_log()->text_widget().call("get", {"1.0", "end-1c"}).str(),
            history[0].first + "\n" + history[1].first + "\n");

  // A refresh answered while the Streams window is closed: no button to enable.
  window->set_refresh_button(std::nullopt);
  window->events.push({-1, "instances", InstanceList()});
  window->_drain_events();
  EXPECT_EQ(window->status_var.text(), "Emulators detected: 0");
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(MainWindowTest, TheWindowSettlesOnTheFirstRefreshAnswer) {
  MainWindowHooks hooks = recording_hooks();
  // Drawing the rows fails on purpose in this test, so that the settled callback can be shown not
  // to depend on a successful draw.
  hooks._render_emulators = [](Vezer31Window&) { throw RuntimeError("no rows"); };
  open(std::move(hooks));
  int settled = 0;
  window->set_on_settled([&] { ++settled; });
  // A status record comes from a worker and answers no refresh, so it must not settle the window.
  window->events.push({3, "status", std::string("RUNNING")});
  window->_drain_events();
  EXPECT_EQ(settled, 0);
  window->events.push({-1, "refresh-error", std::string("no console")});
  window->events.push({-1, "instances", InstanceList()});
  window->_drain_events();
  // Settled by the first answer, although showing it failed.
  EXPECT_EQ(settled, 1);
  // One failed draw is logged for the status record and one for each of the two refresh answers,
  // which makes three. The callback still ran once only.
  EXPECT_EQ(logged.size(), 3u);
}

TEST_F(MainWindowTest, AFailingRecordIsLoggedAndTheNextOneIsHandled) {
  MainWindowHooks hooks = recording_hooks();
  int renders = 0;
  hooks._render_emulators = [&](Vezer31Window&) {
    // Only the first draw throws. The later ones succeed and show that the failure was confined to
    // its own record.
    if (++renders == 1) throw ValueError("tree is gone");
  };
  open(std::move(hooks));
  window->events.push({4, "finished", std::string()});
  // The payload is a text where the handler needs a list of instances, so this record fails
  // through its content and not through the drawing.
  window->events.push({-1, "instances", std::string("not a list")});
  window->events.push({4, "status", std::string("IDLE")});
  // A record that failed still counts as handled: the drain reports all three, and the status
  // record behind the two failures reaches the status line.
  EXPECT_EQ(window->_drain_events(), 3u);
  EXPECT_EQ(logged, (std::vector<std::string>{"GUI event failed: finished\ntree is gone",
                                              "GUI event failed: instances\nevent \"instances\" "
                                              "carries no instance list"}));
  EXPECT_EQ(window->status_var.text(), "4: IDLE");
  EXPECT_EQ(renders, 3);
}

TEST_F(MainWindowTest, ADrainHandlesOnlyTheRecordsWaitingWhenItBegan) {
  MainWindowHooks hooks = recording_hooks();
  hooks._render_emulators = [&](Vezer31Window& host) {
    // Each draw pushes a new record while the drain is running. A drain that went on until the
    // queue was empty would never return and would freeze the window.
    host.events.push({1, "finished", std::string()});
  };
  open(std::move(hooks));
  window->events.push({1, "finished", std::string()});
  window->events.push({2, "finished", std::string()});
  EXPECT_EQ(window->_drain_events(), 2u);
  // Both records drew the rows and so pushed one record each. Those two wait for the next drain.
  EXPECT_EQ(window->events.size(), 2u);
}

TEST_F(MainWindowTest, ManyStatusesInOneDrainDrawTheRowsOnceAndKeepTheirOrder) {
  MainWindowHooks hooks = recording_hooks();
  int renders = 0;
  int labels = 0;
  hooks._render_emulators = [&](Vezer31Window&) { ++renders; };
  hooks._worker_label = [&](Vezer31Window&, std::int64_t index) {
    ++labels;
    return std::to_string(index);
  };
  open(std::move(hooks));
  // The 200 records are spread over streams 0 to 7. The last one has i = 199, and 199 % 8 = 7,
  // hence the expected "7: RUNNING 199".
  for (int i = 0; i < 200; ++i)
    window->events.push({i % 8, "status", "RUNNING " + std::to_string(i)});
  EXPECT_EQ(window->_drain_events(), 200u);
  EXPECT_EQ(renders, 1);
  // A label is asked for once, not 200 times: only the status that remains visible needs its text
  // built.
  EXPECT_EQ(labels, 1);
  EXPECT_EQ(window->status_var.text(), "7: RUNNING 199");

  // A refresh answer after a status in the same drain still has the last word.
  renders = 0;
  window->events.push({2, "status", std::string("RUNNING")});
  window->events.push({-1, "instances", InstanceList(3)});
  window->_drain_events();
  EXPECT_EQ(window->status_var.text(), "Emulators detected: 3");
  // The held-back status draws the rows before the list answer is handled, and the answer draws
  // them again. That keeps the order of the two status lines while a run of statuses still costs a
  // single draw.
  EXPECT_EQ(renders, 2);
  // The same pair the other way round: now the status comes last and must win over the list's
  // text.
  window->events.push({-1, "instances", InstanceList(1)});
  window->events.push({5, "status", std::string("IDLE")});
  window->_drain_events();
  EXPECT_EQ(window->status_var.text(), "5: IDLE");
  EXPECT_TRUE(logged.empty());
}

TEST_F(MainWindowTest, TheControllerSinkFeedsTheQueueFromAnyThread) {
  open(recording_hooks());
  // The thread is joined before the loop is pumped, so the record can reach the status line only
  // through the queue, which the Tk thread empties on its own.
  std::thread([&] { controller->_emit(5, "status", std::string("WAITING · IDLE")); }).join();
  ASSERT_TRUE(pump_until([&] { return window->status_var.text() == "5: WAITING · IDLE"; }));
}

// The first listing of an empty data folder that cannot be written: the list is shown,
// and the stream table it could not save is told in the run log as a save that was
// not made, naming the settings file, once; the next listing tells nothing more.
TEST_F(MainWindowTest, AFirstStreamTableThatCannotBeSavedIsToldOnceAndTheListStillShows) {
  const fs::path folder = sandbox.settings_file.parent_path();
  fs::create_directories(folder);
  // Without the write right on the folder no file can be created in it, so saving the first stream
  // table fails with error 13 while reading still works.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // Gives the rights back when the test ends, however it ends; otherwise the temporary folder
  // could not be removed with its contents.
  const ScopeExit writable([&] { fs::permissions(folder, fs::perms::owner_all); });
  // A process with root's access override ignores the permission bits, and the save would then
  // succeed. The test goes on only when the override is really off.
  const WithoutAccessOverride no_override;
  ASSERT_TRUE(no_override.active());
  const ScriptedConsole console(sandbox.tmp.path() / "LDPlayer");
  // Two instances in the console's comma-separated list form, which is where the count of 2 in the
  // status line comes from.
  console.list("0,Zero,0,0,0,-1,-1\r\n1,One,0,0,0,-1,-1\r\n");
  controller = listing_controller(console);
  open(recording_hooks());
  const std::string told = "] The stream table was not saved: [Errno 13] Permission denied: '" +
                           sandbox.settings_file.string() + "'";
  for (int listing = 0; listing < 2; ++listing) {
    SCOPED_TRACE(listing);
    window->begin_refresh();
    window->events.push({-1, "instances", controller->refresh_instances()});
    EXPECT_EQ(window->_drain_events(), 1u);
    EXPECT_EQ(window->status_var.text(), "Emulators detected: 2");
    const auto history = window->run_log()->history();
    // The history has one line after the first listing and still one after the second, so the
    // repeated listing adds no further message.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].first.ends_with(told)) << history[0].first;
    EXPECT_EQ(history[0].second, std::nullopt);
  }
}

// --- Close -----------------------------------------------------------------------------

TEST_F(MainWindowTest, CloseWithoutWorkersClosesEverythingAndTheCapturesOffTheTkThread) {
  auto captures = std::make_shared<FakeCaptures>();
  // The fake is registered under the module's own name, so the close finds a loaded capture module
  // and has something to shut down.
  modules.register_module(CaptureModule::kName, captures);
  open(recording_hooks());
  auto construction = std::make_shared<FakeConstructionEditor>(calls);
  window->set_construction_editor(construction);
  // Drops the calls made while the window was built, so that only the steps of the close remain to
  // be compared.
  calls.clear();

  window->close();
  EXPECT_TRUE(window->closed());
  EXPECT_FALSE(app().root_exists());
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(calls, (std::vector<std::string>{"_close_emulator_manager", "construction.close"}));
  // The captures are closed on another thread, so the test waits for that thread to finish before
  // it reads what the fake recorded.
  ASSERT_TRUE(window->wait_for_capture_shutdown(5.0));
  EXPECT_EQ(captures->closed_all.load(), 1);
  // Closing captures can take long. Running it away from the Tk thread keeps the window from
  // hanging on it.
  EXPECT_NE(captures->thread, std::this_thread::get_id());
  EXPECT_TRUE(controller->active_worker_indices().empty());
  EXPECT_TRUE(controller->shutdown_requested());
}

TEST_F(MainWindowTest, CloseWithoutALoadedCaptureModuleImportsNothing) {
  open(recording_hooks());
  window->close();
  // With no capture module loaded there is nothing to wait for, and the wait has to report success
  // at once. Closing must not load the module only to shut it down.
  EXPECT_TRUE(window->wait_for_capture_shutdown(5.0));
  EXPECT_FALSE(modules.is_loaded(CaptureModule::kName));
}

TEST_F(MainWindowTest, AWorkerStillRunningPast8SecondsIsForcedOnlyWhenTheUserSaysSo) {
  auto now = std::chrono::steady_clock::now();
  // The close measures its waits with this clock, so the test can jump over seconds. The calls to
  // pump_for still take real time and only give the close's timer a chance to look at the clock.
  close_clock = [&] { return now; };
  open(recording_hooks());
  StubbornWorker worker(*controller, 2);

  window->close();
  EXPECT_FALSE(window->closed());
  EXPECT_EQ(controller->worker_snapshot(2).status, "STOPPING · safe boundary");
  // At 7.9 s the limit of 8 s has not been reached, so no question may appear; the 0.2 s added
  // next take the clock past it.
  now += std::chrono::milliseconds(7900);
  pump_for(0.3);
  EXPECT_TRUE(dialogs.asked.empty());

  now += std::chrono::milliseconds(200);
  // The answer is laid out before the loop runs, because the question is asked from inside the
  // event loop and needs its reply there and then.
  dialogs.yes_no_answers = {false};
  ASSERT_TRUE(pump_until([&] { return dialogs.asked.size() == 1; }));
  EXPECT_EQ(dialogs.asked[0].kind, "yes_no_live");
  EXPECT_EQ(dialogs.asked[0].text, "Workers are still running. Close anyway?");
  EXPECT_EQ(dialogs.asked[0].parent, ".");
  pump_for(0.3);
  EXPECT_FALSE(window->closed());
  EXPECT_EQ(dialogs.asked.size(), 1u);

  // Asked again 10 s after the answer.
  now += std::chrono::milliseconds(9800);
  pump_for(0.3);
  EXPECT_EQ(dialogs.asked.size(), 1u);
  now += std::chrono::milliseconds(300);
  dialogs.yes_no_answers = {true};
  ASSERT_TRUE(pump_until([&] { return window->closed(); }));
  EXPECT_EQ(dialogs.asked.size(), 2u);
  EXPECT_TRUE(window->forced_close());
  EXPECT_FALSE(app().root_exists());
  // The forced close does not end the worker: it is still listed as active after the window has
  // gone.
  EXPECT_EQ(controller->active_worker_indices(), std::vector<std::int64_t>{2});
}

TEST_F(MainWindowTest, AWorkerThatEndsWhileWaitingLetsTheCloseFinish) {
  open(recording_hooks());
  StubbornWorker worker(*controller, 2);
  window->close();
  pump_for(0.3);
  EXPECT_FALSE(window->closed());
  // Once the last worker has ended, the close goes on by itself without a question, so it does not
  // count as forced.
  worker.release();
  ASSERT_TRUE(pump_until([&] { return window->closed(); }));
  EXPECT_FALSE(window->forced_close());
  EXPECT_TRUE(dialogs.asked.empty());
}

// A worker inside the stop of LDPlayer 3 until the test releases it; the stop then
// ends with the instance stopped or left running, and the worker ends. `grace_left`:
// the stop runs after a Stop with that much of its grace left; none: it began before
// any Stop, so that its grace waits for the close's.
class InstanceStopWorker {
 public:
  // The constructor returns only after the worker has marked its stop, so a test can read the
  // controller's list of instance stops at once without a race.
  InstanceStopWorker(MultiEmulatorController& controller, std::int64_t index,
                     std::optional<double> grace_left)
      : controller_(controller), index_(index) {
    controller_._launch_worker(index_, [this, grace_left](const WorkerRecordPtr& record) {
      const auto stop = [this] {
        // The mark is made before the lock is taken and therefore destroyed after the lock is
        // released. If stopped() has not been called by then, the instance counts as left running.
        InstanceStopMark mark = controller_._mark_instance_stop(3, index_);
        std::unique_lock lock(mutex_);
        marked_ = true;
        condition_.notify_all();
        // The condition is tested again after each wake-up, so a stray wake-up or a release that
        // came early is handled correctly.
        condition_.wait(lock, [this] { return released_.has_value(); });
        if (*released_) mark.stopped();
      };
      if (grace_left) {
        // A stop that follows an earlier Stop already has a deadline, for example now + 15 s. The
        // budget object lives until the end of the block and so covers the whole stop.
        const auto budget = command_budget(real_clock().monotonic() + *grace_left, nullptr);
        stop();
      } else {
        // Here no deadline is set yet. The budget is tied to the worker's control instead, and the
        // grace starts only when the close asks the worker to stop.
        const auto budget = command_budget(std::nullopt, record->control.get());
        const auto grace = stop_grace_budget();
        stop();
      }
    });
    std::unique_lock lock(mutex_);
    // Without this wait the test could start the close before the worker had reached its stop, and
    // would then see an ordinary running worker.
    condition_.wait(lock, [this] { return marked_; });
  }
  ~InstanceStopWorker() {
    // Has no effect when the test has already released the worker. If a test ended early, it lets
    // the waiting thread go, since the join below would otherwise never return.
    release(false);
    // The thread is looked up under the controller's lock but joined after that lock is given up,
    // because the worker may need the same lock in order to end.
    const auto thread =
        controller_._locked([this] { return controller_._worker_record(index_)->thread; });
    thread->join();
  }
  // The worker's lambda holds the address of this object, so a copy would have its own mutex and
  // flag that the thread never looks at.
  InstanceStopWorker(const InstanceStopWorker&) = delete;
  InstanceStopWorker& operator=(const InstanceStopWorker&) = delete;

  void release(bool instance_stopped) {
    const std::lock_guard lock(mutex_);
    // The first call decides. The destructor's release(false) therefore cannot turn an instance
    // that was reported as stopped into one left running.
    if (!released_) released_ = instance_stopped;
    condition_.notify_all();
  }

 private:
  MultiEmulatorController& controller_;
  std::int64_t index_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool marked_ = false;
  // Empty while the stop is still held up; then true for an instance that stopped and false for
  // one left running.
  std::optional<bool> released_;
};

// The close while a worker stops its LDPlayer instance: a termination request waits
// for the stop up to the end of its grace (begun before the close, or by the close's
// Stop) and forces the close only then; a stop that ends inside the grace lets the
// close finish. The user's close asks after 8 s as before, naming the instance its
// Yes leaves running. What is left running is told at the end.
struct InstanceStopClose {
  // The stop ends well within its grace, ends within it but leaves the instance running, or is
  // still going when the grace is over.
  enum class End { stopped_inside, left_running_inside, outlives };
  const char* name;
  bool termination;
  std::optional<double> grace_left;
  End end;
  // GoogleTest uses this to print the parameter in its messages; without it a failing case would
  // show the raw bytes of the struct.
  friend void PrintTo(const InstanceStopClose& c, std::ostream* out) { *out << c.name; }
};

// The main window over a close clock the test moves (from `start`, now `now`), its
// close's last words kept in `told`.
class TimedCloseTest : public MainWindowTest {
 protected:
  void open_timed() {
    start = std::chrono::steady_clock::now();
    now = start;
    // The lambda reads the member each time it is called, so a test moves the close's time simply
    // by assigning to now.
    close_clock = [this] { return now; };
    MainWindowHooks hooks = recording_hooks();
    // Catches the line the close would otherwise tell at its end, so a test can check both its
    // text and that nothing was told.
    hooks.tell_close = [this](const std::string& line) { told.push_back(line); };
    open(std::move(hooks));
  }

  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point now;
  std::vector<std::string> told;
};

class InstanceStopCloseTest : public TimedCloseTest,
                              public ::testing::WithParamInterface<InstanceStopClose> {};

TEST_P(InstanceStopCloseTest, WaitsForTheStopUpToItsGraceAndNamesWhatItLeavesRunning) {
  using End = InstanceStopClose::End;
  const InstanceStopClose& c = GetParam();
  const std::string left_running =
      "Ferolin closed leaving LDPlayer 3 running: its stop did not finish.";
  open_timed();
  InstanceStopWorker worker(*controller, 2, c.grace_left);
  const std::vector<InstanceStop> stops = controller->instance_stops();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].ldplayer, 3);
  EXPECT_EQ(stops[0].report, 2);
  EXPECT_FALSE(stops[0].left_running);
  // A deadline is listed exactly when the grace began before the close. In the other cases it is
  // still open, because only the close's Stop starts it.
  ASSERT_EQ(stops[0].deadline.has_value(), c.grace_left.has_value());
  // With no earlier deadline the grace runs from the close, and the test takes it as 20 s from
  // start. With grace_left = 15 the listed deadline is used, about 15 s from start.
  const auto grace_end = stops[0].deadline.value_or(start + seconds(20));

  if (c.termination) {
    window->close_on_termination();
  } else {
    window->close();
  }
  // Just past the 8 s at which a user's close asks. A termination request must still be waiting
  // here, as its instance stop has grace left.
  now = start + std::chrono::milliseconds(8100);
  if (!c.termination) {
    // The user's Yes ends the wait before the grace is over, so the close is forced and the
    // instance is told as left running.
    dialogs.yes_no_answers = {true};
    ASSERT_TRUE(pump_until([&] { return window->closed(); }));
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].text,
              "Workers are still running. Close anyway?\n\n"
              "LDPlayer 3 is still being stopped and would be left running.");
    EXPECT_TRUE(window->forced_close());
    EXPECT_EQ(told, std::vector<std::string>{left_running});
    return;
  }
  pump_for(0.3);
  EXPECT_FALSE(window->closed());
  if (c.end == End::outlives) {
    // The limit is checked from both sides: 0.2 s before the end of the grace the window is still
    // open, and 0.1 s after it the close is forced.
    now = grace_end - std::chrono::milliseconds(200);
    pump_for(0.3);
    EXPECT_FALSE(window->closed());
    now = grace_end + std::chrono::milliseconds(100);
    ASSERT_TRUE(pump_until([&] { return window->closed(); }));
    EXPECT_TRUE(window->forced_close());
    // The worker is still inside its stop when the window goes, so the program cannot run its
    // normal ending and has to finish abruptly.
    EXPECT_EQ(desktop_end(*window, 5.0), DesktopEnd::abrupt);
  } else {
    // Twelve seconds lie past the 8 s limit but inside the 20 s grace, so the window may close
    // only because the worker is released and not because time ran out.
    now = start + seconds(12);
    pump_for(0.3);
    EXPECT_FALSE(window->closed());
    // Both ways of ending let the close finish unforced. They differ only in the last words: a
    // stop that left the instance running is named, a successful one is not.
    worker.release(c.end == End::stopped_inside);
    ASSERT_TRUE(pump_until([&] { return window->closed(); }));
    EXPECT_FALSE(window->forced_close());
  }
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(told, c.end == End::stopped_inside ? std::vector<std::string>()
                                               : std::vector<std::string>{left_running});
}

// The names become part of the test names, so they have to be unique and may hold only letters and
// digits, or an underscore.
INSTANTIATE_TEST_SUITE_P(
    Ends, InstanceStopCloseTest,
    ::testing::Values(InstanceStopClose{"TerminationStopEndsInsideTheGrace", true, std::nullopt,
                                        InstanceStopClose::End::stopped_inside},
                      InstanceStopClose{"TerminationStopFailsInsideTheGrace", true, std::nullopt,
                                        InstanceStopClose::End::left_running_inside},
                      InstanceStopClose{"TerminationStopOutlivesTheGraceTheCloseBegins", true,
                                        std::nullopt, InstanceStopClose::End::outlives},
                      InstanceStopClose{"TerminationStopOutlivesAGraceBegunBefore", true, 15.0,
                                        InstanceStopClose::End::outlives},
                      InstanceStopClose{"UsersCloseYesWhileTheStopRuns", false, std::nullopt,
                                        InstanceStopClose::End::outlives}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's close question while the workers end: open, it follows the instance
// stop (a stop that has ended is no longer said to be under way), and once no
// worker is left it goes by itself, the close finishing as if never asked. A Yes
// meanwhile leaves running only what the stops left.
struct LiveCloseQuestion {
  // Used as the test's name through PrintTo and the suite's name function, so it must be unique in
  // the list.
  const char* name;
  bool instance_stopped;  // how the stop of LDPlayer 3 ends while the question is open
  bool another_worker;    // a second worker runs on after that stop
  // The user's answer once the question no longer names LDPlayer 3; none: no answer,
  // and the second worker (if any) ends.
  std::optional<bool> answer;
  friend void PrintTo(const LiveCloseQuestion& c, std::ostream* out) { *out << c.name; }
};

class LiveCloseQuestionTest : public TimedCloseTest,
                              public ::testing::WithParamInterface<LiveCloseQuestion> {};

TEST_P(LiveCloseQuestionTest, TheQuestionFollowsTheWorkersAndGoesOnceTheyHaveEnded) {
  const LiveCloseQuestion& c = GetParam();
  const std::string plain = "Workers are still running. Close anyway?";
  const std::string naming_the_stop =
      plain + "\n\nLDPlayer 3 is still being stopped and would be left running.";
  open_timed();
  InstanceStopWorker stopping(*controller, 2, std::nullopt);
  // Created after the stopping worker and so destroyed before it. It exists only in the cases
  // where somebody must still be running when the stop is over.
  std::optional<StubbornWorker> other;
  if (c.another_worker) other.emplace(*controller, 4);

  bool stop_ended = false;
  bool other_released = false;
  // The scripted dialog calls this while the question is open and passes the text now shown. An
  // empty result leaves the question open; a value answers it.
  dialogs.while_live_open = [&](const std::string& text) -> std::optional<bool> {
    // The first call always sees the question that names LDPlayer 3, since the stop is released
    // only here. Both texts can therefore show up in the record.
    if (!stop_ended) {
      stopping.release(c.instance_stopped);
      stop_ended = true;
    } else if (text.find("LDPlayer 3") == std::string::npos) {
      // Only a question that no longer mentions the instance is answered. Without a prepared
      // answer the second worker is let go instead, once, and the question has to disappear by
      // itself.
      if (c.answer) return c.answer;
      if (other && !other_released) {
        other->release();
        other_released = true;
      }
    }
    return std::nullopt;
  };
  window->close();
  now = start + std::chrono::milliseconds(8100);
  ASSERT_TRUE(pump_until([&] { return window->closed(); }, 10.0));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, "yes_no_live");
  // One question was asked, but its text may have changed while it was open; the dialog keeps each
  // wording in order.
  std::vector<std::string> texts = dialogs.asked[0].question;
  // Between the stop's end and its worker's the plain question may show, or not.
  if (!c.another_worker && texts.size() == 2 && texts[1] == plain) texts.pop_back();
  const std::vector<std::string> shown = c.another_worker
                                             ? std::vector<std::string>{naming_the_stop, plain}
                                             : std::vector<std::string>{naming_the_stop};
  EXPECT_EQ(texts, shown);
  // An empty answer compares unequal to true, so the cases in which the question went away by
  // itself count as not forced.
  const bool forced = c.answer == true;
  EXPECT_EQ(window->forced_close(), forced);
  // Workers remain exactly when the close was forced. In the other cases the window waited until
  // the last one had ended.
  EXPECT_EQ(controller->active_worker_indices().empty(), !forced);
  EXPECT_EQ(told, c.instance_stopped ? std::vector<std::string>()
                                     : std::vector<std::string>{
                                           "Ferolin closed leaving LDPlayer 3 running: its stop "
                                           "did not finish."});
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LiveCloseQuestionTest,
    ::testing::Values(LiveCloseQuestion{"TheStopEndsWithTheLastWorker", true, false, std::nullopt},
                      LiveCloseQuestion{"TheStopEndsThenTheLastWorker", true, true, std::nullopt},
                      LiveCloseQuestion{"TheStopEndsAnotherWorkerRunsOnYes", true, true, true},
                      LiveCloseQuestion{"TheStopLeavesItRunningAnotherWorkerRunsOnYes", false, true,
                                        true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, AnAutoRssEditorThatRefusesCancelsTheCloseBeforeAnything) {
  auto editor = std::make_shared<FakeAutoRssEditor>(false);
  open(with_auto_rss_editor(recording_hooks(), editor));
  // The editor exists only once the work settings window is open, and without it the close would
  // have nobody to ask.
  window->_open_autonomy_settings();
  calls.clear();
  window->close();
  EXPECT_EQ(editor->asked, 1);
  EXPECT_FALSE(window->closed());
  EXPECT_TRUE(app().root_exists());
  EXPECT_TRUE(calls.empty());
  // The refusal comes before the workers are told to stop, so the program goes on working as if no
  // close had been tried.
  EXPECT_FALSE(controller->shutdown_requested());

  editor->answer = true;
  window->close();
  EXPECT_TRUE(window->closed());
}

TEST_F(MainWindowTest, AnAccountWindowThatCannotSaveCancelsTheCloseAndTheShutdown) {
  open(recording_hooks());
  auto account = std::make_shared<FakeAccountWindow>(calls);
  account->close_answer = false;
  window->set_account_window(account);
  calls.clear();

  window->close();
  EXPECT_FALSE(window->closed());
  EXPECT_TRUE(app().root_exists());
  // The account window is asked before the Streams window is closed. When it refuses, that later
  // step must not have run, or the user would be left with half of the windows gone.
  EXPECT_EQ(calls, std::vector<std::string>{"account.close"});
  EXPECT_EQ(window->status_var.text(), "Close canceled because castle edits could not be saved.");
  // Workers must be able to go on after a canceled close, so the controller may not be left with
  // its shutdown still requested.
  EXPECT_FALSE(controller->shutdown_requested());
  screenshot(root(), "close-canceled");

  // The user fixes the edit and closes again.
  account->close_answer = true;
  calls.clear();
  window->close();
  EXPECT_TRUE(window->closed());
  EXPECT_EQ(calls, (std::vector<std::string>{"account.close", "_close_emulator_manager"}));
}

TEST_F(MainWindowTest, AFailingCloseStepStillClosesTheWindow) {
  MainWindowHooks hooks = recording_hooks();
  // One step of the close throws. The window must be destroyed all the same, because a window that
  // cannot be closed would be worse than one step left undone.
  hooks._close_emulator_manager = [](Vezer31Window&) { throw RuntimeError("tree is gone"); };
  open(std::move(hooks));
  window->close();
  EXPECT_TRUE(window->closed());
  EXPECT_FALSE(app().root_exists());
  ASSERT_EQ(logged.size(), 1u);
  // The log names the step in words and puts the error's text on the next line.
  EXPECT_EQ(logged[0], "Close step failed: Streams window\ntree is gone");
}

TEST_F(MainWindowTest, TheCloseButtonOfTheWindowManagerCloses) {
  open(recording_hooks());
  const std::string command = app().call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}).str();
  ASSERT_FALSE(command.empty());
  // The command that Tk has stored for the window manager's close button is run directly, since no
  // window manager is needed for it to work.
  app().call({command});
  EXPECT_TRUE(window->closed());
}

}  // namespace
}  // namespace zuv::testing

namespace zuv::testing::desktop_start_test {
namespace {

namespace fs = std::filesystem;

using DesktopStartTest = MainWindowTest;

TEST_F(DesktopStartTest, AStoreOrControllerThatFailsHidesTheRootAndSaysWhy) {
  // A settings file that is no JSON makes the real opening fail.
  std::filesystem::create_directories(sandbox.settings_file.parent_path());
  // The temporary stream is destroyed at the end of the statement, so the broken text is on disk
  // before the store tries to read it.
  std::ofstream(sandbox.settings_file) << "{not json";
  struct Case {
    const char* name;
    std::function<std::shared_ptr<MultiEmulatorController>()> open;
    std::string starts_with;
  };
  const Case cases[] = {
      {"thrown",
       []() -> std::shared_ptr<MultiEmulatorController> {
         throw OSError("LDPlayer folder is gone");
       },
       "Could not open settings or LDPlayer:\nLDPlayer folder is gone"},
      {"settings file", open_stream_controller,
       "Could not open settings or LDPlayer:\nCannot read settings file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root is shown again for each row; otherwise the withdrawn state left by the row before
    // would satisfy the last check.
    app().call({"wm", "deiconify", "."});
    dialogs.asked.clear();
    EXPECT_EQ(open_desktop_controller(app(), dialogs, c.open), nullptr);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].kind, "error");
    EXPECT_EQ(dialogs.asked[0].title, "Ferolin");
    // Only the beginning is compared, because the text goes on with the path of the settings file
    // and the reason it could not be read.
    EXPECT_TRUE(dialogs.asked[0].text.starts_with(c.starts_with)) << dialogs.asked[0].text;
    EXPECT_EQ(app().call({"wm", "state", "."}).str(), "withdrawn");
  }
}

TEST_F(DesktopStartTest, TheOpenedControllerIsInStreamMode) {
  const auto opened = open_desktop_controller(app(), dialogs, open_stream_controller);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->stream_mode);
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(DesktopStartTest, ATerminationRequestClosesTheWindow) {
  open(recording_hooks());
  // This has to exist before SIGTERM is raised: the signal's default action would end the whole
  // test program.
  platform::TerminationRequests requests;
  const TerminationWatch watch(*window, requests);
  // The watch alone must not close anything. The window stays open until a signal has really
  // arrived.
  pump_for(0.2);
  EXPECT_FALSE(window->closed());
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_TRUE(pump_until([&] { return window->closed(); }));
  EXPECT_FALSE(app().root_exists());
}

// A termination request has answered the close's question already: it never asks,
// and forces the close once the workers have had the close's first 8 s, also when
// the user's own close had been answered No before (the parameter).
class TerminationCloseTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TerminationCloseTest, NeverAsksAndForcesTheCloseOnceTheWaitIsOver) {
  const bool user_said_no_first = GetParam();
  auto now = std::chrono::steady_clock::now();
  close_clock = [&] { return now; };
  open(recording_hooks());
  StubbornWorker worker(*controller, 2);
  platform::TerminationRequests requests;
  const TerminationWatch watch(*window, requests);
  // In this case the first 8 s have been used up and the user has said No at 9 s. The request that
  // follows may then force the close at once, without another 8 s and without the 10 s pause
  // before a new question.
  if (user_said_no_first) {
    window->close();
    now += std::chrono::seconds(9);
    dialogs.yes_no_answers = {false};
    ASSERT_TRUE(pump_until([&] { return dialogs.asked.size() == 1; }));
  }
  // Remembers the number of questions so far, 0 or 1, so the check at the end holds for both
  // parameters.
  const std::size_t asked = dialogs.asked.size();

  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_TRUE(pump_until([&] { return controller->shutdown_requested(); }));
  // For the request alone the wait starts with the close it triggers, so the clock moves only
  // after the shutdown has been requested: to 7.9 s, where the window stays open, and then to 8.1
  // s.
  if (!user_said_no_first) {
    now += std::chrono::milliseconds(7900);
    pump_for(0.3);
    EXPECT_FALSE(window->closed());
    now += std::chrono::milliseconds(200);
  }
  ASSERT_TRUE(pump_until([&] { return window->closed(); }));
  EXPECT_EQ(dialogs.asked.size(), asked);
  EXPECT_TRUE(window->forced_close());
  EXPECT_FALSE(app().root_exists());
  EXPECT_EQ(desktop_end(*window, 5.0), DesktopEnd::abrupt);
}
INSTANTIATE_TEST_SUITE_P(UserAnswer, TerminationCloseTest, ::testing::Bool(), [](const auto& info) {
  // The name tells the two runs apart in the output, where GoogleTest would otherwise number them
  // 0 and 1.
  return std::string(info.param ? "AfterTheUsersNo" : "RequestAlone");
});

// A termination request while the user's close question is open on screen: the
// question goes, is not asked again, and the close is forced as the request's
// answer, the workers having had their 8 s.
TEST_F(DesktopStartTest, ATerminationRequestWhileTheCloseQuestionIsOpenDismissesItAndForces) {
  auto now = std::chrono::steady_clock::now();
  close_clock = [&] { return now; };
  // The real Tk dialogs are used here instead of the scripted ones, because the test is about a
  // question window that is truly on screen.
  TkDialogs tk;
  open(recording_hooks(), &tk);
  StubbornWorker worker(*controller, 2);
  platform::TerminationRequests requests;
  const TerminationWatch watch(*window, requests);
  show_and_focus(root());
  // Every time a live question opens: the first brings the request, a later one
  // fails the test and is closed, as is one left open for 5 s.
  int questions = 0;
  std::string open_now;
  // Real time, not the close's clock: the 5 s limit below has to run out even though the test no
  // longer moves its own clock.
  auto opened_at = std::chrono::steady_clock::now();
  std::function<void()> watch_questions = [&] {
    // Ends the polling once the window is gone. The root is checked before the next timer is set,
    // since the calls below need it.
    if (!app().root_exists()) return;
    (void)app().after(20, watch_questions);
    std::string question;
    // The question is recognised by its window class among the root's children, as its path is not
    // known beforehand.
    for (const TclObj& child : app().call({"winfo", "children", "."}).elements())
      if (app().call({"winfo", "class", child}).str() == TkDialogs::kLiveQuestionClass)
        question = child.str();
    // A path that differs from the one seen 20 ms before means a newly opened question. The signal
    // is raised then, so the request really meets an open question.
    if (!question.empty() && question != open_now) {
      opened_at = std::chrono::steady_clock::now();
      if (++questions == 1) {
        EXPECT_EQ(raise(SIGTERM), 0);
      } else {
        ADD_FAILURE() << "asked again";
        // An unexpected question is destroyed as well as reported, so the test fails quickly
        // instead of waiting for an answer that nobody gives.
        app().call({"destroy", question});
      }
    } else if (!question.empty() && std::chrono::steady_clock::now() - opened_at > seconds(5)) {
      ADD_FAILURE() << "the question stayed open";
      app().call({"destroy", question});
    }
    // Becomes empty when no question is open. A question that opens later is then counted as a new
    // one, even if Tk gives it the same path.
    open_now = question;
  };
  window->close();
  now += std::chrono::milliseconds(8100);
  // The polling starts before the loop is pumped, since the question runs its own event loop and
  // only timers already set can act on it.
  watch_questions();
  ASSERT_TRUE(pump_until([&] { return window->closed(); }, 10.0));
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(window->forced_close());
  EXPECT_EQ(desktop_end(*window, 5.0), DesktopEnd::abrupt);
}

// A termination close that the account window cancels leaves the next close to the
// user, who is asked again.
TEST_F(DesktopStartTest, ATerminationCloseThatTheAccountWindowCancelsLeavesTheNextToTheUser) {
  auto now = std::chrono::steady_clock::now();
  close_clock = [&] { return now; };
  open(recording_hooks());
  auto account = std::make_shared<FakeAccountWindow>(calls);
  account->close_answer = false;
  window->set_account_window(account);
  window->close_on_termination();
  // No worker is running yet, so the termination close gets straight to the account window, which
  // refuses and cancels it.
  EXPECT_FALSE(window->closed());
  EXPECT_EQ(window->status_var.text(), "Close canceled because castle edits could not be saved.");

  StubbornWorker worker(*controller, 2);
  // The account window would still refuse, but with a worker running the question comes first.
  // That it comes at all shows that the canceled request no longer counts as the answer.
  window->close();
  now += std::chrono::seconds(9);
  dialogs.yes_no_answers = {false};
  ASSERT_TRUE(pump_until([&] { return dialogs.asked.size() == 1; }));
  EXPECT_EQ(dialogs.asked[0].text, "Workers are still running. Close anyway?");
  EXPECT_FALSE(window->closed());
}

// An open Auto RSS editor is not asked either: it saves what it can.
TEST_F(DesktopStartTest, ATerminationRequestAsksTheAutoRssEditorNothing) {
  // The editor would refuse an ordinary close. Here it must not be asked, so the refusal cannot
  // hold up the termination.
  auto editor = std::make_shared<FakeAutoRssEditor>(false);
  open(with_auto_rss_editor(recording_hooks(), editor));
  window->_open_autonomy_settings();
  platform::TerminationRequests requests;
  const TerminationWatch watch(*window, requests);
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_TRUE(pump_until([&] { return window->closed(); }));
  EXPECT_EQ(editor->asked, 0);
  // Saving takes the place of asking and happens exactly once, while the count of questions stays
  // at 0.
  EXPECT_EQ(editor->saved_for_termination, 1);
  EXPECT_TRUE(dialogs.asked.empty());
}

// What a termination request does to an open dialog: each of Tk's boxes, its file
// dialogs and the prompt returns as if closed (cancelled), the root stays.
TEST_F(DesktopStartTest, ADismissedDialogReturnsAsIfClosed) {
  TkDialogs tk;
  // With no dialog open there is nothing to dismiss, and the function says so by returning false.
  EXPECT_FALSE(dismiss_modal_dialog(app()));
  bool dismissed = false;
  // Looks every 20 ms until some window holds the grab, which a modal dialog takes when it is on
  // screen, and dismisses it then. Acting at once could come before the dialog exists.
  std::function<void()> dismiss_once_shown = [&] {
    app().after(20, [&] {
      if (app().call({"grab", "current"}).str().empty()) {
        dismiss_once_shown();
      } else {
        dismissed = dismiss_modal_dialog(app());
      }
    });
  };
  // The file dialogs get real filters, so they are opened in the same way as for an import or
  // export.
  const std::vector<FileType> json_files{{"JSON files", "*.json"}, {"All files", "*.*"}};
  const struct {
    const char* name;
    std::function<void()> ask;
  } cases[] = {
      {"message", [&] { tk.show_message(root(), MessageIcon::error, "Ferolin", "Box"); }},
      {"question", [&] { EXPECT_FALSE(tk.ask_yes_no(root(), "Ferolin", "Close anyway?")); }},
      {"prompt", [&] { EXPECT_EQ(tk.ask_string(root(), "Ferolin", "Name", "x"), std::nullopt); }},
      {"live question",
       [&] {
         EXPECT_EQ(tk.ask_yes_no_live(root(), "Ferolin",
                                      [] { return std::optional<std::string>("Close anyway?"); }),
                   false);
       }},
      {"open file",
       [&] { EXPECT_EQ(tk.ask_open_file(root(), "Import JSON", json_files), std::nullopt); }},
      {"save file",
       [&] {
         EXPECT_EQ(tk.ask_save_file(root(), "Export JSON", "profile.json", ".json", json_files),
                   std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dismissed = false;
    // The timer has to be set first, because the call below blocks inside the dialog's own event
    // loop until the dialog is gone.
    dismiss_once_shown();
    EXPECT_NO_THROW(c.ask());
    // Without this check a dialog that failed to open and returned a cancelled result by itself
    // would pass as dismissed.
    EXPECT_TRUE(dismissed);
    EXPECT_TRUE(app().root_exists());
    // A grab left behind would keep the main window from receiving any clicks.
    EXPECT_EQ(app().call({"grab", "current"}).str(), "");
  }
}

// The start-up error box goes when a termination request comes, also one that came
// before the box opened.
TEST_F(DesktopStartTest, ATerminationRequestDismissesTheStartUpErrorBox) {
  TkDialogs tk;
  platform::TerminationRequests requests;
  // The signal comes before the box exists, so the request is already pending when the box opens
  // and has to be noticed without a new signal.
  ASSERT_EQ(raise(SIGTERM), 0);
  // Only so that a box left open fails the test instead of hanging it.
  const TkApp::TimerId guard = app().after(30000, [&] {
    ADD_FAILURE() << "the box stayed open";
    (void)dismiss_modal_dialog(app());
  });
  show_startup_error(app(), tk, "Could not open settings or LDPlayer:\nbroken", &requests);
  // The guard is cancelled because its callback would otherwise fire later and report a failure
  // although the box has closed.
  app().after_cancel(guard);
  // Dismissing the box does not use up the request; whoever looks next still finds it pending.
  EXPECT_TRUE(requests.pending());
  EXPECT_EQ(app().call({"wm", "state", "."}).str(), "withdrawn");
}

// The desktop's folder lock by what the system answers: held, refused, or given up
// where the system cannot give it, with the reason and what it means in the run log.
// Tried as a user without the administrator's access override.
TEST_F(DesktopStartTest, TheFolderLockStartsOrRefusesByWhatTheSystemAnswers) {
  const TempDir tmp;
  const fs::path folder = tmp.path() / "ZuvBot";
  const std::string lock = (folder / kDesktopLockFileName).string();
  const auto failing = [](int error) {
    return [error](const fs::path& at) -> std::unique_ptr<platform::LockFile> {
      throw OSError(error, (at / kDesktopLockFileName).string());
    };
  };
  // The run log's line where the lock is given up: why, the system's error, and
  // what it means.
  const std::string unsupported = "its file system does not support the lock";
  const std::string read_only = "the folder cannot be written";
  // Builds the expected line from the reason, the system's error and the path. A file system
  // without locks warns of a second program on the folder; a folder that cannot be written warns
  // that saving will fail.
  const auto unlocked = [&](const std::string& why, const std::string& error,
                            const fs::path& at = {}) {
    const fs::path where = at.empty() ? folder : at;
    return "Ferolin runs without the lock of the folder " + where.string() + ": " + why + " (" +
           error + ": '" + (where / kDesktopLockFileName).string() + "'). " +
           (why == unsupported ? "A second Ferolin started on this folder is not refused, and "
                                 "the two overwrite each other's saves."
                               : "No save to it can succeed.");
  };
  // This lock is held until the test ends. The row that tries the same folder again is refused
  // even though both attempts come from one process.
  const std::unique_ptr<platform::LockFile> other_desktop = try_desktop_lock(tmp.path() / "held");
  ASSERT_NE(other_desktop, nullptr);
  // A writable folder whose lock file this user cannot open for writing: left by an
  // elevated run (the user's own file without write rights) or by another user.
  const auto kept_file = [&](const std::string& name, bool other_user) {
    const fs::path at = tmp.path() / name;
    fs::create_directories(at);
    const fs::path file = at / kDesktopLockFileName;
    std::ofstream{file};
    // A mode of 0444 denies writing even to the owner, and 0600 with another owner denies it to
    // this user. The folder itself stays writable in both, so removing the file would help.
    EXPECT_EQ(::chmod(file.c_str(), other_user ? 0600 : 0444), 0);
    if (other_user) EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    return at;
  };
  const auto refused_file = [&](const fs::path& at) {
    const std::string file = (at / kDesktopLockFileName).string();
    return "Could not lock the folder " + at.string() + ": its lock file " + file +
           " cannot be opened for writing ([Errno 13] Permission denied: '" + file +
           "'). Remove that file and start Ferolin again.";
  };
  // The file opened, but its lock call fails: removing the file would change nothing.
  const auto lock_call_failing = [](int error) {
    // The file is opened for real and only the lock call is replaced by one that returns the given
    // error. That separates a failed lock from a file that could not be opened.
    return std::make_shared<platform::LockCalls>(platform::LockCalls{
        [error](const platform::FileHandle&, platform::LockRequest) { return error; }});
  };
  const auto refusing_lock = lock_call_failing(EPERM);
  const auto failing_lock = lock_call_failing(EIO);
  // The lambda keeps a shared pointer to the replaced calls, because it runs much later, from the
  // table of cases.
  const auto through = [](std::shared_ptr<platform::LockCalls> calls) -> DesktopLockTry {
    return [calls](const fs::path& at) { return try_desktop_lock_through(at, *calls); };
  };
  const auto lock_call_failed = [&](const std::string& error) {
    return "Could not lock the folder " + folder.string() + ": its lock file " + lock +
           " opened, but the lock call on it failed (" + error + ": '" + lock + "').";
  };
  // Folders and lock files of other users, for the rows run with other user ids:
  // 65534 is the user the row runs as, 65533 and 65532 are others.
  const bool as_root = ::geteuid() == 0;
  const auto owned = [&](const std::string& name, uid_t folder_owner, unsigned folder_mode,
                         std::optional<std::pair<uid_t, unsigned>> file = std::nullopt) {
    const fs::path at = tmp.path() / name;
    // Only root can give files to other users. For anyone else the path is returned without
    // creating anything, and the rows that use it are skipped.
    if (!as_root) return at;
    fs::create_directories(at);
    // The file is prepared before the folder changes hands, so the folder's final owner and mode
    // are set last and apply to a finished content.
    if (file) {
      const fs::path lock_file = at / kDesktopLockFileName;
      std::ofstream{lock_file};
      EXPECT_EQ(::chown(lock_file.c_str(), file->first, file->first), 0);
      EXPECT_EQ(::chmod(lock_file.c_str(), file->second), 0);
    }
    EXPECT_EQ(::chown(at.c_str(), folder_owner, folder_owner), 0);
    EXPECT_EQ(::chmod(at.c_str(), folder_mode), 0);
    return at;
  };
  // In a folder with the sticky bit, deleting a file is reserved for the file's owner, the
  // folder's owner and an administrator. Advice to remove the file would be useless to another
  // user, hence the different text.
  const auto cannot_remove = [&](const fs::path& at) {
    const std::string file = (at / kDesktopLockFileName).string();
    return "Could not lock the folder " + at.string() + ": its lock file " + file +
           " cannot be opened for writing ([Errno 13] Permission denied: '" + file +
           "'). Only its owner, the folder's owner or an administrator can remove it.";
  };
  // A lock file marked immutable (chattr +i) refuses its open and its removal to
  // everyone; where the file system has no such mark, its row is left out. The mark
  // is cleared before the folder goes.
  const fs::path marked = tmp.path() / "marked";
  fs::create_directories(marked);
  std::ofstream{marked / kDesktopLockFileName};
  const auto set_mark = [&](bool on) {
    // Opened for reading only, since a file that already carries the mark cannot be opened for
    // writing, and the same function has to clear the mark again.
    const int fd = ::open((marked / kDesktopLockFileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    long flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The flags read before are kept and one bit is changed, so other attributes the file system
    // has set on the file survive.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~static_cast<long>(FS_IMMUTABLE_FL);
    // The new flags are written only when the old ones could be read; otherwise the value written
    // would not be based on the file's own flags.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  };
  // False where the file system keeps no such mark or this process may not set it. The row that
  // needs the mark is then skipped.
  const bool immutable = set_mark(true);
  // Declared after the temporary folder and so destroyed before it. The mark has to be gone by
  // then, because an immutable file cannot be deleted.
  const struct Unmark {
    std::function<void()> clear;
    ~Unmark() { clear(); }
  } unmark{[&] {
    if (immutable) EXPECT_TRUE(set_mark(false));
  }};
  const fs::path read_only_folder = tmp.path() / "read-only";
  fs::create_directories(read_only_folder);
  // Mode 0555 lets this user enter and list the folder but create nothing in it, neither a lock
  // file nor a subfolder.
  ASSERT_EQ(::chmod(read_only_folder.c_str(), 0555), 0);
  const fs::path unmade = read_only_folder / "ZuvBot";
  struct Case {
    const char* name;
    DesktopLockTry try_lock;
    std::string notice;  // started: the run log's line, if any
    std::string box;     // refused: the start-up box's text
    fs::path at = {};    // the folder locked, when not `folder`
    bool root_only = false;
    // Run with these real and effective user ids (as root only).
    std::optional<std::pair<uid_t, uid_t>> ids = std::nullopt;
    bool needs_marks = false;  // only where the file system keeps the immutable mark
  };
  // A row expects one of three results: the lock is held (no notice, no box), the start is allowed
  // without it (a notice), or it is refused (a box). A second program, a link or an unusable lock
  // file refuses; an unwritable folder or missing lock support only gives a notice.
  const Case cases[] = {
      {"locked", try_desktop_lock, "", ""},
      {"held", [](const fs::path&) { return nullptr; }, "",
       "Ferolin is already running for the folder " + folder.string() + "."},
      {"held by another open", try_desktop_lock, "",
       "Ferolin is already running for the folder " + (tmp.path() / "held").string() + ".",
       tmp.path() / "held"},
      {"read-only disk", failing(EROFS), unlocked(read_only, "[Errno 30] Read-only file system"),
       ""},
      {"no rights to make the folder", try_desktop_lock,
       "Ferolin runs without the lock of the folder " + unmade.string() +
           ": the folder cannot be written ([Errno 13] Permission denied: '" + unmade.string() +
           "'). No save to it can succeed.",
       "", unmade},
      {"no rights, and no folder", failing(EACCES),
       unlocked(read_only, "[Errno 13] Permission denied", tmp.path() / "missing"), "",
       tmp.path() / "missing"},
      {"a folder this user cannot write", try_desktop_lock,
       unlocked(read_only, "[Errno 13] Permission denied", read_only_folder), "", read_only_folder},
      {"a lock file left by an elevated run", try_desktop_lock, "",
       refused_file(tmp.path() / "elevated"), kept_file("elevated", false)},
      {"another user's lock file", try_desktop_lock, "", refused_file(tmp.path() / "other user"),
       ::geteuid() == 0 ? kept_file("other user", true) : tmp.path() / "other user", true},
      {"a sticky folder, another user's lock file", try_desktop_lock, "",
       cannot_remove(tmp.path() / "sticky"),
       owned("sticky", 65533, 01777, std::pair<uid_t, unsigned>{65532, 0600}), true,
       std::pair<uid_t, uid_t>{65534, 65534}},
      {"a sticky folder, this user's lock file", try_desktop_lock, "",
       refused_file(tmp.path() / "sticky, own file"),
       owned("sticky, own file", 65533, 01777, std::pair<uid_t, unsigned>{65534, 0444}), true,
       std::pair<uid_t, uid_t>{65534, 65534}},
      {"a sticky folder of this user", try_desktop_lock, "",
       refused_file(tmp.path() / "own sticky"),
       owned("own sticky", 65534, 01777, std::pair<uid_t, unsigned>{65532, 0600}), true,
       std::pair<uid_t, uid_t>{65534, 65534}},
      // The effective user's rights decide, not the real user's.
      {"real and effective users differ: the effective user's folder", try_desktop_lock, "",
       refused_file(tmp.path() / "effective user"),
       owned("effective user", 65534, 0700, std::pair<uid_t, unsigned>{65534, 0444}), true,
       std::pair<uid_t, uid_t>{65533, 65534}},
      {"real and effective users differ: the real user's folder", try_desktop_lock,
       unlocked(read_only, "[Errno 13] Permission denied", tmp.path() / "real user"), "",
       owned("real user", 65533, 0700), true, std::pair<uid_t, uid_t>{65533, 65534}},
      {"an immutable lock file", try_desktop_lock, "",
       "Could not lock the folder " + marked.string() + ": its lock file " +
           (marked / kDesktopLockFileName).string() +
           " cannot be opened for writing ([Errno 1] Operation not permitted: '" +
           (marked / kDesktopLockFileName).string() +
           "'). It is marked immutable or append-only, so no one can remove it until an "
           "administrator clears that mark.",
       marked, false, std::nullopt, true},
      {"the lock call refused", through(refusing_lock), "",
       lock_call_failed("[Errno 1] Operation not permitted")},
      {"the lock call failing", through(failing_lock), "",
       lock_call_failed("[Errno 5] Input/output error")},
      {"no lock manager", failing(ENOLCK), unlocked(unsupported, "[Errno 37] No locks available"),
       ""},
      {"no lock call", failing(ENOSYS),
       unlocked(unsupported, "[Errno 38] Function not implemented"), ""},
      {"no OFD locks", failing(EINVAL), unlocked(unsupported, "[Errno 22] Invalid argument"), ""},
      {"unsupported", failing(EOPNOTSUPP),
       unlocked(unsupported, "[Errno 95] Operation not supported"), ""},
      {"a link", failing(ELOOP), "",
       "Could not lock the folder " + folder.string() + ": " + lock + " is a link."},
      {"a folder in its place", failing(EISDIR), "",
       "Could not lock the folder " + folder.string() + ": [Errno 21] Is a directory: '" + lock +
           "'"},
  };
  open(recording_hooks());
  for (const Case& c : cases) {
    // Rows that need root or the immutable mark are passed over where those are not available, and
    // the others still run.
    if ((c.root_only && ::geteuid() != 0) || (c.needs_marks && !immutable)) continue;
    SCOPED_TRACE(c.name);
    app().call({"wm", "deiconify", "."});
    dialogs.asked.clear();
    const fs::path at = c.at.empty() ? folder : c.at;
    // One window serves all rows and its run log keeps growing, so each row compares with the
    // length it found.
    const std::size_t logged_before = window->run_log()->history().size();
    // Declared outside the inner block so that a lock obtained there is still held during the
    // checks; it is released when the row ends.
    std::optional<DesktopFolderLock> started;
    {
      // Covers only the lock attempt. The user ids are changed after it and so are restored first
      // when the block ends, before the Tk checks run with the process's own rights again.
      const WithoutAccessOverride plain_user;
      std::optional<AsOtherUsers> users;
      if (c.ids) {
        users.emplace(c.ids->first, c.ids->second);
        ASSERT_TRUE(users->active());
        // The ids are checked before the attempt, because a row that still ran as root would be
        // judged by root's rights.
        ASSERT_EQ(::getuid(), c.ids->first);
        ASSERT_EQ(::geteuid(), c.ids->second);
      }
      started = lock_desktop_folder(
          app(), dialogs, [&] { return at; }, c.try_lock);
    }
    // Every row is tried, whatever an earlier one found.
    if (!c.box.empty()) {
      EXPECT_FALSE(started.has_value());
      EXPECT_EQ(dialogs.asked.size(), 1u);
      // The next lines read the first box. Without one the row has already failed, so it stops
      // here and the next row goes on.
      if (dialogs.asked.size() != 1u) continue;
      EXPECT_EQ(dialogs.asked[0].kind, "error");
      EXPECT_EQ(dialogs.asked[0].text, c.box);
      EXPECT_EQ(app().call({"wm", "state", "."}).str(), "withdrawn");
      continue;
    }
    EXPECT_TRUE(started.has_value());
    if (!started) continue;
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(app().call({"wm", "state", "."}).str(), "normal");
    // Exactly one of the two is present: a started desktop has either its lock or a notice that
    // says why it runs without one.
    EXPECT_EQ(started->lock == nullptr, !c.notice.empty());
    EXPECT_EQ(started->notice, c.notice);
    started->note_in(*window);
    const auto logged = window->run_log()->history();
    // A row without a notice must add no line at all, so a normal start leaves the run log as it
    // was.
    EXPECT_EQ(logged.size(), logged_before + (c.notice.empty() ? 0 : 1));
    if (!c.notice.empty() && !logged.empty()) {
      EXPECT_TRUE(logged.back().first.ends_with("] " + c.notice));
    }
  }
}

// The real lock refuses a ferolin.lock that is a link, creating nothing where it
// points, and holds a missing folder's lock once it has made the folder.
TEST_F(DesktopStartTest, TheRealFolderLockRefusesALinkAndMakesAMissingFolder) {
  const TempDir tmp;
  const fs::path linked = tmp.path() / "linked";
  fs::create_directories(linked);
  // The link points at a file that does not exist. Opening it for writing would create that file
  // somewhere else, which the check after the box rules out.
  fs::create_symlink(tmp.path() / "elsewhere", linked / kDesktopLockFileName);
  EXPECT_FALSE(lock_desktop_folder(app(), dialogs, [&] { return linked; }).has_value());
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "Could not lock the folder " + linked.string() + ": " +
                                       (linked / kDesktopLockFileName).string() + " is a link.");
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));

  // Two levels are missing here, the parent as well as the folder, so the whole path has to be
  // created before the lock file can be.
  const fs::path missing = tmp.path() / "a" / "ZuvBot";
  const std::optional<DesktopFolderLock> started =
      lock_desktop_folder(app(), dialogs, [&] { return missing; });
  ASSERT_TRUE(started.has_value());
  EXPECT_NE(started->lock, nullptr);
  EXPECT_TRUE(fs::is_regular_file(missing / kDesktopLockFileName));
  // A second, separate attempt on the same file must fail while started is alive, which proves
  // that the lock is really held and not merely that the file exists.
  EXPECT_FALSE(platform::LockFile(missing / kDesktopLockFileName).lock_if_free(false));
}

// Without a home folder there is no data folder to lock: the start-up box says so as
// the store would.
TEST_F(DesktopStartTest, NoHomeFolderShowsTheStartUpBox) {
  bool tried = false;
  const auto no_home = []() -> fs::path { throw OSError("Could not determine the home folder"); };
  // The lock function given here only records that it was called. It must not be, since there is
  // no folder to pass to it.
  EXPECT_FALSE(lock_desktop_folder(app(), dialogs, no_home, [&](const fs::path&) {
                 tried = true;
                 return nullptr;
               }).has_value());
  EXPECT_FALSE(tried);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, "error");
  // The heading is the one used when the settings store fails to open, so the user sees the same
  // message whichever step notices the missing home folder first.
  EXPECT_EQ(dialogs.asked[0].text,
            "Could not open settings or LDPlayer:\nCould not determine the home folder");
  EXPECT_EQ(app().call({"wm", "state", "."}).str(), "withdrawn");
}

// A capture module whose shutdown takes until the test lets it go.
class SlowCaptures final : public CaptureModule {
 public:
  std::shared_ptr<Capture> start_capture(Vezer31Bot&, bool) override { return nullptr; }
  void close_capture(Vezer31Bot&) override {}
  void close_all_captures() override {
    std::unique_lock lock(mutex_);
    // Blocks the thread that shuts the captures down, as a capture that hangs would. The flag is
    // kept under the mutex, so a release that comes before the wait is not lost.
    released_condition_.wait(lock, [this] { return released_; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    released_condition_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_condition_;
  bool released_ = false;
};

TEST_F(DesktopStartTest, TheProgramEndsWithoutDestructorsOnlyWhileSomethingStillRuns) {
  open(recording_hooks());
  window->close();
  // No worker is left and the capture shutdown has finished within its 5 s, so the program can end
  // in the normal way.
  EXPECT_EQ(desktop_end(*window, 5.0), DesktopEnd::clean);
}

TEST_F(DesktopStartTest, AForcedCloseWithALiveWorkerEndsAbruptly) {
  auto now = std::chrono::steady_clock::now();
  close_clock = [&] { return now; };
  open(recording_hooks());
  StubbornWorker worker(*controller, 1);
  window->close();
  // Nine seconds are past the 8 s limit, so the question comes and its Yes forces the close while
  // the worker is still running.
  now += std::chrono::seconds(9);
  dialogs.yes_no_answers = {true};
  ASSERT_TRUE(pump_until([&] { return window->closed(); }));
  EXPECT_EQ(desktop_end(*window, 5.0), DesktopEnd::abrupt);
  // The worker is let go only after the end has been judged; released earlier, it could have
  // finished and the end would no longer be abrupt.
  worker.release();
}

TEST_F(DesktopStartTest, ACaptureShutdownPastItsWaitEndsAbruptly) {
  auto captures = std::make_shared<SlowCaptures>();
  modules.register_module(CaptureModule::kName, captures);
  open(recording_hooks());
  window->close();
  // The window itself has closed normally. The end is abrupt only because the capture shutdown is
  // still blocked when the 0.05 s are over.
  EXPECT_EQ(desktop_end(*window, 0.05), DesktopEnd::abrupt);
  // The blocked shutdown is released and then waited for, so its thread is finished before the
  // fixture and the fake captures are torn down.
  captures->release();
  EXPECT_TRUE(window->wait_for_capture_shutdown(5.0));
}

}  // namespace
}  // namespace zuv::testing::desktop_start_test
