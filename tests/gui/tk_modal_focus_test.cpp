// A modal dialog keeps the keys: when the focus goes to the window behind it (a
// window manager makes a clicked window active even though the grab refuses the
// click), the dialog takes the focus back, so Escape and Return still answer it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "account_edits_fixture.hpp"
#include "gui/castle_name_dialog.hpp"
#include "gui/desktop.hpp"
#include "gui/dialogs.hpp"
#include "gui/gui_theme.hpp"
#include "gui/modal_focus.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/tk_fixture.hpp"
#include "other_x_client.hpp"

namespace zuv {
namespace {

// How the focus leaves the dialog for the window behind it.
enum class Away {
  window_manager,  // another X client gives the X focus to the window behind
  focus_force,     // the program itself forces the focus there
};

// Once a dialog holds the grab and has the focus, moves the focus to `behind` (a
// widget of another toplevel), waits until the focus is back inside the dialog, then
// presses `key` as the keyboard does: at the window Tk names as the focus. A dialog
// still open after that is dismissed, so the call that opened it returns.
class FocusAway {
 public:
  FocusAway(testing::TkTest& test, Away away, std::string behind, std::string key)
      : test_(test), away_(away), behind_(std::move(behind)), key_(std::move(key)) {
    arm(20);
  }
  ~FocusAway() {
    if (timer_) test_.app().after_cancel(*timer_);
  }
  FocusAway(const FocusAway&) = delete;
  FocusAway& operator=(const FocusAway&) = delete;

  bool moved = false;        // the focus was taken away from the dialog
  bool came_back = false;    // ... and came back before the key
  bool dismissed = false;    // the key left the dialog open
  std::string focus_at_key;  // where the key went

 private:
  using Clock = std::chrono::steady_clock;

  void arm(int milliseconds) {
    timer_ = test_.app().after(milliseconds, [this] {
      timer_.reset();
      step();
    });
  }

  std::string holder() {
    const std::vector<TclObj> grabs = test_.app().call({"grab", "current"}).elements();
    if (grabs.empty()) return "";
    const std::string path = grabs.front().str();
    return test_.app().call({"winfo", "viewable", path}).to_bool() ? path : "";
  }
  bool focus_inside(const std::string& window) {
    const std::string now = test_.app().call({"focus"}).str();
    return !window.empty() && (now == window || now.starts_with(window + "."));
  }

  void step() {
    TkApp& app = test_.app();
    const std::string dialog = holder();
    switch (phase_) {
      case Phase::waiting:
        if (!focus_inside(dialog)) break;
        dialog_ = dialog;
        if (away_ == Away::window_manager) {
          const Widget behind(app, behind_);
          client_.give_focus_to(Widget(app, behind.winfo("toplevel").str()));
        } else {
          app.call({"focus", "-force", behind_});
        }
        moved = true;
        phase_ = Phase::away;
        deadline_ = Clock::now() + std::chrono::seconds(10);
        break;
      case Phase::away:
        app.update();
        if (focus_inside(dialog_)) {
          came_back = true;
        } else if (Clock::now() < deadline_) {
          break;
        }
        focus_at_key = app.call({"focus"}).str();
        app.call({"event", "generate", behind_, "<KeyPress>", "-keysym", key_, "-when", "now"});
        phase_ = Phase::pressed;
        deadline_ = Clock::now() + std::chrono::seconds(5);
        break;
      case Phase::pressed:
        if (dialog != dialog_) return;  // answered
        if (Clock::now() < deadline_) break;
        dismissed = true;
        dismiss_modal_dialog(app);
        return;
    }
    arm(20);
  }

  enum class Phase { waiting, away, pressed };
  testing::TkTest& test_;
  Away away_;
  std::string behind_;
  std::string key_;
  testing::OtherXClient client_;
  Phase phase_ = Phase::waiting;
  std::string dialog_;
  Clock::time_point deadline_;
  std::optional<TkApp::TimerId> timer_;
};

struct ModalCase {
  const char* name;
  // Opens the dialog over `parent`; its answer as text ("none": cancelled).
  std::function<std::string(const Widget& parent)> ask;
  const char* key;
  const char* expected;
};

std::string text_of(const std::optional<std::string>& answer) {
  return answer ? *answer : "none";
}

TkDialogs& tk_dialogs() {
  static TkDialogs dialogs;
  return dialogs;
}

const ModalCase kCases[] = {
    {"prompt_escape",
     [](const Widget& parent) {
       return text_of(tk_dialogs().ask_string(parent, "Add Gmail", "Gmail address", "a@x.com"));
     },
     "Escape", "none"},
    {"prompt_return",
     [](const Widget& parent) {
       return text_of(tk_dialogs().ask_string(parent, "Add Gmail", "Gmail address", "a@x.com"));
     },
     "Return", "a@x.com"},
    {"message_return",
     [](const Widget& parent) {
       tk_dialogs().show_message(parent, MessageIcon::error, "Save", "Not saved");
       return std::string("ok");
     },
     "Return", "ok"},
    {"question_return",
     [](const Widget& parent) {
       return std::string(tk_dialogs().ask_yes_no(parent, "Delete", "Delete?") ? "yes" : "no");
     },
     "Return", "yes"},
    {"question_escape",
     [](const Widget& parent) {
       return std::string(tk_dialogs().ask_yes_no(parent, "Delete", "Delete?") ? "yes" : "no");
     },
     "Escape", "no"},
    {"question_default_no_return",
     [](const Widget& parent) {
       return std::string(tk_dialogs().ask_yes_no_default_no(parent, "Close", "Close?") ? "yes"
                                                                                        : "no");
     },
     "Return", "no"},
    {"three_way_return",
     [](const Widget& parent) {
       const std::optional<bool> answer = tk_dialogs().ask_yes_no_cancel(parent, "Save", "Save?");
       return std::string(!answer ? "cancel" : *answer ? "yes" : "no");
     },
     "Return", "yes"},
    {"three_way_escape",
     [](const Widget& parent) {
       const std::optional<bool> answer = tk_dialogs().ask_yes_no_cancel(parent, "Save", "Save?");
       return std::string(!answer ? "cancel" : *answer ? "yes" : "no");
     },
     "Escape", "cancel"},
    {"live_question_return",
     [](const Widget& parent) {
       const std::optional<bool> answer = tk_dialogs().ask_yes_no_live(
           parent, "Close", [] { return std::optional<std::string>("Close anyway?"); });
       return std::string(!answer ? "gone" : *answer ? "yes" : "no");
     },
     "Return", "yes"},
    {"live_question_escape",
     [](const Widget& parent) {
       const std::optional<bool> answer = tk_dialogs().ask_yes_no_live(
           parent, "Close", [] { return std::optional<std::string>("Close anyway?"); });
       return std::string(!answer ? "gone" : *answer ? "yes" : "no");
     },
     "Escape", "no"},
    {"open_file_escape",
     [](const Widget& parent) {
       return text_of(tk_dialogs().ask_open_file(parent, "Import JSON", {}));
     },
     "Escape", "none"},
    {"castle_name_return",
     [](const Widget& parent) {
       testing::ScriptedDialogs boxes;
       const CastleNameDialog dialog(boxes, parent, {"a@x.com / Keep"}, "a@x.com / Keep", "Lord");
       return dialog.result() ? dialog.result()->first + " = " + dialog.result()->second
                              : std::string("none");
     },
     "Return", "a@x.com / Keep = Lord"},
    {"castle_name_escape",
     [](const Widget& parent) {
       testing::ScriptedDialogs boxes;
       const CastleNameDialog dialog(boxes, parent, {"a@x.com / Keep"}, "a@x.com / Keep", "Lord");
       return dialog.result() ? dialog.result()->first : std::string("none");
     },
     "Escape", "none"},
};

struct ModalFocusCase {
  ModalCase dialog;
  Away away;
};

void PrintTo(const ModalFocusCase& c, std::ostream* out) {
  *out << c.dialog.name << (c.away == Away::window_manager ? " window manager" : " focus force");
}

std::vector<ModalFocusCase> all_cases() {
  std::vector<ModalFocusCase> cases;
  for (const ModalCase& dialog : kCases)
    for (const Away away : {Away::window_manager, Away::focus_force})
      cases.push_back({dialog, away});
  return cases;
}

class ModalFocusTest : public testing::TkTest,
                       public ::testing::WithParamInterface<ModalFocusCase> {};

TEST_P(ModalFocusTest, TheDialogTakesTheFocusBackAndAnswersTheKey) {
  const ModalFocusCase& c = GetParam();
  const GuiTheme theme(app());
  app().call({"wm", "geometry", ".", "500x300+0+0"});
  // The window behind, with a control of its own that held the focus.
  const Widget behind = Widget::create(root(), "ttk::entry");
  behind.pack();
  std::vector<std::string> keys_behind;
  behind.bind("<KeyPress>", [&](const TkEvent& event) { keys_behind.push_back(event.keysym); });
  show_and_focus(behind);

  const FocusAway away(*this, c.away, behind.path(), c.dialog.key);
  const std::string answer = c.dialog.ask(root());
  EXPECT_TRUE(away.moved);
  EXPECT_TRUE(away.came_back) << "the focus stayed at " << away.focus_at_key;
  EXPECT_FALSE(away.dismissed) << "the " << c.dialog.key << " key left the dialog open";
  EXPECT_EQ(answer, c.dialog.expected);
  EXPECT_EQ(keys_behind, std::vector<std::string>{});
  EXPECT_EQ(app().call({"grab", "current"}).str(), "");
  EXPECT_TRUE(background_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ModalFocusTest, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<ModalFocusCase>& p) {
                           return std::string(p.param.dialog.name) +
                                  (p.param.away == Away::window_manager ? "_window_manager"
                                                                        : "_focus_force");
                         });

// The deletion question of the Gmail & Castle Accounts window, over that window.
class ConfirmationFocusTest : public testing::AccountEditsTest,
                              public ::testing::WithParamInterface<Away> {};

TEST_P(ConfirmationFocusTest, TheDeletionQuestionTakesTheFocusBack) {
  make(1);
  open();
  const Widget& gmail = window->window();
  show_and_focus(gmail);
  for (const auto& [key, accepted] : {std::pair{"Return", true}, std::pair{"Escape", false}}) {
    SCOPED_TRACE(key);
    const FocusAway away(*this, GetParam(), gmail.path(), key);
    EXPECT_EQ(window->_confirm_account_deletion("Delete castle nickname", "Delete 'North'?"),
              accepted);
    EXPECT_TRUE(away.came_back) << "the focus stayed at " << away.focus_at_key;
    EXPECT_FALSE(away.dismissed);
    show_and_focus(gmail);
  }
  EXPECT_TRUE(background_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, ConfirmationFocusTest,
                         ::testing::Values(Away::window_manager, Away::focus_force),
                         [](const ::testing::TestParamInfo<Away>& p) {
                           return std::string(p.param == Away::window_manager ? "window_manager"
                                                                              : "focus_force");
                         });

class ModalFocusScopeTest : public testing::TkTest {};

TEST_F(ModalFocusScopeTest, WithoutAShownGrabTheFocusGoesWhereItIsSent) {
  const Widget other = Widget::create(root(), "toplevel");
  const Widget entry = Widget::create(other, "ttk::entry");
  entry.pack();
  const Widget dialog = Widget::create(root(), "toplevel");
  show_and_focus(root());
  const ModalFocus keep(app());
  const auto lands = [&](const Widget& target) {
    app().call({"focus", "-force", target.path()});
    // Tk has heard from X once its focus names the target; a focus sent back would
    // follow in the same round.
    const bool landed = pump_until([&] {
      app().update();
      return app().call({"focus"}).str() == target.path();
    });
    pump_until([&] { return false; }, 0.2);
    return landed && app().call({"focus"}).str() == target.path();
  };
  // No grab.
  EXPECT_TRUE(lands(entry));
  EXPECT_TRUE(lands(Widget(app(), ".")));
  // A grab held by a window already withdrawn: a dialog on its way out.
  ASSERT_TRUE(pump_until([&] {
    app().update();
    return dialog.winfo("viewable").to_bool();
  }));
  app().call({"grab", "set", dialog.path()});
  app().call({"wm", "withdraw", dialog.path()});
  EXPECT_TRUE(lands(entry));
  app().call({"grab", "release", dialog.path()});
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(ModalFocusScopeTest, NestedScopesEachStopWithTheirEnd) {
  const Widget other = Widget::create(root(), "toplevel");
  const Widget entry = Widget::create(other, "ttk::entry");
  entry.pack();
  const Widget dialog = Widget::create(root(), "toplevel");
  const Widget field = Widget::create(dialog, "ttk::entry");
  field.pack();
  show_and_focus(field);
  app().call({"grab", "set", dialog.path()});
  const auto taken_back = [&] {
    app().call({"focus", "-force", entry.path()});
    return pump_until([&] {
      app().update();
      return app().call({"focus"}).str() == field.path();
    });
  };
  {
    const ModalFocus outer(app());
    {
      const ModalFocus inner(app());
      EXPECT_TRUE(taken_back());
    }
    EXPECT_TRUE(taken_back());
  }
  // Once the last has gone, a focus sent elsewhere stays there.
  app().call({"focus", "-force", entry.path()});
  EXPECT_TRUE(pump_until([&] {
    app().update();
    return app().call({"focus"}).str() == entry.path();
  }));
  pump_for(0.2);
  EXPECT_EQ(app().call({"focus"}).str(), entry.path());
  app().call({"grab", "release", dialog.path()});
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv
