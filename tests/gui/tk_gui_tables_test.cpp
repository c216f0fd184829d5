// The main window's label tables: their rows in the order the window shows them,
// and lookups in both directions.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/exceptions.hpp"
#include "gui/gui_tables.hpp"

namespace zuv {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Copies a table in its iteration order. Comparing the result with an expected list then checks
// keys, values, order and row count at once, so a swapped or extra row fails just as a wrong label
// does.
Rows rows_of(const TextTable& table) {
  Rows rows;
  for (const TextPair& row : table)
    rows.emplace_back(row.key, row.value);
  return rows;
}

TEST(GuiTables, RowsInDisplayOrder) {
  // The accented letter is spelled as its two UTF-8 bytes, and the literal is split right after
  // them: a hex escape takes in every hex digit that follows, so the next "a" would otherwise
  // become part of it.
  const Rows task_short_labels = {
      {"recruit", "Recruit Soldiers"},
      {"collect", "Collect Productions"},
      {"hunt", "Monster Hunt"},
      {"attack", "Attack"},
      {"gather", "Gather"},
      {"alliance_gather", "Alliance Gather"},
      {"alliance", "Alliance"},
      {"city_shield", "City Shield"},
      {"heal", "Heal Troops"},
      {"star_ruins", "Star Ruins"},
      {"daily_activities", "Daily Activities"},
      {"daily_activities_send_flowers", "Daily Activities - Send Flowers"},
      {"daily_activities_pinata",
       "Daily Activities - Pi\xc3\xb1"
       "ata"},
      {"daily_activities_resource_sale", "Daily Activities - Resource Sale"},
      {"daily_activities_chronicles", "Daily Activities - Chronicles of War"},
      {"daily_activities_conjure", "Daily Activities - Free Conjure"},
      {"daily_activities_login_reward", "Daily Activities - Login Reward"},
      {"mail", "Mail"},
      {"research", "College / Research"},
      {"lord_skills", "Lord Skills"},
      {"change_lord_name", "Change Lord Name"},
      {"active_skills", "Active Skills"},
      {"construction", "Construction"},
  };
  // The field name can't be derived from the key: hunt maps to hunt_monsters, with no "_enabled"
  // ending. The six daily activity subtasks have a label above but no row here.
  const Rows task_enable_fields = {
      {"recruit", "recruit_enabled"},
      {"collect", "collect_enabled"},
      {"hunt", "hunt_monsters"},
      {"attack", "attack_enabled"},
      {"gather", "gather_enabled"},
      {"alliance_gather", "alliance_gather_enabled"},
      {"alliance", "alliance_enabled"},
      {"city_shield", "city_shield_enabled"},
      {"heal", "heal_enabled"},
      {"star_ruins", "star_ruins_enabled"},
      {"daily_activities", "daily_activities_enabled"},
      {"mail", "mail_enabled"},
      {"research", "research_enabled"},
      {"lord_skills", "lord_skills_enabled"},
      {"change_lord_name", "change_lord_name_enabled"},
      {"active_skills", "active_skills_enabled"},
      {"construction", "construction_enabled"},
  };
  const Rows troop_labels = {
      {"Infantry", "Infantry"}, {"Cavalry", "Cavalry"}, {"Archers", "Archers"}, {"Mages", "Mages"}};
  // Here the key is the bare resource name and the label adds the building, so the two directions
  // of lookup take different texts.
  const Rows resource_labels = {
      {"Food", "Food - Farmstead"},      {"Wood", "Wood - Wood Yard"},
      {"Stone", "Stone - Stone Quarry"}, {"Iron", "Iron - Iron Refinery"},
      {"Gem", "Gem - Gem Mine"},
  };
  EXPECT_EQ(rows_of(TASK_SHORT_LABELS), task_short_labels);
  EXPECT_EQ(rows_of(TASK_ENABLE_FIELDS), task_enable_fields);
  EXPECT_EQ(rows_of(TROOP_LABELS), troop_labels);
  EXPECT_EQ(rows_of(RESOURCE_LABELS), resource_labels);
}

// The rule holds one way: a switch needs a label, but a label may lack a switch. The check does
// not stop at the first failure, so a run names each key that has no label.
TEST(GuiTables, EveryNavigationSwitchBelongsToALabelledTask) {
  for (const TextPair& row : TASK_ENABLE_FIELDS) {
    EXPECT_TRUE(TASK_SHORT_LABELS.find(row.key).has_value()) << row.key;
  }
}

// The lookups differ on a miss: find and key_of return an empty optional, while at throws.
TEST(GuiTables, LookupsByKeyAndByValue) {
  EXPECT_EQ(TASK_ENABLE_FIELDS.at("hunt"), "hunt_monsters");
  EXPECT_EQ(RESOURCE_LABELS.find("Gem"), std::optional<std::string_view>("Gem - Gem Mine"));
  EXPECT_EQ(RESOURCE_LABELS.find("gem"), std::nullopt);  // keys are exact
  // The reverse lookup is given the full label, not the resource name.
  EXPECT_EQ(RESOURCE_LABELS.key_of("Iron - Iron Refinery"),
            std::optional<std::string_view>("Iron"));
  EXPECT_EQ(TROOP_LABELS.key_of("Dragons"), std::nullopt);
  // A navigation id without a switch, such as the Action order's.
  try {
    (void)TASK_ENABLE_FIELDS.at("order");
    // Reached when the lookup returns normally, so a missing exception can't pass unnoticed.
    FAIL() << "no KeyError";
  } catch (const KeyError& error) {
    // The message is the key alone, in single quotes.
    EXPECT_STREQ(error.what(), "'order'");
  }
}

}  // namespace
}  // namespace zuv
