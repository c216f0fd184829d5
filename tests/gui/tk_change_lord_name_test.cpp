// The Change Lord Name table in Global settings and in a stream profile (its rows,
// buttons, Add / Edit / Remove with the dialog answered through the seam, and
// their dirty marks), and the castle name dialog itself, driven from timers
// inside its own wait.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/castle_name_dialog.hpp"
#include "gui/change_lord_name.hpp"
#include "gui/march_panels_fixture.hpp"
#include "gui/profile_values.hpp"

namespace zuv::change_lord_name_test {
namespace {

using testing::MarchPanelsTest;
using testing::ScriptedDialogs;
using testing::TkTest;
using Answer = Dialogs::CustomAnswer;

// Unpacks a Tcl list element by element, so a name with spaces comes back as typed. The list's own
// string form would quote it: the list of the one name "Castle One" reads "{Castle One}".
std::vector<std::string> texts(const TclObj& list) {
  std::vector<std::string> out;
  for (const TclObj& item : list.elements())
    out.push_back(item.str());
  return out;
}

// The tests rely on each table row having its entry's key as its Treeview id, so rows() and
// selection() return keys such as "a@x / One", which row() and select() take back unchanged.
class ChangeLordNameTest : public MarchPanelsTest {
 protected:
  // Opens the window with `entries` stored in the global profile.
  void open_with(const Json& entries, int streams = 1) {
    open([&](Settings& s) { s.set("change_lord_name_entries", entries); }, streams);
  }
  // The workspace holds the editor through a more general type. The cast is to a reference, so a
  // different concrete type throws std::bad_cast instead of giving a null pointer.
  ChangeLordNameEditor& editor() {
    return dynamic_cast<ChangeLordNameEditor&>(*window->workspace->change_lord_name_editor);
  }
  std::vector<std::string> rows() { return texts(editor().tree.call("children", {""})); }
  // The values come back in column order: current nickname, new nickname, Gmail.
  std::vector<std::string> row(const std::string& id) {
    return texts(editor().tree.call("item", {id, "-values"}));
  }
  std::vector<std::string> selection() { return texts(editor().tree.call("selection")); }
  // The id goes in as a list of one element because ids contain spaces: passed as plain text, "a@x
  // / One" would be read as the three ids "a@x", "/" and "One". The update afterwards delivers the
  // table's selection event, on which the button states depend.
  void select(const std::string& id) {
    editor().tree.call("selection", {"set", TclObj::list({id})});
    app().update();
  }
  // States of Import JSON, Export JSON, Add castle, Edit, Remove.
  std::vector<std::string> states() {
    // The JSON pair comes first and then `buttons` in its own order, where index 0 is Add, 1 is
    // Edit and 2 is Remove. The expected state lists below use the same order.
    ChangeLordNameEditor& e = editor();
    std::vector<std::string> out{e.json_buttons.first.cget("-state").str(),
                                 e.json_buttons.second.cget("-state").str()};
    for (const Widget& button : e.buttons)
      out.push_back(button.cget("-state").str());
    return out;
  }
  // True only if the profile is dirty and this very field is among its edits. Where a test wants
  // no mark at all, it checks profile_dirty() alone, which also catches a mark on some other
  // field.
  bool dirty() {
    return window->profile_dirty() &&
           window->profile_edits().fields.contains("change_lord_name_entries");
  }
  // Needs at least one recorded dialog, since back() on an empty container is undefined. Tests
  // that can't be sure of that assert the count first.
  const ScriptedDialogs::Asked& last_asked() { return dialogs.asked.back(); }
};

// Only Edit and Remove need a selected row. Add and both JSON buttons stay usable in Global
// settings whatever is selected.
const std::vector<std::string> kGlobalEmpty = {"normal", "normal", "normal", "disabled",
                                               "disabled"};
const std::vector<std::string> kGlobalSelected = {"normal", "normal", "normal", "normal", "normal"};
const std::vector<std::string> kAllDisabled(5, "disabled");

// The key holds the address first and the nickname after it, while the table shows the address
// last, so each row has to be split and reordered, and entries() has to give the original keys
// back.
TEST_F(ChangeLordNameTest, TheTableShowsTheEntriesSplitAtTheFirstSeparator) {
  open_with(Json{{"ada@x.com / Castle One", "Ada"}, {"bo@x.com / Half / Half", "Bo Bo"}});
  // A target without the separator, as a file could hold it.
  editor().load(Json{
      {"ada@x.com / Castle One", "Ada"}, {"bo@x.com / Half / Half", "Bo Bo"}, {"plain", "Pl"}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"ada@x.com / Castle One", "bo@x.com / Half / Half",
                                              "plain"}));
  EXPECT_EQ(row("ada@x.com / Castle One"),
            (std::vector<std::string>{"Castle One", "Ada", "ada@x.com"}));
  EXPECT_EQ(row("bo@x.com / Half / Half"),
            (std::vector<std::string>{"Half / Half", "Bo Bo", "bo@x.com"}));
  // With no separator the whole key counts as the address and the current nickname stays empty, so
  // the row is still shown and not dropped.
  EXPECT_EQ(row("plain"), (std::vector<std::string>{"", "Pl", "plain"}));

  const Widget& tree = editor().tree;
  EXPECT_EQ(texts(tree.cget("-columns")), (std::vector<std::string>{"current", "new", "gmail"}));
  // In browse mode the user can have one row selected at a time, so Edit and Remove have a single
  // entry to act on.
  EXPECT_EQ(tree.cget("-selectmode").str(), "browse");
  EXPECT_EQ(tree.cget("-height").to_int(), 8);
  const std::vector<std::tuple<std::string, std::string, int>> columns = {
      {"current", "Current nickname", 165}, {"new", "New nickname", 165}, {"gmail", "Gmail", 220}};
  for (const auto& [id, heading, width] : columns) {
    EXPECT_EQ(tree.call("heading", {id, "-text"}).str(), heading);
    EXPECT_EQ(tree.call("column", {id, "-width"}).to_int(), width);
    EXPECT_EQ(tree.call("column", {id, "-minwidth"}).to_int(), 85);
  }
  // The JSON buttons sit in the panel's header, Import at the right end.
  const Widget header(app(), editor().json_buttons.first.winfo("parent").str());
  EXPECT_EQ(editor().json_buttons.first.cget("-text").str(), "Import JSON");
  EXPECT_EQ(editor().json_buttons.second.cget("-text").str(), "Export JSON");
  // The field must be known to the window, or at() would throw, but the editor puts no widgets of
  // its own under it.
  EXPECT_EQ(window->field_widgets.at("change_lord_name_entries").size(), 0U);
  // The profile editor and the workspace must share one editor object. Both sides are compared as
  // pointers to the same interface type.
  EXPECT_EQ(window->profile_editor->change_lord_name_editor.get(),
            dynamic_cast<ChangeLordNameView*>(&editor()));
  // The entry without a separator survives the round trip too, so saving the form would not lose
  // it. Neither this read nor the load before it counts as an edit.
  EXPECT_EQ(editor().entries(), (Json{{"ada@x.com / Castle One", "Ada"},
                                      {"bo@x.com / Half / Half", "Bo Bo"},
                                      {"plain", "Pl"}}));
  EXPECT_FALSE(window->profile_dirty());
  show("change_lord_name");
  select("plain");
  screenshot(root(), "change_lord_name");
  EXPECT_TRUE(background_errors.empty());
}

// Follows one row through selecting, removing and reloading, and checks at each step that the
// table, the buttons and the dirty mark agree.
TEST_F(ChangeLordNameTest, InGlobalSettingsSelectingAndRemovingFollowTheButtons) {
  open_with(Json{{"a@x / One", "Ada"}, {"b@x / Two", "Bob"}});
  EXPECT_EQ(states(), kGlobalEmpty);
  select("a@x / One");
  EXPECT_EQ(states(), kGlobalSelected);
  // Selecting a row only changes what the buttons offer. It must not count as an edit.
  EXPECT_FALSE(window->profile_dirty());

  // This is Remove. Tk's invoke runs the command as a click would and does nothing on a disabled
  // button, so the button has to be enabled for the row to go.
  editor().buttons[2].call("invoke");
  EXPECT_EQ(rows(), (std::vector<std::string>{"b@x / Two"}));
  EXPECT_TRUE(selection().empty());
  EXPECT_EQ(states(), kGlobalEmpty);
  EXPECT_TRUE(dirty());
  // What the form would save has to lose the entry as well, not just the table.
  EXPECT_EQ(ProfileEditor::of(*window)._read_settings().get("change_lord_name_entries"),
            (Json{{"b@x / Two", "Bob"}}));

  // A load clears the selection even when the row is still there, and marks
  // nothing.
  select("b@x / Two");
  // The removal was never saved, so loading the global profile again (nullopt) brings "a@x / One"
  // back from the stored settings and drops the pending edit.
  window->_load_profile(std::nullopt);
  EXPECT_TRUE(selection().empty());
  EXPECT_EQ(states(), kGlobalEmpty);
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_EQ(rows(), (std::vector<std::string>{"a@x / One", "b@x / Two"}));
}

TEST_F(ChangeLordNameTest, InAStreamProfileTheRowsShowButNothingCanBeEdited) {
  open_with(Json{{"a@x / One", "Ada"}});
  // Stream 0 has no entries of its own here, so the row it shows comes from the global profile.
  window->_load_profile(0);
  EXPECT_EQ(rows(), (std::vector<std::string>{"a@x / One"}));
  EXPECT_EQ(states(), kAllDisabled);
  select("a@x / One");
  // In a stream profile a selected row enables neither Edit nor Remove, unlike in Global settings.
  EXPECT_EQ(states(), kAllDisabled);
  // A double click on the row opens nothing.
  show("change_lord_name");
  const Widget& tree = editor().tree;
  // Treeview returns an empty box for a row that is not on screen. That is why the task view is
  // shown first and the size is asserted before the numbers are read.
  const std::vector<std::string> box = texts(tree.call("bbox", {"a@x / One"}));
  ASSERT_EQ(box.size(), 4U);
  const int x = std::stoi(box[0]) + 5;
  const int y = std::stoi(box[1]) + 3;
  // Two press and release pairs at one spot make Tk see a double click. With "-when now" each
  // event is handled before the call returns, so its effects can be checked right after.
  const auto double_click = [&] {
    for (const char* event :
         {"<ButtonPress-1>", "<ButtonRelease-1>", "<ButtonPress-1>", "<ButtonRelease-1>"})
      app().call({"event", "generate", tree.path(), event, "-x", x, "-y", y, "-when", "now"});
  };
  double_click();
  // Called directly, edit() and add() skip the disabled buttons, so this shows that the methods
  // themselves refuse in a stream profile. No answer is queued, and no dialog may be asked for.
  editor().edit();
  editor().add();
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_FALSE(window->profile_dirty());
  screenshot(root(), "stream");

  // Back in Global settings the same row can be edited by a double click.
  window->_load_profile(std::nullopt);
  select("a@x / One");
  // The answer must be queued before the click, because the dialog is asked for and answered while
  // the click is being handled.
  dialogs.custom_answers.push_back(Answer({"a@x / One", "Zed"}));
  double_click();
  ASSERT_EQ(dialogs.asked.size(), 1U);
  // The key stays the same and only the new nickname changes, from "Ada" to "Zed".
  EXPECT_EQ(editor().entries(), (Json{{"a@x / One", "Zed"}}));
  EXPECT_TRUE(background_errors.empty());
}

// Nine castles are configured over two streams. One already has an entry and one repeats another,
// so seven are left to offer.
TEST_F(ChangeLordNameTest, AddOffersEveryStreamsCastlesOnceByIdentitySortedByNickname) {
  open_with(Json{{"ada@x.com / Keep", "Old"}}, 2);
  // The outer number is the stream. Each account lists its address, its castles and then the
  // disabled ones among them.
  give_accounts(
      {{0, {{"ada@x.com", {"keep", "Zulu", "alpha"}, {"alpha"}}, {"bo@x.com", {"Mid"}, {}}}},
       {1,
        {{"ADA@x.com", {"zulu ", "Beta"}, {}},
         {"cy@x.com", {"\U0001F600 Smile", "Ärger", "\uFF21 Wide"}, {}}}}});
  // "keep" is taken (identity of "Keep") and "ADA@x.com / zulu " repeats
  // "ada@x.com / Zulu"; the disabled "alpha" is offered.
  dialogs.custom_answers.push_back(std::nullopt);
  editor().buttons[0].call("invoke");
  ASSERT_EQ(dialogs.asked.size(), 1U);
  EXPECT_EQ(last_asked().kind, "custom");
  EXPECT_EQ(last_asked().title, "Add castle");
  EXPECT_EQ(last_asked().parent, ".");
  // The first two strings are the preselected castle and nickname, both empty for Add, and the
  // choices follow. Sorting is by code point and not by alphabet: "Zulu" comes before "alpha"
  // because capitals sort first, and "Ärger" follows all ASCII names. In UTF-16 the emoji would
  // start with the unit D83D and wrongly land before FF21.
  EXPECT_EQ(last_asked().question,
            (std::vector<std::string>{"", "", "ADA@x.com / Beta", "bo@x.com / Mid",
                                      "ada@x.com / Zulu", "ada@x.com / alpha", "cy@x.com / Ärger",
                                      // Code points, not UTF-16 units: U+FF21 before U+1F600.
                                      "cy@x.com / \uFF21 Wide", "cy@x.com / \U0001F600 Smile"}));
  // Cancelled: nothing changes.
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_EQ(rows(), (std::vector<std::string>{"ada@x.com / Keep"}));

  dialogs.custom_answers.push_back(Answer({"bo@x.com / Mid", "Middle"}));
  editor().add();
  EXPECT_EQ(rows(), (std::vector<std::string>{"ada@x.com / Keep", "bo@x.com / Mid"}));
  // The new row is selected at once, which also enables Edit and Remove for it.
  EXPECT_EQ(selection(), (std::vector<std::string>{"bo@x.com / Mid"}));
  EXPECT_EQ(states(), kGlobalSelected);
  EXPECT_TRUE(dirty());

  // Edit keeps the row's place and its selection.
  select("ada@x.com / Keep");
  dialogs.custom_answers.push_back(Answer({"ada@x.com / Keep", "Newer"}));
  editor().buttons[1].call("invoke");
  EXPECT_EQ(last_asked().title, "Edit castle");
  // Edit offers the entry's own castle as the single choice, so the castle can't be swapped for
  // another, and starts from the stored nickname "Old".
  EXPECT_EQ(last_asked().question,
            (std::vector<std::string>{"ada@x.com / Keep", "Old", "ada@x.com / Keep"}));
  // The answer replaces the value under the existing key, so the number and the order of the rows
  // don't change.
  EXPECT_EQ(editor().entries(),
            (Json{{"ada@x.com / Keep", "Newer"}, {"bo@x.com / Mid", "Middle"}}));
  EXPECT_EQ(selection(), (std::vector<std::string>{"ada@x.com / Keep"}));
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(ChangeLordNameTest, AddTellsWhenTheAccountsCannotBeReadOrOfferNothing) {
  open_with(Json{{"a@x.com / One", "Ada"}});
  // No accounts file: nothing to offer.
  editor().add();
  ASSERT_EQ(dialogs.asked.size(), 1U);
  EXPECT_EQ(last_asked().kind, "info");
  EXPECT_EQ(last_asked().title, "Add castle");
  EXPECT_EQ(last_asked().text, "No additional castles are configured in Gmail & Castles.");

  // Every castle already has an entry (by identity).
  give_accounts({{0, {{"A@X.com", {" one "}, {}}}}});
  editor().add();
  EXPECT_EQ(last_asked().kind, "info");

  // A broken accounts file: its error, unchanged.
  std::ofstream(controller->accounts_path(), std::ios::trunc) << "{not json";
  editor().add();
  ASSERT_EQ(dialogs.asked.size(), 3U);
  EXPECT_EQ(last_asked().kind, "error");
  EXPECT_EQ(last_asked().title, "Add castle");
  EXPECT_EQ(last_asked().parent, ".");
  // Only the fixed beginning is compared, because what follows it is the detail of the particular
  // failure.
  EXPECT_EQ(last_asked().text.rfind("Saved account data is invalid: ", 0), 0U) << last_asked().text;
  EXPECT_EQ(rows(), (std::vector<std::string>{"a@x.com / One"}));
  EXPECT_FALSE(window->profile_dirty());
}

// What happens while the dialog is open, and the entries left once it answers.
struct Meanwhile {
  std::string name;
  // True runs edit() on a selected entry, false runs add() on an empty table.
  bool edit;
  Json loaded;  // what a load puts into the table while the dialog is open
  // True also switches the window to stream 0, before `loaded` goes into the table.
  bool to_stream;
  Answer answer;
  Json expected;
  // Whether the answer marks the field as edited. It is false where the answer is dropped.
  bool dirty;
};

// The dialog runs for a while, and the table may be reloaded in that time. The answer must
// therefore be matched against the current entries by castle identity, not against a row
// remembered from when the dialog opened.
TEST_F(ChangeLordNameTest, AnAnswerAppliesToTheEntriesAsTheyAreWhenTheDialogCloses) {
  const std::vector<Meanwhile> cases = {
      // A rename that changed only letter case: the entry under its new label
      // takes the answer, no twin is left.
      {"edit after a case rename", true, Json{{"a@x.com / Castle", "Old"}, {"z@x.com / Z", "Zz"}},
       false, Answer({"a@x.com / castle", "Fresh"}),
       Json{{"a@x.com / Castle", "Fresh"}, {"z@x.com / Z", "Zz"}}, true},
      {"add after a load brought the castle in", false, Json{{"A@X.com /  castle", "Old"}}, false,
       Answer({"a@x.com / castle", "Fresh"}), Json{{"A@X.com /  castle", "Fresh"}}, true},
      // The edited entry went away: it is not brought back.
      {"edit after the entry went away", true, Json{{"z@x.com / Z", "Zz"}}, false,
       Answer({"a@x.com / castle", "Fresh"}), Json{{"z@x.com / Z", "Zz"}}, false},
      // The form now shows a stream: nothing is applied.
      {"add after switching to a stream", false, Json::object(), true,
       Answer({"a@x.com / castle", "Fresh"}), Json::object(), false},
  };
  open_with(Json::object());
  // Add needs a castle to offer, or it would show an information message and the dialog would
  // never open.
  give_accounts({{0, {{"a@x.com", {"castle"}, {}}}}});
  for (const Meanwhile& c : cases) {
    SCOPED_TRACE(c.name);
    // Returns to Global settings and clears the dirty mark, since the case before may have left an
    // edit behind. The table is then filled by hand with the starting entry.
    window->_load_profile(std::nullopt);
    editor().load(c.edit ? Json{{"a@x.com / castle", "Old"}} : Json::object());
    // Runs while the scripted dialog counts as open, before its answer reaches the editor. The
    // switch to the stream comes before the load, so that the profile's own entries don't
    // overwrite `loaded`.
    dialogs.while_custom_open = [&] {
      if (c.to_stream) window->_load_profile(0);
      editor().load(c.loaded);
    };
    dialogs.custom_answers.push_back(c.answer);
    if (c.edit) {
      select("a@x.com / castle");
      editor().edit();
    } else {
      editor().add();
    }
    EXPECT_EQ(editor().entries(), c.expected);
    EXPECT_EQ(dirty(), c.dirty);
    if (c.dirty) {
      EXPECT_NO_THROW(ProfileEditor::of(*window)._read_settings());
    }
  }
  // The callback refers to locals of this test, so it is taken out before they go away.
  dialogs.while_custom_open = nullptr;
  EXPECT_TRUE(background_errors.empty());
}

// --- The dialog itself ---------------------------------------------------------------

class CastleNameDialogTest : public TkTest {
 protected:
  // The fixed geometry gives the main window a known size and place, against which the dialog's
  // centring is checked.
  void SetUp() override {
    TkTest::SetUp();
    app().call({"wm", "geometry", ".", "900x600+0+0"});
    show_and_focus(root());
  }

  // The open dialog's window, if any.
  std::optional<Widget> dialog() {
    // Looks only at direct children of the main window and recognizes the dialog by its Tk class.
    // An empty result is how the tests tell that it has closed.
    for (const std::string& child : texts(root().winfo("children"))) {
      const Widget widget(app(), child);
      if (widget.winfo("class").str() == CastleNameDialog::kClass) return widget;
    }
    return std::nullopt;
  }
  // The dialog's widgets of Tk class `cls`, in creation order.
  std::vector<Widget> widgets(const std::string& cls) {
    // Walks the tree depth first, taking a parent before its children. The dialog has to be open,
    // since its window is dereferenced without a check.
    std::vector<Widget> out;
    std::function<void(const Widget&)> walk = [&](const Widget& parent) {
      for (const std::string& child : texts(parent.winfo("children"))) {
        const Widget widget(app(), child);
        if (widget.winfo("class").str() == cls) out.push_back(widget);
        walk(widget);
      }
    };
    walk(*dialog());
    return out;
  }
  Widget combo() { return widgets("TCombobox").at(0); }
  Widget entry() { return widgets("TEntry").at(0); }
  // Finds the button by its visible text and throws when there is none, so a renamed button fails
  // the test with its name.
  Widget button(const std::string& text) {
    for (const Widget& b : widgets("TButton"))
      if (b.cget("-text").str() == text) return b;
    throw std::runtime_error("no button " + text);
  }
  // Replaces the whole text, so a step doesn't depend on what the one before it typed.
  void type(const std::string& text) {
    entry().call("delete", {0, "end"});
    entry().call("insert", {0, text});
  }
  // The event goes to the entry, and Tk then also runs the bindings of the toplevel around it. By
  // the time the call returns, the dialog may already be gone.
  void key(const std::string& sequence) {
    app().call({"event", "generate", entry().path(), sequence, "-when", "now"});
  }

  // Runs the dialog; `steps` run one after another from timers inside its wait.
  std::optional<std::pair<std::string, std::string>> run(std::vector<std::string> choices,
                                                         std::optional<std::string> target,
                                                         std::string nickname,
                                                         std::vector<std::function<void()>> steps) {
    // Each step runs 100 ms after the one before, once the dialog's focus choice has landed:
    // Tk moves it there when the widget is mapped, which a loaded X server delays.
    std::optional<TkApp::TimerId> pending;
    // Step i is tried after 100 ms. While the dialog itself is still its last focus window,
    // meaning no child has the focus yet, the timer tries again every 20 ms, at most 250 times or
    // about five seconds, and then runs the step anyway.
    std::function<void(std::size_t, int)> arm = [&](std::size_t i, int waits) {
      // Both counters are copied, because the parameters of `arm` are gone when the timer fires.
      // The other names are locals of run(), which stay alive as long as the dialog blocks.
      pending = app().after(waits == 0 ? 100 : 20, [&, i, waits] {
        pending.reset();
        const auto open = dialog();
        // A step that closed the dialog ends the chain here, so no later step can reach for a
        // window that no longer exists.
        if (!open) return;
        if (waits < 250 && app().call({"focus", "-lastfor", open->path()}).str() == open->path()) {
          arm(i, waits + 1);
        } else if (i < steps.size()) {
          steps[i]();
          arm(i + 1, 0);
        } else {
          open->destroy();  // a dialog a failed step left open still ends
        }
      });
    };
    // The first timer has to be set before the dialog is made, because the constructor returns
    // only once the dialog is closed.
    arm(0, 0);
    CastleNameDialog d(dialogs, root(), std::move(choices), std::move(target), std::move(nickname));
    // The step that closed the dialog has usually armed one more timer. Left pending, it would
    // fire after run() has returned and use locals that no longer exist.
    if (pending) app().after_cancel(*pending);
    EXPECT_FALSE(dialog()) << "the dialog is destroyed before the constructor returns";
    return d.result();
  }

  ScriptedDialogs dialogs;
};

// The separator needs a space on both sides: "a@x /Keep" has none, so the whole text counts as the
// address and the nickname in front is empty, as for "plain".
TEST(CastleChoice, PutsTheNicknameFirstAndSplitsAtTheFirstSeparator) {
  EXPECT_EQ(_castle_choice("ada@x.com / Keep"), "Keep / ada@x.com");
  EXPECT_EQ(_castle_choice("ada@x.com / Half / Half"), "Half / Half / ada@x.com");
  EXPECT_EQ(_castle_choice("plain"), " / plain");
  EXPECT_EQ(_castle_choice("a@x /Keep"), " / a@x /Keep");
}

TEST_F(CastleNameDialogTest, AddModeWaitsForACastleAndReturnsTheStrippedNickname) {
  const std::vector<std::string> choices = {"b@x / Beta", "a@x / Alpha / One"};
  const auto result =
      run(choices, std::nullopt, "",
          {[&] {
             const Widget top = *dialog();
             EXPECT_EQ(app().call({"wm", "title", top.path()}).str(), "Add castle");
             // The box shows a prompt that is not among its values, so no castle counts as chosen
             // yet.
             EXPECT_EQ(combo().call("get").str(), "Select a castle");
             EXPECT_EQ(texts(combo().cget("-values")),
                       (std::vector<std::string>{"Beta / b@x", "Alpha / One / a@x"}));
             // Read-only lets the user pick from the list but not type a castle of their own.
             EXPECT_EQ(combo().cget("-state").str(), "readonly");
             EXPECT_EQ(button("OK").cget("-state").str(), "disabled");
             EXPECT_EQ(app().call({"focus", "-lastfor", dialog()->path()}).str(), combo().path());
             // The grab keeps input inside the dialog, so the main window can't be used while it
             // is open.
             EXPECT_EQ(app().call({"grab", "current"}).str(), top.path());
             EXPECT_EQ(app().call({"wm", "transient", top.path()}).str(), ".");
             // Centred over its parent.
             const auto centre = [](const Widget& w, const char* at, const char* size) {
               return w.winfo(at).to_int() + w.winfo(size).to_int() / 2;
             };
             // Two pixels of tolerance cover the rounding when widths and heights are halved.
             EXPECT_NEAR(centre(top, "rootx", "width"), centre(root(), "rootx", "width"), 2);
             EXPECT_NEAR(centre(top, "rooty", "height"), centre(root(), "rooty", "height"), 2);
             screenshot(top, "add");
             // Return before a castle is picked does nothing.
             type("Valid");
             key("<Return>");
             EXPECT_TRUE(dialog());
             EXPECT_TRUE(dialogs.asked.empty());
           },
           [&] {
             // Setting the index from code changes the text but sends no selection event, so the
             // event is generated by hand to make the dialog react as it does to a user's pick.
             combo().call("current", {1});
             app().call({"event", "generate", combo().path(), "<<ComboboxSelected>>"});
             app().update();
             EXPECT_EQ(button("OK").cget("-state").str(), "normal");
             type("  Lord Ada\t ");
             button("OK").call("invoke");
           }});
  ASSERT_TRUE(result);
  // The result is the original key at the chosen index and not the swapped text on screen: index 1
  // shows "Alpha / One / a@x" and returns "a@x / Alpha / One". The nickname has lost its outer
  // spaces and tab.
  EXPECT_EQ(*result, std::make_pair(std::string("a@x / Alpha / One"), std::string("Lord Ada")));
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(CastleNameDialogTest, EditModeRefusesBadNicknamesAndStaysOpen) {
  // Sixteen characters that take 64 bytes in UTF-8 and 32 units in UTF-16, so only a count by code
  // points keeps them within the limit.
  const std::string emoji16 =
      "\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\U0001F605\U0001F606\U0001F607"
      "\U0001F608\U0001F609\U0001F60A\U0001F60B\U0001F60C\U0001F60D\U0001F60E\U0001F60F";
  const auto result =
      run({"a@x / Keep / Half"}, std::string("a@x / Keep / Half"), "Old",
          {[&] {
             const Widget top = *dialog();
             EXPECT_EQ(app().call({"wm", "title", top.path()}).str(), "Edit castle");
             EXPECT_EQ(combo().call("get").str(), "Keep / Half / a@x");
             EXPECT_EQ(combo().cget("-state").str(), "disabled");
             EXPECT_EQ(button("OK").cget("-state").str(), "normal");
             EXPECT_EQ(entry().call("get").str(), "Old");
             // The castle box is disabled in this mode, so the nickname gets the focus.
             EXPECT_EQ(app().call({"focus", "-lastfor", dialog()->path()}).str(), entry().path());
             screenshot(top, "edit");
             // Only one character is left once the spaces are stripped, which is below the minimum
             // of two.
             type(" A ");
             button("OK").call("invoke");
           },
           [&] {
             // A failed assertion leaves only this step. The timers go on, so the dialog is still
             // closed in the end.
             ASSERT_EQ(dialogs.asked.size(), 1U);
             EXPECT_EQ(dialogs.asked[0].kind, "error");
             EXPECT_EQ(dialogs.asked[0].title, "Edit castle");
             EXPECT_EQ(dialogs.asked[0].text, "Enter a lord name of 2\u201316 characters");
             EXPECT_EQ(dialogs.asked[0].parent, dialog()->path());
             // The refused text stays exactly as typed, spaces included, so that it can be
             // corrected.
             EXPECT_EQ(entry().call("get").str(), " A ");
             EXPECT_EQ(app().call({"focus", "-lastfor", dialog()->path()}).str(), entry().path());
             type("abcdefghijklmnopq");  // 17
             key("<Return>");
           },
           [&] {
             EXPECT_EQ(dialogs.asked.size(), 2U);
             // Sixteen characters beyond the BMP: four UTF-8 bytes each.
             type(emoji16 + "\u3000");
             key("<Return>");
           }});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->first, "a@x / Keep / Half");
  EXPECT_EQ(result->second, emoji16);
  EXPECT_EQ(dialogs.asked.size(), 2U);
}

TEST_F(CastleNameDialogTest, EveryWayOfClosingWithoutOkLeavesNoResult) {
  const std::vector<std::pair<std::string, std::function<void()>>> closes = {
      {"Escape", [this] { key("<Escape>"); }},
      {"Cancel", [this] { button("Cancel").call("invoke"); }},
      {"close button",
       [this] {
         const Widget top = *dialog();
         // Reads the script registered for the window manager's close request and evaluates it,
         // which does what the title bar button would do without needing a window manager.
         app().call({"eval", app().call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW"})});
       }},
  };
  for (const auto& [name, close] : closes) {
    SCOPED_TRACE(name);
    dialogs.asked.clear();
    // A refused OK comes first in each round, so a nickname taken over too early would show up as
    // a result after the dialog is closed another way.
    const auto result = run({"a@x / Keep"}, std::string("a@x / Keep"), "Old",
                            {[&] {
                               type("x");
                               button("OK").call("invoke");  // refused first
                             },
                             [close = close] { close(); }});
    EXPECT_FALSE(result);
    EXPECT_EQ(dialogs.asked.size(), 1U);
  }
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::change_lord_name_test
