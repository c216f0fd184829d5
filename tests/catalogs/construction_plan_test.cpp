/*
 * Checks the life of a construction plan: building the default from the fixture catalog, laying
 * saved goals over it, validating a whole plan with its castle profiles, and dropping goals for
 * buildings that cannot be upgraded. Refusals are compared by their exact text, so both the
 * wording and the order of the checks are part of what is fixed here. Comparisons of dumped JSON
 * likewise fix the order of keys. Inputs are compared before and after a call where the result
 * must be an independent copy.
 */
#include "catalogs/construction_plan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/exceptions.hpp"

namespace zuv::construction_plan_test {
namespace {

// The fixture asset: Castle (8 levels), Hospital (levels 0-3, two instances),
// Academy (0-4), Sawmill (0-3, three instances), Farm (0-2, two instances);
// Wall (one level row), Statue (no "levels") and Magic Garden (empty list).
constexpr int64_t kHospital = 16842757;
constexpr int64_t kWall = 16842769;

// Only ValueError is turned into text; another exception type escapes and fails the test. The
// marker returned after a normal call lets accepted and refused inputs share one table.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "<no refusal>";
}

TEST(DefaultPlan, OneDisabledGoalPerInstanceOfUpgradableTypes) {
  const Json plan = default_plan();
  std::vector<std::string> fields;
  for (const auto& item : plan.items())
    fields.push_back(item.key());
  EXPECT_EQ(fields,
            (std::vector<std::string>{"mode", "adaptive", "builder", "reserve_rss", "castles"}));
  EXPECT_EQ(plan["mode"], "adaptive");
  EXPECT_EQ(plan["builder"], Json::array());
  EXPECT_EQ(plan["reserve_rss"], false);
  EXPECT_EQ(plan["castles"], Json::object());
  std::vector<std::string> keys;
  for (const Json& goal : plan["adaptive"])
    keys.push_back(goal["key"]);
  // Goals are grouped by building type, then numbered by instance from 1, giving 1 + 2 + 1 + 3 + 2
  // = 9. Later tests index into this order, so index 2 is the second Hospital and index 6 the
  // third Sawmill.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"type-16842755-1", "type-16842757-1", "type-16842757-2",
                                      "type-16842759-1", "type-16908291-1", "type-16908291-2",
                                      "type-16908291-3", "type-16908297-1", "type-16908297-2"}));
  // The target is one above the highest level row: Hospital levels end at 3, so 4.
  EXPECT_EQ(plan["adaptive"][2].dump(),
            R"({"key":"type-16842757-2","gid":16842757,"instance":2,"target":4,)"
            R"("priority":50,"enabled":false})");
}

TEST(DefaultPlan, EveryCallIsIndependent) {
  Json first = default_plan();
  // If calls shared one object, this 99 would leak into the next plan.
  first["adaptive"][0]["target"] = 99;
  EXPECT_EQ(default_plan()["adaptive"][0]["target"], 9);
}

struct NormalizeCase {
  const char* saved;
  const char* refusal;  // null: accepted
};

TEST(NormalizeAdaptive, RefusesWhatDoesNotMapOntoTheFixedInstances) {
  const Json defaults = default_plan()["adaptive"];
  // A row without an instance takes its position among the rows of the same gid, so a third plain
  // Hospital row becomes instance 3 and is refused. For the same reason instance 2 followed by a
  // plain row is a duplicate, since the plain row is also number 2, while the reverse order gives
  // 1 and 2 and passes. Priority 500 and a text switch pass too, because this step does not test
  // those values.
  const NormalizeCase cases[] = {
      {R"({"gid": 16842757})", "Construction goals must be a list"},
      {R"([5])", "Construction goal must be an object"},
      {R"([{"gid": 16842757, "note": 1}])", "Invalid Construction goal"},
      {R"([{"gid": true}])", "Construction gid must be an integer"},
      {R"([{"gid": 1.5}])", "Construction gid must be an integer"},
      {R"([{"gid": "16842757"}])", "Construction gid must be an integer"},
      {R"([{"target": 3}])", "Construction gid must be an integer"},
      {R"([{"gid": 16842757, "instance": null}])",
       "Construction instance is outside the fixed building list"},
      {R"([{"gid": 16842757, "instance": 0}])",
       "Construction instance is outside the fixed building list"},
      {R"([{"gid": 16842757, "instance": 3}])",
       "Construction instance is outside the fixed building list"},
      {R"([{"gid": 16842769}])", "Construction instance is outside the fixed building list"},
      {R"([{"gid": 16842757}, {"gid": 16842757}, {"gid": 16842757}])",
       "Construction instance is outside the fixed building list"},
      {R"([{"gid": 16842757, "instance": 2}, {"gid": 16842757}])",
       "Duplicate Construction building instance"},
      {R"([{"gid": 16842757}, {"gid": 16842757, "instance": 2}])", nullptr},
      {R"([{"gid": 16842757, "key": "mine", "id": 4, "pos": 12}])", nullptr},
      {R"([{"gid": 16842757, "priority": 500, "enabled": "yes"}])", nullptr},
  };
  for (const auto& c : cases) {
    const Json saved = Json::parse(c.saved);
    EXPECT_EQ(refusal([&] { (void)normalize_adaptive(saved, defaults); }),
              c.refusal ? c.refusal : "<no refusal>")
        << c.saved;
  }
}

TEST(NormalizeAdaptive, CarriesTargetPriorityAndSwitchOntoFixedGoals) {
  const Json defaults = default_plan()["adaptive"];
  EXPECT_EQ(normalize_adaptive(Json::array(), defaults), defaults);

  // The two Hospital rows become instances 1 and 2, and the Sawmill row names instance 3, so they
  // land on indexes 1, 2 and 6. Fields a row leaves out keep their defaults: the second Hospital
  // is switched on but its target stays 4.
  const Json saved = Json::parse(R"([
      {"gid": 16842757, "target": 7, "key": "old", "id": 3},
      {"gid": 16842757, "enabled": true},
      {"gid": 16908291, "instance": 3, "priority": 500, "enabled": "yes"}])");
  const Json saved_before = saved;
  const Json result = normalize_adaptive(saved, defaults);
  ASSERT_EQ(result.size(), defaults.size());
  // The saved key and id are discarded; the fixed goal keeps its own key and gains no id.
  EXPECT_EQ(result[1].dump(), R"({"key":"type-16842757-1","gid":16842757,"instance":1,"target":7,)"
                              R"("priority":50,"enabled":false})");
  EXPECT_EQ(result[2]["enabled"], true);
  EXPECT_EQ(result[2]["target"], 4);
  EXPECT_EQ(result[6]["priority"], 500);
  EXPECT_EQ(result[6]["enabled"], "yes");
  EXPECT_EQ(result[0], defaults[0]);
  EXPECT_EQ(saved, saved_before);
}

struct PlanCase {
  const char* plan;
  // Set for a plan that sits inside a castle profile, where a further "castles" field is refused.
  bool nested;
  // Extends the fixed building list test to adaptive goals. Builder goals are held to that list
  // even when this is false.
  bool check_catalog;
  const char* refusal;
};

TEST(ValidatePlan, RefusalsInTheirOrder) {
  // Rows with two faults show which check comes first. Mode names are case-sensitive, and 0 does
  // not pass for false in reserve_rss. Priority must be a real integer, so 50.0 and true fail
  // although both would fit the range as numbers. A castle profile is either the exact text
  // "global" or a plan object, which is why "Global" is refused as a plan that is not an object.
  const PlanCase cases[] = {
      {R"([])", false, false, "Construction plan must be an object"},
      {R"({"castles": {}})", true, false, "Unknown Construction plan fields"},
      {R"({"extra": 1})", false, false, "Unknown Construction plan fields"},
      {R"({"castles": {"a@b / c": {"castles": {}}}})", false, false,
       "Unknown Construction plan fields"},
      {R"({"mode": "Adaptive"})", false, false, "Invalid Construction mode or Reserve RSS"},
      {R"({"reserve_rss": 0})", false, false, "Invalid Construction mode or Reserve RSS"},
      {R"({"adaptive": {}})", false, false, "Construction goals must be a list"},
      {R"({"builder": "x"})", false, false, "Construction goals must be a list"},
      {R"({"adaptive": [3]})", false, false, "Invalid Construction goal"},
      {R"({"builder": [{"key": "a", "gid": 16842757, "instance": 1, "target": 2, "x": 1}]})", false,
       false, "Invalid Construction goal"},
      {R"({"adaptive": [{"gid": 16842757, "target": 2}]})", false, false,
       "Construction goal keys must be unique in each mode"},
      {R"({"adaptive": [{"key": "", "gid": 16842757, "target": 2}]})", false, false,
       "Construction goal keys must be unique in each mode"},
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 2},
                        {"key": "a", "gid": 16842759, "target": 2}]})",
       false, false, "Construction goal keys must be unique in each mode"},
      {R"({"adaptive": [{"key": "a", "gid": true, "target": 2}]})", false, false,
       "Construction gid must be a positive integer"},
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 0}]})", false, false,
       "Construction target must be a positive integer"},
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 2, "id": -1}]})", false, false,
       "Invalid Construction id"},
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 2, "pos": true}]})", false, false,
       "Invalid Construction pos"},
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 2, "instance": null}]})", false,
       false, "Invalid Construction instance"},
      {R"({"builder": [{"key": "a", "gid": 16842757, "instance": 3, "target": 2}]})", false, false,
       "Construction instance is outside the fixed building list"},
      {R"({"builder": [{"key": "a", "gid": 424242, "instance": 1, "target": 2}]})", false, false,
       "Construction instance is outside the fixed building list"},
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 2, "enabled": 1}]})", false, false,
       "Construction enabled must be boolean"},
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 2, "priority": 101}]})", false,
       false, "Construction priority must be 0..100"},
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 2, "priority": -1}]})", false,
       false, "Construction priority must be 0..100"},
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 2, "priority": 50.0}]})", false,
       false, "Construction priority must be 0..100"},
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 2, "priority": true}]})", false,
       false, "Construction priority must be 0..100"},
      // The adaptive list's fault is reported before the builder list's.
      {R"({"adaptive": [{"key": "a", "gid": 16842757, "target": 0}],
           "builder": [{"key": "a", "gid": 0, "instance": 1, "target": 2}]})",
       false, false, "Construction target must be a positive integer"},
      // The catalog test runs before the mode test, and only when asked for.
      {R"({"mode": "x", "adaptive": [{"key": "a", "gid": 16842757, "instance": 3, "target": 2}]})",
       false, true, "Construction instance is outside the fixed building list"},
      {R"({"mode": "x", "adaptive": [{"key": "a", "gid": 16842757, "instance": 3, "target": 2}]})",
       false, false, "Invalid Construction mode or Reserve RSS"},
      {R"({"castles": []})", false, false, "Construction castle profiles must be an object"},
      {R"({"castles": {" \t": "global"}})", false, false,
       "Construction castle profile keys must be non-empty text"},
      {R"({"castles": {"a@b / c": "Global"}})", false, false,
       "Construction plan must be an object"},
      {R"({"castles": {"a@b / c": {"builder": [{"key": "k", "gid": 16842757, "instance": 1,
                                              "target": 2, "priority": 101}]}}})",
       false, false, "Construction priority must be 0..100"},
  };
  for (const auto& c : cases) {
    const Json plan = Json::parse(c.plan);
    EXPECT_EQ(refusal([&] { (void)validate_plan(plan, c.nested, c.check_catalog); }), c.refusal)
        << c.plan;
  }
}

TEST(ValidatePlan, EmptyPlanIsTheDefaultPlan) {
  EXPECT_EQ(validate_plan(Json::object()), default_plan());
  Json nested_default = default_plan();
  // A nested plan has the same defaults but no "castles" field at all.
  nested_default.erase("castles");
  EXPECT_EQ(validate_plan(Json::object(), true), nested_default);
}

TEST(ValidatePlan, DropsUnservableGoalsAndKeepsTheRest) {
  // Filtering runs before the goals are tested, so the Wall row's bad target and instance 9 cause
  // no refusal. Builder rows are also dropped when they lack an instance or carry an id or pos,
  // even a null id, which leaves only "a". The castle's Wall goal goes the same way despite its
  // numeric key. Castle labels keep their outer spaces.
  const Json plan = Json::parse(R"({
    "castles": {"  me@x / Nick ": "global",
                "me@x / Other": {"adaptive": [{"gid": 16842769, "key": 5}], "mode": "builder"}},
    "builder": [
      {"key": "w", "gid": 16842769, "instance": 9, "target": "bad"},
      {"key": "n", "gid": 16842757, "target": 2},
      {"key": "i", "gid": 16842757, "instance": 1, "target": 2, "id": null},
      {"key": "p", "gid": 16842757, "instance": 1, "target": 2, "pos": 4},
      {"key": "a", "gid": 16842757, "instance": 2, "target": 3, "priority": 100}],
    "adaptive": [],
    "mode": "builder"})");
  const Json before = plan;
  Json result = validate_plan(plan);
  EXPECT_EQ(result.dump(),
            R"({"mode":"builder","adaptive":[],"builder":[{"key":"a","gid":16842757,"instance":2,)"
            R"("target":3,"priority":100}],"reserve_rss":false,"castles":{"  me@x / Nick ":)"
            R"("global","me@x / Other":{"mode":"builder","adaptive":[],"builder":[],)"
            R"("reserve_rss":false}}})");
  EXPECT_EQ(plan, before);
  // Changing the result must not reach the caller's plan.
  result["builder"][0]["target"] = 1;
  EXPECT_EQ(plan, before);
}

TEST(ValidatePlan, AdaptiveSelectorsStayAndAreTested) {
  // Instance 7 passes although the Hospital has two, because the catalog test for adaptive goals
  // is off by default. Key "a" may appear in both lists, since keys need to be unique only within
  // one. Goals come back as given, with no default priority or switch filled in.
  const Json plan = Json::parse(R"({"adaptive": [
      {"key": "a", "gid": 16842757, "target": 2, "id": null, "pos": 0, "instance": 7},
      {"key": "b", "gid": 16842759, "target": 2}],
    "builder": [{"key": "a", "gid": 16842757, "instance": 2, "target": 4}]})");
  const Json result = validate_plan(plan);
  EXPECT_EQ(result["adaptive"], plan["adaptive"]);
  EXPECT_EQ(result["builder"], plan["builder"]);
  EXPECT_FALSE(result["adaptive"][1].contains("priority"));
  EXPECT_FALSE(result["adaptive"][1].contains("enabled"));
}

TEST(FilterNonUpgradableGoals, NonMappingsComeBackAndNestedCastlesAreFiltered) {
  EXPECT_EQ(filter_non_upgradable_goals(Json::array({1})), Json::array({1}));
  // The same Hospital goal without an instance stays in the adaptive list but is dropped from the
  // builder list. Entries that are not objects, such as 5, are left for validation to refuse. The
  // filter follows castles within castles, a nesting that validation itself does not accept.
  const Json plan = Json::parse(R"({"adaptive": [5, {"gid": 16842781}, {"gid": 16842757}],
      "castles": {"a": {"builder": [{"gid": 16842757}], "castles": {"b": {"adaptive": [
          {"gid": 16842790}]}}}, "c": "global"}})");
  EXPECT_EQ(filter_non_upgradable_goals(plan), Json::parse(R"({"adaptive": [5, {"gid": 16842757}],
      "castles": {"a": {"builder": [], "castles": {"b": {"adaptive": []}}}, "c": "global"}})"));
}

TEST(NonUpgradableBuildingGids, AtMostOneLevelRow) {
  EXPECT_EQ(non_upgradable_building_gids(), (std::set<int64_t>{kWall, 16842781, 16842790}));
  // Missing, empty and single-row level lists all count as non-upgradable; two rows are enough to
  // leave the set.
  const Json catalog = Json::parse(R"({"building_types": [
      {"gid": 1}, {"gid": 2, "levels": []}, {"gid": 3, "levels": [{"lv": 1}]},
      {"gid": 4, "levels": [{"lv": 1}, {"lv": 2}]}]})");
  EXPECT_EQ(non_upgradable_building_gids(catalog), (std::set<int64_t>{1, 2, 3}));
  EXPECT_EQ(kHospital, 16842757);
}

TEST(ValidateCastleTargetKey, GmailSlashNicknameLabels) {
  constexpr const char* kLabels = "Construction castle plans must use Gmail / nickname labels";
  struct Case {
    Json value;
    // Holds the trimmed label when the key is accepted; when empty, the refusal text is compared
    // instead.
    std::optional<std::string> result;
    const char* refusal;
  };
  // Outer whitespace is trimmed first, including the ideographic and no-break spaces, and then a "
  // / " separator must remain with text on both sides. So "a /  " shrinks to "a /" and fails,
  // while "a /  b" keeps its inner double space. More separators are allowed, as in "a / b / c".
  // The number 42 gets its own message, unlike the text "42".
  const Case cases[] = {
      {"  me@x.com / Nick  ", "me@x.com / Nick", nullptr},
      {"\u3000a / b / c\u00a0", "a / b / c", nullptr},
      {"a /  b", "a /  b", nullptr},
      {"12345", std::nullopt, kLabels},
      {"  42 ", std::nullopt, kLabels},
      {"a/ b", std::nullopt, kLabels},
      {"a /b", std::nullopt, kLabels},
      {"a /  ", std::nullopt, kLabels},
      {"  / b", std::nullopt, kLabels},
      {"", std::nullopt, kLabels},
      {42, std::nullopt, "Construction castle target must be Gmail / nickname text"},
  };
  for (const auto& c : cases) {
    if (c.result) {
      EXPECT_EQ(validate_castle_target_key(c.value), *c.result) << c.value;
    } else {
      EXPECT_EQ(refusal([&] { (void)validate_castle_target_key(c.value); }), c.refusal) << c.value;
    }
  }
}

}  // namespace
}  // namespace zuv::construction_plan_test
