/*
 * Checks how a stored map becomes a Settings profile. Partial reading, the default, fills gaps
 * with defaults; strict reading refuses an incomplete map. In both modes older keys are translated
 * into the fields that replaced them. The finished profile is validated, so a call can fail on the
 * shape of the map or on a value. The result must not depend on the caller's map afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogs/research_catalog.hpp"
#include "catalogs/value_error_text.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"

namespace zuv::settings_from_dict_test {
namespace {

using testing_support::kAccepted;
using testing_support::value_error_text;

// Partial mode is the default here, so a test of strict reading has to pass false.
std::string refusal(const Json& raw, bool allow_partial = true) {
  return value_error_text([&] { (void)Settings::from_dict(raw, allow_partial); });
}

// A complete profile map less the named fields.
Json complete_without(std::initializer_list<const char*> missing) {
  Json map = Settings().to_dict();
  for (const auto* field : missing)
    map.erase(field);
  return map;
}

TEST(SettingsFromDict, PartialAndStrictModes) {
  // With nothing given, each field takes its default, so the result equals a new profile.
  EXPECT_EQ(Settings::from_dict(Json::object()), Settings());
  EXPECT_EQ(refusal(Json::object(), false), "Global settings profile is incomplete");
  // Even strict reading lets these fields be absent and uses their defaults. mail_enabled, removed
  // further down, is not among them.
  const Json without_optional = complete_without(
      {"monster_use_stamina_potions", "monster_stamina_limit_enabled", "monster_stamina_limit",
       "attack_enabled", "attack_x", "attack_y", "attack_equalize", "attack_marches",
       "attack_count", "gather_full_march", "alliance_gather_full_march"});
  EXPECT_EQ(Settings::from_dict(without_optional, false), Settings());
  EXPECT_EQ(refusal(complete_without({"mail_enabled"}), false),
            "Global settings profile is incomplete");
  // Legacy keys supply the fields they stand for.
  Json legacy = complete_without({"monster_marches", "gather_marches", "heal_use_resource_packs",
                                  "research_use_resource_packs", "recruit_use_resource_packs"});
  // One number stands for both march fields and one switch for the three resource pack fields
  // removed above, so strict reading finds the map complete.
  legacy["marches"] = 2;
  legacy["resource_packs_enabled"] = true;
  const Settings read = Settings::from_dict(legacy, false);
  EXPECT_EQ(read.get("gather_marches"), 2);
  EXPECT_EQ(read.get("heal_use_resource_packs"), true);
}

TEST(SettingsFromDict, LegacyKeys) {
  struct Case {
    Json raw;
    // Lists just the fields that the row is about; others are not compared.
    std::vector<std::pair<const char*, Json>> expected;
  };
  // A newer field given beside marches keeps its own value, and a null marches gives 1. The shared
  // resource pack switch yields to an explicit research or recruit value, but when it is true it
  // wins over a false heal value. Claiming mail rewards turns mail_enabled on unless that field is
  // given, while deleting mail does not.
  const std::vector<Case> cases = {
      {{{"marches", 3}}, {{"monster_marches", 3}, {"gather_marches", 3}}},
      {{{"marches", 3}, {"gather_marches", 2}}, {{"monster_marches", 3}, {"gather_marches", 2}}},
      {{{"marches", nullptr}}, {{"monster_marches", 1}, {"gather_marches", 1}}},
      {{{"resource_packs_enabled", true}, {"heal_use_resource_packs", false}},
       {{"heal_use_resource_packs", true},
        {"research_use_resource_packs", true},
        {"recruit_use_resource_packs", true}}},
      {{{"resource_packs_enabled", false}, {"recruit_use_resource_packs", true}},
       {{"heal_use_resource_packs", false},
        {"research_use_resource_packs", false},
        {"recruit_use_resource_packs", true}}},
      {{{"resource_packs_enabled", true}, {"research_use_resource_packs", false}},
       {{"heal_use_resource_packs", true},
        {"research_use_resource_packs", false},
        {"recruit_use_resource_packs", true}}},
      {{{"resource_packs_enabled", nullptr}}, {{"heal_use_resource_packs", false}}},
      {{{"mail_delete_mail", true}}, {{"mail_enabled", false}}},
      {{{"mail_claim_rewards", true}}, {{"mail_enabled", true}}},
      {{{"mail_claim_rewards", true}, {"mail_enabled", false}}, {{"mail_enabled", false}}},
  };
  for (const auto& c : cases) {
    // No helper catches errors here: a refused map throws out of the test and fails it.
    const Settings settings = Settings::from_dict(c.raw);
    for (const auto& [field, value] : c.expected)
      EXPECT_EQ(settings.get(field), value) << c.raw.dump() << " " << field;
  }
}

TEST(SettingsFromDict, RefusalsInCheckOrder) {
  // Unknown names are listed in sorted order, not as given: capitals come before small letters and
  // the accented letter comes last. The same holds within a resource, where level and a are
  // reported as a, level. Numbers are not read from text, so "2" is no valid march count.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array(), "Settings profile must be an object"},
      {{{"resource_packs_enabled", 1}}, "Legacy Resource Packs setting must be a boolean"},
      {{{"mode", 1}, {"castles", 2}, {"\u00e9", 3}, {"Z", 4}},
       "Unknown settings fields: Z, castles, mode, \u00e9"},
      {{{"research_targets", Json::array()}}, "Research targets must be an object"},
      {{{"research_category_priorities", {{"military", 11}}}}, "Military priority must be 0..10"},
      {{{"resources", Json::array()}}, "Resource settings must be an object"},
      {{{"resources", {{"Gem", 5}}}}, "Gem resource settings must be an object"},
      {{{"resources", {{"Wood", {{"level", 3}, {"a", 1}}}}}},
       "Unknown Wood resource fields: a, level"},
      {{{"resources", {{"Wood", {{"priority", 11}}}}}}, "Wood priority must be 0..10"},
      {{{"troop_type", 5}}, "Choose one supported troop type"},
      {{{"gather_marches", "2"}}, "Gather marches must be 1..5"},
  };
  for (const auto& [raw, message] : cases)
    EXPECT_EQ(refusal(raw), message) << raw.dump();
}

TEST(SettingsFromDict, ResourcesCompletedPerType) {
  // Only the priority of one type is given. The rest of Wood and the other types have to come from
  // the defaults.
  const Settings partial = Settings::from_dict({{"resources", {{"Wood", {{"priority", 7}}}}}});
  const Settings defaults;
  EXPECT_EQ(partial.resource("Wood").priority, 7);
  EXPECT_EQ(partial.resource("Wood").enabled, false);
  EXPECT_EQ(partial.resource("Food"), defaults.resource("Food"));
  EXPECT_EQ(partial.resource("Gem"), defaults.resource("Gem"));

  Json extra = defaults.to_dict()["resources"];
  // A copy of valid Food settings, so nothing but the unknown type name can be at fault.
  extra["Mana"] = extra["Food"];
  const Settings dropped = Settings::from_dict({{"resources", extra}});
  // Partial reading drops the unknown type and keeps the five known ones. std::get would throw if
  // the profile held its resources in another form.
  EXPECT_EQ(std::get<ResourceMap>(dropped.resources()).size(), 5U);
  Json strict = defaults.to_dict();
  strict["resources"] = extra;
  // Strict reading refuses the same map instead of dropping the sixth entry.
  EXPECT_EQ(refusal(strict, false), "Global settings must contain all five resource types");
  // Back to the five known types, so that the next refusal comes from the surplus field in Wood.
  strict["resources"] = defaults.to_dict()["resources"];
  strict["resources"]["Wood"]["level"] = 3;
  // In strict mode a surplus field is reported as incomplete too; partial mode would name the
  // unknown field.
  EXPECT_EQ(refusal(strict, false), "Wood resource settings are incomplete");
  strict["resources"]["Wood"].erase("level");
  // The surplus field is gone, and now a required one is missing.
  strict["resources"]["Wood"].erase("priority");
  EXPECT_EQ(refusal(strict, false), "Wood resource settings are incomplete");
}

TEST(SettingsFromDict, PartialResearchMapsAreCompletedAndPrerequisitesChecked) {
  const Settings settings =
      Settings::from_dict({{"research_categories_enabled", {{"military", false}}}});
  // One switch was given and four were added, while the given value stayed false.
  EXPECT_EQ(settings.get("research_categories_enabled").size(), 5U);
  EXPECT_EQ(settings.get("research_categories_enabled")["military"], false);
  Json strict = Settings().to_dict();
  // The assignment replaces the whole map, leaving one category where strict reading requires all
  // five.
  strict["research_categories_enabled"] = {{"military", false}};
  EXPECT_EQ(refusal(strict, false), "Research category switches must include all five categories");
}

TEST(SettingsFromDict, ResearchPrerequisitesAreLeftToValidation) {
  // The reader completes the map without judging prerequisites; validation then
  // refuses a target whose predecessor is too low, with the catalog's message.
  const auto& [dependent, minima] = TARGET_PREREQUISITES().entries().front();
  // Taken from the catalog, so the test follows its first prerequisite whatever the entries are.
  const auto& [predecessor, minimum] = minima.entries().front();
  // The message uses the display names of both techs, not their ids.
  const std::string message = std::string(TECHS().find(dependent)->name) +
                              " requires a target of at least " + std::to_string(minimum) +
                              " for " + std::string(TECHS().find(predecessor)->name);
  // Only the dependent tech gets a level. Its predecessor keeps the default target, which is below
  // the minimum.
  EXPECT_EQ(refusal({{"research_targets", {{std::string(dependent), 1}}}}), message);
}

TEST(SettingsFromDict, NeverSharesWithTheCallersMap) {
  Json raw = {{"task_order", Json::array({"recruit", "collect", "hunt", "gather"})},
              {"marches", 2},
              {"resources", {{"Food", {{"priority", 9}}}}}};
  // A deep copy to compare with. Translating marches and completing the resources must not alter
  // the caller's map.
  const Json before = raw;
  Settings settings = Settings::from_dict(raw);
  EXPECT_EQ(raw, before);
  // The four given tasks are completed to the full list of 21.
  EXPECT_EQ(settings.get("task_order").size(), 21U);
  // Changing the map after reading must not reach the profile, so Food keeps priority 9.
  raw["resources"]["Food"]["priority"] = 1;
  EXPECT_EQ(settings.resource("Food").priority, 9);
}

}  // namespace
}  // namespace zuv::settings_from_dict_test
