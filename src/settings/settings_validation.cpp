// Settings::validate: every field rule of a profile, in one fixed order; the
// first failing rule's message is the one the user sees.
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <system_error>
#include <type_traits>

#include "catalogs/construction_plan.hpp"
#include "catalogs/lord_skills.hpp"
#include "catalogs/research_catalog.hpp"
#include "catalogs/research_targets.hpp"
#include "core/exceptions.hpp"
#include "core/text.hpp"
#include "settings/field_rules.hpp"
#include "settings/profile_map.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_record.hpp"
#include "settings/task_ids.hpp"
#include "settings/task_order_migration.hpp"

namespace zuv {
namespace {

// The boolean switches, in the order they are checked.
constexpr std::array<std::size_t, 64> kSwitches = {
    field_index("autonomous_enabled"),
    field_index("recruit_enabled"),
    field_index("collect_enabled"),
    field_index("daily_activities_enabled"),
    field_index("recruit_use_resource_packs"),
    field_index("star_ruins_enabled"),
    field_index("heal_enabled"),
    field_index("sanctuary_enabled"),
    field_index("heal_use_resource_packs"),
    field_index("research_enabled"),
    field_index("research_use_resource_packs"),
    field_index("lord_skills_enabled"),
    field_index("change_lord_name_enabled"),
    field_index("change_lord_name_use_gems"),
    field_index("active_skills_enabled"),
    field_index("active_skill_right_1_enabled"),
    field_index("construction_enabled"),
    field_index("construction_use_resource_packs"),
    field_index("construction_second_hammer"),
    field_index("construction_use_speedups"),
    field_index("active_skill_right_2_enabled"),
    field_index("active_skill_right_3_enabled"),
    field_index("active_skill_right_4_enabled"),
    field_index("active_skill_left_1_enabled"),
    field_index("active_skill_left_2_enabled"),
    field_index("active_skill_left_3_enabled"),
    field_index("active_skill_left_4_enabled"),
    field_index("pinata_enabled"),
    field_index("quest_enabled"),
    field_index("chronicles_enabled"),
    field_index("conjure_enabled"),
    field_index("login_reward_enabled"),
    field_index("event_rewards_enabled"),
    field_index("inventory_unpack_enabled"),
    field_index("inventory_resource_packs_enabled"),
    field_index("mail_enabled"),
    field_index("mail_claim_rewards"),
    field_index("random_task_order"),
    field_index("gather_enabled"),
    field_index("gather_full_march"),
    field_index("attack_enabled"),
    field_index("attack_equalize"),
    field_index("alliance_enabled"),
    field_index("alliance_join_enabled"),
    field_index("alliance_boss_enabled"),
    field_index("alliance_gifts_enabled"),
    field_index("alliance_quests_enabled"),
    field_index("alliance_donations_enabled"),
    field_index("alliance_donation_gems_enabled"),
    field_index("city_shield_enabled"),
    field_index("city_shield_use_gems"),
    field_index("city_shield_fallback_enabled"),
    field_index("alliance_gather_enabled"),
    field_index("alliance_gather_full_march"),
    field_index("alliance_gather_food_enabled"),
    field_index("alliance_gather_wood_enabled"),
    field_index("alliance_gather_stone_enabled"),
    field_index("alliance_gather_iron_enabled"),
    field_index("hunt_monsters"),
    field_index("monster_specific_only"),
    field_index("monster_equalize"),
    field_index("monster_use_stamina_potions"),
    field_index("monster_stamina_limit_enabled"),
    field_index("auto_rss_enabled"),
};

// The switches checked here are exactly the table's boolean fields.
consteval bool switches_match_table() {
  // The count catches a boolean field added to the table without an entry in kSwitches, and the
  // loop catches an entry whose field has another kind. Either one stops the build at the
  // static_assert below.
  std::size_t booleans = 0;
  for (const auto& field : SETTING_FIELDS)
    booleans += field.kind == SettingKind::Switch ? 1 : 0;
  if (booleans != kSwitches.size()) return false;
  for (const auto index : kSwitches) {
    if (SETTING_FIELDS[index].kind != SettingKind::Switch) return false;
  }
  return true;
}
static_assert(switches_match_table());

template <std::size_t N>
bool one_of(const Json& value, const std::array<std::string_view, N>& choices) {
  // The type test comes first because get_ref throws the JSON library's own type error on a
  // non-string, which would replace the caller's message. The comparison is exact, so "food" does
  // not match "Food".
  if (!value.is_string()) return false;
  const std::string_view text = value.get_ref<const std::string&>();
  for (const auto choice : choices) {
    if (choice == text) return true;
  }
  return false;
}

// The message is built only for a refusal: a profile is checked for every
// stream a settings file holds.
void require(bool ok, const char* message) {
  if (!ok) throw ValueError(message);
}
// Chosen for callables that produce a string. A plain literal is not invocable and goes to the
// overload above, so only messages that need formatting pay for a lambda, and that lambda runs on
// failure alone.
template <class Message>
requires std::is_invocable_r_v<std::string, Message>
void require(bool ok, const Message& message) {
  if (!ok) throw ValueError(message());
}

// Digits, optionally one point and more digits (ASCII), read as a float that
// must be finite and above zero.
bool positive_hours_text(std::string_view text) {
  // The position is shared with the lambda, which moves it past a run of digits and reports
  // whether there was at least one. "1.5" passes as digits, point, digits; ".5" fails on the first
  // run, "5." on the second, and "1e3" at the letter.
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i > start;
  };
  if (!digits()) return false;
  if (i < text.size()) {
    if (text[i] != '.') return false;
    ++i;
    // The second run must also end the text, so "1.5.2" is refused here.
    if (!digits() || i != text.size()) return false;
  }
  double value = 0;
  // from_chars ignores the locale, so the point is the decimal separator on every system. By
  // itself it would also take exponents, "inf" and a leading minus, which is why the scan above
  // has to come first.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range is an infinite value or one that reads as zero: refused either way.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // "0" and "0.0" have a valid spelling and are refused only by this comparison.
  return std::isfinite(value) && value > 0;
}

// A list of the 21 task ids, each once. A list or map among the entries (which
// has no identity to compare) refuses the order like any other foreign entry.
bool is_task_permutation(const Json& order) {
  // With the length fixed at the task count, known ids only and no repeats, the list can have no
  // gap: a repeated id leaves the set one short, and the final size comparison fails. The views in
  // the set point into the strings of the order, which is not changed meanwhile.
  if (!order.is_array() || order.size() != TASK_ORDER.size()) return false;
  std::set<std::string_view> seen;
  for (const auto& entry : order) {
    if (!entry.is_string()) return false;
    const std::string_view id = entry.get_ref<const std::string&>();
    if (!is_task_id(id)) return false;
    seen.insert(id);
  }
  return seen.size() == TASK_ORDER.size();
}

bool valid_pins(const Json& pins) {
  if (!pins.is_array()) return false;
  std::set<std::string> seen;
  for (const auto& entry : pins) {
    if (!entry.is_string()) return false;
    const auto& id = entry.get_ref<const std::string&>();
    // insert reports false for an id already seen, which refuses a repeated pin. Unlike the full
    // order, pins may be any subset, and an empty list passes.
    if (!is_task_id(id) || !seen.insert(id).second) return false;
  }
  return true;
}

bool valid_farm_keys(const Json& farm) {
  // Exactly three members plus the three lookups leaves no room for an extra or misspelled key.
  if (!farm.is_object() || farm.size() != 3) return false;
  return farm.contains("x") && farm.contains("y") && farm.contains("attacks");
}

}  // namespace

Settings& Settings::validate() {
  // Starts from a default FieldSet, for callers that vouch for no field.
  return validate(FieldSet());
}

// A field marked in `normal` is taken to be in its normalized form already, so its rewriting step
// is skipped. Where that step is also the only check, as for the construction plan, a marked field
// is not examined here; where a separate require follows, as for the task order, that still runs.
// Values are replaced in place as the rules go along, so a throw leaves the earlier fields
// rewritten and the later ones as they were.
Settings& Settings::validate(const FieldSet& normal) {
  auto& v = values_;
  constexpr std::size_t kPlan = field_index("construction_plan");
  // The result replaces the stored value, so later readers see the form validate_plan returns and
  // not the one that was loaded.
  if (!normal[kPlan]) v[kPlan] = validate_plan(v[kPlan]);
  constexpr std::size_t kLordNames = field_index("change_lord_name_entries");
  if (!normal[kLordNames]) v[kLordNames] = validate_lord_name_entries(v[kLordNames]);

  require(is_int_between(v[field_index("construction_speedup_hours")], 1, 10000),
          "Construction speedup hours must be between 1 and 10000");
  // This has to run before the rules below that read a switch with get<bool>(), such as the
  // Sanctuary and attack rules: on a non-boolean that call throws a JSON type error and not the
  // message meant for the user.
  for (const auto index : kSwitches) {
    require(v[index].is_boolean(), [index] {
      return std::string(SETTING_FIELD_NAMES[index]) + " must be a boolean setting";
    });
  }
  // The same bounds feed the check and the message, so the two cannot drift apart. The message
  // dereferences the maximum, so this field must keep an upper bound in its numeric rule.
  const auto interval = numeric_setting_bounds("autonomous_interval_minutes");
  require(is_int_between(v[field_index("autonomous_interval_minutes")], interval.minimum,
                         interval.maximum),
          [&interval] {
            return "Full-pass interval must be between " + std::to_string(interval.minimum) +
                   " and " + std::to_string(*interval.maximum) + " minutes";
          });
  // Written as an implication: it passes when Sanctuary is off, or when Heal is on. The only
  // refused pair is Sanctuary on with Heal off.
  require(!v[field_index("sanctuary_enabled")].get<bool>() ||
              v[field_index("heal_enabled")].get<bool>(),
          "Sanctuary requires Heal Troops to be enabled");

  constexpr std::size_t kAllianceName = field_index("alliance_name");
  // Checked even for a field marked normal, and before the strip, which needs a string to take a
  // reference to.
  require(v[kAllianceName].is_string(), "Alliance name must be text");
  if (!normal[kAllianceName])
    v[kAllianceName] = strip(v[kAllianceName].get_ref<const std::string&>());
  // The upper end comes from the label table: four labels give levels 0 to 3. The message spells
  // that range out, so a change to the table needs a change to the text as well.
  require(is_int_between(v[field_index("city_shield_level")], 0,
                         static_cast<std::int64_t>(SHIELD_LEVEL_LABELS.size()) - 1),
          "City Shield level must be 0..3");
  constexpr std::size_t kShieldCastles = field_index("city_shield_castle");
  if (!normal[kShieldCastles])
    v[kShieldCastles] = _normalize_city_shield_targets(v[kShieldCastles]);
  // An empty text is accepted without parsing. Anything else has to be a plain positive decimal,
  // so "2.5" passes while "0" and a text of spaces do not. A JSON number is refused too, since the
  // field is held as text.
  const Json& hours = v[field_index("city_shield_reactivate_hours")];
  require(hours.is_string() && (hours.get_ref<const std::string&>().empty() ||
                                positive_hours_text(hours.get_ref<const std::string&>())),
          "City Shield reactivation hours must be blank or a positive number");
  require(one_of(v[field_index("troop_type")], TROOP_TYPES), "Choose one supported troop type");

  constexpr std::size_t kRssCastle = field_index("auto_rss_castle");
  // The same order as for the alliance name: type first, then the strip that relies on it.
  require(v[kRssCastle].is_string(), "Auto RSS castle must be text");
  if (!normal[kRssCastle]) v[kRssCastle] = strip(v[kRssCastle].get_ref<const std::string&>());
  require(is_int_between(v[field_index("auto_rss_marches")], 1, 5),
          "Auto RSS march limit must be 1..5");
  constexpr std::size_t kFarms = field_index("auto_rss_farms");
  require(v[kFarms].is_array(), "Auto RSS farms must be a list");
  // Raised before use, so messages count farms from one: a fault in the second entry reads "Auto
  // RSS farm 2". An empty list runs no checks and is accepted.
  std::size_t number = 0;
  for (const Json& farm : v[kFarms]) {
    const std::string prefix = "Auto RSS farm " + std::to_string(++number);
    // The keys come first because at() in the next two checks throws the JSON library's own
    // exception for a missing member.
    require(valid_farm_keys(farm),
            [&prefix] { return prefix + " must contain x, y, and attacks"; });
    require(is_json_int(farm.at("x")) && is_json_int(farm.at("y")),
            [&prefix] { return prefix + " coordinates must be whole numbers"; });
    // No upper limit is given, so any whole number from 1 up is accepted.
    require(is_int_between(farm.at("attacks"), 1, std::nullopt),
            [&prefix] { return prefix + " attacks must be a positive whole number"; });
  }

  require(one_of(v[field_index("send_flowers_top")], SEND_FLOWERS_TOPS),
          "Send Flowers must be Off, Top 1, Top 2, or Top 3");
  require(one_of(v[field_index("resource_sale_resource")], RESOURCE_SALE_RESOURCES),
          "Resource Sale must be Off, Food, Wood, Stone, or Iron");
  require(one_of(v[field_index("alliance_donation_target")], ALLIANCE_DONATION_TARGETS),
          "Alliance donation target must be Priority, Production, War, or Other");

  constexpr std::size_t kCategories = field_index("research_categories_enabled");
  // The validator returns a typed map, and from_map turns it back into the JSON form that the
  // values are stored in. The priorities and the skill targets below follow the same pattern.
  if (!normal[kCategories])
    v[kCategories] = profile_map::from_map(validate_category_enabled(v[kCategories]));
  constexpr std::size_t kPriorities = field_index("research_category_priorities");
  if (!normal[kPriorities])
    v[kPriorities] = profile_map::from_map(validate_category_priorities(v[kPriorities]));
  constexpr std::size_t kTargets = field_index("research_targets");
  if (!normal[kTargets]) v[kTargets] = validated_targets_json(v[kTargets]);
  constexpr std::size_t kResearchOrder = field_index("research_order");
  // The lambda tells the shared order check which ids exist, here those found in TECHS(). The Lord
  // Skills order below uses the same function with SKILLS() as its source.
  if (!normal[kResearchOrder]) {
    v[kResearchOrder] = validate_priority_order(
        v[kResearchOrder], [](std::string_view id) { return TECHS().contains(id); }, "College");
  }
  constexpr std::size_t kSkillTargets = field_index("lord_skill_targets");
  if (!normal[kSkillTargets])
    v[kSkillTargets] = profile_map::from_map(lord_skills().validate_targets(v[kSkillTargets]));
  constexpr std::size_t kSkillOrder = field_index("lord_skill_order");
  if (!normal[kSkillOrder]) {
    v[kSkillOrder] = validate_priority_order(
        v[kSkillOrder], [](std::string_view key) { return SKILLS().contains(key); }, "Lord Skills");
  }

  constexpr std::size_t kTaskOrder = field_index("task_order");
  // Migration goes before the permutation check, so the check judges the migrated order. In the
  // reverse order, a list that only becomes complete through migration would be refused.
  if (!normal[kTaskOrder]) v[kTaskOrder] = _migrate_task_order(v[kTaskOrder]);
  constexpr std::size_t kPins = field_index("pinned_task_ids");
  // Only a list is handed to the migration. Any other shape stays as it is and is refused by
  // valid_pins below, with the message about pins.
  if (!normal[kPins] && v[kPins].is_array()) v[kPins] = migrate_pinned_task_ids(v[kPins]);
  require(is_task_permutation(v[kTaskOrder]), "Task order must contain every module exactly once");
  require(valid_pins(v[kPins]), "Pinned tasks must be unique entries from the task order");

  const auto troop = numeric_setting_bounds("troop_level");
  // Like the pass interval, this takes its range and its text from one rule, which must have a
  // maximum for the message to dereference.
  require(is_int_between(v[field_index("troop_level")], troop.minimum, troop.maximum), [&troop] {
    return "Troop level must be " + std::to_string(troop.minimum) + ".." +
           std::to_string(*troop.maximum);
  });
  constexpr std::size_t kStart = field_index("monster_start_level");
  constexpr std::size_t kMinimum = field_index("monster_minimum_level");
  require(is_int_between(v[kStart], 1, 35), "monster start level must be 1..35");
  require(is_int_between(v[kMinimum], 1, 35), "monster minimum level must be 1..35");
  // The two range checks above guarantee that both values are whole numbers from 1 to 35, so both
  // optionals hold a value here. Equal levels pass: start 10 with minimum 10 is accepted, start 10
  // with minimum 11 is refused.
  require(*json_int64(v[kMinimum]) <= *json_int64(v[kStart]),
          "Monster minimum level cannot exceed its start level");
  require(is_int_between(v[field_index("monster_marches")], 1, 5),
          "Monster Hunt marches must be 1..5");
  require(is_int_between(v[field_index("attack_marches")], 1, 5), "Attack marches must be 1..5");
  require(is_int_between(v[field_index("attack_count")], 1, std::nullopt),
          "Attack count must be a positive whole number");
  // Known to be a boolean by now, from the switch loop.
  const bool attack_on = v[field_index("attack_enabled")].get<bool>();
  for (const auto& [index, axis] :
       {std::pair{field_index("attack_x"), "X"}, std::pair{field_index("attack_y"), "Y"}}) {
    const Json& coordinate = v[index];
    // An empty text stands for a coordinate not filled in yet and is tolerated only while attacks
    // are off. With attacks on, both X and Y need a whole number, and 0 counts as one. Text such
    // as "12" is refused in either state.
    const bool blank_while_off =
        !attack_on && coordinate.is_string() && coordinate.get_ref<const std::string&>().empty();
    require(blank_while_off || is_int_between(coordinate, 0, std::nullopt), [name = axis] {
      return std::string("Attack coordinate ") + name + " must be a nonnegative whole number";
    });
  }
  const Json& stamina = v[field_index("monster_stamina_limit")];
  // The last decimal digit decides divisibility by ten, with no need to convert the number to a
  // fixed-width type. 250 passes, 255 fails on the digit, and 0 fails on the lower bound although
  // it ends in '0'. The range check stands first so that the digits are taken from a whole number
  // only.
  require(is_int_between(stamina, 1, std::nullopt) && json_int_text(stamina).back() == '0',
          "Max stamina per castle must be a positive multiple of 10");
  require(is_int_between(v[field_index("gather_marches")], 1, 5), "Gather marches must be 1..5");
  require(is_int_between(v[field_index("alliance_gather_marches")], 1, 5),
          "Alliance Gather marches must be 1..5");
  // Each index is paired with the word for its message, so one rule serves the four resources.
  // Priority 0 is allowed, unlike the march counts, which start at 1.
  for (const auto& [index, word] :
       {std::pair{field_index("alliance_gather_food_priority"), "Food"},
        std::pair{field_index("alliance_gather_wood_priority"), "Wood"},
        std::pair{field_index("alliance_gather_stone_priority"), "Stone"},
        std::pair{field_index("alliance_gather_iron_priority"), "Iron"}}) {
    require(is_int_between(v[index], 0, 10), [name = word] {
      return std::string("Alliance Gather ") + name + " priority must be 0..10";
    });
  }
  require(is_int_between(v[field_index("monster_percentage")], 1, 100),
          "Monster percentage must be 1..100");

  // get_if yields nullptr when the variant holds something other than a ResourceMap. The && in the
  // loop then keeps the null pointer from being followed, and the case ends in the ordinary
  // refusal below.
  const auto* resources = std::get_if<ResourceMap>(&*resources_);
  bool five_types = resources != nullptr && resources->size() == RESOURCE_TYPES.size();
  for (const auto type : RESOURCE_TYPES)
    five_types = five_types && resources->contains(type);
  // Size five with all five types present means that no other key can be in the map.
  require(five_types, "Resource settings must contain exactly the five game resource types");
  for (const auto& [type, entry] : *resources) {
    // Each entry is a variant as well, so a value that is no ResourceSettings is refused under its
    // type's name before its own rules run.
    const auto* rule = std::get_if<ResourceSettings>(&entry);
    require(rule != nullptr, [&name = type] { return name + " resource settings are invalid"; });
    rule->validate(type);
  }
  // Returns the object itself, so a caller can chain on a validated profile.
  return *this;
}

}  // namespace zuv
