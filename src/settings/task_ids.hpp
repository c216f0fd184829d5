// The schedulable tasks of a pass over a castle: their ids, the default order a
// profile runs them in, and their display labels. Constant data; any thread may
// read it.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace zuv {

inline constexpr std::string_view ATTACK_TASK_ID = "attack";
inline constexpr std::string_view ALLIANCE_GATHER_TASK_ID = "alliance_gather";
inline constexpr std::string_view ALLIANCE_TASK_ID = "alliance";
inline constexpr std::string_view SHIELD_TASK_ID = "city_shield";
// Retired: saved orders and pins still hold it; it became the flowers task.
inline constexpr std::string_view PREVIOUS_DAILY_TASK_ID = "daily_activities";
inline constexpr std::string_view DAILY_FLOWERS_TASK_ID = "daily_activities_send_flowers";
inline constexpr std::string_view DAILY_PINATA_TASK_ID = "daily_activities_pinata";
// Retired: mail has no place in the order any more.
inline constexpr std::string_view MAIL_TASK_ID = "mail";
inline constexpr std::string_view DAILY_RESOURCE_SALE_TASK_ID = "daily_activities_resource_sale";
inline constexpr std::string_view DAILY_CHRONICLES_TASK_ID = "daily_activities_chronicles";
inline constexpr std::string_view DAILY_CONJURE_TASK_ID = "daily_activities_conjure";
inline constexpr std::string_view DAILY_LOGIN_REWARD_TASK_ID = "daily_activities_login_reward";
inline constexpr std::string_view STAR_RUINS_TASK_ID = "star_ruins";
inline constexpr std::string_view HEAL_TASK_ID = "heal";
inline constexpr std::string_view RESEARCH_TASK_ID = "research";
inline constexpr std::string_view LORD_SKILLS_TASK_ID = "lord_skills";
inline constexpr std::string_view CHANGE_LORD_NAME_TASK_ID = "change_lord_name";
inline constexpr std::string_view ACTIVE_SKILLS_TASK_ID = "active_skills";
inline constexpr std::string_view CONSTRUCTION_TASK_ID = "construction";

// The four oldest ids, also the oldest saved order the migration knows.
inline constexpr std::array<std::string_view, 4> LEGACY_TASK_ORDER = {"recruit", "collect", "hunt",
                                                                      "gather"};

// Added to the order together, appended together by the migration.
inline constexpr std::array<std::string_view, 3> DAILY_REWARD_TASK_IDS = {
    DAILY_CHRONICLES_TASK_ID, DAILY_CONJURE_TASK_ID, DAILY_LOGIN_REWARD_TASK_ID};

// The 21 current ids in default order: every profile's order is a permutation.
inline constexpr std::array<std::string_view, 21> TASK_ORDER = {
    LEGACY_TASK_ORDER[0],  LEGACY_TASK_ORDER[1],        LEGACY_TASK_ORDER[2],
    ATTACK_TASK_ID,        LEGACY_TASK_ORDER[3],        DAILY_FLOWERS_TASK_ID,
    DAILY_PINATA_TASK_ID,  DAILY_RESOURCE_SALE_TASK_ID, STAR_RUINS_TASK_ID,
    HEAL_TASK_ID,          ALLIANCE_GATHER_TASK_ID,     RESEARCH_TASK_ID,
    ACTIVE_SKILLS_TASK_ID, CONSTRUCTION_TASK_ID,        DAILY_CHRONICLES_TASK_ID,
    DAILY_CONJURE_TASK_ID, DAILY_LOGIN_REWARD_TASK_ID,  ALLIANCE_TASK_ID,
    SHIELD_TASK_ID,        LORD_SKILLS_TASK_ID,         CHANGE_LORD_NAME_TASK_ID,
};

// True for one of the 21 ids of TASK_ORDER.
bool is_task_id(std::string_view id);

// Display labels of the 21 current ids, shared with the delivered game modules
// (their key set and texts are a contract). Not in TASK_ORDER's order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 21> TASK_LABELS = {{
    {"recruit", "Recruit Soldiers - Barracks sweep"},
    {"collect", "Collect Productions"},
    {"hunt", "Monster Hunt"},
    {ATTACK_TASK_ID, "Attack"},
    {"gather", "Gather - resources"},
    {ALLIANCE_GATHER_TASK_ID, "Alliance Gather"},
    {ALLIANCE_TASK_ID, "Alliance"},
    {HEAL_TASK_ID, "Heal Troops + Sanctuary"},
    {"daily_activities_send_flowers", "Daily Activities - Send Flowers"},
    {"daily_activities_pinata", "Daily Activities - Pi\u00f1ata"},
    {"daily_activities_resource_sale", "Daily Activities - Resource Sale"},
    {DAILY_CHRONICLES_TASK_ID, "Daily Activities - Chronicles of War"},
    {DAILY_CONJURE_TASK_ID, "Daily Activities - Free Conjure"},
    {DAILY_LOGIN_REWARD_TASK_ID, "Daily Activities - Login Reward"},
    {"star_ruins", "Star Ruins"},
    {"research", "College / Research"},
    {"lord_skills", "Lord Skills"},
    {"change_lord_name", "Change Lord Name"},
    {ACTIVE_SKILLS_TASK_ID, "Active Skills"},
    {CONSTRUCTION_TASK_ID, "Construction"},
    {SHIELD_TASK_ID, "City Shield"},
}};

}  // namespace zuv
