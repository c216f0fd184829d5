/*
 * Recognises a saved task order by its set of ids, whatever their arrangement, and brings it
 * forward to a permutation of TASK_ORDER. A table of historic orders, built on first use, is the
 * reference for every comparison. The twelve oldest shapes jump straight to the 13 ids of
 * TASK_ORDER_BEFORE_DAILY_REWARDS; a chain of smaller steps then adds the rest. New ids go to the
 * end, so the user's sequence survives, except that attack is placed right after hunt. Pinned
 * lists are converted entry by entry without the table.
 */
#include "settings/task_order_migration.hpp"

#include <algorithm>
#include <set>

#include "core/exceptions.hpp"
#include "settings/task_ids.hpp"

namespace zuv {
namespace {

// Works on its own copy, so the order passed in can be extended again for another shape. The ids
// are views and must point at text that outlives the table, as the constants of task_ids.hpp do.
TaskIdList plus(TaskIdList order, std::initializer_list<std::string_view> added) {
  order.insert(order.end(), added.begin(), added.end());
  return order;
}

// A saved order matches a historic one when it holds exactly its ids, each once,
// in any order (entries compared as exact texts).
bool matches(const Json& saved, const TaskIdList& order) {
  if (!saved.is_array() || saved.size() != order.size()) return false;
  // The views point into the strings of `saved`, which stays unchanged while the set lives.
  std::set<std::string_view> seen;
  for (const auto& entry : saved) {
    if (!entry.is_string()) return false;
    const std::string_view id = entry.get_ref<const std::string&>();
    if (std::find(order.begin(), order.end(), id) == order.end()) return false;
    // Equal sizes, no unknown id and no repeat together prove that no id is missing. Against
    // LEGACY_TASK_ORDER, hunt, gather, collect, recruit matches, while hunt, hunt, collect,
    // recruit fails at the second hunt.
    if (!seen.insert(id).second) return false;
  }
  return true;
}

Json appended(Json order, std::initializer_list<std::string_view> added) {
  for (const auto id : added)
    order.push_back(std::string(id));
  return order;
}

Json without(const Json& order, std::string_view dropped) {
  Json result = Json::array();
  for (const auto& entry : order) {
    // The type is tested first because get_ref throws on an entry that is not a string.
    if (!(entry.is_string() && entry.get_ref<const std::string&>() == dropped))
      result.push_back(entry);
  }
  return result;
}

}  // namespace

const std::vector<std::pair<std::string_view, TaskIdList>>& HISTORIC_TASK_ORDERS() {
  // Built once, under the language's guard for static locals, and never freed, so the references
  // handed out stay valid until the process ends.
  static const auto* const orders = [] {
    const TaskIdList legacy(LEGACY_TASK_ORDER.begin(), LEGACY_TASK_ORDER.end());
    const auto stage34 = plus(legacy, {DAILY_FLOWERS_TASK_ID});
    const auto pinata = plus(stage34, {DAILY_PINATA_TASK_ID});
    const auto with_mail = plus(pinata, {MAIL_TASK_ID});
    // From here on a local is named after the task its order still lacks: `star_ruins` holds 7
    // ids, ending in the resource sale, and `heal` adds star_ruins as the eighth.
    const auto star_ruins = plus(pinata, {DAILY_RESOURCE_SALE_TASK_ID});
    const auto heal = plus(star_ruins, {STAR_RUINS_TASK_ID});
    const auto alliance_gather = plus(heal, {HEAL_TASK_ID});
    const auto research = plus(alliance_gather, {ALLIANCE_GATHER_TASK_ID});
    const auto active_skills = plus(research, {RESEARCH_TASK_ID});
    const auto construction = plus(active_skills, {ACTIVE_SKILLS_TASK_ID});
    const auto daily_rewards = plus(construction, {CONSTRUCTION_TASK_ID});
    const auto alliance = plus(daily_rewards, {DAILY_REWARD_TASK_IDS[0], DAILY_REWARD_TASK_IDS[1],
                                               DAILY_REWARD_TASK_IDS[2]});
    const auto shield = plus(alliance, {ALLIANCE_TASK_ID});
    const auto lord_skills = plus(shield, {SHIELD_TASK_ID});
    const auto change_lord_name = plus(lord_skills, {LORD_SKILLS_TASK_ID});
    const auto attack = plus(change_lord_name, {CHANGE_LORD_NAME_TASK_ID});
    return new std::vector<std::pair<std::string_view, TaskIdList>>{
        {"LEGACY_TASK_ORDER", legacy},
        {"PREVIOUS_STAGE34_TASK_ORDER", plus(legacy, {PREVIOUS_DAILY_TASK_ID})},
        {"STAGE34_TASK_ORDER", stage34},
        {"PREVIOUS_STAGE34_PINATA_TASK_ORDER", pinata},
        {"PREVIOUS_TASK_ORDER", with_mail},
        {"PREVIOUS_RESOURCE_SALE_TASK_ORDER", plus(with_mail, {DAILY_RESOURCE_SALE_TASK_ID})},
        {"PREVIOUS_STAR_RUINS_TASK_ORDER", star_ruins},
        {"PREVIOUS_HEAL_TASK_ORDER", heal},
        {"TASK_ORDER_BEFORE_ALLIANCE_GATHER", alliance_gather},
        {"TASK_ORDER_BEFORE_RESEARCH", research},
        {"TASK_ORDER_BEFORE_ACTIVE_SKILLS", active_skills},
        {"TASK_ORDER_BEFORE_CONSTRUCTION", construction},
        {"TASK_ORDER_BEFORE_DAILY_REWARDS", daily_rewards},
        {"TASK_ORDER_BEFORE_ALLIANCE", alliance},
        {"TASK_ORDER_BEFORE_SHIELD", shield},
        {"TASK_ORDER_BEFORE_LORD_SKILLS", lord_skills},
        {"TASK_ORDER_BEFORE_CHANGE_LORD_NAME", change_lord_name},
        {"TASK_ORDER_BEFORE_ATTACK", attack},
    };
  }();
  return *orders;
}

const TaskIdList& historic_task_order(std::string_view name) {
  for (const auto& [order_name, ids] : HISTORIC_TASK_ORDERS()) {
    if (order_name == name) return ids;
  }
  throw KeyError(std::string(name));
}

// The id sets of the table all differ, so at most one test matches and the order of the tests does
// not affect the result. Each branch adds exactly what its shape lacks to reach 13 ids. A name
// that is not in the table would make the test raise KeyError.
Json _migrate_previous_task_order(const Json& task_order) {
  if (!task_order.is_array()) return task_order;
  const auto is = [&](std::string_view name) {
    return matches(task_order, historic_task_order(name));
  };
  const std::initializer_list<std::string_view> tail = {
      ALLIANCE_GATHER_TASK_ID, RESEARCH_TASK_ID, ACTIVE_SKILLS_TASK_ID, CONSTRUCTION_TASK_ID};
  // Takes an order of 9 ids, complete up to heal, to 13. LEGACY_TASK_ORDER gets there as 4 + 5 =
  // 9, then 9 + 4 = 13.
  const auto with_alliance = [&](Json order) { return appended(std::move(order), tail); };

  if (is("TASK_ORDER_BEFORE_CONSTRUCTION")) return appended(task_order, {CONSTRUCTION_TASK_ID});
  if (is("TASK_ORDER_BEFORE_ACTIVE_SKILLS"))
    return appended(task_order, {ACTIVE_SKILLS_TASK_ID, CONSTRUCTION_TASK_ID});
  if (is("TASK_ORDER_BEFORE_RESEARCH"))
    return appended(task_order, {RESEARCH_TASK_ID, ACTIVE_SKILLS_TASK_ID, CONSTRUCTION_TASK_ID});
  if (is("TASK_ORDER_BEFORE_ALLIANCE_GATHER")) return with_alliance(task_order);
  if (is("LEGACY_TASK_ORDER")) {
    return with_alliance(
        appended(task_order, {DAILY_FLOWERS_TASK_ID, DAILY_PINATA_TASK_ID,
                              DAILY_RESOURCE_SALE_TASK_ID, STAR_RUINS_TASK_ID, HEAL_TASK_ID}));
  }
  if (is("PREVIOUS_STAGE34_TASK_ORDER")) {
    Json order = task_order;
    // Renames in place, so the flowers task keeps the position the user gave its predecessor.
    for (auto& entry : order) {
      if (entry == PREVIOUS_DAILY_TASK_ID) entry = std::string(DAILY_FLOWERS_TASK_ID);
    }
    return with_alliance(appended(
        std::move(order),
        {DAILY_PINATA_TASK_ID, DAILY_RESOURCE_SALE_TASK_ID, STAR_RUINS_TASK_ID, HEAL_TASK_ID}));
  }
  if (is("STAGE34_TASK_ORDER")) {
    return with_alliance(appended(task_order, {DAILY_PINATA_TASK_ID, DAILY_RESOURCE_SALE_TASK_ID,
                                               STAR_RUINS_TASK_ID, HEAL_TASK_ID}));
  }
  if (is("PREVIOUS_STAGE34_PINATA_TASK_ORDER")) {
    return with_alliance(
        appended(task_order, {DAILY_RESOURCE_SALE_TASK_ID, STAR_RUINS_TASK_ID, HEAL_TASK_ID}));
  }
  if (is("PREVIOUS_TASK_ORDER")) {
    // Mail is dropped before anything is added: 7 - 1 + 3 = 9 ids, the count `with_alliance`
    // builds on.
    return with_alliance(appended(without(task_order, MAIL_TASK_ID),
                                  {DAILY_RESOURCE_SALE_TASK_ID, STAR_RUINS_TASK_ID, HEAL_TASK_ID}));
  }
  if (is("PREVIOUS_RESOURCE_SALE_TASK_ORDER")) {
    return with_alliance(
        appended(without(task_order, MAIL_TASK_ID), {STAR_RUINS_TASK_ID, HEAL_TASK_ID}));
  }
  if (is("PREVIOUS_HEAL_TASK_ORDER")) return with_alliance(appended(task_order, {HEAL_TASK_ID}));
  if (is("PREVIOUS_STAR_RUINS_TASK_ORDER"))
    return with_alliance(appended(task_order, {STAR_RUINS_TASK_ID, HEAL_TASK_ID}));
  return task_order;
}

Json _migrate_task_order(const Json& task_order) {
  Json order = _migrate_previous_task_order(task_order);
  // Captures `order` by reference, so each test below sees the result of the steps before it.
  const auto is = [&](std::string_view name) { return matches(order, historic_task_order(name)); };
  // These steps must stay in this sequence, because each one produces the shape the next one tests
  // for. An order of 13 ids grows to 16, 17, 18, 19, 20 and finally 21; one saved with 18 ids
  // enters at the lord skills step.
  if (is("TASK_ORDER_BEFORE_DAILY_REWARDS")) {
    order = appended(std::move(order), {DAILY_REWARD_TASK_IDS[0], DAILY_REWARD_TASK_IDS[1],
                                        DAILY_REWARD_TASK_IDS[2]});
  }
  if (is("TASK_ORDER_BEFORE_ALLIANCE")) order = appended(std::move(order), {ALLIANCE_TASK_ID});
  if (is("TASK_ORDER_BEFORE_SHIELD")) order = appended(std::move(order), {SHIELD_TASK_ID});
  if (is("TASK_ORDER_BEFORE_LORD_SKILLS"))
    order = appended(std::move(order), {LORD_SKILLS_TASK_ID});
  if (is("TASK_ORDER_BEFORE_CHANGE_LORD_NAME"))
    order = appended(std::move(order), {CHANGE_LORD_NAME_TASK_ID});
  if (is("TASK_ORDER_BEFORE_ATTACK")) {
    Json result = Json::array();
    for (const auto& entry : order) {
      result.push_back(entry);
      // The match above guarantees exactly one hunt, so attack is added exactly once: gather,
      // hunt, collect becomes gather, hunt, attack, collect.
      if (entry == "hunt") result.push_back(std::string(ATTACK_TASK_ID));
    }
    order = std::move(result);
  }
  return order;
}

Json migrate_pinned_task_ids(const Json& pinned) {
  Json result = Json::array();
  for (const auto& entry : pinned) {
    // Entries other than the two retired ids, even ones that are not strings, pass through
    // unchanged.
    if (entry == MAIL_TASK_ID) continue;
    if (entry == PREVIOUS_DAILY_TASK_ID) {
      result.push_back(std::string(DAILY_FLOWERS_TASK_ID));
    } else {
      result.push_back(entry);
    }
  }
  return result;
}

}  // namespace zuv
