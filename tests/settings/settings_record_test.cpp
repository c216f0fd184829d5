/*
 * Pins the behaviour of the settings record: its defaults, field order, creation rule, equality
 * and typed access. A value set on the record is held as given, whatever its kind, until validate
 * or a typed accessor looks at it; several tests use this to store a number or an array in a
 * switch or text field. Resources are held as rules and have their own accessors, because get does
 * not hand them out. The whole record leaves as plain JSON through to_dict, which is a copy.
 */
#include "settings/settings_record.hpp"
#include "settings/resource_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogs/construction_plan.hpp"
#include "core/exceptions.hpp"
#include "settings/task_ids.hpp"

namespace zuv {
namespace {

TEST(SettingsRecord, DefaultsOfTheFieldsThatDifferFromFalse) {
  const Settings settings;
  const Json map = settings.to_dict();
  std::vector<std::string> true_switches;
  for (const auto& [key, value] : map.items()) {
    // The kind is tested first, because get<bool> throws on a value that is not a boolean.
    if (value.is_boolean() && value.get<bool>()) true_switches.push_back(key);
  }
  EXPECT_EQ(true_switches, std::vector<std::string>{"collect_enabled"});
  const std::vector<std::pair<const char*, Json>> expected = {
      {"mail_enabled", false},
      {"troop_type", "Infantry"},
      {"alliance_donation_target", "Priority"},
      {"send_flowers_top", "Off"},
      {"resource_sale_resource", "Off"},
      {"attack_x", ""},
      {"attack_y", ""},
      {"city_shield_reactivate_hours", ""},
      {"autonomous_interval_minutes", 60},
      {"construction_speedup_hours", 2},
      {"monster_stamina_limit", 100},
      {"monster_percentage", 100},
      {"city_shield_level", 0},
      {"alliance_gather_iron_priority", 5},
      {"change_lord_name_entries", Json::object()},
      {"lord_skill_targets", Json::object()},
      {"auto_rss_farms", Json::array()},
  };
  for (const auto& [field, value] : expected)
    EXPECT_EQ(map[field], value) << field;
  EXPECT_EQ(map["construction_plan"], default_plan());
  EXPECT_EQ(map["research_categories_enabled"].size(), 5U);
  EXPECT_EQ(map["research_category_priorities"]["military"], 5);
}

TEST(SettingsRecord, PlainMapHoldsEveryFieldInDeclarationOrder) {
  const Json map = Settings().to_dict();
  // Ends the test on a wrong size, before the loop uses its position to index the name table.
  ASSERT_EQ(map.size(), 104U);
  std::size_t i = 0;
  for (const auto& [key, value] : map.items())
    EXPECT_EQ(key, SETTING_FIELD_NAMES[i++]);
  EXPECT_EQ(map.begin().key(), "autonomous_enabled");
  const Json& resources = map["resources"];
  const std::vector<std::string> types = {"Food", "Wood", "Stone", "Iron", "Gem"};
  std::vector<std::string> seen;
  // Counts down along with the loop, so the order of the types matters: Food gets 5, Wood 4, and
  // so on to Gem with 1.
  int priority = 5;
  for (const auto& [type, rule] : resources.items()) {
    seen.push_back(type);
    std::vector<std::string> fields;
    for (const auto& [field, value] : rule.items())
      fields.push_back(field);
    EXPECT_EQ(fields, (std::vector<std::string>{"enabled", "priority", "start_level",
                                                "minimum_level", "specific_only"}));
    EXPECT_EQ(rule["enabled"], type == "Food") << type;
    EXPECT_EQ(rule["priority"], priority--) << type;
    EXPECT_EQ(rule["start_level"], 1);
  }
  EXPECT_EQ(seen, types);
  // The cached default map is the same map.
  EXPECT_EQ(default_profile_map(), map);
}

TEST(SettingsRecord, TaskOrderDefaultIsAFreshCopy) {
  Settings first;
  const Settings second;
  const Json& order = first.get("task_order");
  ASSERT_EQ(order.size(), TASK_ORDER.size());
  for (std::size_t i = 0; i < TASK_ORDER.size(); ++i)
    EXPECT_EQ(order[i], TASK_ORDER[i]);
  // Works on a copy, because order is a reference into the record and the defaults of other
  // records are what the test is about.
  Json longer = order;
  longer.push_back("extra");
  first.set("task_order", longer);
  EXPECT_EQ(second.get("task_order").size(), 21U);
  EXPECT_EQ(Settings().get("task_order").size(), 21U);
}

// If mail_enabled is missing or null at creation, it takes the truth value of mail_claim_rewards,
// whereas a supplied false stands. Null with rewards 2 gives true; rewards as an empty array give
// false.
TEST(SettingsRecord, CreationRuleForMail) {
  struct Case {
    Settings::Supplied supplied;
    Json mail_enabled;
  };
  const std::vector<Case> cases = {
      {{{"mail_claim_rewards", true}}, true},
      {{{"mail_claim_rewards", false}}, false},
      {{{"mail_enabled", false}, {"mail_claim_rewards", true}}, false},
      {{{"mail_enabled", true}}, true},
      // The truth value of a foreign kind, as Python reads it.
      {{{"mail_claim_rewards", "yes"}}, true},
      {{{"mail_claim_rewards", Json::array()}}, false},
      {{{"mail_enabled", nullptr}, {"mail_claim_rewards", 2}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Settings(c.supplied).get("mail_enabled"), c.mail_enabled) << Json(c.supplied.size());
  Settings later;
  // The rule applies at creation alone: a null set afterwards stays null.
  later.set("mail_enabled", nullptr);
  EXPECT_TRUE(later.get("mail_enabled").is_null());
}

TEST(SettingsRecord, EqualityComparesValuesAsPythonDoes) {
  Settings a;
  Settings b;
  EXPECT_EQ(a, b);
  b.set("gather_marches", 2);
  EXPECT_NE(a, b);
  b.set("gather_marches", 1.0);  // 1 == 1.0
  EXPECT_EQ(a, b);
  Settings c;
  // The content is the same, but it is held as JSON instead of rules, and equality does not look
  // past that difference.
  c.set("resources", Settings().to_dict()["resources"]);  // plain maps, not rules
  EXPECT_NE(a, c);
}

TEST(SettingsRecord, UnknownNamesAndTypedAccess) {
  EXPECT_THROW(Settings({{"no_such_field", 1}}), TypeError);
  Settings settings;
  EXPECT_THROW((void)settings.get("no_such_field"), KeyError);
  // The field exists, but its rules are not held as JSON, so get answers as it does for an unknown
  // name.
  EXPECT_THROW((void)settings.get("resources"), KeyError);
  EXPECT_EQ(settings.integer("autonomous_interval_minutes"), 60);
  EXPECT_TRUE(settings.flag("collect_enabled"));
  EXPECT_EQ(settings.text("troop_type"), "Infantry");
  EXPECT_THROW((void)settings.flag("troop_type"), TypeError);
  EXPECT_EQ(settings.resource("Gem").priority, 1);
  EXPECT_THROW((void)settings.resource("Mana"), KeyError);
}

// The kinds of the field table are what validation demands: a field marked as a
// switch is refused as a number, and every other field is no switch.
TEST(SettingsRecord, FieldKindsMatchTheValidationRules) {
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    const std::string name(SETTING_FIELD_NAMES[i]);
    if (SETTING_FIELDS[i].kind == SettingKind::Resources) continue;
    Settings settings;
    // With a fresh record in each round, the field set to 1 is the only one that can cause the
    // switch message. Other fields may accept 1 or be refused with another text; neither counts as
    // a switch.
    settings.set(name, 1);
    bool refused_as_switch = false;
    try {
      settings.validate();
    } catch (const ValueError& e) {
      refused_as_switch = std::string(e.what()) == name + " must be a boolean setting";
    }
    EXPECT_EQ(refused_as_switch, SETTING_FIELDS[i].kind == SettingKind::Switch) << name;
  }
  const Settings defaults;
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    if (SETTING_FIELDS[i].kind != SettingKind::Text) continue;
    EXPECT_TRUE(defaults.get(SETTING_FIELD_NAMES[i]).is_string()) << SETTING_FIELD_NAMES[i];
  }
}

TEST(SettingsRecord, TypedAccessorsReadTheFieldsTheyAreNamedAfter) {
  Settings settings;
  settings.set(SettingField::alliance_name, "Wolves");
  settings.set(SettingField::heal_enabled, true);
  // Too large for 64 bits, so attack_count has to give back the held JSON rather than a machine
  // integer.
  settings.set(SettingField::attack_count, Json::parse("123456789012345678901234567890"));
  EXPECT_EQ(settings.alliance_name(), "Wolves");
  EXPECT_TRUE(settings.heal_enabled());
  EXPECT_FALSE(settings.sanctuary_enabled());
  EXPECT_EQ(settings.attack_count(), settings.get("attack_count"));  // any size, as held
  EXPECT_EQ(settings.attack_x(), Json(""));
  // Equal addresses show that the accessor returns the held value itself, not a copy.
  EXPECT_EQ(&settings.task_order(), &settings.get("task_order"));
  EXPECT_EQ(&settings.get(SettingField::troop_type), &settings.get("troop_type"));
  EXPECT_NE(std::get_if<ResourceMap>(&settings.resources()), nullptr);
  EXPECT_THROW((void)settings.get(SettingField::resources), KeyError);
  // Before validation a field may hold any kind: the accessor refuses it.
  settings.set(SettingField::heal_enabled, 1);
  settings.set(SettingField::troop_type, Json::array());
  // Caught by hand because the text, which names the field, is checked as well as the type.
  try {
    (void)settings.heal_enabled();
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "heal_enabled is not a boolean");
  }
  EXPECT_THROW((void)settings.troop_type(), TypeError);
}

TEST(SettingsRecord, ToDictSharesNothing) {
  Settings settings;
  Json map = settings.to_dict();
  // Changes to the returned map, nested ones included, must not reach the record.
  map["task_order"].clear();
  map["resources"]["Food"]["priority"] = 0;
  EXPECT_EQ(settings.get("task_order").size(), 21U);
  EXPECT_EQ(settings.resource("Food").priority, 5);
}

}  // namespace
}  // namespace zuv
