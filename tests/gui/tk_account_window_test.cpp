// The Gmail & Castle Accounts window: what it draws, the queue selector in both
// modes, its lifecycle and its opening from the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "account_window_fixture.hpp"
#include "core/runner.hpp"
#include "gui/cut_controls.hpp"
#include "gui/light_surfaces.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "settings/account_queues.hpp"

namespace zuv::testing::account_window_test {
namespace {

using Strings = std::vector<std::string>;

TEST_F(AccountWindowTest, TheQueueShowsCountsAndEnableStates) {
  make(1);
  store(Json{{"0", sample_queue()}});
  GmailCastleWindow& w = open();
  screenshot(w.window(), "queue");
  EXPECT_EQ(light_surfaces(w.window()), Strings{});

  EXPECT_EQ(Strings({"a@b.co", "3 castles", "Castle nickname", "Castle nickname", "Castle nickname",
                     "c@d.co", "0 castles", "e@f.co", "1 castle", "Castle nickname"}),
            list_labels());
  // Gmail check boxes: partly off shows cleared; no castles shows ticked and disabled.
  EXPECT_FALSE(w.gmail_enabled_vars().at(0)->get().to_bool());
  EXPECT_TRUE(w.gmail_enabled_vars().at(1)->get().to_bool());
  EXPECT_TRUE(w.gmail_enabled_vars().at(2)->get().to_bool());
  EXPECT_EQ("disabled", check_of(*w.gmail_enabled_vars().at(1)).cget("-state").str());
  EXPECT_EQ("normal", check_of(*w.gmail_enabled_vars().at(0)).cget("-state").str());
  const std::vector<bool> castles_on{w.castle_enabled_vars().at({0, 0})->get().to_bool(),
                                     w.castle_enabled_vars().at({0, 1})->get().to_bool(),
                                     w.castle_enabled_vars().at({0, 2})->get().to_bool()};
  EXPECT_EQ(std::vector<bool>({true, false, true}), castles_on);
  EXPECT_EQ("Two", w.castle_vars().at({0, 1})->text());
  EXPECT_EQ("normal", w.add_account_button()->cget("-state").str());
  EXPECT_EQ("Account.Row.TCheckbutton",
            check_of(*w.gmail_enabled_vars().at(0)).cget("-style").str());
  // The disabled, ticked box of the Gmail without castles does not look like the
  // enabled, ticked one of the next Gmail: the fill inside its box differs.
  const auto fill_of = [&](std::size_t gmail) {
    const std::optional<Widget> check = wheel_into_view(
        *w.accounts_canvas(), [&] { return check_of(*w.gmail_enabled_vars().at(gmail)); });
    if (!check) return std::string("(not in view)");
    const int middle = static_cast<int>(check->winfo("height").to_int()) / 2;
    int left = 0;
    while (left < 40 &&
           check->call("identify", {"element", left, middle}).str() != "Zuv.Checkbutton.indicator")
      ++left;
    app().call({"package", "require", "img::window"});
    const TclObj shot =
        app().call({"image", "create", "photo", "-format", "window", "-data", check->path()});
    const std::string colour = app().call({shot, "get", left + 5, middle}).str();
    app().call({"image", "delete", shot});
    return colour;
  };
  EXPECT_NE(fill_of(1), fill_of(2));

  // Collapsing follows the address: the Gmail keeps its header only.
  w._toggle_account(2);
  EXPECT_EQ(Strings({"Hide castles", "Edit Gmail", "Delete", "Delete", "Delete", "Delete",
                     "Add another castle", "Hide castles", "Edit Gmail", "Delete",
                     "Add another castle", "Show castles", "Edit Gmail", "Delete"}),
            list_buttons());
  EXPECT_FALSE(w.castle_vars().contains({2, 0}));
  EXPECT_TRUE(background_errors.empty());
}

// Closing a long queue stays quick: destroying a window that has bindings of its
// own walks all the bindings of the application, so the rows have none.
TEST_F(AccountWindowTest, ALongQueueBindsNoRowOfItsOwn) {
  constexpr std::size_t kGmails = 60;
  make(1);
  store(Json{{"0", numbered_queue(kGmails)}});
  GmailCastleWindow& w = open();
  for (const Widget& widget : widgets(*w.accounts_content())) {
    if (widget_class(widget) != "TFrame" ||
        widget.winfo("parent").str() != w.accounts_canvas()->path())
      EXPECT_EQ("", app().call({"bind", widget.path()}).str()) << widget.path();
  }

  // Typed text is still committed by leaving the entry or by Return.
  const std::string first = entry_of(*w.castle_vars().at({0, 0})).path();
  w.castle_vars().at({0, 0})->set("Left");
  app().call({"event", "generate", first, "<FocusOut>"});
  app().update();
  const std::string second = entry_of(*w.castle_vars().at({0, 1})).path();
  app().call({"focus", "-force", second});
  app().update();
  w.castle_vars().at({0, 1})->set("Returned");
  app().call({"event", "generate", second, "<Return>"});
  app().update();
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ("Left", stored_queue(0)[0]["castles"][0]);
  EXPECT_EQ("Returned", stored_queue(0)[0]["castles"][1]);
}

// A queue just taller than one X window may be (32,767 pixels: about 140 Gmails of
// three castles); the benchmark opens 2,000.
TEST_F(AccountWindowTest, AQueueTallerThanOneXWindowOpensScrollsAndSaves) {
  constexpr std::size_t kGmails = 160;
  make(1);
  store(Json{{"0", numbered_queue(kGmails)}});
  GmailCastleWindow& w = open();
  app().call({"wm", "geometry", w.window().path(), "760x720"});
  app().update();
  const Widget& canvas = *w.accounts_canvas();
  const auto top = [&] { return canvas.call("yview").elements().at(0).to_double(); };
  const auto bottom = [&] { return canvas.call("yview").elements().at(1).to_double(); };
  // Whether this castle's entry lies in the visible part of the list.
  const auto shown = [&](std::size_t gmail, std::size_t castle) {
    const std::optional<Widget> drawn = drawn_entry_of(*w.castle_vars().at({gmail, castle}));
    if (!drawn) return false;
    const Widget& entry = *drawn;
    if (!entry.winfo("viewable").to_bool()) return false;
    const long long y = entry.winfo("rooty").to_int();
    const long long list_top = canvas.winfo("rooty").to_int();
    return y >= list_top &&
           y + entry.winfo("height").to_int() <= list_top + canvas.winfo("height").to_int();
  };
  const auto wheel = [&](int delta) {
    app().call({"event", "generate", canvas.path(), "<MouseWheel>", "-delta", delta});
    app().update();
  };

  // Every window stays within X's limit; the queue is drawn whole, in order.
  for (const TclObj& frame : canvas.winfo("children").elements())
    EXPECT_LT(app().call({"winfo", "reqheight", frame}).to_int(), 32767) << frame.str();
  EXPECT_EQ(kGmails * 3, w.castle_vars().size());
  EXPECT_EQ(kGmails, w.gmail_enabled_vars().size());
  const Strings labels = list_labels();
  ASSERT_EQ(kGmails * 5, labels.size());
  EXPECT_EQ(Strings({"g0@x.co", "3 castles", "Castle nickname"}),
            Strings(labels.begin(), labels.begin() + 3));
  EXPECT_EQ("g" + std::to_string(kGmails - 1) + "@x.co", labels[labels.size() - 5]);
  const long long drawn_height = canvas.cget("-scrollregion").elements().at(3).to_int();
  EXPECT_GT(drawn_height, 32767);
  EXPECT_DOUBLE_EQ(0.0, top());
  EXPECT_TRUE(shown(0, 0));
  EXPECT_FALSE(shown(kGmails - 1, 2));

  // A nickname typed but not committed survives its row scrolling far away.
  w.castle_vars().at({0, 1})->set("Pending");

  // To the end by the wheel, back by the scrollbar, to the end by the scrollbar.
  wheel(-120 * 100000);
  EXPECT_DOUBLE_EQ(1.0, bottom());
  EXPECT_TRUE(shown(kGmails - 1, 2));
  EXPECT_FALSE(shown(0, 0));
  const std::string list_view = canvas.winfo("parent").str();
  std::optional<Widget> scrollbar;
  for (const TclObj& child : app().call({"winfo", "children", list_view}).elements())
    if (app().call({"winfo", "class", child}).str() == "TScrollbar")
      scrollbar.emplace(app(), child.str());
  ASSERT_TRUE(scrollbar);
  const std::string scroll = scrollbar->cget("-command").str();
  app().call({scroll, "moveto", 0});
  app().update();
  EXPECT_DOUBLE_EQ(0.0, top());
  EXPECT_TRUE(shown(0, 0));
  EXPECT_EQ("Pending", w.castle_vars().at({0, 1})->text());
  app().call({scroll, "moveto", 1});
  app().update();
  EXPECT_DOUBLE_EQ(1.0, bottom());
  EXPECT_DOUBLE_EQ(1.0, scrollbar->call("get").elements().at(1).to_double());
  EXPECT_TRUE(shown(kGmails - 1, 0));

  // An edit in the last Gmail saves, the pending one first; the end stays shown.
  const Widget last_entry = entry_of(*w.castle_vars().at({kGmails - 1, 2}));
  w.castle_vars().at({kGmails - 1, 2})->set("Renamed");
  app().call({"event", "generate", last_entry.path(), "<FocusOut>"});
  app().update();
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ("Renamed", stored_queue(0)[kGmails - 1]["castles"][2]);
  EXPECT_EQ("Pending", w.castle_vars().at({0, 1})->text());
  EXPECT_TRUE(w._commit_all_castle_edits());
  app().update();
  EXPECT_EQ("Pending", stored_queue(0)[0]["castles"][1]);
  EXPECT_EQ("Renamed", w.castle_vars().at({kGmails - 1, 2})->text());
  EXPECT_DOUBLE_EQ(1.0, bottom());
  EXPECT_TRUE(shown(kGmails - 1, 2));

  // The middle of the list, kept across a redraw.
  app().call({scroll, "moveto", 0.5});
  app().update();
  const double middle = top();
  EXPECT_TRUE(shown(kGmails / 2, 0) || shown(kGmails / 2 - 1, 0) || shown(kGmails / 2 + 1, 0));
  screenshot(w.window(), "middle");
  w._render_accounts();
  app().update();
  EXPECT_DOUBLE_EQ(middle, top());
  EXPECT_TRUE(shown(kGmails / 2, 0) || shown(kGmails / 2 - 1, 0) || shown(kGmails / 2 + 1, 0));
  EXPECT_TRUE(background_errors.empty());
}

// However long the queue, the list holds the windows of the rows near its view
// only: under X each window that sees an event gets an input context, and making
// one walks the list of all the others. Typing into a row works with input methods.
TEST_F(AccountWindowTest, ALongQueueDrawsOnlyTheRowsNearItsView) {
  make(1);
  EXPECT_TRUE(app().call({"tk", "useinputmethods"}).to_bool());
  constexpr std::size_t kShort = 40;
  constexpr std::size_t kLong = 400;
  std::vector<std::size_t> at_top;
  std::vector<std::size_t> at_end;
  for (const std::size_t gmails : {kShort, kLong}) {
    SCOPED_TRACE(gmails);
    store(Json{{"0", numbered_queue(gmails)}});
    GmailCastleWindow& w = open();
    EXPECT_EQ(gmails * 3, w.castle_vars().size());
    at_top.push_back(widgets(*w.accounts_canvas()).size());
    w.accounts_canvas()->call("yview", {"moveto", 1});
    app().update();
    at_end.push_back(widgets(*w.accounts_canvas()).size());
  }
  EXPECT_EQ(at_top[0], at_top[1]);
  EXPECT_EQ(at_end[0], at_end[1]);

  // Typed key by key into the last row and committed with Return.
  GmailCastleWindow& w = *accounts;
  const Widget entry = entry_of(*w.castle_vars().at({kLong - 1, 2}));
  app().call({"focus", "-force", entry.path()});
  app().update();
  entry.call("icursor", {"end"});
  for (const char* key : {"x", "y"})
    app().call({"event", "generate", entry.path(), "<KeyPress>", "-keysym", key});
  app().call({"event", "generate", entry.path(), "<KeyPress>", "-keysym", "Return"});
  app().update();
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ("C399cxy", stored_queue(0)[kLong - 1]["castles"][2]);
  screenshot(w.window(), "long_queue_end");
  EXPECT_TRUE(background_errors.empty());
}

// The panels of every shape stand edge to edge wherever the list is scrolled, and
// in the list's order for Tab: a long address wraps, collapsed panels and panels
// without castles are shorter.
TEST_F(AccountWindowTest, DrawnPanelsOfEveryShapeStandEdgeToEdge) {
  make(1);
  Json queue = numbered_queue(60);
  queue[3]["email"] = std::string(60, 'l') + "@" + std::string(60, 'w') + ".example.com";
  queue[7]["castles"] = Json::array();
  queue[11]["castles"].push_back("Fourth");
  queue[40]["email"] = "long." + std::string(90, 'n') + "@x.co";
  store(Json{{"0", queue}}, nullptr);
  GmailCastleWindow& w = open_with([](AccountWindowState& state) {
    state.account_collapsed.insert("g9@x.co");
    state.account_collapsed.insert("g41@x.co");
  });
  const Widget& canvas = *w.accounts_canvas();
  const auto check_page = [&] {
    std::map<double, std::string> drawn;  // top -> frame
    for (const TclObj& item : canvas.call("find", {"all"}).elements()) {
      if (canvas.call("type", {item}).str() == "window")
        drawn.emplace(canvas.call("coords", {item}).elements().at(1).to_double(),
                      canvas.call("itemcget", {item, "-window"}).str());
    }
    ASSERT_FALSE(drawn.empty());
    // Tab walks the canvas's children in their stacking order: it is the list's.
    std::vector<std::string> stacked;
    for (const TclObj& child : canvas.winfo("children").elements())
      stacked.push_back(child.str());
    std::vector<std::string> placed;
    for (const auto& [top, frame] : drawn)
      placed.push_back(frame);
    EXPECT_EQ(placed, stacked);
    for (auto it = drawn.begin(); std::next(it) != drawn.end(); ++it) {
      EXPECT_EQ(
          it->first + static_cast<double>(app().call({"winfo", "reqheight", it->second}).to_int()),
          std::next(it)->first)
          << it->second;
    }
    const auto& [last_top, last] = *drawn.rbegin();
    if (canvas.call("yview").elements().at(1).to_double() >= 1.0) {
      EXPECT_EQ(last_top + static_cast<double>(app().call({"winfo", "reqheight", last}).to_int()),
                canvas.cget("-scrollregion").elements().at(3).to_double());
    }
  };
  check_page();
  while (canvas.call("yview").elements().at(1).to_double() < 1.0) {
    canvas.call("yview", {"scroll", 1, "pages"});
    app().update();
    check_page();
  }
  // And on the way back up.
  while (canvas.call("yview").elements().at(0).to_double() > 0.0) {
    canvas.call("yview", {"scroll", -1, "pages"});
    app().update();
    check_page();
  }
  EXPECT_TRUE(background_errors.empty());
}

struct BannerCase {
  const char* name;
  int streams;
  std::function<void(AccountWindowTest&)> setup;
  Strings first_labels;  // the list's first labels
  std::string add_state;
  std::string assign_button;  // "" when there is no legacy banner
};

class AccountBannerTest : public AccountWindowTest,
                          public ::testing::WithParamInterface<BannerCase> {};

TEST_P(AccountBannerTest, BannersAndTheAddButtonFollowTheStoredData) {
  const BannerCase& c = GetParam();
  make(c.streams);
  if (c.streams > 0) controller->rename_stream(0, "Main");
  c.setup(*this);
  GmailCastleWindow& w = open();
  const Strings labels = list_labels();
  ASSERT_GE(labels.size(), c.first_labels.size());
  EXPECT_EQ(c.first_labels, Strings(labels.begin(), labels.begin() + c.first_labels.size()));
  EXPECT_EQ(c.add_state, w.add_account_button()->cget("-state").str());
  const Strings buttons = list_buttons();
  if (c.assign_button.empty()) {
    for (const std::string& text : buttons)
      EXPECT_NE(0U, text.rfind("Assign to ", 0)) << text;
  } else {
    ASSERT_FALSE(buttons.empty());
    EXPECT_EQ(c.assign_button, buttons.front());
  }
  screenshot(w.window(), c.name);
}

Json legacy_of(int count) {
  Json legacy = Json::array();
  for (int i = 0; i < count; ++i)
    legacy.push_back(
        Json{{"email", "l" + std::to_string(i) + "@x.co"}, {"castles", Json::array()}});
  return legacy;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountBannerTest,
    ::testing::Values(
        BannerCase{"empty", 1, [](AccountWindowTest&) {}, {"No Gmail accounts yet"}, "normal", ""},
        BannerCase{"legacy_three",
                   1,
                   [](AccountWindowTest& test) {
                     const Json legacy = legacy_of(3);
                     test.store(Json{{"0", sample_queue()}}, &legacy);
                   },
                   {"Unassigned Gmail accounts (3)", "a@b.co"},
                   "normal",
                   "Assign to Stream 1 \xC2\xB7 Main"},
        BannerCase{"legacy_empty",
                   1,
                   [](AccountWindowTest& test) {
                     const Json legacy = Json::array();
                     test.store(Json::object(), &legacy);
                   },
                   {"Unassigned Gmail accounts (0)", "No Gmail accounts yet"},
                   "normal",
                   "Assign to Stream 1 \xC2\xB7 Main"},
        BannerCase{"unreadable",
                   1,
                   [](AccountWindowTest& test) { test.write_raw("{\"version\": 2,"); },
                   {"Saved account data could not be loaded: Saved account data is invalid: "
                    "Expecting property name enclosed in double quotes: line 1 column 15 (char "
                    "14)",
                    "No Gmail accounts yet"},
                   "disabled",
                   ""},
        BannerCase{"no_stream",
                   0,
                   [](AccountWindowTest& test) {
                     const Json legacy = legacy_of(2);
                     test.store(Json::object(), &legacy);
                   },
                   {"No streams configured"},
                   "disabled",
                   ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AccountWindowTest, WithoutStreamsTheSelectorAndTheQueueExportAreOff) {
  make(0);
  GmailCastleWindow& w = open();
  EXPECT_FALSE(w.selected_index().has_value());
  EXPECT_EQ(Strings({"No streams configured"}), list_labels());
  EXPECT_EQ("disabled", w.emulator_combo()->cget("-state").str());
  EXPECT_EQ("", w.emulator_var().text());
  EXPECT_EQ("disabled", menu_state("Without settings"));
  EXPECT_EQ("normal", menu_state("With settings"));
  EXPECT_EQ("Stream", w._target_label());

  // A stream added meanwhile is offered and selected on the next refresh.
  const std::int64_t added = controller->add_stream();
  w._refresh_target_list();
  EXPECT_EQ(added, w.selected_index());
  EXPECT_EQ("readonly", w.emulator_combo()->cget("-state").str());
  EXPECT_EQ("normal", menu_state("Without settings"));
  EXPECT_EQ(Strings({"No Gmail accounts yet"}), list_labels());
}

TEST_F(AccountWindowTest, TheStreamSelectorMapsLabelsToStreamNumbers) {
  make(8);
  for (const std::int64_t gone : {1, 2, 3, 5, 6})
    controller->delete_stream(gone);
  controller->rename_stream(0, "A");
  controller->rename_stream(4, "B");
  controller->rename_stream(7, "C");
  store(Json{{"0", sample_queue()},
             {"4", json_loads(R"([{"email": "four@x.co", "castles": ["F"]}])")}});
  select_last(9);  // no such stream any more: the lowest is taken
  GmailCastleWindow& w = open();
  EXPECT_EQ(0, w.selected_index());
  std::vector<std::pair<std::string, std::int64_t>> expected{
      {"Stream 1 \xC2\xB7 A", 0}, {"Stream 2 \xC2\xB7 B", 4}, {"Stream 3 \xC2\xB7 C", 7}};
  EXPECT_EQ(expected, w.emulator_labels());
  EXPECT_EQ("Stream 1 \xC2\xB7 A", w.emulator_var().text());

  w._toggle_account(0);
  ASSERT_TRUE(w.account_collapsed().contains("a@b.co"));
  choose("Stream 2 \xC2\xB7 B");
  EXPECT_EQ(4, w.selected_index());
  EXPECT_EQ(json_loads(R"([{"email": "four@x.co", "castles": ["F"]}])"), w.account_data());
  EXPECT_TRUE(w.account_collapsed().empty());
  EXPECT_EQ("Stream 2 \xC2\xB7 B", w._target_label());

  // Choosing the shown queue again redraws nothing.
  const std::string first_row = widgets(*w.accounts_content()).front().path();
  choose("Stream 2 \xC2\xB7 B");
  EXPECT_EQ(first_row, widgets(*w.accounts_content()).front().path());

  choose("Stream 1 \xC2\xB7 A");
  EXPECT_EQ(0, w.selected_index());
  EXPECT_TRUE(w.castle_vars().contains({0, 0}));  // shown expanded again

  // A nickname that cannot be saved keeps the queue and puts its label back.
  w.castle_vars().at({0, 0})->set(" ");
  choose("Stream 3 \xC2\xB7 C");
  EXPECT_EQ(1U, errors().size());
  EXPECT_EQ(0, w.selected_index());
  EXPECT_EQ("Stream 1 \xC2\xB7 A", w.emulator_var().text());
  EXPECT_EQ(" ", w.castle_vars().at({0, 0})->text());
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(AccountWindowTest, TheLDPlayerSelectorOffersListedSavedAndSelectedIndices) {
  make(0);
  MultiEmulatorController::Options options;
  options.stream_mode = false;
  options.instances = {ld_instance(1, "Alpha", false), ld_instance(3, "Gamma", false)};
  // A console client of its own, so that no tool discovery runs.
  options.ld = std::make_shared<LDConsoleClient>(tmp.path() / "Elsewhere" / "dnconsole.exe",
                                                 std::make_shared<const Runner>());
  auto ld_controller = std::make_shared<MultiEmulatorController>(controller->settings, options);
  store(Json{{"2", Json::array()}});
  select_last(5);
  GmailCastleWindow& w = open(ld_controller);

  const std::string dash = " \xE2\x80\x94 ";
  std::vector<std::pair<std::string, std::int64_t>> expected{
      {"LDPlayer 0" + dash + "not currently listed", 0},
      {"LDPlayer 1" + dash + "Alpha", 1},
      {"LDPlayer 2" + dash + "saved configuration (offline or not listed)", 2},
      {"LDPlayer 3" + dash + "Gamma", 3},
      {"LDPlayer 5" + dash + "not currently listed", 5}};
  EXPECT_EQ(expected, w.emulator_labels());
  EXPECT_EQ("LDPlayer 5" + dash + "not currently listed", w.emulator_var().text());
  EXPECT_EQ("LDPlayer 5", w._target_label());
  EXPECT_EQ("LDPlayer account queue:",
            find("TLabel", "LDPlayer account queue:").cget("-text").str());

  // A console that cannot list keeps the instances known so far, after its box.
  w._refresh_target_list();
  ASSERT_EQ(1U, errors().size());
  EXPECT_EQ(0U, errors().front().rfind("Refresh LDPlayer list|", 0)) << errors().front();
  EXPECT_EQ(expected, w.emulator_labels());
  dialogs.asked.clear();

  choose("LDPlayer 2" + dash + "saved configuration (offline or not listed)");
  EXPECT_EQ(2, w.selected_index());
  // Queues of this mode are keyed by LDPlayer index; no stream has to exist.
  dialogs.text_answers.push_back("ld@x.co");
  w._add_gmail();
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(json_loads(R"([{"email": "ld@x.co", "castles": []}])"), stored_queue(2));
}

TEST_F(AccountWindowTest, ReloadShowsTheFileAndClearsAnErrorMetAtOpening) {
  make(1);
  write_raw("not json");
  GmailCastleWindow& w = open();
  ASSERT_FALSE(w.account_storage_error().empty());
  EXPECT_EQ("disabled", w.add_account_button()->cget("-state").str());

  store(Json{{"0", sample_queue()}});
  w.reload_castle_names();
  EXPECT_TRUE(w.account_storage_error().empty());
  EXPECT_EQ("normal", w.add_account_button()->cget("-state").str());
  EXPECT_EQ(sample_queue(), w.account_data());

  // Nothing is committed first: the file keeps another writer's rename of the
  // castle, and the text typed over its old nickname stays, still to be committed.
  w.castle_vars().at({0, 0})->set("typed");
  Json renamed = sample_queue();
  renamed[0]["castles"][0] = "Renamed";
  store(Json{{"0", renamed}});
  w.reload_castle_names();
  EXPECT_EQ(renamed, stored_queue(0));
  EXPECT_EQ(renamed, w.account_data());
  EXPECT_EQ("typed", w.castle_vars().at({0, 0})->text());

  // A failed read raises and leaves everything as it was.
  const Json before = w.account_data();
  write_raw("[");
  EXPECT_THROW(w.reload_castle_names(), AccountDataError);
  EXPECT_EQ(before, w.account_data());
  EXPECT_TRUE(w.account_storage_error().empty());
  EXPECT_EQ("typed", w.castle_vars().at({0, 0})->text());
}

TEST_F(AccountWindowTest, CloseDestroysTheWindowAndTellsTheOwnerOnce) {
  make(1);
  GmailCastleWindow& w = open();
  EXPECT_TRUE(w.exists());
  EXPECT_EQ(GmailCastleWindow::kTitle, app().call({"wm", "title", w.window().path()}).str());
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.exists());
  EXPECT_EQ(1, closed);
}

TEST_F(AccountWindowTest, ExistsIsFalseOnceTheApplicationIsGone) {
  // No main window here: the account window alone over the root.
  make(1);
  const Widget own_root = Widget::create(window->root, "toplevel");
  GmailCastleWindow& w = open(nullptr, own_root);
  own_root.destroy();
  EXPECT_FALSE(w.exists());
  streams.reset();
  window.reset();
  root().destroy();
  EXPECT_FALSE(w.exists());
  EXPECT_TRUE(w.close());
  EXPECT_EQ(1, closed);
}

TEST_F(AccountWindowTest, TheToolbarOpensOneWindowAndRaisesIt) {
  make(1);
  streams.reset();
  StreamsWindowNeighbours neighbours;
  install_account_window(neighbours);
  streams = std::make_unique<StreamsWindow>(*window, std::move(neighbours));
  streams->install();

  window->_open_account_manager();
  app().update();
  const auto* opened = dynamic_cast<GmailCastleWindow*>(window->account_window.get());
  ASSERT_NE(nullptr, opened);
  EXPECT_TRUE(opened->exists());
  window->_open_account_manager();
  EXPECT_EQ(opened, window->account_window.get());

  // A nickname that cannot be saved cancels the program's close.
  dialogs.text_answers.push_back("a@b.co");
  window->account_window->show();
  auto* shown = dynamic_cast<GmailCastleWindow*>(window->account_window.get());
  shown->_add_gmail();
  dialogs.text_answers.push_back("Keep");
  shown->_add_castle(0);
  shown->castle_vars().at({0, 0})->set("");
  window->close();
  EXPECT_FALSE(window->closed());
  EXPECT_EQ("Close canceled because castle edits could not be saved.", window->status_var.text());
  EXPECT_TRUE(opened->exists());
  EXPECT_EQ(1U, errors().size());

  // Its own close reaches the main window, which forgets it.
  shown->castle_vars().at({0, 0})->set("Keep");
  EXPECT_TRUE(window->account_window->close());
  app().update();
  EXPECT_EQ(nullptr, window->account_window);
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing::account_window_test
