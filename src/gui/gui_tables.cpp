/*
 * Defines four fixed text tables and the lookups over them. Each table is a view over a constant
 * array of rows, so nothing is copied and the text returned by a lookup stays valid for the whole
 * run. Lookups go through the rows in order and compare exactly, case included, which is cheap at
 * these sizes. The first match wins.
 */
#include "gui/gui_tables.hpp"

#include <array>
#include <string>

#include "core/exceptions.hpp"
#include "core/py_repr.hpp"

namespace zuv {

std::optional<std::string_view> TextTable::find(std::string_view key) const noexcept {
  for (const TextPair& row : rows_) {
    if (row.key == key) return row.value;
  }
  return std::nullopt;
}

// For callers that expect the key to exist: TASK_SHORT_LABELS.at("heal") gives "Heal Troops",
// while at("Heal") throws.
std::string_view TextTable::at(std::string_view key) const {
  if (const auto value = find(key)) return *value;
  throw KeyError(repr_str(key));
}

// RESOURCE_LABELS.key_of("Gem - Gem Mine") gives "Gem". Were two rows to share a value, the later
// one could not be reached this way, so values should stay distinct.
std::optional<std::string_view> TextTable::key_of(std::string_view value) const noexcept {
  for (const TextPair& row : rows_) {
    if (row.value == value) return row.key;
  }
  return std::nullopt;
}

namespace {

// Change the array size together with the rows: too many fail to compile, but too few leave rows
// with an empty key and value at the end.
constexpr std::array<TextPair, 23> task_short_labels{{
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
    {"daily_activities_pinata", "Daily Activities - Pi\u00f1ata"},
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
}};

// The six entries for single daily activities have no row here, so at() throws for them. Field
// names cannot be built from the id: "hunt" maps to "hunt_monsters", not "hunt_enabled".
constexpr std::array<TextPair, 17> task_enable_fields{{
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
}};

// The label is the key here, whereas resource_labels has the type as key, so going from label to
// type takes find() for troops and key_of() for resources.
constexpr std::array<TextPair, 4> troop_labels{{
    {"Infantry", "Infantry"},
    {"Cavalry", "Cavalry"},
    {"Archers", "Archers"},
    {"Mages", "Mages"},
}};

constexpr std::array<TextPair, 5> resource_labels{{
    {"Food", "Food - Farmstead"},
    {"Wood", "Wood - Wood Yard"},
    {"Stone", "Stone - Stone Quarry"},
    {"Iron", "Iron - Iron Refinery"},
    {"Gem", "Gem - Gem Mine"},
}};

}  // namespace

// constinit makes the compiler reject any initialisation at run time, so code that runs during
// static start-up elsewhere can already read these tables.
constinit const TextTable TASK_SHORT_LABELS{task_short_labels};
constinit const TextTable TASK_ENABLE_FIELDS{task_enable_fields};
constinit const TextTable TROOP_LABELS{troop_labels};
constinit const TextTable RESOURCE_LABELS{resource_labels};

}  // namespace zuv
