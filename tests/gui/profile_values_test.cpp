// The profile editor's pure rules: the whole-number rule of form fields, setting
// paths, the unsaved-edit marks, baselines and the conflict check of a stream save.
#include <gtest/gtest.h>

#include <exception>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/profile_values.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"

namespace zuv::profile_values_test {
namespace {

using Edits = std::vector<std::pair<std::string, Json>>;

// Starts from default settings and applies the edits in order, so a later edit of the same field
// wins and an empty list gives plain defaults. The conflict cases below rely on that to say
// "nothing stored".
Settings record(const Edits& edits = {}) {
  Settings settings;
  for (const auto& [field, value] : edits)
    settings.set(field, value);
  return settings;
}

TEST(ProfileInt, AcceptsWhatPythonIntAcceptsOfText) {
  const std::vector<std::pair<std::string, std::int64_t>> accepted = {
      {"12", 12},
      {" 12 ", 12},
      {"+7", 7},
      {"-3", -3},
      {"1_000", 1000},
      {"\u0663\u0664", 34},  // Arabic-Indic digits
      {"\u00a0\u30009\u2028", 9},
      {"0009", 9},
      {"9223372036854775807", 9223372036854775807},
  };
  for (const auto& [text, value] : accepted)
    EXPECT_EQ(profile_int(text, "troop level"), value) << text;
}

TEST(ProfileInt, RefusesWithTheFieldsMessageAndKeepsTheCause) {
  for (const char* text : {"", "   ", "1.5", "1,5", "abc", "1__0", "_1", "1_", "--1", "\u00b2",
                           "9223372036854775808", "-99999999999999999999"}) {
    // Written out instead of EXPECT_THROW because the message is checked as well as the type.
    try {
      profile_int(std::string_view(text), "Attack count");
      ADD_FAILURE() << "accepted " << text;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Field \"Attack count\" must be a whole number") << text;
    }
  }
  try {
    // The handler matches only an exception that carries a nested one. A plain ValueError would
    // pass it by and fail the test as uncaught; rethrow_nested() then checks that the cause is a
    // ValueError too.
    profile_int(std::string_view("x"), "troop level");
  } catch (const std::nested_exception& e) {
    EXPECT_THROW(e.rethrow_nested(), ValueError);
  }
}

// Values that are already JSON convert by kind: booleans become 1 and 0, text follows the text
// rule with its trimming, and fractions are cut toward zero, so -2.7 gives -2 where rounding down
// would give -3.
TEST(ProfileInt, ValuesAlreadyReadFollowInt) {
  EXPECT_EQ(profile_int_value(Json(true), "x"), 1);
  EXPECT_EQ(profile_int_value(Json(false), "x"), 0);
  EXPECT_EQ(profile_int_value(Json(42), "x"), 42);
  EXPECT_EQ(profile_int_value(Json(-2.7), "x"), -2);
  EXPECT_EQ(profile_int_value(Json(" 5 "), "x"), 5);
  // 1e300 is a valid number but far outside std::int64_t, so it must be refused and not converted.
  for (const Json& bad : {Json(nullptr), Json::array(), Json(1e300)})
    EXPECT_THROW(profile_int_value(bad, "x"), ValueError) << bad.dump();
}

// An underscore starts a new word but stays in the label, so city_defense becomes City_Defense and
// not "City Defense".
TEST(ProfileValues, ResearchPriorityLabelsAreTitleCase) {
  EXPECT_EQ(research_priority_label("resources"), "Resources priority");
  EXPECT_EQ(research_priority_label("city_defense"), "City_Defense priority");
  EXPECT_EQ(research_priority_label("guardian_force"), "Guardian_Force priority");
}

TEST(ProfileValues, SettingValueReadsPathsAndCopies) {
  Settings settings;
  Json plan = settings.get("construction_plan");
  // Puts a castle assignment into the stored plan, so that its absence from the value read below
  // proves it was left out on purpose.
  plan["castles"] = {{"a@x / Keep", "global"}};
  settings.set("construction_plan", plan);
  const Json value = _setting_value(settings, "construction_plan");
  EXPECT_FALSE(value.contains("castles"));
  // Leaving out the castles must happen on the returned copy; the settings themselves still hold
  // them.
  EXPECT_TRUE(settings.get("construction_plan").contains("castles"));

  EXPECT_EQ(_setting_value(settings, "resources.Gem.minimum_level"),
            settings.resource("Gem").minimum_level);
  EXPECT_EQ(_setting_value(settings, "resources.Food.enabled"), Json(true));
  Json order = _setting_value(settings, "task_order");
  // Emptying the returned list must not reach the settings, which would happen if a reference were
  // handed out.
  order.clear();
  EXPECT_FALSE(settings.get("task_order").empty());

  // The exception tells two mistakes apart: a resource path with too few or too many parts is a
  // ValueError, while a well-formed path with an unknown type, rule or field is a KeyError.
  EXPECT_THROW(_setting_value(settings, "resources.Food"), ValueError);
  EXPECT_THROW(_setting_value(settings, "resources.Food.priority.x"), ValueError);
  EXPECT_THROW(_setting_value(settings, "resources.Mana.priority"), KeyError);
  EXPECT_THROW(_setting_value(settings, "resources.Food.colour"), KeyError);
  EXPECT_THROW(_setting_value(settings, "no_such_field"), KeyError);
}

TEST(ProfileValues, EditMarksFollowThePathsModule) {
  struct Case {
    std::optional<std::string> path;
    std::set<std::string> fields, modules, scoped;
  };
  // An edit marks its path, then the module owning it or the scoped field itself.
  // resources.Gem.minimum_level counts toward gather, city_shield_castle is scoped and has no
  // module, and change_lord_name_entries has neither. With no path, only the dirty flag is set.
  const std::vector<Case> cases = {
      {"monster_marches", {"monster_marches"}, {"hunt"}, {}},
      {"resources.Gem.minimum_level", {"resources.Gem.minimum_level"}, {"gather"}, {}},
      {"task_order", {"task_order"}, {"action_order"}, {}},
      {"pinned_task_ids", {"pinned_task_ids"}, {"action_order"}, {}},
      {"construction_plan", {"construction_plan"}, {"construction"}, {}},
      {"city_shield_castle", {"city_shield_castle"}, {}, {"city_shield_castle"}},
      {"change_lord_name_entries", {"change_lord_name_entries"}, {}, {}},
      {std::nullopt, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, since marks only add up and would leak into the next
    // comparison.
    ProfileDirtyState state;
    record_profile_edit(state, c.path);
    record_profile_edit(state, c.path);  // twice: recorded once
    EXPECT_TRUE(state.dirty);
    EXPECT_EQ(state.fields, c.fields) << c.path.value_or("none");
    EXPECT_EQ(state.modules, c.modules) << c.path.value_or("none");
    EXPECT_EQ(state.scoped, c.scoped) << c.path.value_or("none");
  }
}

TEST(ProfileValues, BaselinePathListKeepsOrderAndListsEachPathOnce) {
  // task_order is requested here although it is also one of the fixed paths, which makes it the
  // duplicate under test.
  const auto paths =
      baseline_path_list({"recruit_enabled", "task_order", "resources.Food.enabled"});
  // The three requested paths come first in their given order, then the fixed ones. task_order
  // keeps its requested place and is not repeated in the tail, so the list has 18 entries: 3
  // requested and 15 added.
  const std::vector<std::string> expected = {"recruit_enabled",
                                             "task_order",
                                             "resources.Food.enabled",
                                             "pinned_task_ids",
                                             "research_category_priorities",
                                             "research_categories_enabled",
                                             "research_targets",
                                             "research_order",
                                             "lord_skill_targets",
                                             "lord_skill_order",
                                             "construction_plan",
                                             "change_lord_name_entries",
                                             "auto_rss_enabled",
                                             "auto_rss_castle",
                                             "auto_rss_marches",
                                             "auto_rss_farms",
                                             "autonomous_interval_minutes",
                                             "city_shield_castle"};
  EXPECT_EQ(paths, expected);
}

TEST(ProfileValues, PartialCaptureRenewsOnlyItsValuesAndEverythingElseInFull) {
  const std::vector<std::string> full = baseline_path_list({"monster_marches", "gather_marches"});
  ProfileBaselines baselines;
  // nullopt in place of a set of paths means a full capture: each path in `full` gets a value.
  capture_profile_baseline(baselines, record(), {}, {}, std::nullopt, full);
  EXPECT_EQ(baselines.values.size(), full.size());
  EXPECT_EQ(baselines.modules.size(), 18u);
  EXPECT_TRUE(baselines.overridden.empty());

  // Both fields differ from the first capture, but only monster_marches is named for renewal
  // below, so the two show the renewed and the kept value side by side.
  const Settings saved = record({{"monster_marches", 4}, {"gather_marches", 3}});
  capture_profile_baseline(baselines, saved, {"monster_marches"}, {"hunt"},
                           std::set<std::string>{"monster_marches"}, full);
  EXPECT_EQ(baselines.values["monster_marches"], Json(4));
  // Stays at the value of the first capture even though the saved settings hold 3. The module
  // snapshot checked next does hold 3, because modules, overridden fields and custom modules are
  // replaced whole even in a partial capture.
  EXPECT_EQ(baselines.values["gather_marches"], Json(1));  // not renewed
  EXPECT_EQ(baselines.modules["gather"]["gather_marches"], Json(3));
  EXPECT_EQ(baselines.overridden, std::set<std::string>{"monster_marches"});
  EXPECT_EQ(baselines.custom_modules, std::set<std::string>{"hunt"});
}

// One stream save: what the store held at load, what it holds now, what the form
// would write.
struct ConflictCase {
  const char* name;
  // Edits on top of the default settings, as in the other two lists of edits; an empty list
  // therefore stands for defaults and not for missing data.
  Edits at_load;
  // Modules for which the stream has its own values; a module not named here inherits the global
  // ones.
  std::set<std::string> custom_at_load;
  // Scoped fields the stream sets for itself. They are tracked by field because they belong to no
  // module.
  std::set<std::string> overridden_at_load;
  Edits stored_now;
  std::set<std::string> custom_now;
  std::set<std::string> overridden_now;
  Edits form;
  std::set<std::string> form_custom;
  // Only what is named here or in dirty_scoped can conflict, however much the store has changed.
  std::set<std::string> dirty_modules;
  std::set<std::string> dirty_scoped;
  // Modules come before scoped fields, and gather before heal.
  std::vector<std::string> expected;
};

// A conflict needs three things at once: the form has touched the item, the store differs from the
// baseline, and the store differs from what the form would write. With gather_marches at its
// default on load, 3 stored now and 4 in a custom form, gather conflicts; if the form goes back to
// inheriting, it does not.
TEST(ProfileConflicts, BaselineStoredNowAndFormTriples) {
  const Json two = Json::array({"a@x / One", "a@x / Two"});
  // The same castles in another order. Castles compare as a set, so a reordering alone is neither
  // a change in the store nor a difference from the form.
  const Json two_reordered = Json::array({"a@x / Two", "a@x / One"});
  const std::vector<ConflictCase> cases = {
      {"nothing dirty", {}, {}, {}, {{"monster_marches", 3}}, {"hunt"}, {}, {}, {}, {}, {}, {}},
      {"unchanged in the store, whatever the form holds",
       {{"monster_marches", 2}},
       {"hunt"},
       {},
       {{"monster_marches", 2}},
       {"hunt"},
       {},
       {{"monster_marches", 5}},
       {"hunt"},
       {"hunt"},
       {},
       {}},
      {"custom at load, inherited now, form keeps it custom",
       {{"monster_marches", 2}},
       {"hunt"},
       {},
       {},
       {},
       {},
       {{"monster_marches", 4}},
       {"hunt"},
       {"hunt"},
       {},
       {"hunt"}},
      {"global gather changed, form made gather custom with other values",
       {},
       {},
       {},
       {{"gather_marches", 3}},
       {},
       {},
       {{"gather_marches", 4}},
       {"gather"},
       {"gather"},
       {},
       {"gather"}},
      {"global gather changed, switch turned on and off again",
       {},
       {},
       {},
       {{"gather_marches", 3}},
       {},
       {},
       {},
       {},
       {"gather"},
       {},
       {}},
      {"another window stored exactly the form's values",
       {{"heal_enabled", false}},
       {"heal"},
       {},
       {{"heal_enabled", true}},
       {"heal"},
       {},
       {{"heal_enabled", true}},
       {"heal"},
       {"heal"},
       {},
       {}},
      {"city shield castles reordered elsewhere",
       {{"city_shield_castle", two}},
       {},
       {"city_shield_castle"},
       {{"city_shield_castle", two_reordered}},
       {},
       {"city_shield_castle"},
       {{"city_shield_castle", Json::array({"a@x / One"})}},
       {},
       {},
       {"city_shield_castle"},
       {}},
      {"castles stored elsewhere, form holds another set",
       {},
       {},
       {},
       {{"city_shield_castle", two}},
       {},
       {"city_shield_castle"},
       {{"city_shield_castle", Json::array({"a@x / One"})}},
       {},
       {},
       {"city_shield_castle"},
       {"city_shield_castle"}},
      {"castles stored elsewhere, form holds the same set",
       {},
       {},
       {},
       {{"city_shield_castle", two}},
       {},
       {"city_shield_castle"},
       {{"city_shield_castle", two_reordered}},
       {},
       {},
       {"city_shield_castle"},
       {}},
      {"global value of a scoped field the stream does not override",
       {},
       {},
       {},
       {{"autonomous_interval_minutes", 99}},
       {},
       {},
       {{"autonomous_interval_minutes", 5}},
       {},
       {},
       {"autonomous_interval_minutes"},
       {}},
      {"two modules and a scoped field, in output order",
       {},
       {},
       {},
       {{"heal_enabled", true}, {"gather_marches", 2}, {"city_shield_castle", two}},
       {"heal", "gather"},
       {"city_shield_castle"},
       {{"heal_enabled", false}, {"gather_marches", 4}},
       {"heal", "gather"},
       {"heal", "gather", "hunt"},
       {"city_shield_castle"},
       {"gather", "heal", "city_shield_castle"}},
  };
  for (const ConflictCase& c : cases) {
    const Settings loaded = record(c.at_load);
    ProfileBaselines baselines;
    // Captures in full with only the fixed paths listed. Module fields such as monster_marches are
    // not among them and reach the check through the module snapshots.
    capture_profile_baseline(baselines, loaded, c.overridden_at_load, c.custom_at_load,
                             std::nullopt, baseline_path_list({}));
    const Settings now = record(c.stored_now);
    ProfileDirtyState dirty;
    // Filled by hand instead of through record_profile_edit, so a case can mark a module without
    // naming an edited field; `fields` stays empty in each case.
    dirty.dirty = true;
    dirty.modules = c.dirty_modules;
    dirty.scoped = c.dirty_scoped;
    const Settings form = record(c.form);
    // Overridden fields come before custom modules, as in capture_profile_baseline. Both are sets
    // of strings, so swapping them would still compile.
    const StoredStreamState stored{now, c.overridden_now, c.custom_now};
    EXPECT_EQ(profile_conflicts(form, stored, dirty, baselines, c.form_custom), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace zuv::profile_values_test
