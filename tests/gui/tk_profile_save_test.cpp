// Reading the form into a record, saving it in both scopes, refusals, resetting
// stream overrides, castle renames arriving through the event queue and the City
// Shield castle list, on a real Tk; and the toolbar's Save on the whole desktop.
#include <gtest/gtest.h>

#include "core/atomic_write.hpp"
#include "gui/desktop.hpp"
#include "gui/profile_values.hpp"
#include "profile_window_fixture.hpp"

namespace zuv::testing {
namespace {

using namespace std::string_literals;

// Adds to the window fixture a stored profile that differs from the defaults and a way to deliver
// one rename event. The tests share one pattern: fill the store, open the window, change Tcl
// variables or panel fields, then compare the record, the settings file and the recorded dialogs.
class ProfileSaveTest : public ProfileWindowTest {
 protected:
  // A stored global profile far from the defaults in every kind of field.
  static Settings rich_profile() {
    // Starting from the full default map means only the fields under test need naming; the rest
    // keep their defaults.
    Json map = Settings().to_dict();
    map["troop_type"] = "Mages";
    map["troop_level"] = 9;
    map["city_shield_level"] = 3;
    // The hours are text, unlike the levels around them, and a read must give back the string
    // "12", not a number.
    map["city_shield_reactivate_hours"] = "12";
    map["alliance_name"] = "Wolves";
    map["alliance_donation_target"] = "War";
    // Start level 20 and minimum 10 satisfy the rule that the minimum may not exceed the start.
    // The refusal cases below break it by typing 30.
    map["monster_start_level"] = 20;
    map["monster_minimum_level"] = 10;
    map["monster_stamina_limit"] = 40;
    // With the attack switched on, an empty coordinate X is refused. The refusal cases rely on
    // this, and the scope test turns the switch off to have an empty one accepted.
    map["attack_enabled"] = true;
    map["attack_x"] = 5;
    // Zero is a legal coordinate and must survive the round trip as 0, not turn into an empty
    // value.
    map["attack_y"] = 0;
    map["attack_count"] = 3;
    map["construction_speedup_hours"] = 48;
    map["send_flowers_top"] = "Top 2";
    map["resource_sale_resource"] = "Wood";
    map["resources"]["Gem"]["priority"] = 7;
    map["resources"]["Gem"]["enabled"] = true;
    map["alliance_gather_iron_priority"] = 9;
    map["autonomous_interval_minutes"] = 45;
    map["change_lord_name_entries"] = {{"ann@example.com / Keep", "Lordly"}};
    return Settings::from_dict(map, false);
  }

  // Puts the event in the window's queue and drains it at once, so the handler has finished when
  // this returns. Callers must first store the renamed data, because on a clean form the handler
  // reloads from the store.
  void push_rename(std::int64_t index, const std::string& old_label, const std::string& new_label) {
    window->events.push(MainWindowEvent{index, "castle-renamed", std::pair{old_label, new_label}});
    window->_drain_events();
  }
};

TEST_F(ProfileSaveTest, FormReadGivesBackTheStoredProfileOverEveryPath) {
  make_controller(1);
  store().set_global(rich_profile());
  open_window();
  const Settings stored = store().global_settings();
  EXPECT_EQ(editor()._read_settings().to_dict(), stored.to_dict());
  // Two reads in a row must agree: reading may not alter the form.
  EXPECT_EQ(editor()._read_settings(), editor()._read_settings());

  // Every switch of the form reaches its own field.
  for (const auto& [path, variable] : window->field_vars) {
    // The top-level key decides whether a variable belongs to the profile: "resources.Gem.enabled"
    // is looked up as "resources", while a path without a dot gives npos and is used whole.
    // Variables outside the profile are skipped.
    if (!default_profile_map().contains(path.substr(0, path.find('.')))) continue;
    const Json before = _setting_value(stored, path);
    if (!before.is_boolean()) continue;
    // Reloading undoes the flip of the previous round, so each switch is tested alone against the
    // stored profile.
    window->_load_profile(std::nullopt);
    variable->set(TclObj::boolean(!before.get<bool>()));
    // The value is read back under the same path, so a switch wired to another field fails here,
    // and the path in the message tells which one.
    EXPECT_EQ(_setting_value(editor()._read_settings(), path), Json(!before.get<bool>())) << path;
  }
  // An exception inside a Tk callback does not reach the test body, so the collected errors are
  // checked separately.
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

// Until every panel is built, a control that is not registered reads as loaded, so
// a save (and the Start that waits for it) writes the profile unchanged.
TEST_F(ProfileSaveTest, AFormWithoutPanelsReadsAsLoaded) {
  make_controller(1);
  store().set_global(rich_profile());
  // Must be set before the window opens, since opening is what builds the panels.
  with_workspace = false;
  open_window();
  EXPECT_EQ(editor()._read_settings().to_dict(), store().global_settings().to_dict());
  const Json before = file();
  EXPECT_TRUE(window->hooks._save_global(*window, true));
  EXPECT_EQ(file()["global"], before["global"]);
  // The global save is repeated with stream 0 loaded, where the unregistered controls have to fall
  // back on loaded values again.
  window->_load_profile(0);
  EXPECT_TRUE(window->hooks._save_global(*window, true));
  // No box was shown, so neither save was refused or needed an answer.
  EXPECT_TRUE(dialogs.asked.empty());
}

// Each case loads the global profile afresh, writes bad text into one or more variables and
// expects one exact message. With several bad fields the order of the form decides, not the order
// of the writes.
TEST_F(ProfileSaveTest, ReadReportsTheFirstFailureInFieldOrder) {
  make_controller(1);
  store().set_global(rich_profile());
  open_window();
  struct Case {
    // Path and text pairs, written in this order. Some cases deliberately write the later field
    // first.
    std::vector<std::pair<std::string, std::string>> writes;
    std::string message;
  };
  // Two stages are covered. Text that is not a whole number fails conversion: "1.5", a blank, or
  // twenty nines, which exceed a 64-bit integer. Values that convert can still break a rule:
  // minimum level 30 against the stored start level 20. Coordinate X shows both: " " fails
  // conversion, while "" passes it and is refused by the rule because the attack is on.
  const std::vector<Case> cases = {
      {{{"troop_level", ""}}, "Field \"troop level\" must be a whole number"},
      {{{"attack_count", ""}, {"troop_level", ""}}, "Field \"troop level\" must be a whole number"},
      {{{"troop_level", ""}, {"resources.Food.priority", ""}},
       "Field \"Food: priority\" must be a whole number"},
      {{{"resources.Gem.minimum_level", "x"}},
       "Field \"Gem: minimum level\" must be a whole number"},
      {{{"alliance_gather_iron_priority", ""}},
       "Field \"Alliance Gather Iron: priority\" must be a whole number"},
      {{{"construction_speedup_hours", "1.5"}},
       "Field \"Construction speedup hours\" must be a whole number"},
      {{{"monster_marches", ""}}, "Field \"Monster Hunt attack limit\" must be a whole number"},
      {{{"monster_stamina_limit", ""}}, "Field \"Max stamina per castle\" must be a whole number"},
      {{{"gather_marches", ""}}, "Field \"Gather march limit\" must be a whole number"},
      {{{"alliance_gather_marches", ""}},
       "Field \"Alliance Gather March Limit\" must be a whole number"},
      {{{"attack_x", " "}}, "Field \"Coordinate X\" must be a whole number"},
      {{{"attack_y", "y"}}, "Field \"Coordinate Y\" must be a whole number"},
      {{{"attack_marches", ""}}, "Field \"Attack marches\" must be a whole number"},
      {{{"attack_count", ""}}, "Field \"Attack count\" must be a whole number"},
      {{{"monster_start_level", ""}}, "Field \"monster start level\" must be a whole number"},
      {{{"monster_minimum_level", ""}}, "Field \"minimum monster level\" must be a whole number"},
      {{{"monster_percentage", ""}}, "Field \"troop percentage\" must be a whole number"},
      {{{"monster_percentage", "99999999999999999999"}},
       "Field \"troop percentage\" must be a whole number"},
      // Converted, then refused by the record's own rules.
      {{{"monster_minimum_level", "30"}}, "Monster minimum level cannot exceed its start level"},
      {{{"attack_x", ""}}, "Attack coordinate X must be a nonnegative whole number"},
      // A conversion message always comes before a rule message.
      {{{"monster_minimum_level", "30"}, {"monster_percentage", ""}},
       "Field \"troop percentage\" must be a whole number"},
  };
  for (const Case& c : cases) {
    // Clears the bad text of the previous case; otherwise an earlier field could fail first and
    // hide the one being tested.
    window->_load_profile(std::nullopt);
    for (const auto& [path, value] : c.writes)
      set(path, TclObj(value));
    try {
      editor()._read_settings();
      // Reached only if the read did not throw. It records a failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "read " << c.message;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  window->_load_profile(std::nullopt);
  // The research priorities are reached through the editor's own ordered list here, not by a path.
  // Index 3 is the City_Defense row, as the expected message shows.
  editor().research_category_priority_vars[3].second->set(TclObj(""));
  // The inner handler checks the text and throws again, so the outer macro can still check the
  // type. Without the second throw the macro would report that nothing was thrown.
  EXPECT_THROW(
      {
        try {
          editor()._read_settings();
        } catch (const ValueError& e) {
          EXPECT_STREQ(e.what(), "Field \"City_Defense priority\" must be a whole number");
          throw;
        }
      },
      ValueError);
}

TEST_F(ProfileSaveTest, ReadTakesScopeFieldsFromTheirOwnSources) {
  make_controller(1);
  store().set_global(rich_profile());
  give_castles(0, "ann@example.com", {"One", "Two", "Three"});
  Settings stream = store().effective_settings(Json(0), false);
  // Stores three values for stream 0 without making any module custom. Each is chosen to differ
  // from what the form should return: interval 5 against the global 45, auto_rss_enabled true
  // against false, and the castles in the order Three, One.
  store().update_module_settings(
      Json(0), stream, Json::object(),
      ModuleUpdateOptions{Json{{"autonomous_interval_minutes", 5},
                               {"auto_rss_enabled", true},
                               {"city_shield_castle",
                                Json::array({"ann@example.com / Three", "ann@example.com / One"})}},
                          nullptr});
  open_window();

  // Global settings: no castles, whatever the list shows.
  Settings global = editor()._read_settings();
  // The castle choice belongs to a stream, so the global record holds an empty array.
  EXPECT_EQ(global.get("city_shield_castle"), Json::array());
  set("city_shield_reactivate_hours", " 12 ");
  set("attack_enabled", TclObj::boolean(false));
  set("attack_x", "");
  // The blanks around 12 are trimmed and the value stays text. The empty coordinate X is accepted
  // this time because the attack was switched off just above.
  global = editor()._read_settings();
  EXPECT_EQ(global.get("city_shield_reactivate_hours"), Json("12"));
  EXPECT_EQ(global.get("attack_x"), Json(""));
  // The edits to neighbouring fields leave the other stored values as they were.
  EXPECT_EQ(global.get("city_shield_level"), Json(3));
  EXPECT_EQ(global.get("troop_type"), Json("Mages"));
  EXPECT_EQ(global.get("change_lord_name_entries"), (Json{{"ann@example.com / Keep", "Lordly"}}));

  window->_load_profile(0);
  const Settings own = editor()._read_settings();
  // Stored as Three, One but returned as One, Three: the read follows the rows of the list, not
  // the stored order.
  EXPECT_EQ(own.get("city_shield_castle"),
            Json::array({"ann@example.com / One", "ann@example.com / Three"}))
      << "selected rows in row order";
  EXPECT_EQ(own.get("autonomous_interval_minutes"), Json(45)) << "the global record's";
  EXPECT_EQ(own.get("auto_rss_enabled"), Json(false)) << "never part of the form";
  EXPECT_EQ(own.get("change_lord_name_entries"), (Json{{"ann@example.com / Keep", "Lordly"}}));
  Json edited = editor()._read_settings().get("construction_plan");
  edited["mode"] = "changed";
  EXPECT_NE(construction->working, edited) << "the record shares nothing with the panel";
}

TEST_F(ProfileSaveTest, GlobalSaveWritesTheFileAndARefusalWritesNothing) {
  open(1);
  set("monster_marches", "3");
  // A fatal check, since the lines after it describe the state a successful save leaves behind.
  ASSERT_TRUE(window->hooks._save_global(*window, true));
  EXPECT_EQ(file()["global"]["monster_marches"], Json(3));
  EXPECT_EQ(window->status_var.text(), "Global settings saved");
  EXPECT_FALSE(window->profile_dirty());
  // The window's copy of the loaded profile moves on with the save, so later edits are compared
  // with what is now stored.
  EXPECT_EQ(window->saved.get("monster_marches"), Json(3));

  // The raw text is compared rather than parsed JSON, so even a rewrite with equal content would
  // be noticed.
  const std::string before = file_text();
  set("monster_percentage", "0");  // converts, refused by the store's validation
  EXPECT_FALSE(window->hooks._save_profile(*window, false, true));
  EXPECT_TRUE(dialogs.asked.empty()) << "no box without show_error";
  // A refused save keeps the form dirty, so the user's edit is not lost.
  EXPECT_TRUE(window->profile_dirty());
  EXPECT_EQ(file_text(), before);
  EXPECT_FALSE(window->hooks._save_global(*window, true));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].title, "Global settings");
  EXPECT_EQ(file_text(), before);
  // The refused field is still listed as edited, so the next save will include it.
  EXPECT_TRUE(window->profile_edits().fields.contains("monster_percentage"));
}

// Text typed into a form entry reaches the settings file character for character:
// Tcl's own forms of NUL and of characters above U+FFFF never leak into it, and
// Tcl syntax stays plain text.
TEST_F(ProfileSaveTest, TypedTextReachesTheSettingsFileUnchanged) {
  open(1);
  // The s suffix keeps the whole string: as a plain C string it would end at the NUL and "end"
  // would be lost. The four bytes before the last blank are one character above U+FFFF, and the
  // brackets, dollar sign, braces and backslash are Tcl syntax.
  const std::string typed = "Wolves [set ::injected 1] $::env {x} \\ \xF0\x9F\x90\xBA \0end"s;
  const Widget entry = Widget::create(window->root, "ttk::entry",
                                      {{"-textvariable", *window->field_vars.at("alliance_name")}});
  // The text goes through the widget's own commands and reaches the form variable by the
  // -textvariable link, as typed text does.
  entry.call("delete", {0, "end"});
  entry.call("insert", {0, typed});
  ASSERT_TRUE(window->hooks._save_global(*window, true));
  EXPECT_EQ(file()["global"]["alliance_name"], Json(typed));
  EXPECT_EQ(store().global_settings().get("alliance_name"), Json(typed));
  // Had Tcl evaluated the bracketed part, this variable would now exist.
  EXPECT_FALSE(app().call({"info", "exists", "::injected"}).to_bool());
  entry.destroy();
}

TEST_F(ProfileSaveTest, GlobalSaveKeepsACastleRenameStoredMeanwhile) {
  make_controller(1);
  store().set_global(rich_profile());
  // The window has to open before the rename is stored, so that the form still holds the old label
  // "Keep".
  open_window();
  // A worker renames the castle while the user edits something else.
  store().update_global_only(
      {{"change_lord_name_entries", Json{{"ann@example.com / Kept", "Lordly"}}}});
  set("monster_marches", "2");
  // Only monster_marches was edited, so the save must leave the list in the store alone and not
  // write the stale "Keep" back.
  ASSERT_TRUE(editor()._save_profile());
  EXPECT_EQ(store().global_settings().get("change_lord_name_entries"),
            (Json{{"ann@example.com / Kept", "Lordly"}}));

  // The list itself edited while a rename lands: refused, then accepted after a reload.
  change_lord_name->rows = Json{{"ann@example.com / Kept", "Lordlier"}};
  // Assigning the rows directly bypasses the panel's widgets, so the edit has to be announced by
  // hand. Without the mark the save would treat the list as untouched, as in the first half.
  window->hooks._mark_profile_dirty(*window, "change_lord_name_entries");
  // The stored list moves from Kept to Kept2 after the form loaded it, so the form's edit now
  // rests on an outdated list.
  store().update_global_only(
      {{"change_lord_name_entries", Json{{"ann@example.com / Kept2", "Lordly"}}}});
  const std::string before = file_text();
  EXPECT_FALSE(editor()._save_profile());
  ASSERT_FALSE(dialogs.asked.empty());
  EXPECT_EQ(dialogs.asked.back().text,
            "A castle name changed while the list was being edited. Apply the edit again.");
  EXPECT_EQ(file_text(), before);
  // The reload drops the refused edit and takes Kept2 as the new starting point, so the same kind
  // of edit then passes.
  window->_load_profile(std::nullopt);
  change_lord_name->rows = Json{{"ann@example.com / Kept2", "Lordlier"}};
  window->hooks._mark_profile_dirty(*window, "change_lord_name_entries");
  EXPECT_TRUE(editor()._save_profile());
  EXPECT_EQ(store().global_settings().get("change_lord_name_entries"),
            (Json{{"ann@example.com / Kept2", "Lordlier"}}));
}

TEST_F(ProfileSaveTest, StreamSaveRefusesChangesMadeElsewhereAndListsThem) {
  open(2);
  window->_load_profile(1);
  // The module's Custom switch comes first, because a stream inherits the global values of a
  // module until it is made custom.
  window->module_custom_vars.at("hunt")->set(TclObj::boolean(true));
  set("monster_marches", "4");
  window->module_custom_vars.at("heal")->set(TclObj::boolean(true));
  set("heal_use_resource_packs", TclObj::boolean(true));
  // Another window stores both modules with other values meanwhile.
  Settings other = store().effective_settings(Json(1), false);
  // Stored as 2 while the form holds 4 and loaded something else, so hunt conflicts.
  other.set("monster_marches", 2);
  other.set("sanctuary_enabled", true);
  other.set("heal_enabled", true);
  store().update_module_settings(Json(1), other, Json{{"hunt", true}, {"heal", true}});
  const std::string before = file_text();

  // The whole save is refused, not just the conflicting modules. The message lists them
  // alphabetically, heal before hunt, although hunt was edited first.
  EXPECT_FALSE(editor()._save_profile());
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].title, stream_label(1));
  EXPECT_EQ(dialogs.asked[0].text,
            "These fields changed in another window after the profile loaded:\n\n"
            "• heal\n• hunt\n\nReload the profile and try your changes again.");
  EXPECT_EQ(file_text(), before);
  // The edit survives the refusal and is dropped only by the reload that follows.
  EXPECT_TRUE(window->profile_edits().modules.contains("hunt"));

  // After a reload the same edit goes through and lands in the stream's overlay only.
  window->_load_profile(1);
  set("monster_marches", "4");
  ASSERT_TRUE(editor()._save_profile());
  EXPECT_EQ(file()["overrides"]["1"]["monster_marches"], Json(4));
  // The global value stays 1; only the overlay of stream 1 received the 4.
  EXPECT_EQ(store().global_settings().get("monster_marches"), Json(1));
  EXPECT_EQ(window->status_var.text(), stream_label(1) + " settings saved");
}

TEST_F(ProfileSaveTest, StreamSaveSendsPendingCastlePlansAndEmptiesThem) {
  open(1);
  window->_load_profile(0);
  Json own_plan = construction->working;
  // A castle's own plan is stored without the nested "castles" part that the panel's working plan
  // carries.
  own_plan.erase("castles");
  // Pending changes by castle label: a plan is to be stored, null is to be removed. Nothing was
  // stored for Gone, so its null must simply leave no entry in the file.
  construction->updates =
      Json{{"ann@example.com / One", own_plan}, {"ann@example.com / Gone", nullptr}};
  // Marks the form as changed without naming a field; the pending plans are picked up from the
  // panel itself.
  window->hooks._mark_profile_dirty(*window, std::nullopt);
  ASSERT_TRUE(editor()._save_profile());
  EXPECT_EQ(file()["overrides"]["0"]["construction_castles"],
            (Json{{"ann@example.com / One", own_plan}}));
  // Emptied after the save, so the next one does not send the same changes again.
  EXPECT_TRUE(construction->updates.empty());
}

TEST_F(ProfileSaveTest, ResetWithAndWithoutUnsavedEdits) {
  open(3);
  // Global settings open, nothing selected: only the information box.
  editor()._reset_selected_overrides();
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, "info");
  EXPECT_EQ(dialogs.asked[0].text, "Select the profiles whose overrides should be removed.");

  // The open stream alone, with unsaved edits: they are announced and discarded.
  Settings own = store().effective_settings(Json(0), false);
  own.set("gather_marches", 4);
  // Stream 0 now stores 4 while the form will show an unsaved 5, and the global value is 1. The
  // three numbers tell later which source the form used.
  store().update_module_settings(Json(0), own, Json{{"gather", true}});
  window->_load_profile(0);
  set("gather_marches", "5");
  dialogs.asked.clear();
  // Answers are queued before the call because the question is asked and answered inside it.
  dialogs.yes_no_answers = {false};
  editor()._reset_selected_overrides();
  EXPECT_EQ(store().custom_modules(Json(0)), std::set<std::string>{"gather"}) << "No: nothing";
  dialogs.yes_no_answers = {true};
  editor()._reset_selected_overrides();
  // The refused question and the accepted one: the list was emptied before the first, so index 1
  // is the second.
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[1].title, "Reset selected overrides");
  EXPECT_EQ(dialogs.asked[1].text, "Reset overrides for the selected profiles?\n\n" +
                                       stream_label(0) +
                                       " (IDLE)\n\nThey will inherit current and future global "
                                       "settings.\n\nUnsaved changes in selected profiles will "
                                       "also be discarded.");
  EXPECT_TRUE(store().custom_modules(Json(0)).empty());
  // With its last override gone, the stream's entry disappears from the file instead of remaining
  // as an empty object.
  EXPECT_FALSE(file()["overrides"].contains("0"));
  // The form was reloaded with the inherited 1, neither the stored 4 nor the typed 5.
  EXPECT_EQ(var("gather_marches").text(), "1");
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_EQ(window->status_var.text(), "Overrides reset for 1 profiles");

  // Other streams selected while a stream is open: it is saved first, not reloaded.
  store().update_module_settings(Json(2), own, Json{{"gather", true}});
  window->module_custom_vars.at("mail")->set(TclObj::boolean(true));
  // The open stream 0 is not among them, so its unsaved mail switch must be saved and not
  // discarded.
  selected = {1, 2};
  dialogs.asked.clear();
  dialogs.yes_no_answers = {true};
  editor()._reset_selected_overrides();
  // The warning about unsaved changes appears only when a selected profile has some.
  EXPECT_EQ(dialogs.asked[0].text.find("Unsaved"), std::string::npos);
  EXPECT_EQ(store().custom_modules(Json(0)), std::set<std::string>{"mail"});
  EXPECT_TRUE(store().custom_modules(Json(2)).empty());
  // Counts the selected profiles, including stream 1, which had no overrides stored here.
  EXPECT_EQ(window->status_var.text(), "Overrides reset for 2 profiles");
}

TEST_F(ProfileSaveTest, RenameOnACleanFormReloads) {
  make_controller(1);
  store().set_global(rich_profile());
  open_window();
  store().update_global_only(
      {{"change_lord_name_entries", Json{{"ann@example.com / Keep2", "Lordly"}}}});
  // With no unsaved edits the event may reload the whole form, so both the panel's rows and the
  // saved copy take the new label from the store.
  push_rename(0, "ann@example.com / Keep", "ann@example.com / Keep2");
  EXPECT_EQ(change_lord_name->rows, (Json{{"ann@example.com / Keep2", "Lordly"}}));
  EXPECT_EQ(window->saved.get("change_lord_name_entries"),
            (Json{{"ann@example.com / Keep2", "Lordly"}}));
  EXPECT_FALSE(window->profile_dirty());
}

TEST_F(ProfileSaveTest, RenameOnADirtyStreamFormIsFollowedAndSavedWithoutConflict) {
  make_controller(1);
  store().set_global(rich_profile());
  give_castles(0, "ann@example.com", {"Keep", "Other"});
  // The stream's own castle choice has to exist before the window opens, so that the form loads it
  // as the baseline.
  store().update_module_settings(
      Json(0), store().effective_settings(Json(0), false), Json::object(),
      ModuleUpdateOptions{Json{{"city_shield_castle", Json::array({"ann@example.com / Keep"})}},
                          nullptr});
  open_window();
  window->_load_profile(0);
  ASSERT_EQ(editor()._selected_shield_castles(),
            std::vector<std::string>{"ann@example.com / Keep"});
  window->module_custom_vars.at("hunt")->set(TclObj::boolean(true));
  set("monster_marches", "5");
  // Makes the castle choice part of the coming save, so its baseline is checked as well as the
  // hunt module's.
  window->hooks._mark_profile_dirty(*window, "city_shield_castle");

  // What the controller commits before it emits the event.
  give_castles(0, "ann@example.com", {"Keep Renamed", "Other"});
  store().update_global_only(
      {{"change_lord_name_entries", Json{{"ann@example.com / Keep Renamed", "Lordly"}}}});
  store().update_module_settings(
      Json(0), store().effective_settings(Json(0), false), Json::object(),
      ModuleUpdateOptions{
          Json{{"city_shield_castle", Json::array({"ann@example.com / Keep Renamed"})}}, nullptr});
  // The old label matches despite capitals and extra blanks, while the new one is taken exactly as
  // given.
  push_rename(0, "ANN@EXAMPLE.COM /  keep",
              "ann@example.com / Keep Renamed");  // identity: case and blanks

  // A dirty form is not reloaded. The label is replaced in place in the selection, in the list
  // rows and in the baseline, and the other edits remain.
  EXPECT_TRUE(window->profile_dirty());
  EXPECT_EQ(var("monster_marches").text(), "5") << "the edit stays";
  EXPECT_EQ(editor()._selected_shield_castles(),
            std::vector<std::string>{"ann@example.com / Keep Renamed"});
  EXPECT_EQ(change_lord_name->rows, (Json{{"ann@example.com / Keep Renamed", "Lordly"}}));
  // The baseline has to follow the rename too. With the old label in it, the stored choice would
  // look like a change made in another window and the save would be refused.
  EXPECT_EQ(window->profile_baselines().values.at("city_shield_castle"),
            Json::array({"ann@example.com / Keep Renamed"}));
  // If the save fails, the text of the first box is printed as the reason.
  ASSERT_TRUE(editor()._save_profile()) << (dialogs.asked.empty() ? "" : dialogs.asked[0].text);
  EXPECT_EQ(file()["overrides"]["0"]["city_shield_castle"],
            Json::array({"ann@example.com / Keep Renamed"}));
  EXPECT_EQ(file()["overrides"]["0"]["monster_marches"], Json(5));
  EXPECT_EQ(file()["global"]["change_lord_name_entries"],
            (Json{{"ann@example.com / Keep Renamed", "Lordly"}}));
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

TEST_F(ProfileSaveTest, CityShieldRefillSelectionAndClear) {
  open(2);
  give_castles(0, "ann@example.com", {"One", "Two", "Three"});
  // The first label differs from the castle's only by its capital A, so it selects no row.
  store().update_module_settings(
      Json(0), store().effective_settings(Json(0), false), Json::object(),
      ModuleUpdateOptions{Json{{"city_shield_castle",
                                Json::array({"Ann@example.com / One", "ann@example.com / Two"})}},
                          nullptr});
  window->_load_profile(0);
  // One row of height for each of the three castles.
  EXPECT_EQ(window->shield_castle_tree->cget("-height").to_int(), 3);
  EXPECT_EQ(editor()._selected_shield_castles(), std::vector<std::string>{"ann@example.com / Two"})
      << "labels compare exactly";
  EXPECT_FALSE(window->profile_dirty());

  // Row names carry the row number, so this selects One and Three. The handler is then called
  // directly, without waiting for Tk to deliver the selection event.
  window->shield_castle_tree->call("selection",
                                   {"set", TclObj::list({"shield-castle-0", "shield-castle-2"})});
  editor()._shield_castle_selection_changed();
  EXPECT_EQ(window->profile_edits().scoped, std::set<std::string>{"city_shield_castle"});
  // Resets the edit marks, so the next mark can only come from the Clear action.
  window->mark_profile_clean();
  editor()._clear_shield_castle_selection();
  EXPECT_TRUE(editor()._selected_shield_castles().empty());
  EXPECT_EQ(window->profile_edits().scoped, std::set<std::string>{"city_shield_castle"});
  window->mark_profile_clean();
  editor()._clear_shield_castle_selection();
  EXPECT_TRUE(window->profile_edits().scoped.empty()) << "nothing selected: nothing happens";

  // A read of the accounts that fails keeps the remembered choice and marks nothing.
  window->_load_profile(0);
  // Text that is not valid JSON makes the next read of the accounts fail.
  atomic_write(controller->accounts_path(), "{broken");
  editor()._refresh_shield_castles();
  // This asks for the remembered choice, not the rows selected in the list, which is why it can
  // outlive a failed refill.
  EXPECT_EQ(editor().shield_castle_selection(), std::vector<std::string>{"ann@example.com / Two"});
  EXPECT_FALSE(window->profile_dirty());

  // The horizontal scrollbar only while the list is wider than its frame.
  const Widget& bar = *editor().shield_castle_horizontal_scrollbar;
  // The two numbers are the visible part of the width: 0.0 to 0.6 leaves 40 percent hidden, so the
  // bar is placed in the grid.
  editor()._shield_castle_xscroll("0.0", "0.6");
  EXPECT_EQ(bar.winfo("manager").str(), "grid");
  // Only 0.1 percent is out of view, which counts as fitting. An empty manager name means the bar
  // is not placed at all.
  editor()._shield_castle_xscroll("0.0005", "0.9995");
  EXPECT_EQ(bar.winfo("manager").str(), "");

  window->_load_profile(1);
  EXPECT_EQ(editor().shield_castle_hint->cget("-text").str(), "No castles configured");
  // The height stays at least one row, even with no castles.
  EXPECT_EQ(window->shield_castle_tree->cget("-height").to_int(), 1);
  window->_load_profile(std::nullopt);
  EXPECT_EQ(editor().shield_castle_hint->cget("-text").str(), "");
  // Global settings have no castles to choose, so the list accepts no selection and gives no hint.
  EXPECT_EQ(window->shield_castle_tree->cget("-selectmode").str(), "none");
}

// The whole desktop as the program builds it, over a controller in a private data
// folder: the toolbar's Save, pressed as a user presses it.
class DesktopSaveTest : public TkTest, public ControllerSandbox {
 protected:
  // The order matters: the windows go first, then the test's hold on the controller they use, and
  // the base class's cleanup last.
  void TearDown() override {
    desktop.destroy();
    controller.reset();
    TkTest::TearDown();
  }

  // The run log's lines without their time stamps.
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    // Cuts each line after its first "] ", the end of the time stamp, so the tests can compare
    // exact text.
    for (const auto& [line, stream] : desktop.window->run_log()->history())
      lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
  }
  // Reads the file from disk on every call, so a check sees what was written and not what the
  // controller holds in memory.
  Json file() const { return json_loads(platform::read_file(settings_file)); }

  // Declared before the desktop, so it is destroyed after it.
  ScriptedDialogs dialogs;
  std::shared_ptr<MultiEmulatorController> controller;
  Desktop desktop;
};

TEST_F(DesktopSaveTest, TheToolbarSaveWritesTheShownProfileAndLogsIt) {
  controller = stream_controller();
  const std::int64_t stream = controller->add_stream();
  desktop = install_desktop(app(), dialogs, controller);
  Vezer31Window& window = *desktop.window;
  bool settled = false;
  // The desktop is still busy after it is installed. The callback sets the flag once it has
  // settled, and the events are pumped until then, for at most 60 seconds.
  window.set_on_settled([&settled] { settled = true; });
  ASSERT_TRUE(pump_until([&settled] { return settled; }, 60.0));
  const Widget save = *window.save_button();
  // Invoking a disabled button does nothing in Tk, so the later checks mean something only if it
  // is enabled.
  ASSERT_EQ(save.cget("-state").str(), "normal");

  // The global profile: typed into its task panel, saved by the button.
  window.field_vars.at("monster_marches")->set(TclObj("3"));
  save.call("invoke");
  EXPECT_EQ(file()["global"]["monster_marches"], Json(3));
  EXPECT_FALSE(window.profile_dirty());
  EXPECT_EQ(window.status_var.text(), "Global settings saved");
  // A fatal check, because back() on an empty list is undefined.
  ASSERT_FALSE(log_lines().empty());
  EXPECT_EQ(log_lines().back(), "Settings saved: global profile.");

  // A stream's profile, chosen in the toolbar's selector: its own value is saved as
  // the stream's, under the stream's label.
  std::string label;
  for (const auto& [id, text] : controller->stream_labels()) {
    if (id == stream) label = text;
  }
  window.profile_combo->call("set", {label});
  // Setting a combobox from code does not raise its selection event, so it is generated by hand
  // and then processed before the index is checked.
  app().call({"event", "generate", window.profile_combo->path(), "<<ComboboxSelected>>"});
  app().update();
  ASSERT_EQ(window.profile_index, stream);
  // Invoking toggles the switch, so the line below confirms that it ended up on.
  window.module_custom_widgets.at("hunt").call("invoke");  // the hunt module's Custom switch
  ASSERT_TRUE(window.module_custom_vars.at("hunt")->get().to_bool());
  window.field_vars.at("monster_marches")->set(TclObj("4"));
  save.call("invoke");
  // The global value keeps the 3 of the first save, while the stream's 4 goes only to its overlay
  // and is what the stream then uses.
  EXPECT_EQ(file()["global"]["monster_marches"], Json(3));
  EXPECT_EQ(file()["overrides"][std::to_string(stream)]["monster_marches"], Json(4));
  EXPECT_EQ(controller->effective_settings(stream).get("monster_marches"), Json(4));
  EXPECT_EQ(window.status_var.text(), label + " settings saved");
  EXPECT_EQ(log_lines().back(), "Settings saved: " + label + ".");
  EXPECT_TRUE(dialogs.asked.empty());

  // A refused save shows its box and logs nothing.
  const std::size_t logged = log_lines().size();
  const std::string before = platform::read_file(settings_file);
  // Zero is a whole number, so the form can be read and the refusal comes from validation.
  window.field_vars.at("monster_percentage")->set(TclObj("0"));
  save.call("invoke");
  ASSERT_EQ(dialogs.asked.size(), 1U);
  // The box is titled with the label of the profile whose save was refused.
  EXPECT_EQ(dialogs.asked[0].title, label);
  EXPECT_EQ(log_lines().size(), logged);
  EXPECT_EQ(platform::read_file(settings_file), before);
  // The presses ran as Tk callbacks, where an exception would end up in this list and not in the
  // test.
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::testing
