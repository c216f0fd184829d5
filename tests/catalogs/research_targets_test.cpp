/*
 * Checks the validators that turn loosely typed JSON into complete research settings: target
 * levels, category switches and category priorities. Each has a strict form that demands every key
 * and a partial form that fills the gaps from the defaults. Refusals are compared by their exact
 * text, which also fixes the order of the checks: shape, foreign keys, missing keys, then values,
 * and for targets the prerequisites last. The final test covers the orderings built from
 * priorities and switches.
 */
#include "catalogs/research_targets.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json.hpp"

#include "catalogs/research_catalog.hpp"
#include "core/exceptions.hpp"
#include "value_error_text.hpp"

namespace zuv {
namespace {

using testing_support::value_error_text;

using Order = std::vector<std::string_view>;

// Builds a mapping with every technology, which passes the strict completeness check, so a test
// can change single entries and reach the later checks.
Json all_targets(int level = 0) {
  Json targets = Json::object();
  for (const auto& [id, tech] : TECHS())
    targets[std::string(id)] = level;
  return targets;
}

// Gives all five categories the same value, again so that the strict form accepts the set of keys.
Json five(const Json& value) {
  Json mapping = Json::object();
  for (const auto category : CATEGORY_ORDER)
    mapping[std::string(category)] = value;
  return mapping;
}

// The defaults are level 0 for each technology, priority 5 and switched on for each category. The
// partial forms tested below fill their gaps with these values.
TEST(ResearchDefaults, CompleteFormsInCatalogOrder) {
  const auto targets = default_targets();
  ASSERT_EQ(targets.size(), 102U);
  for (std::size_t i = 0; i < 102; ++i) {
    EXPECT_EQ(targets.entries()[i],
              (std::pair<std::string, int>(std::string(TECHS().entries()[i].first), 0)));
  }
  const auto priorities = default_category_priorities();
  const auto enabled = default_category_enabled();
  ASSERT_EQ(priorities.size(), 5U);
  ASSERT_EQ(enabled.size(), 5U);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(priorities.entries()[i].first, CATEGORY_ORDER[i]);
    EXPECT_EQ(priorities.entries()[i].second, 5);
    EXPECT_EQ(enabled.entries()[i].first, CATEGORY_ORDER[i]);
    EXPECT_TRUE(enabled.entries()[i].second);
  }
}

TEST(ResearchTargetValidation, Refusals) {
  // Lays the changes over a complete mapping of zeros, so a refusal comes from the changed values
  // and not from missing keys.
  const auto with = [](std::initializer_list<std::pair<const char*, Json>> changes) {
    Json targets = all_targets();
    for (const auto& [id, value] : changes)
      targets[id] = value;
    return targets;
  };
  // Lacks most technologies and also has two foreign ids. The foreign ids are reported first, and
  // sorted: x, a in the input becomes "a, x".
  Json missing_and_foreign = Json::object({{"x", 1}, {"a", 1}, {"load_boost_i", 1}});
  // sickle_i at 3 lacks its predecessor and legion_i at 2 is above its maximum of 1. Although
  // sickle_i comes first in the catalog, the range error wins, so all ranges are checked before
  // any prerequisite.
  Json range_and_prereq = with({{"sickle_i", 3}, {"legion_i", 2}});
  struct Case {
    const char* name;
    Json targets;
    TargetCheck check;
    std::string message;
  };
  // An empty check means the strict form with prerequisites on. For sickle_i the values true, 1.0
  // and "1" are refused for their type, although 1 itself is in range. With load_boost_i at 3 and
  // circular_saw_i at 5, only compound_plow_i is still at 0, so the message names that one.
  const Case cases[] = {
      {"not a mapping", Json::array(), {}, "Research targets must be an object"},
      {"empty strict",
       Json::object(),
       {},
       "Research targets must include every documented technology"},
      {"foreign before missing", missing_and_foreign, {}, "Unknown research technology IDs: a, x"},
      {"foreign partial",
       missing_and_foreign,
       {.allow_partial = true},
       "Unknown research technology IDs: a, x"},
      {"true", with({{"sickle_i", true}}), {}, "Sickle I target must be 0..10"},
      {"float", with({{"sickle_i", 1.0}}), {}, "Sickle I target must be 0..10"},
      {"text", with({{"sickle_i", "1"}}), {}, "Sickle I target must be 0..10"},
      {"negative", with({{"sickle_i", -1}}), {}, "Sickle I target must be 0..10"},
      {"above max", with({{"legion_i", 2}}), {}, "Legion I target must be 0..1"},
      {"huge", with({{"legion_i", 18446744073709551615ULL}}), {}, "Legion I target must be 0..1"},
      {"range before prerequisite", range_and_prereq, {}, "Legion I target must be 0..1"},
      {"first of two predecessors",
       with({{"load_boost_i", 3}, {"circular_saw_i", 5}}),
       {},
       "Load Boost I requires a target of at least 1 for Compound Plow I"},
      {"partial counts left-out as 0",
       Json::object({{"sickle_i", 3}}),
       {.allow_partial = true},
       "Sickle I requires a target of at least 1 for Load Boost I"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error_text([&] { (void)validate_targets(c.targets, c.check); }), c.message)
        << c.name;
    // The JSON form must refuse the same input with the same words.
    EXPECT_EQ(value_error_text([&] { (void)validated_targets_json(c.targets, c.check); }),
              c.message)
        << c.name;
  }
}

TEST(ResearchTargetValidation, AcceptedMappingsAreCompleted) {
  // Empty partial: every technology at 0.
  EXPECT_EQ(validate_targets(Json::object(), {.allow_partial = true}), default_targets());

  // Prerequisites off: the partial value is completed as it stands.
  auto expected = default_targets();
  // Replaces the level but must keep sickle_i in its catalog place, because the loop below walks
  // this map and the JSON result in step.
  expected.insert_or_assign("sickle_i", 3);
  EXPECT_EQ(validate_targets(Json::object({{"sickle_i", 3}}),
                             {.allow_partial = true, .check_prerequisites = false}),
            expected);
  // The JSON form a profile holds: every technology in catalog order.
  const Json as_json = validated_targets_json(
      Json::object({{"sickle_i", 3}}), {.allow_partial = true, .check_prerequisites = false});
  // Equal sizes keep the iterator in the loop below from running past the end.
  ASSERT_EQ(as_json.size(), expected.size());
  auto entry = expected.begin();
  for (const auto& [id, level] : as_json.items()) {
    EXPECT_EQ(id, entry->first);
    // The stored type is checked as well as the value, so a level written as a float or boolean
    // does not pass.
    EXPECT_TRUE(is_json_int(level) && level == entry->second) << id;
    ++entry;
  }

  // Both predecessors of load_boost_i met; a target equal to the maximum passes.
  Json targets = all_targets();
  targets["load_boost_i"] = 3;
  targets["compound_plow_i"] = 1;
  targets["circular_saw_i"] = 5;
  targets["legion_i"] = 1;
  targets["draft_i"] = 10;
  targets["expansion_i"] = 5;
  targets["horseshoes_i"] = 1;
  targets["leadership_i"] = 2;
  targets["legion_ii"] = 1;
  targets["draft_ii"] = 1;
  const auto result = validate_targets(targets);
  EXPECT_EQ(*result.find("circular_saw_i"), 5);
  EXPECT_EQ(*result.find("legion_i"), 1);
  EXPECT_EQ(result.size(), 102U);
  EXPECT_EQ(result.entries().front().first, "load_boost_i");
  // The argument's own order does not matter: the result follows the catalog.
  Json reversed = Json::object();
  // Tests before it decrements, so the body sees 101 down to 0 and the unsigned index never wraps
  // inside it.
  for (auto i = TECHS().size(); i-- > 0;) {
    const std::string id(TECHS().entries()[i].first);
    reversed[id] = targets[id];
  }
  EXPECT_EQ(validate_targets(reversed), result);
}

TEST(ResearchTargetValidation, ZeroTargetsNeverNeedPredecessors) {
  // A level of 0 asks for nothing, so no predecessor is looked for even though all of them are at
  // 0 too.
  EXPECT_EQ(validate_targets(all_targets()), default_targets());
  // The six roots stand alone.
  Json roots = all_targets();
  // These are the technologies without an entry in TARGET_PREREQUISITES, so each can stand at 1
  // while all others are at 0.
  for (const auto* root : {"compound_plow_i", "circular_saw_i", "architecture_i", "draft_i",
                           "sturdy_defense_i", "angel_rally_i"}) {
    roots[root] = 1;
  }
  EXPECT_NO_THROW((void)validate_targets(roots));
}

TEST(ResearchCategorySwitches, Validation) {
  struct Case {
    const char* name;
    Json value;
    CategoryCheck check;
    std::string message;
  };
  // Both 1 and 0 are refused as switches; numbers do not count as booleans. Two entries are wrong,
  // and the message names resources, the earlier category.
  Json one_instead_of_true = five(true);
  one_instead_of_true["resources"] = 1;
  one_instead_of_true["military"] = 0;
  Json city_text = five(true);
  city_text["city_defense"] = "yes";
  // The foreign case shows that a partial mapping may leave keys out but not add unknown ones. The
  // names are sorted, so navy, army is reported as "army, navy".
  const Case cases[] = {
      {"not a mapping", Json::array({true}), {}, "Research category switches must be an object"},
      {"foreign",
       Json::object({{"navy", true}, {"army", false}}),
       {.allow_partial = true},
       "Unknown research categories: army, navy"},
      {"missing",
       Json::object({{"military", true}}),
       {},
       "Research category switches must include all five categories"},
      {"integer", one_instead_of_true, {}, "Resources enabled switch must be a boolean"},
      {"text", city_text, {}, "City Defense enabled switch must be a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error_text([&] { (void)validate_category_enabled(c.value, c.check); }),
              c.message)
        << c.name;
  }
  // The four categories not named keep their default of true.
  auto expected = default_category_enabled();
  expected.insert_or_assign("military", false);
  EXPECT_EQ(validate_category_enabled(Json::object({{"military", false}}), {.allow_partial = true}),
            expected);
}

TEST(ResearchCategoryPriorities, Validation) {
  struct Case {
    const char* name;
    Json value;
    std::string message;
  };
  // Changes one score in an otherwise valid mapping, so the expected message can only concern
  // military.
  const auto military = [](const Json& score) {
    Json all = five(5);
    all["military"] = score;
    return all;
  };
  // The scores true and 5.0 are refused for their type, 11 and -1 for lying just outside the
  // range.
  const Case cases[] = {
      {"not a mapping", Json(3), "Research category priorities must be an object"},
      {"foreign", Json::object({{"navy", 1}}), "Unknown research categories: navy"},
      {"missing", Json::object({{"military", 1}}),
       "Research priorities must include all five categories"},
      {"eleven", military(11), "Military priority must be 0..10"},
      {"negative", military(-1), "Military priority must be 0..10"},
      {"boolean", military(true), "Military priority must be 0..10"},
      {"float", military(5.0), "Military priority must be 0..10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error_text([&] { (void)validate_category_priorities(c.value); }), c.message)
        << c.name;
  }
  // Both ends of the range 0 to 10 are allowed.
  Json bounds = five(0);
  bounds["guardian_force"] = 10;
  const auto result = validate_category_priorities(bounds);
  EXPECT_EQ(*result.find("resources"), 0);
  EXPECT_EQ(*result.find("guardian_force"), 10);
  // The categories left out are filled in with the default score of 5.
  auto partial = default_category_priorities();
  partial.insert_or_assign("development", 9);
  EXPECT_EQ(
      validate_category_priorities(Json::object({{"development", 9}}), {.allow_partial = true}),
      partial);
}

TEST(ResearchOrderings, ByPriority) {
  // Higher scores come first. Resources and development tie at 5 and keep their category order;
  // with all scores equal, as in the next check, the result is CATEGORY_ORDER itself.
  CategoryPriorities scores{{"resources", 5},
                            {"development", 5},
                            {"military", 10},
                            {"city_defense", 0},
                            {"guardian_force", 7}};
  EXPECT_EQ(categories_by_priority(scores),
            (Order{"military", "guardian_force", "resources", "development", "city_defense"}));
  EXPECT_EQ(categories_by_priority(default_category_priorities()),
            Order(CATEGORY_ORDER.begin(), CATEGORY_ORDER.end()));

  // Switching off guardian_force removes it without moving the others. city_defense stays in the
  // list at score 0: a low priority puts a category last but does not disable it.
  Json switches = five(true);
  switches["guardian_force"] = false;
  EXPECT_EQ(enabled_categories_by_priority(scores, switches),
            (Order{"military", "resources", "development", "city_defense"}));
  EXPECT_TRUE(enabled_categories_by_priority(scores, five(false)).empty());
  // The switches must be complete here as well; a missing one is refused rather than read as on or
  // off.
  Json lacking = five(true);
  lacking.erase("military");
  EXPECT_EQ(value_error_text([&] { (void)enabled_categories_by_priority(scores, lacking); }),
            "Research category switches must include all five categories");

  // Only resources has a score, so development is the first category in order without one, and the
  // error names it. Unlike the switches, missing scores raise a KeyError and not a ValueError
  // text.
  CategoryPriorities short_scores{{"resources", 1}};
  try {
    (void)categories_by_priority(short_scores);
    FAIL() << "expected KeyError";
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'development'");
  }
}

}  // namespace
}  // namespace zuv
