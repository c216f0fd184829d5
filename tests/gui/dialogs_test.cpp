// Tk's own dialogs and the string prompt, answered by a timer the test sets before
// asking, as a user would answer them.
#include "gui/dialogs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "gui/gui_theme.hpp"
#include "gui/light_surfaces.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_variable.hpp"

namespace zuv {
namespace {

using std::string_literals::operator""s;

class DialogsTest : public testing::TkTest {
 public:
  // Runs `answer` once the window `path` exists (the dialog is up and drawn), from a
  // timer of the dialog's nested event loop.
  void when_shown(const std::string& path, std::function<void()> answer) {
    app().after(20, [this, path, answer = std::move(answer)] {
      if (app().call({"winfo", "exists", path}).to_bool() &&
          app().call({"winfo", "viewable", path}).to_bool()) {
        app().update();
        answer();
      } else {
        when_shown(path, answer);
      }
    });
  }

  // The string prompt's window, found by its class among the root's children.
  std::string prompt_path() {
    for (const TclObj& child : app().call({"winfo", "children", "."}).elements()) {
      if (app().call({"winfo", "class", child}).str() == TkDialogs::kPromptClass) {
        return child.str();
      }
    }
    return "";
  }

  // A descendant of `window` whose -text is `text` (a button of the prompt).
  std::string find_by_text(const std::string& window, const std::string& text) {
    for (const TclObj& child : app().call({"winfo", "children", window}).elements()) {
      try {
        if (app().call({child, "cget", "-text"}).str() == text) return child.str();
      } catch (const TclError&) {
        // No -text option.
      }
      std::string found = find_by_text(child.str(), text);
      if (!found.empty()) return found;
    }
    return "";
  }

  // A key pressed in the prompt's entry (key events go to the focus window).
  void key(const std::string& top, const char* keysym) {
    const std::string entry = entry_of(top);
    app().call({"focus", "-force", entry});
    app().update();
    app().call({"event", "generate", entry, "<KeyPress>", "-keysym", keysym});
  }

  std::string entry_of(const std::string& window) {
    for (const TclObj& child : app().call({"winfo", "children", window}).elements()) {
      if (app().call({"winfo", "class", child}).str() == "TEntry") return child.str();
      std::string found = entry_of(child.str());
      if (!found.empty()) return found;
    }
    return "";
  }

  void answer_prompt(const std::function<void(const std::string& top)>& answer,
                     const char* screenshot_name = nullptr) {
    app().after(20, [this, answer, screenshot_name] {
      const std::string top = prompt_path();
      if (top.empty() || !app().call({"winfo", "viewable", top}).to_bool()) {
        answer_prompt(answer, screenshot_name);
        return;
      }
      app().update();
      grab_while_open = app().call({"grab", "current"}).str();
      if (screenshot_name != nullptr) screenshot(Widget(app(), top), screenshot_name);
      prompt_light_surfaces = testing::light_surfaces(Widget(app(), top));
      answer(top);
    });
  }

  // The live question's window, found by its class among the root's children.
  std::string question_path() {
    for (const TclObj& child : app().call({"winfo", "children", "."}).elements()) {
      if (app().call({"winfo", "class", child}).str() == TkDialogs::kLiveQuestionClass) {
        return child.str();
      }
    }
    return "";
  }

  // Runs `act` once the live question is on screen with the keyboard focus in it,
  // from a timer of its nested event loop. A question that gets no focus in 10 s
  // fails the test and is closed.
  void when_question_focused(std::function<void(const std::string& top)> act,
                             std::chrono::steady_clock::time_point deadline =
                                 std::chrono::steady_clock::now() + std::chrono::seconds(10)) {
    app().after(20, [this, act = std::move(act), deadline] {
      const std::string top = question_path();
      const std::string focus = app().call({"focus"}).str();
      if (top.empty() || !app().call({"winfo", "viewable", top}).to_bool() ||
          !focus.starts_with(top + ".")) {
        if (std::chrono::steady_clock::now() < deadline) {
          when_question_focused(act, deadline);
        } else {
          ADD_FAILURE() << "the question never had the focus";
          if (!top.empty()) app().call({"destroy", top});
        }
        return;
      }
      app().update();
      grab_while_open = app().call({"grab", "current"}).str();
      prompt_light_surfaces = testing::light_surfaces(Widget(app(), top));
      act(top);
      // Only so that a question left open fails the test instead of hanging it.
      app().after(20000, [this, top] {
        if (question_path() != top) return;
        ADD_FAILURE() << "the question stayed open";
        app().call({"destroy", top});
      });
    });
  }

  // A key pressed where the keyboard focus is, with the modifier `state`.
  void press_key(const char* keysym, int state = 0) {
    app().call({"event", "generate", app().call({"focus"}), "<KeyPress>", "-keysym", keysym,
                "-state", state});
  }

  TkDialogs dialogs;
  std::string grab_while_open;
  std::vector<std::string> prompt_light_surfaces;
};

struct PromptCase {
  const char* name;
  // What the user does, given the prompt's window.
  std::function<void(DialogsTest&, const std::string&)> act;
  std::optional<std::string> expected;
};

void PrintTo(const PromptCase& c, std::ostream* out) {
  *out << c.name;
}

class PromptTest : public DialogsTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptTest, AnswersWithTheEntryOnOkAndNothingOtherwise) {
  const PromptCase& c = GetParam();
  // The styles the main window configures at start-up.
  const GuiTheme theme(app());
  answer_prompt([this, &c](const std::string& top) { c.act(*this, top); }, "prompt");
  const std::optional<std::string> answer =
      dialogs.ask_string(root(), "Rename stream", "Stream name", "Stream 1 \xC2\xB7 old");
  EXPECT_EQ(answer, c.expected);
  EXPECT_EQ(prompt_light_surfaces, std::vector<std::string>{});
  EXPECT_EQ(prompt_path(), "");  // gone
  EXPECT_NE(grab_while_open, "");
  EXPECT_EQ(app().call({"grab", "current"}).str(), "");
}

void replace_text(DialogsTest& test, const std::string& top, const std::string& text) {
  const std::string entry = test.entry_of(top);
  test.app().call({entry, "delete", 0, "end"});
  test.app().call({entry, "insert", 0, text});
}

void press(DialogsTest& test, const std::string& top, const std::string& label) {
  test.app().call({test.find_by_text(top, label), "invoke"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptTest,
    ::testing::Values(
        PromptCase{"ok_keeps_initial",
                   [](DialogsTest& test, const std::string& top) { press(test, top, "OK"); },
                   "Stream 1 \xC2\xB7 old"},
        PromptCase{"ok_with_awkward_text",
                   [](DialogsTest& test, const std::string& top) {
                     replace_text(test, top, "[x] $y {z \\ \xF0\x9F\x98\x80\0!"s);
                     press(test, top, "OK");
                   },
                   "[x] $y {z \\ \xF0\x9F\x98\x80\0!"s},
        PromptCase{"ok_with_empty_text",
                   [](DialogsTest& test, const std::string& top) {
                     replace_text(test, top, "");
                     press(test, top, "OK");
                   },
                   ""},
        PromptCase{"return_key",
                   [](DialogsTest& test, const std::string& top) {
                     replace_text(test, top, "typed");
                     test.key(top, "Return");
                   },
                   "typed"},
        PromptCase{"cancel",
                   [](DialogsTest& test, const std::string& top) {
                     replace_text(test, top, "discarded");
                     press(test, top, "Cancel");
                   },
                   std::nullopt},
        PromptCase{"escape_key",
                   [](DialogsTest& test, const std::string& top) { test.key(top, "Escape"); },
                   std::nullopt},
        PromptCase{"window_closed",
                   [](DialogsTest& test, const std::string& top) {
                     // What the window manager's close button runs.
                     test.app().call(
                         {"eval", test.app().call({"wm", "protocol", top, "WM_DELETE_WINDOW"})});
                   },
                   std::nullopt}),
    [](const ::testing::TestParamInfo<PromptCase>& p) { return std::string(p.param.name); });

struct LiveAnswerCase {
  const char* name;
  // What the user does, given the question's window, once its Yes has the focus.
  std::function<void(DialogsTest&, const std::string&)> act;
  bool expected;
};

void PrintTo(const LiveAnswerCase& c, std::ostream* out) {
  *out << c.name;
}

class LiveQuestionAnswerTest : public DialogsTest,
                               public ::testing::WithParamInterface<LiveAnswerCase> {};

// The live question answers as Tk's box does, by the mouse and by the keyboard, and
// gives back the focus and the grab.
TEST_P(LiveQuestionAnswerTest, AnswersYesOrNoAsTksBoxDoes) {
  const LiveAnswerCase& c = GetParam();
  const GuiTheme theme(app());
  const Widget entry = Widget::create(root(), "ttk::entry");
  entry.pack();
  show_and_focus(entry);
  when_question_focused([this, &c](const std::string& top) { c.act(*this, top); });
  const std::optional<bool> answer = dialogs.ask_yes_no_live(
      root(), "Ferolin", [] { return std::optional<std::string>("Close anyway?"); });
  EXPECT_EQ(answer, c.expected);
  EXPECT_EQ(prompt_light_surfaces, std::vector<std::string>{});
  EXPECT_EQ(question_path(), "");  // gone
  EXPECT_NE(grab_while_open, "");
  EXPECT_EQ(app().call({"grab", "current"}).str(), "");
  EXPECT_TRUE(pump_until([&] { return app().call({"focus"}).str() == entry.path(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveQuestionAnswerTest,
    ::testing::Values(
        LiveAnswerCase{"yes_button",
                       [](DialogsTest& test, const std::string& top) {
                         test.screenshot(Widget(test.app(), top), "question");
                         press(test, top, "Yes");
                       },
                       true},
        LiveAnswerCase{"no_button",
                       [](DialogsTest& test, const std::string& top) { press(test, top, "No"); },
                       false},
        LiveAnswerCase{"return_on_the_default",
                       [](DialogsTest& test, const std::string&) { test.press_key("Return"); },
                       true},
        LiveAnswerCase{"tab_then_return",
                       [](DialogsTest& test, const std::string& top) {
                         const std::string no = test.find_by_text(top, "No");
                         test.press_key("Tab");
                         ASSERT_TRUE(test.pump_until(
                             [&] { return test.app().call({"focus"}).str() == no; }));
                         test.press_key("Return");
                       },
                       false},
        LiveAnswerCase{"escape_key",
                       [](DialogsTest& test, const std::string&) { test.press_key("Escape"); },
                       false},
        LiveAnswerCase{"alt_n",
                       [](DialogsTest& test, const std::string&) {
                         test.press_key("n", 8);  // Mod1, where Alt is
                       },
                       false},
        LiveAnswerCase{"window_closed",
                       [](DialogsTest& test, const std::string& top) {
                         test.app().call({"eval", test.app().call({"wm", "protocol", top,
                                                                   "WM_DELETE_WINDOW"})});
                       },
                       false}),
    [](const ::testing::TestParamInfo<LiveAnswerCase>& p) { return std::string(p.param.name); });

// While it is open the live question says what `current` says now, and goes by
// itself once there is nothing left to ask; one moot from the start never shows.
TEST_F(DialogsTest, TheLiveQuestionFollowsItsTextAndGoesByItself) {
  const GuiTheme theme(app());
  EXPECT_EQ(dialogs.ask_yes_no_live(root(), "Ferolin", [] { return std::optional<std::string>(); }),
            std::nullopt);
  EXPECT_EQ(question_path(), "");

  const Widget entry = Widget::create(root(), "ttk::entry");
  entry.pack();
  show_and_focus(entry);
  const std::string later = "Workers are still running. Close anyway?";
  std::optional<std::string> text =
      later + "\n\nLDPlayer 1 is still being stopped and would be left running.";
  bool followed = false;
  std::string top;
  std::function<void()> follow = [&] {
    if (find_by_text(top, later).empty()) {
      app().after(20, follow);
      return;
    }
    followed = true;
    screenshot(Widget(app(), top), "followed");
    text.reset();
  };
  when_question_focused([&](const std::string& shown) {
    top = shown;
    screenshot(Widget(app(), top), "opened");
    text = later;
    follow();
  });
  EXPECT_EQ(dialogs.ask_yes_no_live(root(), "Ferolin", [&] { return text; }), std::nullopt);
  EXPECT_TRUE(followed);
  EXPECT_EQ(question_path(), "");
  EXPECT_EQ(app().call({"grab", "current"}).str(), "");
  EXPECT_TRUE(pump_until([&] { return app().call({"focus"}).str() == entry.path(); }));
}

// What `current` raises while the question is open comes out once the box is gone.
TEST_F(DialogsTest, TheLiveQuestionRaisesWhatItsTextRaisesOnceItIsGone) {
  show_and_focus(root());
  bool shown = false;
  when_question_focused([&](const std::string&) { shown = true; });
  EXPECT_THROW(dialogs.ask_yes_no_live(root(), "Ferolin",
                                       [&]() -> std::optional<std::string> {
                                         if (shown) throw std::runtime_error("gone");
                                         return "Close anyway?";
                                       }),
               std::runtime_error);
  EXPECT_EQ(question_path(), "");
  EXPECT_EQ(app().call({"grab", "current"}).str(), "");
}

TEST_F(DialogsTest, MessageBoxesAndQuestionsAnswerThroughTk) {
  const std::string box = ".__tk__messagebox";
  when_shown(box, [&] {
    screenshot(Widget(app(), box), "error_box");
    app().call({box + ".ok", "invoke"});
  });
  dialogs.show_message(root(), MessageIcon::error, "Work Settings", "Could not save [x] $y");

  for (const bool yes : {true, false}) {
    when_shown(box, [&, yes] {
      if (yes) screenshot(Widget(app(), box), "question");
      app().call({box + (yes ? ".yes" : ".no"), "invoke"});
    });
    EXPECT_EQ(dialogs.ask_yes_no(root(), "Delete stream", "Delete Stream 1?"), yes);
  }
}

TEST_F(DialogsTest, FileDialogsGiveThePathOrNothingWhenCancelled) {
  const std::string dialog = ".__tk_filedialog";
  const std::vector<FileType> json = {{"JSON files", "*.json"}, {"All files", "*.*"}};
  when_shown(dialog, [&] {
    screenshot(Widget(app(), dialog), "open");
    app().call({dialog + ".contents.f2.cancel", "invoke"});
  });
  EXPECT_EQ(dialogs.ask_open_file(root(), "Import JSON", json), std::nullopt);

  when_shown(dialog, [&] {
    const std::string entry = dialog + ".contents.f2.ent";
    app().call({entry, "delete", 0, "end"});
    app().call({entry, "insert", 0, "/tmp/export"});
    app().call({dialog + ".contents.f2.ok", "invoke"});
  });
  // The default extension is added to a name typed without one.
  EXPECT_EQ(dialogs.ask_save_file(root(), "Export JSON", "construction.json", ".json", json),
            "/tmp/export.json");
}

}  // namespace
}  // namespace zuv
