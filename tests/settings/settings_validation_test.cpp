/*
 * Exercises Settings::validate, which runs numbered steps in a fixed order, throws ValueError at
 * the first rule that fails, and rewrites accepted values into their normal form on the way. Tests
 * overlay a few values on the default profile, so a refusal can be traced to the values supplied.
 * Most of them go through refusal, which turns the outcome into text: the error message, or
 * kAccepted. Tests that look at rewritten values call validate on their own object instead, since
 * refusal works on a copy.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogs/research_catalog.hpp"
#include "catalogs/value_error_text.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"
#include "settings/task_ids.hpp"

namespace zuv::settings_validation_test {
namespace {

using testing_support::kAccepted;
using testing_support::value_error_text;

// Takes the settings by value, so the in-place rewriting done by validate stays in this copy and
// the caller's object keeps its raw values.
std::string refusal(Settings settings) {
  return value_error_text([&] { settings.validate(); });
}

// Construction accepts values of the wrong kind, such as the number 5 for a plan, so the refusal
// is left to validate and shows up in refusal.
Settings with(const Settings::Supplied& supplied) {
  return Settings(supplied);
}

// Starts from the default resources and changes a single rule, so the other rules stay valid and
// cannot cause the refusal. The type must name an entry that the defaults contain.
Settings with_rule(std::string_view type, const std::function<void(ResourceSettings&)>& change) {
  ResourceMap resources = _default_resources();
  auto& rule = std::get<ResourceSettings>(*resources.find(type));
  change(rule);
  Settings settings;
  settings.set_resources(resources);
  return settings;
}

// Swaps one slot of the default order and keeps its length, so a refusal is due to the new entry
// and not to a missing one. The id is Json rather than text so that a test can also insert a value
// of the wrong kind.
Json task_order_with(std::size_t index, Json id) {
  Json order = Json::array();
  for (const auto task : TASK_ORDER)
    order.push_back(std::string(task));
  order[index] = std::move(id);
  return order;
}

TEST(SettingsValidation, DefaultProfileIsValid) {
  Settings settings;
  // Compares addresses: validate returns the object it was called on, which allows chaining.
  EXPECT_EQ(&settings.validate(), &settings);
  // The defaults are already in normal form, so validating them changes nothing.
  EXPECT_EQ(settings, Settings());
}

// One failing input per step, in step order, each with its exact message.
TEST(SettingsValidation, EveryStepRefusesWithItsMessage) {
  // Taken from the catalog so that the College priority order case fails for its repeated entry
  // and not for an unknown name.
  const std::string first_tech(TECHS().entries().front().first);
  struct Case {
    // Used only to label a failing case; the comparison is on the message.
    int step;
    Settings settings;
    std::string message;
  };
  // Many inputs satisfy the earlier rules and break just one. Minimum level 10 with start level 5
  // passes the 1..35 range check and fails on their relation. A stamina limit of 15 is positive
  // but no multiple of 10. Gather marches of 3.0 lie within 1..5 but are not a whole-number kind,
  // and true does not count as shield level 1. Resources taken from to_dict have the five expected
  // names, so step 44 passes, but their entries are plain JSON, so step 45 refuses Food. Gem level
  // 6 exceeds that resource's highest level of 5.
  const std::vector<Case> cases = {
      {1, with({{"construction_plan", 5}}), "Construction plan must be an object"},
      {2, with({{"change_lord_name_entries", Json::array()}}),
       "Change Lord Name requires a list of castle targets and names"},
      {3, with({{"construction_speedup_hours", 10001}}),
       "Construction speedup hours must be between 1 and 10000"},
      {4, with({{"random_task_order", 1}}), "random_task_order must be a boolean setting"},
      {4, with({{"auto_rss_enabled", "true"}}), "auto_rss_enabled must be a boolean setting"},
      {4, with({{"mail_enabled", nullptr}, {"mail_claim_rewards", 0}}),
       "mail_claim_rewards must be a boolean setting"},
      {5, with({{"autonomous_interval_minutes", 0}}),
       "Full-pass interval must be between 1 and 525600 minutes"},
      {6, with({{"sanctuary_enabled", true}}), "Sanctuary requires Heal Troops to be enabled"},
      {7, with({{"alliance_name", nullptr}}), "Alliance name must be text"},
      {9, with({{"city_shield_level", true}}), "City Shield level must be 0..3"},
      {10, with({{"city_shield_castle", 5}}),
       "City Shield castles must be a list of target labels"},
      {11, with({{"city_shield_reactivate_hours", 2}}),
       "City Shield reactivation hours must be blank or a positive number"},
      {12, with({{"troop_type", "infantry"}}), "Choose one supported troop type"},
      {13, with({{"auto_rss_castle", Json::array()}}), "Auto RSS castle must be text"},
      {15, with({{"auto_rss_marches", 6}}), "Auto RSS march limit must be 1..5"},
      {16, with({{"auto_rss_farms", Json::object()}}), "Auto RSS farms must be a list"},
      {17, with({{"auto_rss_farms", Json::parse(R"([{"x": 1, "y": 2, "attacks": 1}, {"x": 1}])")}}),
       "Auto RSS farm 2 must contain x, y, and attacks"},
      {17, with({{"auto_rss_farms", Json::parse(R"([{"x": true, "y": 2, "attacks": 1}])")}}),
       "Auto RSS farm 1 coordinates must be whole numbers"},
      {17, with({{"auto_rss_farms", Json::parse(R"([{"x": 1, "y": 2, "attacks": 0}])")}}),
       "Auto RSS farm 1 attacks must be a positive whole number"},
      {19, with({{"send_flowers_top", "Top 4"}}),
       "Send Flowers must be Off, Top 1, Top 2, or Top 3"},
      {20, with({{"resource_sale_resource", "Gem"}}),
       "Resource Sale must be Off, Food, Wood, Stone, or Iron"},
      {21, with({{"alliance_donation_target", "priority"}}),
       "Alliance donation target must be Priority, Production, War, or Other"},
      {22, with({{"research_categories_enabled", Json::object()}}),
       "Research category switches must include all five categories"},
      {23, with({{"research_category_priorities", Json::array()}}),
       "Research category priorities must be an object"},
      {24, with({{"research_targets", Json::object()}}),
       "Research targets must include every documented technology"},
      {25, with({{"research_order", Json::array({first_tech, first_tech})}}),
       "College priority order must contain unique catalog entries"},
      {26, with({{"lord_skill_targets", Json{{"9999", 1}}}}), "Invalid Lord Skills target"},
      {27, with({{"lord_skill_order", Json::array({1101})}}),
       "Lord Skills priority order must contain unique catalog entries"},
      {30, with({{"task_order", task_order_with(0, "collect")}}),
       "Task order must contain every module exactly once"},
      {30, with({{"task_order", task_order_with(0, Json::array({"recruit"}))}}),
       "Task order must contain every module exactly once"},
      {31, with({{"pinned_task_ids", "heal"}}),
       "Pinned tasks must be unique entries from the task order"},
      {32, with({{"troop_level", 15}}), "Troop level must be 1..14"},
      {33, with({{"monster_start_level", 36}}), "monster start level must be 1..35"},
      {33, with({{"monster_minimum_level", 0}}), "monster minimum level must be 1..35"},
      {34, with({{"monster_minimum_level", 10}, {"monster_start_level", 5}}),
       "Monster minimum level cannot exceed its start level"},
      {35, with({{"monster_marches", 0}}), "Monster Hunt marches must be 1..5"},
      {36, with({{"attack_marches", 6}}), "Attack marches must be 1..5"},
      {37, with({{"attack_count", 0}}), "Attack count must be a positive whole number"},
      {38, with({{"attack_enabled", true}}),
       "Attack coordinate X must be a nonnegative whole number"},
      {38, with({{"attack_y", -1}}), "Attack coordinate Y must be a nonnegative whole number"},
      {39, with({{"monster_stamina_limit", 15}}),
       "Max stamina per castle must be a positive multiple of 10"},
      {40, with({{"gather_marches", 3.0}}), "Gather marches must be 1..5"},
      {41, with({{"alliance_gather_marches", "2"}}), "Alliance Gather marches must be 1..5"},
      {42, with({{"alliance_gather_stone_priority", 11}}),
       "Alliance Gather Stone priority must be 0..10"},
      {43, with({{"monster_percentage", 101}}), "Monster percentage must be 1..100"},
      {44, with({{"resources", Json::array()}}),
       "Resource settings must contain exactly the five game resource types"},
      {45, with({{"resources", Settings().to_dict()["resources"]}}),
       "Food resource settings are invalid"},
      {45, with_rule("Gem", [](ResourceSettings& rule) { rule.start_level = 6; }),
       "Gem levels must satisfy 1 <= minimum <= start <= 5"},
  };
  // The expectation is non-fatal, so one run reports all steps whose message changed.
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.settings), c.message) << "step " << c.step;
}

TEST(SettingsValidation, TheFirstFailingStepWins) {
  // Both values are bad. The plan belongs to step 1 and the troop type to step 12, so the plan is
  // reported although it was supplied second.
  EXPECT_EQ(refusal(with({{"troop_type", "Dragons"}, {"construction_plan", Json::array()}})),
            "Construction plan must be an object");
  // Gather marches are step 40 and the monster percentage is step 43.
  EXPECT_EQ(refusal(with({{"monster_percentage", 0}, {"gather_marches", 0}})),
            "Gather marches must be 1..5");
  // Inside one step the stated field order decides.
  EXPECT_EQ(refusal(with({{"monster_equalize", 0}, {"collect_enabled", 0}})),
            "collect_enabled must be a boolean setting");
}

TEST(SettingsValidation, NumericRulesTestKindThenRange) {
  struct Case {
    const char* field;
    Json value;
    bool accepted;
  };
  // Bounds are tested on both sides, such as 525600 and 525601 minutes. 60.0 is within the range
  // but is refused for being a float. A number of 24 digits does not fit in 64 bits, yet it passes
  // where the rule has no upper limit: it is a positive multiple of 10 for the stamina limit and a
  // positive count for the attacks. The same number fails for gather marches, which end at 5, and
  // its negative fails for the attack count.
  const std::vector<Case> cases = {
      {"autonomous_interval_minutes", 525600, true},
      {"autonomous_interval_minutes", 525601, false},
      {"autonomous_interval_minutes", 60.0, false},
      {"monster_stamina_limit", 10, true},
      {"monster_stamina_limit", 1000000, true},
      {"monster_stamina_limit", 0, false},
      {"monster_stamina_limit", -10, false},
      {"monster_stamina_limit", json_loads("100000000000000000000000"), true},
      {"attack_count", json_loads("100000000000000000000000"), true},
      {"attack_count", json_loads("-100000000000000000000000"), false},
      {"gather_marches", json_loads("100000000000000000000000"), false},
      {"city_shield_level", 3, true},
      {"city_shield_level", 4, false},
      {"troop_level", 14, true},
  };
  for (const auto& c : cases) {
    // Reduced to accepted or refused; the exact messages are covered by the step table above.
    EXPECT_EQ(refusal(with({{c.field, c.value}})) == kAccepted, c.accepted)
        << c.field << " " << c.value.dump();
  }
}

TEST(SettingsValidation, ReactivationHoursText) {
  // The text may be blank or a plain decimal above zero, with digits on both sides of a point if
  // there is one. Signs, exponents, commas, surrounding blanks and a trailing line break are
  // refused, and so is the Arabic-Indic digit two, U+0662. The 400 nines have the right form but
  // exceed the largest double, about 1.8e308.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"0.5", true},
      {"12", true},
      {"0", false},
      {"0.0", false},
      {" 2", false},
      {"2.", false},
      {".5", false},
      {"1e3", false},
      {"-1", false},
      {"1,5", false},
      {"\u0662", false},
      {std::string(400, '9'), false},
      {"12\n", false},
  };
  for (const auto& [text, accepted] : cases) {
    Settings settings = with({{"city_shield_reactivate_hours", text}});
    EXPECT_EQ(refusal(settings) == kAccepted, accepted) << text;
  }
  // The value stays the text that was entered; it is not turned into a number.
  Settings kept = with({{"city_shield_reactivate_hours", "0.5"}});
  EXPECT_EQ(kept.validate().get("city_shield_reactivate_hours"), "0.5");
}

TEST(SettingsValidation, NormalisesInPlace) {
  // Each value here is acceptable but not yet in normal form. The alliance name ends in U+3000,
  // the ideographic space, so trimming has to handle more than ASCII blanks.
  Settings settings = with({
      {"alliance_name", "  Wolves \u3000"},
      {"auto_rss_castle", " a@b.c / Nick "},
      {"city_shield_castle", " a@b.c / One "},
      {"change_lord_name_entries", Json{{" a@b.c / One ", " Lord "}}},
      {"pinned_task_ids", Json::array({"mail", "daily_activities", "recruit"})},
      {"task_order", Json::array({"recruit", "collect", "hunt", "gather"})},
      {"lord_skill_targets", Json{{"1101", 0}, {"1102", 2}}},
      {"research_categories_enabled", Json{{"military", false},
                                           {"resources", true},
                                           {"development", true},
                                           {"city_defense", true},
                                           {"guardian_force", true}}},
  });
  settings.validate();
  EXPECT_EQ(settings.get("alliance_name"), "Wolves");
  EXPECT_EQ(settings.get("auto_rss_castle"), "a@b.c / Nick");
  // A single label given as text becomes a list with one element.
  EXPECT_EQ(settings.get("city_shield_castle"), Json::array({"a@b.c / One"}));
  // Both the castle label, which is the key, and the name are trimmed.
  EXPECT_EQ(settings.get("change_lord_name_entries"), (Json{{"a@b.c / One", "Lord"}}));
  // The old id daily_activities is replaced by daily_activities_send_flowers and mail is dropped,
  // while recruit passes unchanged.
  EXPECT_EQ(settings.get("pinned_task_ids"),
            Json::array({"daily_activities_send_flowers", "recruit"}));
  // A short order of four ids is completed to 21 entries instead of being refused.
  EXPECT_EQ(settings.get("task_order").size(), 21U);
  // A target of level 0 asks for nothing, so 1101 is removed and 1102 stays.
  EXPECT_EQ(settings.get("lord_skill_targets"), (Json{{"1102", 2}}));
  // The catalog's order, whatever order the map came in.
  EXPECT_EQ(settings.get("research_categories_enabled").begin().key(), "resources");
}

TEST(SettingsValidation, PinsAndOrdersAfterMigration) {
  // The two entries differ as supplied but become the same id once the old one is migrated, so
  // uniqueness has to be tested after that step.
  EXPECT_EQ(refusal(with({{"pinned_task_ids",
                           Json::array({"daily_activities", "daily_activities_send_flowers"})}})),
            "Pinned tasks must be unique entries from the task order");
  // An entry that is not text must give the same message and not some other kind of exception.
  EXPECT_EQ(refusal(with({{"pinned_task_ids", Json::array({Json::array()})}})),
            "Pinned tasks must be unique entries from the task order");
  EXPECT_EQ(refusal(with({{"pinned_task_ids", Json::array()}})), kAccepted);
  // The full set of ids in reverse is accepted, so the rule concerns completeness and uniqueness
  // and not the default sequence.
  Json reversed = Json::array();
  for (auto it = TASK_ORDER.rbegin(); it != TASK_ORDER.rend(); ++it)
    reversed.push_back(std::string(*it));
  EXPECT_EQ(refusal(with({{"task_order", reversed}})), kAccepted);
}

TEST(SettingsValidation, AttackCoordinates) {
  // Zero is a valid coordinate and must not be taken for a missing one.
  EXPECT_EQ(refusal(with({{"attack_enabled", true}, {"attack_x", 0}, {"attack_y", 12}})),
            kAccepted);
  EXPECT_EQ(refusal(with({{"attack_enabled", true}, {"attack_x", 0}, {"attack_y", "12"}})),
            "Attack coordinate Y must be a nonnegative whole number");
  // Attack is not switched on here: a supplied coordinate of the wrong kind is refused regardless,
  // whereas missing coordinates matter only once attack is enabled.
  EXPECT_EQ(refusal(with({{"attack_x", "5"}})),
            "Attack coordinate X must be a nonnegative whole number");
}

TEST(SettingsValidation, AFailureLeavesEarlierStepsApplied) {
  Settings settings = with({{"alliance_name", " x "}, {"troop_type", "none"}});
  // Runs on a copy, so the alliance name in this object is still untrimmed afterwards.
  EXPECT_EQ(refusal(settings), "Choose one supported troop type");
  settings = with({{"alliance_name", " x "}, {"troop_type", "none"}});
  // Called on the object itself so that the state left behind by the exception can be read.
  EXPECT_THROW(settings.validate(), ValueError);
  // The name is trimmed in step 7, before the troop type fails in step 12, and nothing is rolled
  // back. Code that needs all or nothing has to validate a copy.
  EXPECT_EQ(settings.get("alliance_name"), "x");
}

}  // namespace
}  // namespace zuv::settings_validation_test
