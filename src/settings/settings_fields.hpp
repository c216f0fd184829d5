// The one table of the gameplay profile's fields: each field's name, the kind
// of value it holds once validated and its default as JSON text (empty where
// the default is built for every profile), in declaration order, the order of
// the profile's plain map. Everything that lists the fields is generated from
// it: the names, the defaults, the field ids and the record's typed accessors,
// so none of them can drift from the others. Constant data, no JSON library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace zuv {

// What a field holds once its profile is validated.
enum class SettingKind : std::uint8_t {
  Switch,     // a boolean
  Number,     // a whole number as read: any size; the attack coordinates may be blank text
  Text,       // a text
  Value,      // a list or a map
  Resources,  // the per-resource gather rules
};

// X(name, kind, default literal) for every field, in declaration order.
#define ZUV_SETTING_FIELDS(X)                             \
  X(autonomous_enabled, Switch, R"(false)")               \
  X(autonomous_interval_minutes, Number, R"(60)")         \
  X(recruit_enabled, Switch, R"(false)")                  \
  X(recruit_use_resource_packs, Switch, R"(false)")       \
  X(troop_type, Text, R"("Infantry")")                    \
  X(troop_level, Number, R"(1)")                          \
  X(collect_enabled, Switch, R"(true)")                   \
  X(daily_activities_enabled, Switch, R"(false)")         \
  X(event_rewards_enabled, Switch, R"(false)")            \
  X(inventory_unpack_enabled, Switch, R"(false)")         \
  X(inventory_resource_packs_enabled, Switch, R"(false)") \
  X(star_ruins_enabled, Switch, R"(false)")               \
  X(heal_enabled, Switch, R"(false)")                     \
  X(sanctuary_enabled, Switch, R"(false)")                \
  X(heal_use_resource_packs, Switch, R"(false)")          \
  X(research_enabled, Switch, R"(false)")                 \
  X(research_use_resource_packs, Switch, R"(false)")      \
  X(research_categories_enabled, Value, R"()")            \
  X(research_category_priorities, Value, R"()")           \
  X(research_targets, Value, R"()")                       \
  X(research_order, Value, R"([])")                       \
  X(lord_skills_enabled, Switch, R"(false)")              \
  X(change_lord_name_enabled, Switch, R"(false)")         \
  X(change_lord_name_use_gems, Switch, R"(false)")        \
  X(change_lord_name_entries, Value, R"({})")             \
  X(lord_skill_targets, Value, R"({})")                   \
  X(lord_skill_order, Value, R"([])")                     \
  X(active_skills_enabled, Switch, R"(false)")            \
  X(construction_enabled, Switch, R"(false)")             \
  X(construction_use_resource_packs, Switch, R"(false)")  \
  X(construction_use_speedups, Switch, R"(false)")        \
  X(construction_second_hammer, Switch, R"(false)")       \
  X(construction_speedup_hours, Number, R"(2)")           \
  X(construction_plan, Value, R"()")                      \
  X(active_skill_right_1_enabled, Switch, R"(false)")     \
  X(active_skill_right_2_enabled, Switch, R"(false)")     \
  X(active_skill_right_3_enabled, Switch, R"(false)")     \
  X(active_skill_right_4_enabled, Switch, R"(false)")     \
  X(active_skill_left_1_enabled, Switch, R"(false)")      \
  X(active_skill_left_2_enabled, Switch, R"(false)")      \
  X(active_skill_left_3_enabled, Switch, R"(false)")      \
  X(active_skill_left_4_enabled, Switch, R"(false)")      \
  X(send_flowers_top, Text, R"("Off")")                   \
  X(pinata_enabled, Switch, R"(false)")                   \
  X(quest_enabled, Switch, R"(false)")                    \
  X(resource_sale_resource, Text, R"("Off")")             \
  X(chronicles_enabled, Switch, R"(false)")               \
  X(conjure_enabled, Switch, R"(false)")                  \
  X(login_reward_enabled, Switch, R"(false)")             \
  X(mail_enabled, Switch, R"(null)")                      \
  X(mail_claim_rewards, Switch, R"(false)")               \
  X(task_order, Value, R"()")                             \
  X(random_task_order, Switch, R"(false)")                \
  X(pinned_task_ids, Value, R"([])")                      \
  X(gather_enabled, Switch, R"(false)")                   \
  X(alliance_gather_enabled, Switch, R"(false)")          \
  X(alliance_enabled, Switch, R"(false)")                 \
  X(alliance_join_enabled, Switch, R"(false)")            \
  X(alliance_name, Text, R"("")")                         \
  X(alliance_boss_enabled, Switch, R"(false)")            \
  X(alliance_gifts_enabled, Switch, R"(false)")           \
  X(alliance_quests_enabled, Switch, R"(false)")          \
  X(alliance_donations_enabled, Switch, R"(false)")       \
  X(alliance_donation_target, Text, R"("Priority")")      \
  X(alliance_donation_gems_enabled, Switch, R"(false)")   \
  X(city_shield_enabled, Switch, R"(false)")              \
  X(city_shield_level, Number, R"(0)")                    \
  X(city_shield_use_gems, Switch, R"(false)")             \
  X(city_shield_fallback_enabled, Switch, R"(false)")     \
  X(city_shield_castle, Value, R"([])")                   \
  X(city_shield_reactivate_hours, Text, R"("")")          \
  X(hunt_monsters, Switch, R"(false)")                    \
  X(monster_marches, Number, R"(1)")                      \
  X(monster_use_stamina_potions, Switch, R"(false)")      \
  X(monster_stamina_limit_enabled, Switch, R"(false)")    \
  X(monster_stamina_limit, Number, R"(100)")              \
  X(attack_enabled, Switch, R"(false)")                   \
  X(attack_x, Number, R"("")")                            \
  X(attack_y, Number, R"("")")                            \
  X(attack_equalize, Switch, R"(false)")                  \
  X(attack_marches, Number, R"(1)")                       \
  X(attack_count, Number, R"(1)")                         \
  X(gather_marches, Number, R"(1)")                       \
  X(gather_full_march, Switch, R"(false)")                \
  X(alliance_gather_marches, Number, R"(1)")              \
  X(alliance_gather_full_march, Switch, R"(false)")       \
  X(alliance_gather_food_enabled, Switch, R"(false)")     \
  X(alliance_gather_food_priority, Number, R"(5)")        \
  X(alliance_gather_wood_enabled, Switch, R"(false)")     \
  X(alliance_gather_wood_priority, Number, R"(5)")        \
  X(alliance_gather_stone_enabled, Switch, R"(false)")    \
  X(alliance_gather_stone_priority, Number, R"(5)")       \
  X(alliance_gather_iron_enabled, Switch, R"(false)")     \
  X(alliance_gather_iron_priority, Number, R"(5)")        \
  X(monster_start_level, Number, R"(1)")                  \
  X(monster_minimum_level, Number, R"(1)")                \
  X(monster_specific_only, Switch, R"(false)")            \
  X(monster_equalize, Switch, R"(false)")                 \
  X(monster_percentage, Number, R"(100)")                 \
  X(auto_rss_enabled, Switch, R"(false)")                 \
  X(auto_rss_castle, Text, R"("")")                       \
  X(auto_rss_marches, Number, R"(1)")                     \
  X(auto_rss_farms, Value, R"([])")                       \
  X(resources, Resources, R"()")

// A field of the profile; a misspelt name does not compile.
enum class SettingField : std::uint8_t {
#define ZUV_SETTING_FIELD_ID(name, kind, literal) name,
  ZUV_SETTING_FIELDS(ZUV_SETTING_FIELD_ID)
#undef ZUV_SETTING_FIELD_ID
};

struct SettingFieldInfo {
  std::string_view name;
  SettingKind kind;
  std::string_view default_json;  // empty where the default is built anew
};

// The table as data, in declaration order.
inline constexpr SettingFieldInfo SETTING_FIELDS[] = {
#define ZUV_SETTING_FIELD_INFO(name, kind, literal) {#name, SettingKind::kind, literal},
    ZUV_SETTING_FIELDS(ZUV_SETTING_FIELD_INFO)
#undef ZUV_SETTING_FIELD_INFO
};

inline constexpr std::size_t kSettingFieldCount = std::size(SETTING_FIELDS);

// Every field of the profile, in declaration order (the order of its plain map).
inline constexpr std::array<std::string_view, kSettingFieldCount> SETTING_FIELD_NAMES = [] {
  std::array<std::string_view, kSettingFieldCount> names{};
  for (std::size_t i = 0; i < kSettingFieldCount; ++i)
    names[i] = SETTING_FIELDS[i].name;
  return names;
}();

constexpr std::size_t setting_index(SettingField field) {
  return static_cast<std::size_t>(field);
}
constexpr std::string_view setting_name(SettingField field) {
  return SETTING_FIELD_NAMES[setting_index(field)];
}
constexpr SettingKind setting_kind(SettingField field) {
  return SETTING_FIELDS[setting_index(field)].kind;
}

}  // namespace zuv
