// The Work settings window on a real Tk over a real settings store and controller
// in a private data folder: what each control stores and how, the interval's scope
// display, refusals, the profile choice, opening and closing.
#include "gui/work_settings_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cut_controls.hpp"
#include "gui/auto_rss_editor.hpp"
#include "gui/focus_view.hpp"
#include "gui/gui_theme.hpp"
#include "gui/main_window.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_variable.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"
#include "workers/stream_table_fixture.hpp"

namespace zuv {
namespace {

// The main window's attributes that the Work settings window sets.
struct Attributes {
  std::optional<Widget> autonomy_window;
  std::optional<Widget> autonomy_settings_canvas;
  std::optional<Widget> autonomy_profile_combo;
  std::unique_ptr<TkVariable> autonomy_profile_var;
  std::optional<std::int64_t> autonomy_profile_index;
  std::unique_ptr<TkVariable> autonomy_interval_var;
  std::unique_ptr<TkVariable> autonomy_interval_scope_var;
  std::optional<Widget> autonomy_reset_interval_button;
  std::shared_ptr<AutoRSSEditorView> autonomy_auto_rss_editor;

  // The members are handed over by reference, which the unique pointers require, so the window
  // writes straight into this object. It must stay at one address for as long as the window lives,
  // and the order here must match the fields of WorkSettingsAttributes.
  WorkSettingsAttributes refs() {
    return {autonomy_window,
            autonomy_settings_canvas,
            autonomy_profile_combo,
            autonomy_profile_var,
            autonomy_profile_index,
            autonomy_interval_var,
            autonomy_interval_scope_var,
            autonomy_reset_interval_button,
            autonomy_auto_rss_editor};
  }
  // True only when all nine attributes are empty, which is the state expected after a close. An
  // attribute added above has to be added here too, or a leftover would go unnoticed.
  bool all_none() const {
    return !autonomy_window && !autonomy_settings_canvas && !autonomy_profile_combo &&
           !autonomy_profile_var && !autonomy_profile_index && !autonomy_interval_var &&
           !autonomy_interval_scope_var && !autonomy_reset_interval_button &&
           !autonomy_auto_rss_editor;
  }
};

// A stand-in for the Auto RSS editor: a tall frame, and the close answers queued.
class FakeEditor final : public AutoRSSEditorView {
 public:
  // The requested height of 1500 is far more than the window's 520, so a page with this editor
  // always has something to scroll.
  FakeEditor(const Widget& parent, std::vector<bool>& answers)
      : frame_(Widget::create(parent, "ttk::frame",
                              {{"-style", "Panel.TFrame"}, {"-height", 1500}, {"-width", 200}})),
        answers_(&answers) {
    inner = Widget::create(frame_, "ttk::label", {{"-text", "farm rows"}});
    // Placed rather than packed: the packer would shrink the frame to the label's size, and the
    // tall page would be lost.
    inner->place({{"-x", 0}, {"-y", 0}});
  }
  std::optional<Widget> widget() const override { return frame_; }
  void refresh() override {}
  void refresh_profile_choices() override {}
  void refresh_castles() override {}
  // Takes the first queued answer and agrees once the queue is empty. With {false}, the first
  // close is refused and the next one goes through.
  bool confirm_close() override {
    ++asked;
    const bool answer = answers_->empty() ? true : answers_->front();
    if (!answers_->empty()) answers_->erase(answers_->begin());
    return answer;
  }
  std::optional<Widget> inner;
  int asked = 0;

 private:
  Widget frame_;
  // Points to the test's own vector, so answers assigned after the editor was made still count.
  std::vector<bool>* answers_;
};

// The two intervals differ so that a shown 45 or 30 tells which level it came from.
constexpr std::int64_t kGlobalInterval = 45;
constexpr std::int64_t kCustomInterval = 30;

// Sets up three profiles to compare: the global one at 45 minutes, a stream with its own 30, and a
// stream that follows the global value. Tests drive the window's controls and then look at the
// settings file, the store and the attributes.
class WorkSettingsTest : public testing::TkTest, public testing::ControllerSandbox {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    // The main window makes its own.
    if (!on_main_window()) theme_ = std::make_unique<GuiTheme>(app());
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    options.services.login_cache_services = services;
    // The store is loaded from the sandbox's settings file, the same one that file_text() reads
    // back.
    controller = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
    custom_stream = controller->add_stream();
    inheriting_stream = controller->add_stream();
    // An empty index stands for the global profile. The streams are appended from the controller's
    // labels, so they must have been added before this point.
    choices = {{"Global settings", std::nullopt}};
    for (const auto& [index, label] : controller->stream_labels())
      choices.emplace_back(label, index);
    // This is a changed copy, and nothing is stored until set_global. The inheriting stream gets
    // no override at all, which is what makes it follow the global value.
    Settings global = store().global_settings();
    global.set("autonomous_interval_minutes", kGlobalInterval);
    store().set_global(global);
    store().set_override(custom_stream, "autonomous_interval_minutes", kCustomInterval);
  }
  void TearDown() override {
    // The window goes first, because it holds references to the attributes and the controller. The
    // attributes follow while Tk still exists, since they own Tk variables, and the held worker
    // goes before the controller it was made on.
    window.reset();
    attributes = Attributes{};
    theme_.reset();
    worker.reset();
    controller.reset();
    TkTest::TearDown();
  }

  // Asked from SetUp, not from a constructor, so a derived fixture's answer is the one used.
  virtual bool on_main_window() const { return false; }
  SettingsStore& store() { return *controller->settings; }
  // Returns the raw bytes, so a test for "nothing stored" also notices a rewrite that leaves the
  // values equal.
  std::string file_text() const {
    std::ifstream in(settings_file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  Json file() const { return json_loads(file_text()); }
  // Falls back to "Stream" for an index that is not among the choices; the window gets this same
  // lookup.
  std::string label_of(std::optional<std::int64_t> index) const {
    for (const auto& [label, choice] : choices)
      if (choice == index) return label;
    return "Stream";
  }

  // Builds the window object without opening it. An empty factory means that the window has no
  // editor.
  WorkSettingsWindow& make(AutoRSSEditorFactory factory = {}) {
    window = std::make_unique<WorkSettingsWindow>(
        WorkSettingsContext{app(), *controller, dialogs, profile_index, choices,
                            [this](std::optional<std::int64_t> index) { return label_of(index); },
                            std::move(factory)},
        attributes.refs());
    return *window;
  }
  // Opens the window on `profile` as the main window's profile.
  WorkSettingsWindow& open(std::optional<std::int64_t> profile) {
    // Set before the opening, which takes its profile from here. The window object is made once
    // and reused, so a test can open it again under another profile.
    profile_index = profile;
    if (!window) make();
    window->_open_autonomy_settings();
    app().update();
    return *window;
  }

  // Opens the window on the custom stream with a FakeEditor answering `answers`.
  // Every later opening makes a new one, which becomes `fake_editor`.
  FakeEditor* open_with_fake_editor() {
    make([this](const Widget& parent) {
      auto made = std::make_shared<FakeEditor>(parent, answers);
      // A plain pointer for the checks only; the shared pointer returned to the window is what
      // keeps the editor alive.
      fake_editor = made.get();
      return made;
    });
    open(custom_stream);
    return fake_editor;
  }

  // A live worker of the custom stream, whose wait a settings change wakes.
  void hold_worker() { worker = std::make_unique<testing::HeldWorker>(*controller, custom_stream); }
  // Whether settings_changed woke the held worker since the last look.
  bool woken() {
    // Waits at most 0.05 seconds for a wake. A look also uses the wake up, so a second look
    // without another change answers false.
    RunControl& control = *controller->_worker_record(custom_stream)->control;
    return control.wait_for_settings_or_deadline(control.clock().monotonic() + 0.05);
  }

  void type_interval(const std::string& text) {
    // The text arrives through the entry's variable, not by keystrokes. Setting it stores nothing
    // by itself; the Return key below does.
    attributes.autonomy_interval_var->set(text);
    const Widget entry = *window->autonomy_interval_entry;
    // Tk sends key events to the window that has the focus, so the entry needs it before Return is
    // generated.
    show_and_focus(entry);
    app().call({"event", "generate", entry.path(), "<Return>"});
    app().update();
  }
  std::string shown_interval() { return attributes.autonomy_interval_var->text(); }
  std::string scope_text() { return attributes.autonomy_interval_scope_var->text(); }
  std::string reset_state() {
    return attributes.autonomy_reset_interval_button->cget("-state").str();
  }
  // Reads the overrides from the file, not from the store's memory, and gives an empty object for
  // a stream that has none, so callers can test for a key directly.
  Json stream_overlay(std::int64_t index) {
    const Json overrides = file()["overrides"];
    const std::string key = std::to_string(index);
    return overrides.contains(key) ? overrides[key] : Json::object();
  }

  std::shared_ptr<MultiEmulatorController> controller;
  // The FakeEditor's answers to the close question, in order.
  std::vector<bool> answers;
  FakeEditor* fake_editor = nullptr;
  std::int64_t custom_stream = 0;
  std::int64_t inheriting_stream = 0;
  ChoiceList choices;
  std::optional<std::int64_t> profile_index;
  // Records each box in asked, so an empty list proves that the user was shown nothing.
  testing::ScriptedDialogs dialogs;
  Attributes attributes;
  std::unique_ptr<WorkSettingsWindow> window;
  std::unique_ptr<testing::HeldWorker> worker;

 private:
  std::unique_ptr<GuiTheme> theme_;
};

TEST_F(WorkSettingsTest, TheIntervalShowsTheValueAndScopeOfTheChosenProfile) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> profile;  // none: the global profile
    std::string value;
    std::string scope;
    std::string button;
  };
  // The reset button is usable only where there is an override to remove, which is the custom
  // stream alone. The global profile has no scope text, since it has nothing to follow.
  const Case cases[] = {
      {"global", std::nullopt, "45", "", "disabled"},
      {"stream with its own interval", custom_stream, "30", "Custom interval", "normal"},
      {"stream following the global one", inheriting_stream, "45", "Global interval", "disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.profile);
    EXPECT_EQ(attributes.autonomy_profile_index, c.profile);
    EXPECT_EQ(attributes.autonomy_profile_var->text(), label_of(c.profile));
    EXPECT_EQ(shown_interval(), c.value);
    EXPECT_EQ(scope_text(), c.scope);
    EXPECT_EQ(reset_state(), c.button);
    // The close is needed between cases: an open window keeps its profile, and the next open would
    // merely raise it.
    window->_close_autonomy_settings();
  }
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkSettingsTest, EveryControlIsWholeAtTheDefaultAndTheMinimumSize) {
  // The scope text and the button are widest for a stream's profile.
  const struct {
    const char* name;
    std::optional<std::int64_t> profile;
  } profiles[] = {
      {"global", std::nullopt}, {"custom", custom_stream}, {"inheriting", inheriting_stream}};
  for (const auto& profile : profiles) {
    SCOPED_TRACE(profile.name);
    open(profile.profile);
    const Widget top = *attributes.autonomy_window;
    // The window manager's own limit is checked, so that the smaller size tested below is really
    // the smallest a user can reach.
    const std::string minimum = app().call({"wm", "minsize", top.path()}).str();
    EXPECT_EQ(minimum, "420 260");
    const struct {
      const char* name;
      std::string geometry;
    } sizes[] = {{"default", "560x520"}, {"minimum", "420x260"}};
    for (const auto& size : sizes) {
      SCOPED_TRACE(size.name);
      app().call({"wm", "geometry", top.path(), size.geometry});
      // The new size reaches the widgets only when the pending events have been handled, so
      // measuring before this would see the old layout.
      app().update();
      // The page scrolls up and down only: what it holds must fit its width.
      EXPECT_EQ(testing::cut_controls(top, true), std::vector<std::string>{});
      screenshot(top, std::string(profile.name) + "-" + size.name);
    }
    window->_close_autonomy_settings();
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkSettingsTest, EachControlStoresItsValueThroughItsOwnUpdateAndWakesTheWorkers) {
  hold_worker();
  const std::string global_key = "global";
  struct Case {
    const char* name;
    std::optional<std::int64_t> profile;
    std::function<void()> act;
    std::function<void()> check;
  };
  // The cases run in order and build on each other: the switch goes on and then off, and the 90
  // stored as the global interval is what the last case falls back to.
  const std::vector<Case> cases = {
      {"the switch sets the global-only field and nothing else", std::nullopt,
       [&] { window->autonomy_enabled_check->call("invoke"); },
       [&] {
         EXPECT_EQ(file()[global_key]["autonomous_enabled"], true);
         EXPECT_EQ(stream_overlay(custom_stream)["autonomous_interval_minutes"], kCustomInterval);
         EXPECT_FALSE(stream_overlay(inheriting_stream).contains("autonomous_enabled"));
         EXPECT_EQ(store().global_settings().get("autonomous_enabled"), true);
       }},
      {"the switch turned off again", std::nullopt,
       [&] { window->autonomy_enabled_check->call("invoke"); },
       [&] { EXPECT_EQ(file()[global_key]["autonomous_enabled"], false); }},
      {"the global interval", std::nullopt, [&] { type_interval("90"); },
       [&] {
         EXPECT_EQ(file()[global_key]["autonomous_interval_minutes"], 90);
         EXPECT_EQ(stream_overlay(custom_stream)["autonomous_interval_minutes"], kCustomInterval);
         // The inheriting stream has nothing of its own stored yet, so its effective value moves
         // from 45 to 90 with the global one.
         EXPECT_EQ(store().effective_settings(inheriting_stream).get("autonomous_interval_minutes"),
                   90);
       }},
      {"a stream's own interval", custom_stream, [&] { type_interval("15"); },
       [&] {
         EXPECT_EQ(stream_overlay(custom_stream)["autonomous_interval_minutes"], 15);
         // The stream's new interval must not leak upwards: the global value keeps the 90 from the
         // case before.
         EXPECT_EQ(file()[global_key]["autonomous_interval_minutes"], 90);
         EXPECT_EQ(scope_text(), "Custom interval");
       }},
      {"a following stream gets its own interval", inheriting_stream, [&] { type_interval("20"); },
       [&] {
         EXPECT_EQ(stream_overlay(inheriting_stream)["autonomous_interval_minutes"], 20);
         EXPECT_EQ(scope_text(), "Custom interval");
         EXPECT_EQ(reset_state(), "normal");
       }},
      {"leaving the entry stores it too", inheriting_stream,
       [&] {
         attributes.autonomy_interval_var->set("25");
         show_and_focus(*window->autonomy_interval_entry);
         // Moving the focus to another control is the only trigger here; no Return is sent.
         app().call({"focus", "-force", window->autonomy_enabled_check->path()});
         // The entry hears of it when the focus has moved.
         EXPECT_TRUE(pump_until([&] {
           return app().call({"focus"}).str() == window->autonomy_enabled_check->path();
         }));
         app().update();
       },
       [&] { EXPECT_EQ(stream_overlay(inheriting_stream)["autonomous_interval_minutes"], 25); }},
      {"Use global interval", custom_stream,
       [&] { attributes.autonomy_reset_interval_button->call("invoke"); },
       [&] {
         // The override is removed, not overwritten with 90, so the stream will follow later
         // changes of the global interval too. Its own value was 15 until now.
         EXPECT_FALSE(stream_overlay(custom_stream).contains("autonomous_interval_minutes"));
         EXPECT_EQ(shown_interval(), "90");
         EXPECT_EQ(scope_text(), "Global interval");
         EXPECT_EQ(reset_state(), "disabled");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.profile);
    // Opening alone must not wake the worker. This also shows that the wake of the case before was
    // used up, so the one seen after the action belongs to the action.
    ASSERT_FALSE(woken());
    c.act();
    c.check();
    EXPECT_TRUE(woken()) << "settings_changed was not called";
    window->_close_autonomy_settings();
  }
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkSettingsTest, AnUnchangedOrEmptyIntervalStoresNothing) {
  hold_worker();
  // One snapshot serves for all cases, since none of them may change the file.
  const std::string before = file_text();
  struct Case {
    std::optional<std::int64_t> profile;
    std::string typed;
    std::string shown_after;
  };
  const Case cases[] = {
      {std::nullopt, "45", "45"},      {std::nullopt, "", "45"}, {custom_stream, "30", "30"},
      {inheriting_stream, "45", "45"},  // the value it follows: still no interval of its own
      {inheriting_stream, "", "45"},
  };
  // An empty text is not taken as a value: the entry goes back to the interval in force, which for
  // the inheriting stream is the global 45.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    open(c.profile);
    type_interval(c.typed);
    EXPECT_EQ(shown_interval(), c.shown_after);
    EXPECT_EQ(file_text(), before);
    // Typing the stored value again must not disturb a running worker either.
    EXPECT_FALSE(woken());
    window->_close_autonomy_settings();
  }
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(WorkSettingsTest, ARefusedChangeIsShownInAWorkSettingsBoxAndChangesNothing) {
  hold_worker();
  // A configuration import left behind: every write is refused.
  store().set_incomplete_import(true);
  const std::string before = file_text();
  // Memory is compared as well as the file, because a refused write could leave the store holding
  // a value that never reached the disk.
  const Json global_before = store().global_settings().to_dict();
  const Json overrides_before = store().overrides();
  struct Case {
    const char* name;
    std::optional<std::int64_t> profile;
    std::function<void()> act;
    std::string shown_after;
  };
  const std::vector<Case> cases = {
      {"switch", std::nullopt, [&] { window->autonomy_enabled_check->call("invoke"); }, "45"},
      {"global interval", std::nullopt, [&] { type_interval("90"); }, "45"},
      {"stream interval", inheriting_stream, [&] { type_interval("15"); }, "45"},
      {"Use global interval", custom_stream,
       [&] { attributes.autonomy_reset_interval_button->call("invoke"); }, "30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.profile);
    const std::string window_path = attributes.autonomy_window->path();
    // Cleared after the opening, so the single box expected below must come from the action
    // itself.
    dialogs.asked.clear();
    c.act();
    ASSERT_EQ(dialogs.asked.size(), 1U);
    EXPECT_EQ(dialogs.asked[0].kind, "error");
    EXPECT_EQ(dialogs.asked[0].title, "Work Settings");
    EXPECT_EQ(dialogs.asked[0].text, std::string(kPendingImportMessage));
    // The box belongs to the Work settings window and not to the main window. The path was saved
    // before the action for this comparison.
    EXPECT_EQ(dialogs.asked[0].parent, window_path);
    // The controls show what is stored.
    EXPECT_FALSE(window->autonomy_enabled_var->get().to_bool());
    // What was typed is put back: 90 and 15 give way to 45, and the custom stream still shows its
    // own 30 after the refused reset.
    EXPECT_EQ(shown_interval(), c.shown_after);
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(store().global_settings().to_dict(), global_before);
    EXPECT_EQ(store().overrides(), overrides_before);
    // Workers are told only of a change that was stored.
    EXPECT_FALSE(woken());
    window->_close_autonomy_settings();
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkSettingsTest, TheProfileChoiceSwitchesTheIntervalShown) {
  open(std::nullopt);
  const Widget combo = *attributes.autonomy_profile_combo;
  std::vector<std::string> values;
  for (const TclObj& value : combo.cget("-values").elements())
    values.push_back(value.str());
  EXPECT_EQ(values, (std::vector<std::string>{"Global settings", label_of(custom_stream),
                                              label_of(inheriting_stream)}));
  // Read-only, so only a listed label can be picked and each choice can be matched to an index.
  EXPECT_EQ(combo.cget("-state").str(), "readonly");
  struct Step {
    std::optional<std::int64_t> choice;
    std::string value;
    std::string scope;
  };
  // The last step returns to the global profile, so the scope text has to be cleared again and not
  // only replaced.
  const Step steps[] = {{custom_stream, "30", "Custom interval"},
                        {inheriting_stream, "45", "Global interval"},
                        {std::nullopt, "45", ""}};
  for (const Step& step : steps) {
    SCOPED_TRACE(label_of(step.choice));
    // Setting the variable changes the text but does not raise the event that a pick from the list
    // would, so the test generates it below.
    attributes.autonomy_profile_var->set(label_of(step.choice));
    app().call({"event", "generate", combo.path(), "<<ComboboxSelected>>"});
    app().update();
    EXPECT_EQ(attributes.autonomy_profile_index, step.choice);
    EXPECT_EQ(shown_interval(), step.value);
    EXPECT_EQ(scope_text(), step.scope);
  }
  // The main window's own profile is not the window's business.
  EXPECT_EQ(profile_index, std::nullopt);
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(WorkSettingsTest, OpeningTwiceRaisesTheOneWindow) {
  open(custom_stream);
  const std::string first = attributes.autonomy_window->path();
  // The main window moved on to another profile meanwhile: the open window keeps its own.
  open(std::nullopt);
  EXPECT_EQ(attributes.autonomy_window->path(), first);
  EXPECT_EQ(attributes.autonomy_profile_index, custom_stream);
  // Counts the toplevels directly under the root, so a second window would be noticed even if the
  // attributes still named the first.
  int toplevels = 0;
  for (const TclObj& child : root().winfo("children").elements())
    toplevels += app().call({"winfo", "class", child}).str() == "Toplevel" ? 1 : 0;
  EXPECT_EQ(toplevels, 1);
  EXPECT_EQ(app().call({"wm", "title", first}).str(), "Work Settings");
}

TEST_F(WorkSettingsTest, ClosingAsksTheEditorAndThenResetsEveryAttribute) {
  FakeEditor* editor = open_with_fake_editor();
  // The editor is made during the opening, so a null pointer here would mean that the factory was
  // never called.
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(attributes.autonomy_auto_rss_editor.get(), editor);
  // The options are read as one text: the editor has to fill the page's width, with 16 pixels
  // above it and none below.
  const TclObj pack = app().call({"pack", "info", editor->widget()->path()});
  EXPECT_NE(pack.str().find("-fill x"), std::string::npos) << pack.str();
  EXPECT_NE(pack.str().find("-pady {16 0}"), std::string::npos) << pack.str();
  const std::string top = attributes.autonomy_window->path();

  // The wheel over the editor's widgets scrolls the window's canvas.
  show_and_focus(*attributes.autonomy_window);
  const Widget canvas = *attributes.autonomy_settings_canvas;
  // The page starts at the very top, so any first fraction above zero after the wheel event proves
  // a scroll down.
  EXPECT_EQ(canvas.call("yview").elements().at(0).to_double(), 0.0);
  // The event goes to a label inside the editor, not to the canvas, so it scrolls only if the
  // window bound the wheel on the editor's descendants too. A negative delta scrolls down, here by
  // two notches of 120.
  app().call({"event", "generate", editor->inner->path(), "<MouseWheel>", "-delta", -240});
  app().update();
  EXPECT_GT(canvas.call("yview").elements().at(0).to_double(), 0.0);

  // The editor keeps the window open: nothing changes.
  answers = {false};
  window->_close_autonomy_settings();
  // The question is put exactly once for each attempt to close.
  EXPECT_EQ(editor->asked, 1);
  EXPECT_TRUE(app().call({"winfo", "exists", top}).to_bool());
  EXPECT_EQ(attributes.autonomy_profile_index, custom_stream);
  EXPECT_TRUE(attributes.autonomy_auto_rss_editor);

  // The window manager's close asks the same way, and this time closes.
  answers = {true};
  // The inner call returns the command registered for the title bar's close button, and the outer
  // call runs it, just as the window manager's request would.
  app().call({app().call({"wm", "protocol", top, "WM_DELETE_WINDOW"})});
  EXPECT_FALSE(app().call({"winfo", "exists", top}).to_bool());
  // The attributes have given up their shared pointer to the editor, so the local editor pointer
  // must not be used from here on.
  EXPECT_TRUE(attributes.all_none());
  EXPECT_FALSE(window->autonomy_enabled_var);

  // Opened again, it is a new window on the main window's profile.
  open(inheriting_stream);
  // A different path shows that the window was built anew and not merely shown again.
  EXPECT_NE(attributes.autonomy_window->path(), top);
  EXPECT_EQ(attributes.autonomy_profile_index, inheriting_stream);
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkSettingsTest, WithoutAnEditorTheWindowShowsNoneAndClosesAtOnce) {
  open(std::nullopt);
  EXPECT_FALSE(attributes.autonomy_auto_rss_editor);
  // This copy only names the window, so it can still be asked whether the window exists after the
  // close has emptied the attribute.
  const Widget top = *attributes.autonomy_window;
  screenshot(top, "default");
  window->_close_autonomy_settings();
  EXPECT_FALSE(top.exists());
  EXPECT_TRUE(attributes.all_none());
  // Closing a closed window is harmless.
  window->_close_autonomy_settings();
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkSettingsTest, TheWheelScrollsTheCanvasOverEveryWidgetButTheExcludedOnes) {
  const Widget top = Widget::create(root(), "toplevel");
  app().call({"wm", "geometry", top.path(), "200x100"});
  const Widget canvas = Widget::create(top, "canvas", {{"-height", 100}});
  canvas.pack({{"-fill", "both"}, {"-expand", true}});
  // Twenty times as tall as the canvas, so there is plenty to scroll in both directions.
  const Widget content = Widget::create(canvas, "frame", {{"-height", 2000}, {"-width", 200}});
  canvas.call("create", {"window", 0, 0, "-anchor", "nw", "-window", content.path()});
  // The canvas takes its scrolling range from this region, not from the embedded frame, so it has
  // to be given the frame's height.
  canvas.configure({{"-scrollregion", TclObj::list({0, 0, 200, 2000})}});
  const Widget row = Widget::create(content, "frame");
  const Widget cell = Widget::create(row, "label", {{"-text", "cell"}});
  const Widget excluded = Widget::create(content, "frame");
  const Widget inside_excluded = Widget::create(excluded, "label", {{"-text", "own wheel"}});
  for (const Widget& w : {row, cell, excluded, inside_excluded})
    w.pack();
  // A binding of its own on the widget stays.
  int own_binding = 0;
  // Bound before the function under test runs, so the count at the end shows that the wheel
  // binding was added beside this one and did not replace it.
  cell.bind("<MouseWheel>", [&](const TkEvent&) { ++own_binding; });
  // The widgets must all exist by now, since the cases expect this one call to cover the content's
  // descendants while leaving out the excluded frame and what is inside it.
  _bind_autonomy_mousewheel(content, canvas, excluded);
  show_and_focus(top);
  struct Case {
    Widget over;
    int delta;
    bool scrolls;
  };
  const Case cases[] = {
      {cell, -240, true},      {content, -120, true},
      {cell, 240, true},       {cell, -60, false},  // under one notch: nothing
      {excluded, -240, false}, {inside_excluded, -240, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.over.path() + " " + std::to_string(c.delta));
    // Starts 400 of 2000 pixels down. From the very top an upward scroll could not move the view,
    // and the case with delta 240 would show nothing.
    canvas.call("yview", {"moveto", 0.2});
    const double before = canvas.call("yview").elements().at(0).to_double();
    app().call({"event", "generate", c.over.path(), "<MouseWheel>", "-delta", c.delta});
    app().update();
    const double after = canvas.call("yview").elements().at(0).to_double();
    if (!c.scrolls) {
      EXPECT_EQ(after, before);
    } else if (c.delta < 0) {
      EXPECT_GT(after, before);
    } else {
      EXPECT_LT(after, before);
    }
  }
  // Three of the cases lie over the cell, with -240, 240 and -60. The widget's own binding gets
  // the last one too, although it is too small to scroll the canvas.
  EXPECT_EQ(own_binding, 3);
  EXPECT_TRUE(background_errors.empty());
}

// The window's view follows the focus: a control that takes it, or that a key
// reaches while out of view, comes whole into view; and the editor hears of every
// change of the view (it builds the farm rows that come into it).
TEST_F(WorkSettingsTest, TheViewFollowsTheFocusAndTellsTheEditorOfEveryChange) {
  FakeEditor* editor = open_with_fake_editor();
  ASSERT_NE(editor, nullptr);
  int changes = 0;
  // The window announces a change of view as an event on the editor's widget, so a plain binding
  // there can count the announcements.
  editor->widget()->bind(kAutonomyViewChanged, [&](const TkEvent&) { ++changes; });
  const Widget top = *attributes.autonomy_window;
  // At the smallest size the view is short enough for the entry to be wholly out of sight once the
  // page is scrolled to its end.
  app().call({"wm", "geometry", top.path(), "420x260"});
  show_and_focus(top);
  const Widget canvas = *attributes.autonomy_settings_canvas;
  const Widget entry = *window->autonomy_interval_entry;
  // True only when the entry's top and bottom edges are both inside the canvas; a partly visible
  // entry does not count.
  const auto on_screen = [&] {
    const long long y = entry.winfo("rooty").to_int();
    const long long view = canvas.winfo("rooty").to_int();
    return y >= view &&
           y + entry.winfo("height").to_int() <= view + canvas.winfo("height").to_int();
  };
  // Scrolls to the end of the page and checks that the editor heard of it. The ASSERT inside
  // leaves only this lambda, so the test itself goes on after a failure.
  const auto away = [&] {
    const int before = changes;
    canvas.call("yview", {"moveto", 1});
    app().update();
    EXPECT_GT(changes, before);
    ASSERT_FALSE(on_screen());
  };
  away();
  entry.focus();
  EXPECT_TRUE(pump_until(on_screen)) << "focus";
  // The entry already has the focus this time, so no new focus event can bring it back and only
  // the key press is left to do so.
  away();
  app().call({"event", "generate", entry.path(), "<KeyPress>", "-keysym", "7"});
  EXPECT_TRUE(pump_until(on_screen)) << "key";
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(WorkSettingsTest, TheIntervalEntryTakesOnlyWholeMinutesWithinItsLimits) {
  open(std::nullopt);
  const Widget entry = *window->autonomy_interval_entry;
  struct Case {
    std::string text;
    bool accepted;
  };
  // The limits are tested on both sides: 1 and 525600 are taken, 0 and 525601 are not. A fraction
  // or a sign is refused as well.
  const Case cases[] = {{"525600", true}, {"525601", false}, {"0", false},
                        {"1", true},      {"1.5", false},    {"-3", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptying the entry has to be allowed, or the text of the case before would remain and spoil
    // this one.
    entry.call("delete", {0, "end"});
    entry.call("insert", {0, c.text});
    // Each text is inserted in one piece and is refused in one piece, so "1.5" leaves the entry
    // empty and not holding "1".
    EXPECT_EQ(entry.call("get").str(), c.accepted ? c.text : "");
  }
}

// The window as the main window's toolbar opens it: the attributes are the main
// window's own.
class WorkSettingsOnMainWindowTest : public WorkSettingsTest {
 protected:
  bool on_main_window() const override { return true; }
  void TearDown() override {
    // The main window shares the controller and uses the fixture's dialogs, so it goes before the
    // base class releases them.
    main.reset();
    WorkSettingsTest::TearDown();
  }
  // The parameter hides the fixture's own answers member; the editors made here read the caller's
  // vector.
  void make_main(std::vector<bool>& answers) {
    MainWindowServices given;
    given.controller = controller;
    given.dialogs = &dialogs;
    install_work_settings_window(given.hooks);
    given.hooks._make_auto_rss_editor = [&answers](Vezer31Window&, const Widget& parent) {
      return std::make_shared<FakeEditor>(parent, answers);
    };
    // The services are moved into the window, so every hook has to be set before this line.
    main = std::make_unique<Vezer31Window>(app(), std::move(given));
    main->set_profile_choices(choices);
    main->set_profile_index(custom_stream);
  }
  // The main window with the real auto-RSS editor in its work settings.
  void make_main_with_the_auto_rss_editor() {
    MainWindowServices given;
    given.controller = controller;
    given.dialogs = &dialogs;
    install_work_settings_window(given.hooks);
    install_auto_rss_editor(given.hooks);
    main = std::make_unique<Vezer31Window>(app(), std::move(given));
    // No profile is chosen here, unlike in make_main; the tests using this set the streams they
    // need.
    main->set_profile_choices(choices);
  }
  std::unique_ptr<Vezer31Window> main;
};

TEST_F(WorkSettingsOnMainWindowTest, TheToolbarOpensItOnTheMainWindowsAttributes) {
  std::vector<bool> answers;
  make_main(answers);
  // Tk ignores invoke on a disabled button, so the state is checked first to keep a failure here
  // from looking like a window that does not open.
  ASSERT_EQ(main->autonomy_button()->cget("-state").str(), "normal");
  main->autonomy_button()->call("invoke");
  app().update();
  ASSERT_TRUE(main->autonomy_window);
  EXPECT_EQ(main->autonomy_profile_index, custom_stream);
  EXPECT_EQ(main->autonomy_profile_var->text(), label_of(custom_stream));
  EXPECT_EQ(main->autonomy_interval_var->text(), "30");
  EXPECT_EQ(main->autonomy_interval_scope_var->text(), "Custom interval");
  EXPECT_TRUE(main->autonomy_auto_rss_editor);

  // Another window's change shows after the main window's refresh.
  store().set_override(custom_stream, "autonomous_interval_minutes", 12);
  // The store was changed behind the window's back, so the entry is brought up to date by this
  // call, from 30 to 12.
  _refresh_autonomy_interval(*main);
  EXPECT_EQ(main->autonomy_interval_var->text(), "12");

  // The main window's close asks the open editor first.
  answers = {false};
  main->close();
  EXPECT_FALSE(main->closed());
  EXPECT_TRUE(main->autonomy_window);

  const std::string top = main->autonomy_window->path();
  // The queued false was used up by the refused close above, so the editor now gives its default
  // answer and the window closes.
  main->hooks._close_autonomy_settings(*main);
  EXPECT_FALSE(app().call({"winfo", "exists", top}).to_bool());
  EXPECT_FALSE(main->autonomy_window || main->autonomy_settings_canvas ||
               main->autonomy_profile_combo || main->autonomy_profile_var ||
               main->autonomy_profile_index || main->autonomy_interval_var ||
               main->autonomy_interval_scope_var || main->autonomy_reset_interval_button ||
               main->autonomy_auto_rss_editor);
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(WorkSettingsOnMainWindowTest,
       WithTheAutoRssEditorEveryControlIsWholeAtTheDefaultAndTheMinimumSize) {
  make_main_with_the_auto_rss_editor();
  // The folder may not exist yet in a fresh sandbox, and opening the stream below would not create
  // it.
  std::filesystem::create_directories(controller->accounts_path().parent_path());
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before an editor opens. The account is listed under the custom stream's index only, which
  // leaves the other stream without castles.
  std::ofstream(controller->accounts_path(), std::ios::binary)
      << R"({"version": 2, "emulators": {")" << custom_stream
      << R"(": [{"email": "a@x.com", "castles": ["A1", "A2"]}]}})";
  // The chosen castle and the farms are stored in one update. The second farm has four-digit
  // coordinates and a two-digit attack count, so the rows are also measured with longer numbers.
  store().update_overrides(
      Json(custom_stream),
      Json{{"auto_rss_castle", "a@x.com / A1"},
           {"auto_rss_farms", json_loads(R"([{"x": 512, "y": 498, "attacks": 3},
                                             {"x": 1000, "y": 1000, "attacks": 12}])")}});
  // No stream chosen; one with castles and farms; one without castles, whose status
  // line shows.
  const struct {
    const char* name;
    std::optional<std::int64_t> stream;
  } streams[] = {
      {"none", std::nullopt}, {"farms", custom_stream}, {"no-castles", inheriting_stream}};
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.name);
    // The editor has a stream choice of its own, set apart from the main window's profile and
    // before the opening.
    main->set_auto_rss_profile_index(stream.stream);
    main->_open_autonomy_settings();
    app().update();
    ASSERT_TRUE(main->autonomy_auto_rss_editor);
    const Widget top = *main->autonomy_window;
    for (const char* geometry : {"560x520", "420x260"}) {
      SCOPED_TRACE(geometry);
      app().call({"wm", "geometry", top.path(), geometry});
      app().update();
      EXPECT_EQ(testing::cut_controls(top, true), std::vector<std::string>{});
      // The page scrolled to the editor's top, for the screenshot.
      const Widget editor = *main->autonomy_auto_rss_editor->widget();
      // The canvas scrolls by fractions of the page, so the editor's position is divided by the
      // height of the frame that holds it. An editor at 200 in a page of 800 would need 0.25.
      const double page = Widget(app(), editor.winfo("parent").str()).winfo("height").to_double();
      main->autonomy_settings_canvas->call("yview",
                                           {"moveto", editor.winfo("y").to_double() / page});
      app().update();
      screenshot(top, std::string("auto-rss-") + stream.name + "-" + geometry);
    }
    // The next stream needs a new window, because opening while this one is up would keep the
    // present choice.
    main->hooks._close_autonomy_settings(*main);
  }
  EXPECT_TRUE(background_errors.empty());
}

// The stream choices read whole at the default and the minimum size: the chosen
// label shows all its characters in its box, as in the box's list.
TEST_F(WorkSettingsOnMainWindowTest, TheStreamChoicesReadWholeAtTheDefaultAndTheMinimumSize) {
  controller->rename_stream(custom_stream, "Farms 1000");
  controller->rename_stream(inheriting_stream, "Farms 16");
  // The list made in SetUp still holds the old labels, so it is rebuilt after the renaming and
  // before the main window takes it.
  choices = {{"Global settings", std::nullopt}};
  for (const auto& [index, label] : controller->stream_labels())
    choices.emplace_back(label, index);
  make_main_with_the_auto_rss_editor();
  for (const std::int64_t stream : {custom_stream, inheriting_stream}) {
    SCOPED_TRACE(label_of(stream));
    main->set_profile_index(stream);
    main->set_auto_rss_profile_index(stream);
    main->_open_autonomy_settings();
    app().update();
    // The real editor's combo box is not part of the general view interface. The cast to a
    // reference throws if another kind of editor was installed, which fails the test at once.
    auto& editor = dynamic_cast<AutoRSSSettingsEditor&>(*main->autonomy_auto_rss_editor);
    const Widget top = *main->autonomy_window;
    for (const char* geometry : {"560x520", "420x260"}) {
      SCOPED_TRACE(geometry);
      app().call({"wm", "geometry", top.path(), geometry});
      app().update();
      // Both boxes are checked, since the same label has to fit in the editor's stream choice and
      // in the window's profile choice.
      for (const Widget& combo : {*editor.profile_combo, *main->autonomy_profile_combo}) {
        EXPECT_EQ(combo.call("get").str(), label_of(stream)) << combo.path();
        // What part of its text the box shows, from its first to its last character.
        const std::vector<TclObj> shown = combo.call("xview").elements();
        ASSERT_EQ(shown.size(), 2U);
        // The two fractions mark the visible part of the text: 0 and 1 mean all of it, while a
        // label cut at three quarters would give 0.75 as the second.
        EXPECT_EQ(shown[0].to_double(), 0.0) << combo.path();
        EXPECT_EQ(shown[1].to_double(), 1.0) << combo.path();
      }
      EXPECT_EQ(testing::cut_controls(top, true), std::vector<std::string>{});
      // Needed for the screenshot only; the text fractions above do not depend on where the page
      // is scrolled.
      scroll_into_view(*editor.profile_combo);
      screenshot(top, std::to_string(stream) + "-choice-at-" + geometry);
    }
    main->hooks._close_autonomy_settings(*main);
  }
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv
