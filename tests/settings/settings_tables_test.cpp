/*
 * Compares the constant tables behind the settings and the task ids with one another and with
 * pinned values. The field tables are merged to show that they divide the settings fields without
 * gap or overlap, and the coverage check is then run on good and on altered lists. Lookups that go
 * from a field to its module, or from a name to a task id, are tested with hits and misses. The
 * task id tests tie the default order, the legacy order and the labels together, so changing one
 * table usually means changing another. The tests share no mutable state and can run in any order.
 */
#include "settings/settings_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "settings/settings_migrations.hpp"
#include "settings/settings_record.hpp"
#include "settings/task_ids.hpp"

namespace zuv {
namespace {

// Keeps the order of the module table, which the exact list comparison in FifteenModulesAreTaskIds
// relies on.
std::vector<std::string_view> module_names() {
  std::vector<std::string_view> names;
  for (const auto& module : MODULE_SETTING_FIELDS)
    names.push_back(module.name);
  return names;
}

TEST(SettingsTables, ModulesScopesAndGlobalFieldsCoverEveryFieldOnce) {
  // A multiset keeps duplicates, so a field listed in two tables still shows up as a count of 2; a
  // plain set would hide it.
  std::multiset<std::string_view> named;
  std::size_t module_total = 0;
  for (const auto& module : MODULE_SETTING_FIELDS) {
    module_total += module.fields.size();
    named.insert(module.fields.begin(), module.fields.end());
  }
  EXPECT_EQ(module_total, 96U);
  named.insert(SCOPED_SETTING_FIELDS.begin(), SCOPED_SETTING_FIELDS.end());
  named.insert(GLOBAL_ONLY_SETTING_FIELDS.begin(), GLOBAL_ONLY_SETTING_FIELDS.end());
  // 96 module fields plus 8 from the scoped and global tables together.
  EXPECT_EQ(named.size(), 104U);
  // The total alone could hide one missing field behind one duplicate, so the count is also taken
  // per field: 0 means no table names it, 2 means two entries do.
  for (const auto field : SETTING_FIELD_NAMES)
    EXPECT_EQ(named.count(field), 1U) << field;
  EXPECT_NO_THROW(check_setting_field_coverage(SETTING_FIELD_NAMES, MODULE_SETTING_FIELDS,
                                               SCOPED_SETTING_FIELDS, GLOBAL_ONLY_SETTING_FIELDS));
}

TEST(SettingsTables, CoverageCheckRefusesAFieldNoTableNamesAndANameNoFieldHas) {
  // First direction: a field exists that none of the three tables names.
  std::vector<std::string_view> with_extra(SETTING_FIELD_NAMES.begin(), SETTING_FIELD_NAMES.end());
  with_extra.push_back("new_switch_enabled");
  // Second direction: the last entry is a name that the field list does not have.
  const std::vector<std::string_view> scoped_with_stranger = {"autonomous_interval_minutes",
                                                              "city_shield_castle",
                                                              "auto_rss_enabled",
                                                              "auto_rss_castle",
                                                              "auto_rss_marches",
                                                              "auto_rss_farms",
                                                              "no_such_field"};
  const char* message =
      "Every settings field must belong to a module, global setting, or explicit scope";
  // The lambdas capture the lists above by reference and run within this loop, while those lists
  // are still alive.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] {
             check_setting_field_coverage(with_extra, MODULE_SETTING_FIELDS, SCOPED_SETTING_FIELDS,
                                          GLOBAL_ONLY_SETTING_FIELDS);
           },
           [&] {
             check_setting_field_coverage(SETTING_FIELD_NAMES, MODULE_SETTING_FIELDS,
                                          scoped_with_stranger, GLOBAL_ONLY_SETTING_FIELDS);
           }}) {
    try {
      call();
      // A non-fatal failure, so the second call is still tried when the first is wrongly accepted.
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(SettingsTables, FieldOwnership) {
  // A null module marks a name for which the lookup must find no owning module.
  const std::vector<std::pair<std::string_view, const char*>> cases = {
      {"resources", "gather"},
      {"task_order", "action_order"},
      {"daily_activities_enabled", "daily_activities"},
      {"construction_plan", "construction"},
      {"auto_rss_enabled", nullptr},
      {"autonomous_interval_minutes", nullptr},
      {"autonomous_enabled", nullptr},
      {"change_lord_name_entries", nullptr},
      {"custom_modules", nullptr},
  };
  for (const auto& [field, module] : cases) {
    const auto* owner = _module_for_field(field);
    if (module == nullptr) {
      EXPECT_EQ(owner, nullptr) << field;
    } else {
      // Must be fatal, because the next line dereferences the pointer.
      ASSERT_NE(owner, nullptr) << field;
      EXPECT_EQ(owner->name, module) << field;
    }
  }
  EXPECT_FALSE(find_setting_field(CUSTOM_MODULES_FIELD));
  EXPECT_FALSE(find_setting_field(CONSTRUCTION_CASTLES_FIELD));
}

TEST(SettingsTables, FifteenModulesAreTaskIds) {
  std::vector<std::string_view> not_tasks;
  for (const auto name : module_names()) {
    if (!is_task_id(name)) not_tasks.push_back(name);
  }
  // Lists the exceptions in table order; a new module whose name is not a task id fails here until
  // it is added.
  EXPECT_EQ(not_tasks, (std::vector<std::string_view>{"daily_activities", "mail", "action_order"}));
}

TEST(SettingsTables, ValueTables) {
  EXPECT_EQ(std::count(RESOURCE_SALE_RESOURCES.begin(), RESOURCE_SALE_RESOURCES.end(), "Gem"), 0);
  EXPECT_EQ(RESOURCE_SALE_RESOURCES.size(), 5U);
  EXPECT_EQ(SHIELD_LEVEL_LABELS[3], "3 (3d)");
  // The highest level depends on the resource, 5 for Gem and 6 for Food, and a name that is not a
  // resource type gives no value instead of a default.
  EXPECT_EQ(resource_level_max("Gem"), 5);
  EXPECT_EQ(resource_level_max("Food"), 6);
  EXPECT_EQ(resource_level_max("Resource"), std::nullopt);
  EXPECT_EQ(SCHEMA_VERSION, 35);
}

TEST(TaskIds, DefaultOrder) {
  // Duplicates collapse in the set, so 21 means 21 different ids.
  const std::set<std::string_view> distinct(TASK_ORDER.begin(), TASK_ORDER.end());
  EXPECT_EQ(distinct.size(), 21U);
  EXPECT_EQ(TASK_ORDER[2], "hunt");
  EXPECT_EQ(TASK_ORDER[3], "attack");
  EXPECT_EQ(TASK_ORDER[18], "city_shield");
  // The three daily reward tasks sit next to each other at positions 14 to 16, in the order of
  // their own table.
  EXPECT_EQ(TASK_ORDER[14], DAILY_REWARD_TASK_IDS[0]);
  EXPECT_EQ(TASK_ORDER[15], DAILY_REWARD_TASK_IDS[1]);
  EXPECT_EQ(TASK_ORDER[16], DAILY_REWARD_TASK_IDS[2]);
  // The legacy ids keep their relative order.
  std::vector<std::string_view> legacy;
  // Filters the current order down to the legacy ids. The comparison then fails both when a legacy
  // id was dropped, as the list gets shorter, and when two changed places.
  for (const auto id : TASK_ORDER) {
    if (std::find(LEGACY_TASK_ORDER.begin(), LEGACY_TASK_ORDER.end(), id) !=
        LEGACY_TASK_ORDER.end())
      legacy.push_back(id);
  }
  EXPECT_EQ(legacy,
            std::vector<std::string_view>(LEGACY_TASK_ORDER.begin(), LEGACY_TASK_ORDER.end()));
  EXPECT_FALSE(is_task_id(MAIL_TASK_ID));
  EXPECT_FALSE(is_task_id(PREVIOUS_DAILY_TASK_ID));
}

TEST(TaskIds, LabelsCoverExactlyTheCurrentIds) {
  // Comparing sets ignores the order of the rows, which is why the first and the last row are
  // checked separately below.
  std::set<std::string_view> keys;
  for (const auto& [id, label] : TASK_LABELS)
    keys.insert(id);
  EXPECT_EQ(keys, std::set<std::string_view>(TASK_ORDER.begin(), TASK_ORDER.end()));
  EXPECT_EQ(TASK_LABELS[0].first, "recruit");
  EXPECT_EQ(TASK_LABELS[20].first, "city_shield");
  // The expected label is split into two literals because a hex escape takes as many hex digits as
  // follow, so the letter a would otherwise be read as part of the second byte.
  const auto pinata = std::find_if(TASK_LABELS.begin(), TASK_LABELS.end(), [](const auto& row) {
    return row.first == "daily_activities_pinata";
  });
  // One code point U+00F1, two UTF-8 bytes.
  EXPECT_EQ(pinata->second,
            "Daily Activities - Pi\xc3\xb1"
            "ata");
}

}  // namespace
}  // namespace zuv
