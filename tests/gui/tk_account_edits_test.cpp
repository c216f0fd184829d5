// Editing in the Gmail & Castle Accounts window: the checked save and its refusals,
// the commit gate in front of every action, Gmail edits, the castle add and the
// scrolling of the list.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "account_window_fixture.hpp"
#include "gui/focus_view.hpp"
#include "settings/account_queues.hpp"

namespace zuv::testing::account_edits_test {
namespace {

using Strings = std::vector<std::string>;
constexpr const char* kChanged =
    "Gmail & Castles changed. Reload the list and apply your edit again.";

std::string box(const std::string& message) {
  return std::string("Gmail & Castle Accounts|") + message;
}

struct RefusalCase {
  const char* name;
  std::function<void(AccountWindowTest&)> meanwhile;  // what happens before the save
  std::function<Json()> candidate;
  std::string message;
};

class AccountSaveRefusalTest : public AccountWindowTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AccountSaveRefusalTest, ARefusedSaveChangesNothingAnywhere) {
  const RefusalCase& c = GetParam();
  make(2);
  store(Json{{"0", sample_queue()}});
  GmailCastleWindow& w = open();
  w.castle_vars().at({0, 0})->set("typed, not committed");
  const std::string entry = entry_of(*w.castle_vars().at({0, 0})).path();
  c.meanwhile(*this);
  const Json data_before = w.account_data();
  const Json store_before = w.account_store();
  const std::string file_before = file_text();

  // Twice: a refusal never turns into an acceptance on its own.
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_FALSE(w._save_account_changes(c.candidate()));

  EXPECT_EQ(Strings({box(c.message), box(c.message)}), errors());
  EXPECT_EQ(data_before, w.account_data());
  EXPECT_EQ(store_before, w.account_store());
  EXPECT_EQ(file_before, file_text());
  // Nothing was redrawn: the typed text is still in its own entry.
  EXPECT_EQ("typed, not committed", w.castle_vars().at({0, 0})->text());
  EXPECT_EQ(entry, entry_of(*w.castle_vars().at({0, 0})).path());
}

Json with_castles(const Json& castles) {
  Json queue = sample_queue();
  queue[0]["castles"] = castles;
  queue[0].erase("disabled_castles");
  return queue;
}

void other_writer(AccountWindowTest& test) {
  save_accounts_for(0, json_loads(R"([{"email": "other@x.co", "castles": []}])"),
                    test.accounts_file());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountSaveRefusalTest,
    ::testing::Values(RefusalCase{"blank_nickname", [](AccountWindowTest&) {},
                                  [] {
                                    return with_castles(Json::array({"One", " \t"}));
                                  },
                                  "accounts[0].castles[1] must be a non-empty nickname string."},
                      RefusalCase{"duplicate_nickname", [](AccountWindowTest&) {},
                                  [] {
                                    return with_castles(Json::array({"Big  Keep", " big keep "}));
                                  },
                                  "Duplicate castle nickname 'big keep' within a@b.co."},
                      RefusalCase{"stale", other_writer,
                                  [] { return with_castles(Json::array({"One"})); }, kChanged},
                      // Validation comes first, so a broken list is named even when stale.
                      RefusalCase{"stale_and_invalid", other_writer,
                                  [] { return with_castles(Json::array({std::string(129, 'x')})); },
                                  "accounts[0].castles[0] must be at most 128 characters."},
                      RefusalCase{"stream_deleted",
                                  [](AccountWindowTest& test) { test.delete_stream(0); },
                                  [] { return with_castles(Json::array({"One"})); },
                                  "Select an existing stream first."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AccountWindowTest, ASaveStoresTheNormalisedQueueAndKeepsOtherWriters) {
  make(2);
  write_raw("{broken");
  GmailCastleWindow& w = open();
  ASSERT_FALSE(w.account_storage_error().empty());
  // Another writer repairs the file meanwhile, with another queue and a legacy list.
  const Json legacy = json_loads(R"([{"email": "old@x.co", "castles": []}])");
  store(Json{{"1", sample_queue()}}, &legacy);

  EXPECT_TRUE(
      w._save_account_changes(json_loads(R"([{"email": " new@x.co ", "castles": [" Nick ", "Two"],
                      "disabled_castles": ["two"]}])")));
  const Json normalised = json_loads(R"([{"email": "new@x.co", "castles": ["Nick", "Two"],
                      "disabled_castles": ["Two"]}])");
  EXPECT_EQ(normalised, w.account_data());
  EXPECT_EQ(normalised, w.account_store()["emulators"]["0"]);
  EXPECT_EQ(normalised, stored_queue(0));
  EXPECT_EQ(sample_queue(), stored_queue(1));
  EXPECT_EQ(legacy, load_account_data(accounts_file())["unassigned_legacy"]);
  EXPECT_TRUE(w.account_storage_error().empty());
  EXPECT_EQ("normal", w.add_account_button()->cget("-state").str());
  EXPECT_EQ("Nick", w.castle_vars().at({0, 0})->text());  // redrawn

  // An unchanged list is written again; without rendering nothing is redrawn.
  const std::string entry = entry_of(*w.castle_vars().at({0, 0})).path();
  std::filesystem::remove(accounts_file());
  EXPECT_FALSE(w._save_account_changes(normalised, false));  // the stored queue is gone now
  store(Json{{"0", normalised}});
  EXPECT_TRUE(w._save_account_changes(normalised, false));
  EXPECT_EQ(entry, entry_of(*w.castle_vars().at({0, 0})).path());
  EXPECT_EQ(Strings({box(kChanged)}), errors());
}

TEST_F(AccountWindowTest, TheGateStopsAtTheFirstBadEntryWithOneBox) {
  make(1);
  store(Json{{"0", sample_queue()}});
  GmailCastleWindow& w = open();
  const std::string file_before = file_text();
  w.castle_vars().at({0, 0})->set("   ");
  w.castle_vars().at({0, 2})->set("Three b");
  const std::string bad = box("accounts[0].castles[0] must be a non-empty nickname string.");

  const std::vector<std::pair<const char*, std::function<void()>>> actions{
      {"toggle", [&] { w._toggle_account(1); }},
      {"add gmail", [&] { w._add_gmail(); }},
      {"edit gmail", [&] { w._edit_gmail(1); }},
      {"delete gmail", [&] { w._delete_gmail(1); }},
      {"add castle", [&] { w._add_castle(1); }},
      {"gmail switch",
       [&] {
         w.gmail_enabled_vars().at(2)->set(false);  // as a click on the box would
         w._set_gmail_castles_enabled(2, *w.gmail_enabled_vars().at(2));
       }},
      {"refresh", [&] { w._refresh_target_list(); }},
      {"close", [&] { EXPECT_FALSE(w.close()); }}};
  for (const auto& [name, action] : actions) {
    dialogs.asked.clear();
    action();
    EXPECT_EQ(Strings({bad}), errors()) << name;
    EXPECT_EQ(1U, dialogs.asked.size()) << name;  // no prompt, no question
  }
  EXPECT_TRUE(w.account_collapsed().empty());
  EXPECT_TRUE(w.gmail_enabled_vars().at(2)->get().to_bool());  // put back from the castles
  EXPECT_EQ("Three b", w.castle_vars().at({0, 2})->text());
  EXPECT_EQ("   ", w.castle_vars().at({0, 0})->text());
  EXPECT_EQ(file_before, file_text());
  EXPECT_TRUE(w.exists());
  EXPECT_EQ(0, closed);

  // Corrected, the next action commits both edits in list order and goes on.
  w.castle_vars().at({0, 0})->set(" One ");
  dialogs.asked.clear();
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(json_loads(R"(["One", "Two", "Three b"])"), stored_queue(0)[0]["castles"]);
  EXPECT_EQ(1, closed);
}

TEST_F(AccountWindowTest, AFailedCommitsBoxTakingTheFocusDoesNotCommitAgain) {
  SteppingDialogs stepping(dialogs);
  seam = &stepping;
  make(1);
  store(Json{{"0", sample_queue()}});
  GmailCastleWindow& w = open();
  const Widget entry = entry_of(*w.castle_vars().at({0, 0}));
  // The box takes the focus: the entry loses it while its commit is still running.
  stepping.before = [&](const std::string& kind) {
    if (kind == "message") app().call({"event", "generate", entry.path(), "<FocusOut>"});
  };
  w.castle_vars().at({0, 0})->set("");
  app().call({"event", "generate", entry.path(), "<FocusOut>"});
  app().update();
  EXPECT_EQ(Strings({box("accounts[0].castles[0] must be a non-empty nickname string.")}),
            errors());
  EXPECT_EQ("", w.castle_vars().at({0, 0})->text());
  EXPECT_TRUE(background_errors.empty());
}

// A save refused for one Gmail of a long queue, the list scrolled to its top
// since: after the box, that Gmail's panel is in view and the keyboard focus is
// on the control of the refused value.
struct RefusedRowCase {
  const char* name;
  // The control focused before the list is scrolled away, and the action.
  std::function<std::string(AccountWindowTest&)> start;
  std::function<void(AccountWindowTest&, const std::string& start)> act;
  std::string message;
  std::optional<std::string> answer = std::nullopt;  // to the action's prompt
};
void PrintTo(const RefusedRowCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedRowTest : public AccountWindowTest,
                       public ::testing::WithParamInterface<RefusedRowCase> {};

constexpr std::size_t kQueueLength = 2000;
constexpr std::size_t kRefused = 1500;

// The button with this caption in the drawn panel holding `widget`.
std::string button_beside(AccountWindowTest& t, const Widget& widget, const std::string& caption) {
  std::string frame = widget.path();
  const std::string canvas = t.accounts->accounts_canvas()->path() + ".";
  frame = frame.substr(0, frame.find('.', canvas.size()));
  for (const Widget& inside : t.widgets(Widget(t.app(), frame)))
    if (t.widget_class(inside) == "TButton" && inside.cget("-text").str() == caption)
      return inside.path();
  return "";
}

TEST_P(RefusedRowTest, TheRefusedRowIsBroughtIntoViewWithTheFocusInIt) {
  const RefusedRowCase& c = GetParam();
  make(1);
  store(Json{{"0", numbered_queue(kQueueLength)}});
  GmailCastleWindow& w = open();
  const Widget& canvas = *w.accounts_canvas();
  canvas.call("yview", {"moveto", static_cast<double>(kRefused) / kQueueLength});
  app().update();
  // The user's control brought whole into view by the wheel, and focused.
  const std::optional<Widget> shown = wheel_into_view(canvas, [&]() -> std::optional<Widget> {
    const std::string path = c.start(*this);
    if (path.empty()) return std::nullopt;
    return Widget(app(), path);
  });
  ASSERT_TRUE(shown);
  const std::string start = shown->path();
  app().call({"focus", "-force", start});
  ASSERT_TRUE(pump_until([&] { return app().call({"focus"}).str() == start; }));
  // Its focus events handled too, before anything else moves the view.
  app().update();
  // The focused panel stays drawn while the list shows its top.
  canvas.call("yview", {"moveto", 0});
  app().update();
  ASSERT_FALSE(whole_in_view(Widget(app(), start)));

  if (c.answer) dialogs.text_answers.push_back(c.answer);
  c.act(*this, start);
  app().update();
  EXPECT_EQ(Strings({box(c.message)}), errors());
  EXPECT_EQ(start, app().call({"focus"}).str());
  EXPECT_TRUE(whole_in_view(Widget(app(), start)));
  // Its whole panel, the address included: two Gmails may hold equal nicknames.
  const std::string inside = canvas.path() + ".";
  const Widget panel(app(), start.substr(0, start.find('.', inside.size())));
  ASSERT_LE(panel.winfo("height").to_int(), canvas.winfo("height").to_int());
  EXPECT_TRUE(whole_in_view(panel));
  EXPECT_EQ(numbered_queue(kQueueLength), stored_queue(0));
  EXPECT_TRUE(background_errors.empty());
}

// Another writer's change reloaded while the refused nickname's box is up: the
// row the refusal was for is gone, and the focus goes to the same castle's row
// as reloaded, never to the castle that now stands at the refused row's place.
TEST_F(AccountWindowTest, AReloadDuringARefusedNicknamesBoxLeavesTheFocusOnThatCastle) {
  SteppingDialogs stepping(dialogs);
  seam = &stepping;
  make(1);
  store(Json{{"0", numbered_queue(10)}});
  GmailCastleWindow& w = open();
  show_and_focus(w.window());
  Json reloaded = numbered_queue(10);
  reloaded[6]["castles"] = Json::array({"C6a", "Other", "C6b", "C6c"});
  stepping.before = [&](const std::string& kind) {
    if (kind != "message") return;
    store(Json{{"0", reloaded}});
    w.reload_castle_names();
  };
  const std::optional<Widget> entry = wheel_into_view(*w.accounts_canvas(), [&] {
    return drawn_entry_of(*w.castle_vars().at({6, 1}));
  });
  ASSERT_TRUE(entry);
  app().call({"focus", "-force", entry->path()});
  ASSERT_TRUE(pump_until([&] { return app().call({"focus"}).str() == entry->path(); }));
  // Its focus events handled too, before anything else moves the view.
  app().update();
  w.castle_vars().at({6, 1})->set("C6a");
  app().call({"event", "generate", entry->path(), "<KeyPress>", "-keysym", "Return"});
  app().update();

  EXPECT_EQ(Strings({box("Duplicate castle nickname 'C6a' within g6@x.co.")}), errors());
  EXPECT_EQ(reloaded, stored_queue(0));
  // The refused text stays in that castle's row, still to be committed.
  const std::optional<Widget> same = drawn_entry_of(*w.castle_vars().at({6, 2}));
  ASSERT_TRUE(same);
  EXPECT_EQ("C6a", same->call("get").str());
  EXPECT_TRUE(pump_until([&] { return app().call({"focus"}).str() == same->path(); }))
      << app().call({"focus"}).str();
  EXPECT_TRUE(background_errors.empty());
}

const std::string kDuplicate = "Duplicate castle nickname 'C1500a' within g1500@x.co.";
// The entry of the refused Gmail's second castle, holding its first one's nickname.
const auto typed_duplicate = [](AccountWindowTest& t) {
  TkVariable& variable = *t.accounts->castle_vars().at({kRefused, 1});
  const std::optional<Widget> entry = t.drawn_entry_of(variable);
  variable.set("C1500a");
  return entry ? entry->path() : std::string();
};
const auto refused_button = [](const std::string& caption) {
  return [caption](AccountWindowTest& t) {
    const std::optional<Widget> entry =
        t.drawn_entry_of(*t.accounts->castle_vars().at({kRefused, 0}));
    return entry ? button_beside(t, *entry, caption) : std::string();
  };
};

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRowTest,
    ::testing::Values(
        RefusedRowCase{
            "NicknameAtFocusOut", typed_duplicate,
            [](AccountWindowTest& t, const std::string&) {
              t.app().call({"focus", "-force", t.accounts->add_account_button()->path()});
            },
            kDuplicate},
        RefusedRowCase{"NicknameAtAddGmail", typed_duplicate,
                       [](AccountWindowTest& t, const std::string&) {
                         t.accounts->add_account_button()->call("invoke");
                       },
                       kDuplicate},
        RefusedRowCase{
            "NicknameAtClose", typed_duplicate,
            [](AccountWindowTest& t, const std::string&) { EXPECT_FALSE(t.accounts->close()); },
            kDuplicate},
        RefusedRowCase{"EditedGmail", refused_button("Edit Gmail"),
                       [](AccountWindowTest& t, const std::string& start) {
                         t.app().call({start, "invoke"});
                       },
                       "Duplicate Gmail account within this LDPlayer: G3@x.co.", "G3@x.co"},
        RefusedRowCase{"AddedCastle", refused_button("Add another castle"),
                       [](AccountWindowTest& t, const std::string& start) {
                         t.app().call({start, "invoke"});
                       },
                       "Duplicate castle nickname 'c1500B' within g1500@x.co.", " c1500B "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct AddGmailCase {
  const char* name;
  std::optional<std::string> answer;
  std::string error;  // "" when stored
};

class AccountAddGmailTest : public AccountWindowTest,
                            public ::testing::WithParamInterface<AddGmailCase> {};

TEST_P(AccountAddGmailTest, TheAnswerIsValidatedAndStoredTrimmedAtTheEnd) {
  const AddGmailCase& c = GetParam();
  make(1);
  Json queue = sample_queue();
  for (int i = 0; i < 12; ++i)  // longer than the window: the end must be scrolled to
    queue.push_back(
        Json{{"email", "more" + std::to_string(i) + "@x.co"}, {"castles", Json::array({"C"})}});
  store(Json{{"0", queue}});
  // Hidden earlier under that address.
  GmailCastleWindow& w =
      open_with([](AccountWindowState& state) { state.account_collapsed.insert("new@x.co"); });
  const std::string file_before = file_text();
  const std::string first_row = widgets(*w.accounts_content()).front().path();
  dialogs.text_answers.push_back(c.answer);
  w._add_gmail();
  app().update();

  if (!c.answer || !c.error.empty()) {
    EXPECT_EQ(c.error.empty() ? Strings() : Strings({box(c.error)}), errors());
    EXPECT_EQ(file_before, file_text());
    EXPECT_EQ(first_row, widgets(*w.accounts_content()).front().path());
    return;
  }
  EXPECT_TRUE(errors().empty());
  const Json added = json_loads(R"({"email": "new@x.co", "castles": []})");
  EXPECT_EQ(added, w.account_data().back());
  EXPECT_EQ(added, stored_queue(0).back());
  EXPECT_FALSE(w.account_collapsed().contains("new@x.co"));
  EXPECT_DOUBLE_EQ(1.0, w.accounts_canvas()->call("yview").elements().at(1).to_double());
  const auto& prompt = dialogs.asked.front();
  EXPECT_EQ("Add Gmail", prompt.title);
  EXPECT_EQ("Gmail account email address:", prompt.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountAddGmailTest,
    ::testing::Values(AddGmailCase{"trimmed", " new@x.co ", ""},
                      AddGmailCase{"cancelled", std::nullopt, ""},
                      AddGmailCase{"duplicate_by_case", " A@B.CO",
                                   "Duplicate Gmail account within this LDPlayer: A@B.CO."},
                      AddGmailCase{"empty", "",
                                   "accounts[15].email must be a non-empty email address."},
                      AddGmailCase{"blank_inside", "a b@x.co",
                                   "accounts[15].email is not a valid email address."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AccountWindowTest, EditDeleteAndTheGmailSwitchFollowTheStoredQueue) {
  make(1);
  store(Json{{"0", sample_queue()}});
  GmailCastleWindow& w = open_with(
      [](AccountWindowState& state) { state.ui_preferences["confirm_account_deletions"] = false; });

  // Editing keeps position, castles and disabled castles; collapsed stays collapsed.
  w._toggle_account(0);
  dialogs.text_answers.push_back(" Z@b.co ");
  w._edit_gmail(0);
  EXPECT_EQ("Edit Gmail", dialogs.asked.back().title);
  EXPECT_EQ("Z@b.co", w.account_data()[0]["email"]);
  Json expected = sample_queue();
  expected[0]["email"] = "Z@b.co";
  EXPECT_EQ(expected, stored_queue(0));
  EXPECT_EQ(std::set<std::string>({"z@b.co"}), w.account_collapsed());

  // The switch of a partly disabled Gmail switches every castle on, without a redraw.
  w._toggle_account(0);
  const std::string entry = entry_of(*w.castle_vars().at({0, 1})).path();
  w.gmail_enabled_vars().at(0)->set(true);
  w._set_gmail_castles_enabled(0, *w.gmail_enabled_vars().at(0));
  expected[0].erase("disabled_castles");
  EXPECT_EQ(expected, stored_queue(0));
  EXPECT_TRUE(w.castle_enabled_vars().at({0, 1})->get().to_bool());
  EXPECT_EQ(entry, entry_of(*w.castle_vars().at({0, 1})).path());
  w.gmail_enabled_vars().at(0)->set(false);
  w._set_gmail_castles_enabled(0, *w.gmail_enabled_vars().at(0));
  expected[0]["disabled_castles"] = expected[0]["castles"];
  EXPECT_EQ(expected, stored_queue(0));
  EXPECT_FALSE(w.castle_enabled_vars().at({0, 2})->get().to_bool());

  // Deleting after the confirmation (switched off at opening) removes the Gmail.
  w._delete_gmail(1);
  expected.erase(1);
  EXPECT_EQ(expected, stored_queue(0));
  EXPECT_EQ(2U, w.gmail_enabled_vars().size());
  EXPECT_TRUE(errors().empty());
}

TEST_F(AccountWindowTest, AReloadDuringTheConfirmationStopsTheDeletion) {
  make(1);
  store(Json{{"0", sample_queue()}});
  GmailCastleWindow& w = open();
  Json inserted = sample_queue();
  inserted.insert(inserted.begin(), Json{{"email", "first@x.co"}, {"castles", Json::array()}});
  // While the dialog waits, a castle rename elsewhere reloads the list: position 0
  // now holds another Gmail. "Yes" must not delete that one.
  app().after(50, [&] {
    store(Json{{"0", inserted}});
    w.reload_castle_names();
    press(confirmation(), "Yes");
  });
  w._delete_gmail(0);
  EXPECT_EQ(inserted, stored_queue(0));
  EXPECT_EQ(inserted, w.account_data());

  // Without a reload, "Yes" deletes the confirmed Gmail.
  app().after(50, [&] { press(confirmation(), "Yes"); });
  w._delete_gmail(0);
  inserted.erase(0);
  EXPECT_EQ(inserted, stored_queue(0));
  EXPECT_TRUE(errors().empty());
}

TEST_F(AccountWindowTest, AReloadDuringAPromptStopsTheEditAndTheCastleAdd) {
  SteppingDialogs stepping(dialogs);
  seam = &stepping;
  make(1);
  store(Json{{"0", sample_queue()}});
  GmailCastleWindow& w = open();
  // Each prompt's wait sees another Gmail put in front of the queue elsewhere.
  Json inserted = sample_queue();
  int reloads = 0;
  stepping.before = [&](const std::string& kind) {
    if (kind != "string") return;
    inserted.insert(inserted.begin(), Json{{"email", "first" + std::to_string(++reloads) + "@x.co"},
                                           {"castles", Json::array()}});
    store(Json{{"0", inserted}});
    w.reload_castle_names();
  };
  dialogs.text_answers = {"renamed@x.co", "New castle"};
  w._edit_gmail(0);
  w._add_castle(0);
  EXPECT_EQ(2, reloads);
  EXPECT_EQ(inserted, stored_queue(0));
  EXPECT_TRUE(errors().empty());
}

TEST_F(AccountWindowTest, NicknamesWithTclSyntaxAreShownAndSavedLiterally) {
  make(1);
  store(Json{{"0", sample_queue()}});
  GmailCastleWindow& w = open();
  const std::string nickname = "[error boom] $x {";
  dialogs.text_answers.push_back(" " + nickname + " ");
  w._add_castle(1);
  EXPECT_EQ(Json::array({nickname}), stored_queue(0)[1]["castles"]);
  EXPECT_EQ(nickname, w.castle_vars().at({1, 0})->text());
  EXPECT_EQ(nickname, entry_of(*w.castle_vars().at({1, 0})).call("get").str());
  EXPECT_EQ("Castle nickname for c@d.co:", dialogs.asked.back().text);

  // Edited in its entry and committed with Return's twin, the focus change.
  const std::string edited = nickname + " \\n}";
  w.castle_vars().at({1, 0})->set(edited);
  app().call({"event", "generate", entry_of(*w.castle_vars().at({1, 0})).path(), "<FocusOut>"});
  app().update();
  EXPECT_EQ(Json::array({edited}), stored_queue(0)[1]["castles"]);

  // Typed into the entry, 128 castles outside the 16-bit range are 128 characters.
  std::string castles;
  for (int i = 0; i < 128; ++i)
    castles += "\xF0\x9F\x8F\xB0";
  const Widget entry = entry_of(*w.castle_vars().at({1, 0}));
  entry.call("delete", {0, "end"});
  entry.call("insert", {0, castles});
  app().call({"event", "generate", entry.path(), "<FocusOut>"});
  app().update();
  EXPECT_EQ(Json::array({castles}), stored_queue(0)[1]["castles"]);
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(AccountWindowTest, TheWheelScrollsByWholeStepsWhereverThePointerIs) {
  make(1);
  Json queue = Json::array();
  for (int i = 0; i < 20; ++i)
    queue.push_back(
        Json{{"email", "g" + std::to_string(i) + "@x.co"}, {"castles", Json::array({"A", "B"})}});
  store(Json{{"0", queue}});
  GmailCastleWindow& w = open();
  const Widget canvas = *w.accounts_canvas();
  const auto top = [&] { return canvas.call("yview").elements().at(0).to_double(); };
  const auto scrolled_by = [&](int units) {
    canvas.call("yview", {"moveto", 0.4});
    if (units != 0) canvas.call("yview", {"scroll", units, "units"});
    return top();
  };

  const std::vector<std::pair<int, int>> cases{{120, -1}, {-120, 1}, {240, -2}, {-360, 3},
                                               {60, -1},  {1, -1},   {-30, 1},  {0, 0},
                                               {200, -1}, {-250, 2}};
  for (const auto& [delta, units] : cases) {
    const double expected = scrolled_by(units);
    canvas.call("yview", {"moveto", 0.4});
    TkEvent event;
    event.delta = delta;
    EXPECT_EQ(Flow::stop, w._scroll_accounts(event));
    EXPECT_DOUBLE_EQ(expected, top()) << delta;
  }

  // Over a row's entry, after several redraws, one X11 wheel click scrolls one step.
  for (int i = 0; i < 3; ++i)
    w._render_accounts();
  app().update();
  const double one_down = scrolled_by(1);
  const double one_up = scrolled_by(-1);
  canvas.call("yview", {"moveto", 0.4});
  app().call({"event", "generate", entry_of(*w.castle_vars().at({9, 0})).path(), "<Button-5>"});
  EXPECT_DOUBLE_EQ(one_down, top());
  canvas.call("yview", {"moveto", 0.4});
  app().call({"event", "generate", w.accounts_content()->path(), "<Button-4>"});
  EXPECT_DOUBLE_EQ(one_up, top());

  // A redraw keeps the position.
  canvas.call("yview", {"moveto", 0.3});
  const double before = top();
  w._render_accounts();
  app().update();
  EXPECT_DOUBLE_EQ(before, top());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(AccountWindowTest, RedrawsLeaveNoCommandsVariablesOrBindingsBehind) {
  make(1);
  store(Json{{"0", sample_queue()}});
  GmailCastleWindow& w = open();
  const auto census = [&] {
    w._render_accounts();
    app().update();
    return std::vector<std::size_t>{
        app().call({"info", "commands"}).elements().size(),
        app().call({"info", "globals"}).elements().size(),
        app().call({"bind", w.accounts_content()->path(), "<MouseWheel>"}).str().size()};
  };
  const std::vector<std::size_t> first = census();
  for (int i = 0; i < 20; ++i)
    (void)census();
  EXPECT_EQ(first, census());
}

}  // namespace
}  // namespace zuv::testing::account_edits_test
