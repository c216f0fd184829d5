// The fixed tables of the gameplay profile: its fields (settings_fields.hpp),
// the settings modules a stream owns as a whole, the per-stream and global-only
// fields, and the allowed values of the enumerated fields. Everything here is
// constant data; any thread may read it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_fields.hpp"

namespace zuv {

static_assert(kSettingFieldCount == 104);

// The position of a field in SETTING_FIELD_NAMES, checked while compiling.
consteval std::size_t field_index(std::string_view name) {
  for (std::size_t i = 0; i < SETTING_FIELD_NAMES.size(); ++i) {
    if (SETTING_FIELD_NAMES[i] == name) return i;
  }
  throw "not a settings field";
}

// The position of a field name, or none for a text that names no field.
std::optional<std::size_t> find_setting_field(std::string_view name);

// The fields of ResourceSettings, in order.
inline constexpr std::array<std::string_view, 5> RESOURCE_FIELDS = {
    "enabled", "priority", "start_level", "minimum_level", "specific_only"};

// A settings module: a group of fields a stream inherits or owns as a whole.
struct SettingsModule {
  std::string_view name;
  std::span<const std::string_view> fields;
};

namespace module_fields {
inline constexpr std::string_view recruit[] = {"recruit_enabled", "recruit_use_resource_packs",
                                               "troop_type", "troop_level"};
inline constexpr std::string_view collect[] = {"collect_enabled"};
inline constexpr std::string_view hunt[] = {"hunt_monsters",
                                            "monster_marches",
                                            "monster_start_level",
                                            "monster_minimum_level",
                                            "monster_specific_only",
                                            "monster_equalize",
                                            "monster_percentage",
                                            "monster_use_stamina_potions",
                                            "monster_stamina_limit_enabled",
                                            "monster_stamina_limit"};
inline constexpr std::string_view attack[] = {"attack_enabled",  "attack_x",       "attack_y",
                                              "attack_equalize", "attack_marches", "attack_count"};
inline constexpr std::string_view gather[] = {"gather_enabled", "gather_marches",
                                              "gather_full_march", "resources"};
inline constexpr std::string_view alliance_gather[] = {
    "alliance_gather_enabled",        "alliance_gather_marches",
    "alliance_gather_full_march",     "alliance_gather_food_enabled",
    "alliance_gather_food_priority",  "alliance_gather_wood_enabled",
    "alliance_gather_wood_priority",  "alliance_gather_stone_enabled",
    "alliance_gather_stone_priority", "alliance_gather_iron_enabled",
    "alliance_gather_iron_priority"};
inline constexpr std::string_view alliance[] = {
    "alliance_enabled",           "alliance_join_enabled",    "alliance_name",
    "alliance_boss_enabled",      "alliance_gifts_enabled",   "alliance_quests_enabled",
    "alliance_donations_enabled", "alliance_donation_target", "alliance_donation_gems_enabled"};
inline constexpr std::string_view city_shield[] = {
    "city_shield_enabled", "city_shield_level", "city_shield_use_gems",
    "city_shield_fallback_enabled", "city_shield_reactivate_hours"};
inline constexpr std::string_view daily_activities[] = {"daily_activities_enabled",
                                                        "send_flowers_top",
                                                        "pinata_enabled",
                                                        "quest_enabled",
                                                        "resource_sale_resource",
                                                        "chronicles_enabled",
                                                        "conjure_enabled",
                                                        "login_reward_enabled",
                                                        "event_rewards_enabled",
                                                        "inventory_unpack_enabled",
                                                        "inventory_resource_packs_enabled"};
inline constexpr std::string_view star_ruins[] = {"star_ruins_enabled"};
inline constexpr std::string_view heal[] = {"heal_enabled", "sanctuary_enabled",
                                            "heal_use_resource_packs"};
inline constexpr std::string_view research[] = {"research_enabled",
                                                "research_use_resource_packs",
                                                "research_categories_enabled",
                                                "research_category_priorities",
                                                "research_targets",
                                                "research_order"};
inline constexpr std::string_view lord_skills[] = {"lord_skills_enabled", "lord_skill_targets",
                                                   "lord_skill_order"};
inline constexpr std::string_view change_lord_name[] = {"change_lord_name_enabled",
                                                        "change_lord_name_use_gems"};
inline constexpr std::string_view active_skills[] = {
    "active_skills_enabled",        "active_skill_right_1_enabled", "active_skill_right_2_enabled",
    "active_skill_right_3_enabled", "active_skill_right_4_enabled", "active_skill_left_1_enabled",
    "active_skill_left_2_enabled",  "active_skill_left_3_enabled",  "active_skill_left_4_enabled"};
inline constexpr std::string_view construction[] = {
    "construction_enabled",      "construction_use_resource_packs",
    "construction_use_speedups", "construction_speedup_hours",
    "construction_plan",         "construction_second_hammer"};
inline constexpr std::string_view mail[] = {"mail_enabled", "mail_claim_rewards"};
inline constexpr std::string_view action_order[] = {"task_order", "random_task_order",
                                                    "pinned_task_ids"};
}  // namespace module_fields

// The 18 settings modules in order, each with its fields in order (not the
// declaration order): 96 fields, every one in exactly one module.
inline constexpr std::array<SettingsModule, 18> MODULE_SETTING_FIELDS = {{
    {"recruit", module_fields::recruit},
    {"collect", module_fields::collect},
    {"hunt", module_fields::hunt},
    {"attack", module_fields::attack},
    {"gather", module_fields::gather},
    {"alliance_gather", module_fields::alliance_gather},
    {"alliance", module_fields::alliance},
    {"city_shield", module_fields::city_shield},
    {"daily_activities", module_fields::daily_activities},
    {"star_ruins", module_fields::star_ruins},
    {"heal", module_fields::heal},
    {"research", module_fields::research},
    {"lord_skills", module_fields::lord_skills},
    {"change_lord_name", module_fields::change_lord_name},
    {"active_skills", module_fields::active_skills},
    {"construction", module_fields::construction},
    {"mail", module_fields::mail},
    {"action_order", module_fields::action_order},
}};

// Per-stream values that belong to no module.
inline constexpr std::array<std::string_view, 6> SCOPED_SETTING_FIELDS = {
    "autonomous_interval_minutes",
    "city_shield_castle",
    "auto_rss_enabled",
    "auto_rss_castle",
    "auto_rss_marches",
    "auto_rss_farms"};

// Fields only the global profile holds.
inline constexpr std::array<std::string_view, 2> GLOBAL_ONLY_SETTING_FIELDS = {
    "autonomous_enabled", "change_lord_name_entries"};

// The overlay keys that describe the overlay itself; neither is a profile field.
inline constexpr std::string_view CUSTOM_MODULES_FIELD = "custom_modules";
inline constexpr std::string_view CONSTRUCTION_CASTLES_FIELD = "construction_castles";

// The module that lists a field, or nullptr for a scoped, global-only or unknown
// name.
const SettingsModule* _module_for_field(std::string_view field);
// The module of that name, or nullptr.
const SettingsModule* find_settings_module(std::string_view name);
bool is_scoped_setting(std::string_view field);
bool is_global_only_setting(std::string_view field);

// Fails with RuntimeError("Every settings field must belong to a module, global
// setting, or explicit scope") unless the module fields, the scoped and the
// global-only fields together are exactly `fields`.
void check_setting_field_coverage(std::span<const std::string_view> fields,
                                  std::span<const SettingsModule> modules,
                                  std::span<const std::string_view> scoped,
                                  std::span<const std::string_view> global_only);

// Value tables; the order of each is significant.
inline constexpr std::array<std::string_view, 5> RESOURCE_TYPES = {"Food", "Wood", "Stone", "Iron",
                                                                   "Gem"};
// Highest start and minimum level of a gather rule per resource type.
inline constexpr std::array<std::pair<std::string_view, int>, 5> RESOURCE_LEVEL_MAX = {
    {{"Food", 6}, {"Wood", 6}, {"Stone", 6}, {"Iron", 6}, {"Gem", 5}}};
inline constexpr std::array<std::string_view, 4> TROOP_TYPES = {"Infantry", "Cavalry", "Archers",
                                                                "Mages"};
inline constexpr std::array<std::string_view, 4> SHIELD_LEVEL_LABELS = {"0 (2h)", "1 (8h)",
                                                                        "2 (1d)", "3 (3d)"};
inline constexpr std::array<std::string_view, 4> SEND_FLOWERS_TOPS = {"Off", "Top 1", "Top 2",
                                                                      "Top 3"};
inline constexpr std::array<std::string_view, 5> RESOURCE_SALE_RESOURCES = {"Off", "Food", "Wood",
                                                                            "Stone", "Iron"};
inline constexpr std::array<std::string_view, 4> ALLIANCE_DONATION_TARGETS = {
    "Priority", "Production", "War", "Other"};
// SCHEMA_VERSION, the settings file's schema version, lives with the file's
// migrations (settings/settings_migrations.hpp).

bool is_resource_type(std::string_view name);
// RESOURCE_LEVEL_MAX of the type, or none for a name outside the table.
std::optional<int> resource_level_max(std::string_view type);

}  // namespace zuv
