// The profile editor on a real Tk: scopes and loading, the selector's switch, the
// Save and Reset captions, Custom switches, dirty tracking and Heal dependencies.
#include <gtest/gtest.h>

#include "gui/profile_values.hpp"
#include "profile_window_fixture.hpp"

namespace zuv::testing {
namespace {

class ProfileEditorTest : public ProfileWindowTest {};

// Tk reports an empty manager name for a widget that no geometry manager controls. A header that
// is hidden but still exists therefore counts as not packed.
bool packed(const Widget& widget) {
  return !widget.winfo("manager").str().empty();
}

TEST_F(ProfileEditorTest, OpensOnGlobalSettingsCleanWithSwitchesHidden) {
  Settings global;
  global.set("city_shield_level", 2);
  global.set("troop_type", "Archers");
  make_controller(2);
  // Stored before the window opens, so that the values checked below can only have come from the
  // window's first load.
  store().set_global(global);
  open_window();
  app().call({"wm", "geometry", ".", "1000x700+0+0"});
  show_and_focus(window->root);
  screenshot(window->root, "global-settings");

  EXPECT_EQ(window->profile_var.text(), "Global settings");
  EXPECT_EQ(caption(window->save_button()), "Save global settings");
  EXPECT_EQ(caption(window->reset_button()), "Reset selected to global settings");
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_TRUE(window->profile_edits().fields.empty());
  // The Custom switches belong to streams. In the global scope each header is out of the layout
  // and each switch reads off.
  for (const auto& [module, header] : window->module_custom_headers) {
    EXPECT_FALSE(packed(header)) << module;
    EXPECT_FALSE(window->module_custom_vars.at(module)->get().to_bool()) << module;
  }
  EXPECT_EQ(window->shield_castle_tree->cget("-selectmode").str(), "none");
  // The variable holds the display text, here 2 (1d) for a stored 2, so code that reads it cannot
  // expect a bare number.
  EXPECT_EQ(var("city_shield_level").text(), "2 (1d)");
  EXPECT_EQ(var("troop_type").text(), "Archers");
  EXPECT_EQ(window->profile_baselines().modules.size(), 18u);
  EXPECT_TRUE(window->profile_baselines().overridden.empty());
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

TEST_F(ProfileEditorTest, StreamShowsItsOwnModulesAndSwitchRowsAtTheTop) {
  open();
  // Starts from the effective settings of stream 1 and changes one value, then stores them with
  // only construction marked as custom. The remaining modules go on inheriting.
  Settings own = store().effective_settings(Json(1), false);
  own.set("construction_speedup_hours", 7);
  store().update_module_settings(Json(1), own, Json{{"construction", true}});

  choose(stream_label(1));
  app().call({"wm", "geometry", ".", "1000x700+0+0"});
  show_and_focus(window->root);
  screenshot(window->root, "stream-profile");
  EXPECT_EQ(window->profile_index, std::optional<std::int64_t>(1));
  EXPECT_EQ(caption(window->save_button()), "Save stream settings");
  EXPECT_EQ(caption(window->reset_button()), "Reset stream to global settings");
  EXPECT_EQ(window->shield_castle_tree->cget("-selectmode").str(), "extended");
  EXPECT_EQ(var("construction_speedup_hours").text(), "7");
  // In a stream each module shows its header, whether it is custom or inherited; the state of the
  // switch is what tells the two apart.
  for (const auto& [module, variable] : window->module_custom_vars) {
    EXPECT_EQ(variable->get().to_bool(), module == "construction") << module;
    const Widget& header = window->module_custom_headers.at(module);
    ASSERT_TRUE(packed(header)) << module;
  }
  // Back in front of the view's other children after being hidden.
  const Widget& first = window->module_custom_headers.at("action_order");
  const auto children = app().call({"winfo", "children", first.winfo("parent")}).elements();
  std::vector<std::string> slaves;
  // Tk lists packed widgets in packing order, so the front element is the one laid out first.
  for (const TclObj& slave : app().call({"pack", "slaves", first.winfo("parent")}).elements())
    slaves.push_back(slave.str());
  EXPECT_EQ(slaves.front(), first.path()) << "switch rows return to the top";
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_EQ(window->profile_baselines().custom_modules, std::set<std::string>{"construction"});
}

// Choosing another entry first saves the profile on show. The test goes through the three
// outcomes: the same entry chosen again, a save that is refused, and a save that succeeds.
TEST_F(ProfileEditorTest, SwitchSavesTheShownProfileAndARefusalKeepsTheEdits) {
  open();
  // The entry already shown: nothing is saved.
  const std::string before = file_text();
  choose("Global settings");
  EXPECT_EQ(file_text(), before);
  EXPECT_TRUE(dialogs.asked.empty());

  set("troop_level", "");
  set("monster_marches", "4");
  EXPECT_EQ(caption(window->save_button()), "Save global settings *");
  // The empty troop level makes the save fail, and with it the whole switch: the selector goes
  // back to Global settings, the index stays unset, and both edits remain in the form and unsaved.
  choose(stream_label(0));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, "error");
  EXPECT_EQ(dialogs.asked[0].title, "Global settings");
  EXPECT_EQ(dialogs.asked[0].text, "Field \"troop level\" must be a whole number");
  EXPECT_EQ(window->profile_var.text(), "Global settings");
  EXPECT_EQ(window->profile_index, std::nullopt);
  EXPECT_EQ(var("monster_marches").text(), "4");
  EXPECT_TRUE(window->profile_dirty());
  EXPECT_EQ(caption(window->save_button()), "Save global settings *");
  EXPECT_EQ(file_text(), before) << "nothing written on a refusal";

  // Fixed: the switch saves, then shows the stream clean.
  set("troop_level", "3");
  choose(stream_label(0));
  EXPECT_EQ(window->profile_index, std::optional<std::int64_t>(0));
  // This edit was made before the refusal and not typed again, so it must have survived in the
  // form to be saved now.
  EXPECT_EQ(store().global_settings().get("monster_marches"), Json(4));
  EXPECT_EQ(file()["global"]["troop_level"], Json(3));
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_EQ(caption(window->save_button()), "Save stream settings");
}

// A load that fails fetching leaves the form in the scope it showed, with its
// edits, and tracking on.
TEST_F(ProfileEditorTest, AFailedLoadChangesNothingInTheForm) {
  open();
  set("monster_marches", "4");
  // No stream has index -1, so the load throws. It has to do so before the scope or a variable
  // changes, as the form must still show the global settings with the edit in it.
  EXPECT_THROW(window->_load_profile(-1), ValueError);
  // The loading flag must be cleared on the way out of a failed load. Left on, it would make later
  // writes look like part of a load, and the edit that follows would go untracked.
  EXPECT_FALSE(window->loading_profile());
  EXPECT_EQ(window->profile_index, std::nullopt);
  EXPECT_EQ(var("monster_marches").text(), "4");
  EXPECT_TRUE(window->profile_dirty());
  set("gather_marches", "2");
  EXPECT_TRUE(window->profile_edits().fields.contains("gather_marches"));
}

TEST_F(ProfileEditorTest, ResetCaptionFollowsSelectionAndScope) {
  open(3);
  struct Case {
    std::vector<std::int64_t> selection;
    std::optional<std::int64_t> scope;
    std::string caption;
  };
  // A selection is looked at before the scope: three selected rows give a count even with stream 1
  // on show. A single row is named without a number. With nothing selected the scope decides, and
  // only a stream changes the wording.
  const std::vector<Case> cases = {
      {{0, 2}, std::nullopt, "Reset 2 selected to global settings"},
      {{0, 1, 2}, 1, "Reset 3 selected to global settings"},
      {{1}, std::nullopt, "Reset selected to global settings"},
      {{}, 0, "Reset stream to global settings"},
      {{}, std::nullopt, "Reset selected to global settings"},
  };
  for (const Case& c : cases) {
    // Cleared for the load and set after it, so that the caption for a selection comes from the
    // direct call to _update_reset_label().
    selected = {};
    window->_load_profile(c.scope);
    selected = c.selection;
    editor()._update_reset_label();
    EXPECT_EQ(caption(window->reset_button()), c.caption);
  }
}

TEST_F(ProfileEditorTest, EveryWriteIsAnEditOnlyOutsideALoad) {
  open();
  // The same value written again still counts: Tk traces fire on every write.
  set("collect_enabled", var("collect_enabled").get());
  EXPECT_TRUE(window->profile_dirty());
  // An edit is recorded twice, under the field's name and under its module, here collect_enabled
  // and collect.
  EXPECT_EQ(window->profile_edits().fields, std::set<std::string>{"collect_enabled"});
  EXPECT_EQ(window->profile_edits().modules, std::set<std::string>{"collect"});

  set("resources.Gem.minimum_level", "2");
  // A dotted resource name is filed under its module, gather, and not under its own first part.
  EXPECT_TRUE(window->profile_edits().modules.contains("gather"));
  // The hook sorts what it is given: the castle list goes to scoped, while the lord name entries
  // count as a field. Neither adds a module, as the last check on modules shows.
  window->hooks._mark_profile_dirty(*window, "city_shield_castle");
  EXPECT_EQ(window->profile_edits().scoped, std::set<std::string>{"city_shield_castle"});
  window->hooks._mark_profile_dirty(*window, "change_lord_name_entries");
  EXPECT_TRUE(window->profile_edits().fields.contains("change_lord_name_entries"));
  EXPECT_EQ(window->profile_edits().modules, (std::set<std::string>{"collect", "gather"}));

  // The load writes the variables too, and those writes must not count as edits. All three sets
  // have to be empty afterwards, or a freshly loaded form would look changed.
  window->_load_profile(std::nullopt);
  EXPECT_FALSE(window->profile_dirty());
  EXPECT_TRUE(window->profile_edits().fields.empty());
  EXPECT_TRUE(window->profile_edits().modules.empty());
  EXPECT_TRUE(window->profile_edits().scoped.empty());
  EXPECT_EQ(caption(window->save_button()), "Save global settings");
}

// Three values keep the sources apart: 2 is the global one, 5 the stream's own and 4 the unsaved
// edit. The text on show thus tells where it came from.
TEST_F(ProfileEditorTest, CustomSwitchOffShowsInheritedValuesAndStaysUnsaved) {
  make_controller(2);
  Settings global = store().global_settings();
  global.set("monster_marches", 2);
  store().set_global(global);
  Settings own = store().effective_settings(Json(0), false);
  own.set("monster_marches", 5);
  store().update_module_settings(Json(0), own, Json{{"hunt", true}});
  open_window();
  choose(stream_label(0));
  ASSERT_EQ(var("monster_marches").text(), "5");

  set("monster_marches", "4");
  window->module_custom_vars.at("hunt")->set(TclObj::boolean(false));
  EXPECT_EQ(var("monster_marches").text(), "2") << "inherited values at once";
  EXPECT_TRUE(window->profile_edits().modules.contains("hunt"));
  EXPECT_EQ(caption(window->save_button()), "Save stream settings *");
  // Switching back on keeps the 2 in the form; neither the typed 4 nor the stored 5 returns.
  window->module_custom_vars.at("hunt")->set(TclObj::boolean(true));
  EXPECT_EQ(var("monster_marches").text(), "2") << "the stream's own values only with a reload";

  // Turning a switch on changes no value but marks the module.
  window->module_custom_vars.at("mail")->set(TclObj::boolean(true));
  EXPECT_TRUE(window->profile_edits().modules.contains("mail"));
  EXPECT_FALSE(window->profile_edits().fields.contains("mail_enabled"));

  window->module_custom_vars.at("hunt")->set(TclObj::boolean(false));
  // Despite its name, _save_global here saves stream 0, the profile on show. One save drops hunt
  // and adds mail, so the stream ends with mail as its only custom module.
  ASSERT_TRUE(window->hooks._save_global(*window, true));
  EXPECT_EQ(store().custom_modules(Json(0)), std::set<std::string>{"mail"});
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

// The link runs one way in each direction: Sanctuary on brings Heal on, and Heal off takes
// Sanctuary off, while the opposite writes leave the partner alone. In a stream that inherits the
// heal module, such a write also turns its Custom switch on.
TEST_F(ProfileEditorTest, HealDependencyPairs) {
  // The fields heal and sanctuary are the stored values before the write, and heal_custom says
  // whether stream 0 starts with its own heal module. Then one switch is written, and the three
  // _after fields give the state expected on screen.
  struct Case {
    const char* name;
    bool stream;
    bool heal_custom;
    bool heal, sanctuary;
    const char* write;
    bool value;
    bool heal_after, sanctuary_after, custom_after;
  };
  const std::vector<Case> cases = {
      {"global: Sanctuary on turns Heal on", false, false, false, false, "sanctuary_enabled", true,
       true, true, false},
      {"stream inherited: Custom first", true, false, false, false, "sanctuary_enabled", true, true,
       true, true},
      {"stream custom: only the field", true, true, false, false, "sanctuary_enabled", true, true,
       true, true},
      {"Heal already on", false, false, true, false, "sanctuary_enabled", true, true, true, false},
      {"Heal on keeps Sanctuary", false, false, false, false, "heal_enabled", true, true, false,
       false},
      {"Sanctuary off keeps Heal", false, false, true, true, "sanctuary_enabled", false, true,
       false, false},
      {"Heal off turns Sanctuary off", true, false, true, true, "heal_enabled", false, false, false,
       true},
      {"Heal off with Sanctuary off", false, false, true, false, "heal_enabled", false, false,
       false, false},
  };
  open();
  for (const Case& c : cases) {
    Settings global = store().global_settings();
    global.set("heal_enabled", c.heal);
    global.set("sanctuary_enabled", c.sanctuary);
    // Drops whatever the previous case left on stream 0. Otherwise a case meant to inherit could
    // start with its own heal module and miss the new global values.
    store().reset_overrides(Json::array({0}));
    store().set_global(global);
    if (c.heal_custom) {
      // Run after set_global, so the stream's own copy starts with the same two values as the
      // global settings.
      store().update_module_settings(Json(0), store().effective_settings(Json(0), false),
                                     Json{{"heal", true}});
    }
    // Loaded once the store is ready. The load also clears the edits of the case before, so the
    // check on modules below sees only this case's write.
    window->_load_profile(c.stream ? std::optional<std::int64_t>(0) : std::nullopt);
    set(c.write, TclObj::boolean(c.value));
    EXPECT_EQ(var("heal_enabled").get().to_bool(), c.heal_after) << c.name;
    EXPECT_EQ(var("sanctuary_enabled").get().to_bool(), c.sanctuary_after) << c.name;
    EXPECT_EQ(window->module_custom_vars.at("heal")->get().to_bool(), c.custom_after) << c.name;
    // Both switches belong to the heal module, so a single module is marked even when the write
    // also changed the partner or turned Custom on.
    EXPECT_EQ(window->profile_edits().modules, std::set<std::string>{"heal"}) << c.name;
  }
  EXPECT_TRUE(background_errors.empty()) << background_errors.front();
}

}  // namespace
}  // namespace zuv::testing
