/*
 * Checks how saved task orders are brought up to the current TASK_ORDER. Historic lists, as saved
 * and shuffled, are tested by two properties: the result holds each current id once, and the saved
 * ids keep their relative order. Worked examples then pin exact placement, and values that match
 * no known list must come back untouched. The shorter migration of previous orders and the one for
 * pinned ids are covered at the end.
 */
#include "settings/task_order_migration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "settings/task_ids.hpp"

namespace zuv {
namespace {

Json list_of(const std::vector<std::string_view>& ids) {
  Json list = Json::array();
  for (const auto id : ids)
    list.push_back(std::string(id));
  return list;
}

// Both checks are needed. The set collapses repeats, so a list of the right length with a
// duplicate has too few distinct ids and fails, while the size check catches a complete list with
// an extra repeat.
bool is_permutation_of_task_order(const Json& order) {
  if (!order.is_array() || order.size() != TASK_ORDER.size()) return false;
  std::set<std::string> ids;
  for (const auto& id : order)
    ids.insert(id.get<std::string>());
  return ids == std::set<std::string>(TASK_ORDER.begin(), TASK_ORDER.end());
}

// The saved ids, as the migration should have placed them: "daily_activities"
// renamed, "mail" dropped.
std::vector<std::string> kept_ids(const Json& saved) {
  std::vector<std::string> ids;
  for (const auto& id : saved) {
    if (id == "mail") continue;
    // The renamed id keeps its position, so its place counts in the order comparison too.
    ids.push_back(id == "daily_activities" ? "daily_activities_send_flowers"
                                           : id.get<std::string>());
  }
  return ids;
}

// Filters the migrated list down to the given ids. Ids the migration added fall out, so equality
// with the saved ids shows that none was lost or moved: hunt, attack, recruit filtered by hunt,
// recruit gives hunt, recruit.
std::vector<std::string> in_relative_order(const Json& migrated,
                                           const std::vector<std::string>& ids) {
  std::vector<std::string> order;
  for (const auto& id : migrated) {
    if (std::find(ids.begin(), ids.end(), id.get<std::string>()) != ids.end())
      order.push_back(id.get<std::string>());
  }
  return order;
}

TEST(TaskOrderMigration, EighteenHistoricOrdersAsSavedAndShuffled) {
  ASSERT_EQ(HISTORIC_TASK_ORDERS().size(), 18U);
  // The fixed seed makes a failing shuffle repeatable with the same standard library.
  std::mt19937 random(7);
  for (const auto& [name, ids] : HISTORIC_TASK_ORDERS()) {
    Json saved = list_of(ids);
    // Round 0 uses the list as saved, and the later rounds use the shuffle made at the end of the
    // round before. Recognition therefore has to depend on which ids are present, not on their
    // order.
    for (int round = 0; round < 3; ++round) {
      const Json before = saved;
      const Json migrated = _migrate_task_order(saved);
      EXPECT_EQ(saved, before) << name;
      EXPECT_TRUE(is_permutation_of_task_order(migrated)) << name << " " << migrated.dump();
      const auto kept = kept_ids(saved);
      EXPECT_EQ(in_relative_order(migrated, kept), kept) << name << " " << migrated.dump();
      std::vector<Json> shuffled(saved.begin(), saved.end());
      std::shuffle(shuffled.begin(), shuffled.end(), random);
      saved = Json(shuffled);
    }
  }
}

// Shows where missing ids go. Attack is placed directly behind hunt, while flowers and pinata
// follow the saved ids when absent. Mail disappears from the middle without disturbing its
// neighbours, and daily_activities is renamed where it stands.
TEST(TaskOrderMigration, WorkedExamples) {
  const std::vector<std::string_view> tail = {"daily_activities_resource_sale",
                                              "star_ruins",
                                              "heal",
                                              "alliance_gather",
                                              "research",
                                              "active_skills",
                                              "construction",
                                              "daily_activities_chronicles",
                                              "daily_activities_conjure",
                                              "daily_activities_login_reward",
                                              "alliance",
                                              "city_shield",
                                              "lord_skills",
                                              "change_lord_name"};
  // Takes the head by value, so the insert works on its own copy. Seven head ids and the 14 shared
  // ones make 21.
  const auto with_tail = [&](std::vector<std::string_view> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return list_of(head);
  };
  struct Case {
    Json saved;
    Json migrated;
  };
  const std::vector<Case> cases = {
      {list_of({"gather", "hunt", "collect", "recruit"}),
       with_tail({"gather", "hunt", "attack", "collect", "recruit", "daily_activities_send_flowers",
                  "daily_activities_pinata"})},
      {list_of({"hunt", "recruit", "mail", "collect", "gather", "daily_activities_send_flowers",
                "daily_activities_pinata"}),
       with_tail({"hunt", "attack", "recruit", "collect", "gather", "daily_activities_send_flowers",
                  "daily_activities_pinata"})},
      {list_of({"daily_activities", "recruit", "collect", "hunt", "gather"}),
       with_tail({"daily_activities_send_flowers", "recruit", "collect", "hunt", "attack", "gather",
                  "daily_activities_pinata"})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_migrate_task_order(c.saved), c.migrated) << c.saved.dump();
}

TEST(TaskOrderMigration, AttackFollowsHuntWhereverItStands) {
  auto ids = historic_task_order("TASK_ORDER_BEFORE_ATTACK");
  // The historic list must contain hunt, since erasing at the end iterator is undefined.
  ids.erase(std::find(ids.begin(), ids.end(), "hunt"));
  ids.push_back("hunt");
  const Json migrated = _migrate_task_order(list_of(ids));
  // With hunt moved to the end, attack has to become the last id; no fixed position would satisfy
  // this.
  EXPECT_EQ(migrated.back(), "attack");
  EXPECT_EQ(migrated[migrated.size() - 2], "hunt");
}

// Recognition is strict. One id too many, a foreign id in a list of the right length, a duplicate
// or a non-text element each stops the migration. The reversed current list is already complete,
// so the user's order stays as it is.
TEST(TaskOrderMigration, UnrecognisedValuesComeBackUnchanged) {
  Json with_mail = list_of({TASK_ORDER.begin(), TASK_ORDER.end()});
  with_mail.push_back("mail");
  Json mail_instead = list_of({TASK_ORDER.begin(), TASK_ORDER.end()});
  mail_instead[20] = "mail";
  Json twice = list_of(historic_task_order("TASK_ORDER_BEFORE_SHIELD"));
  twice[0] = twice[1];
  Json not_texts = list_of(historic_task_order("LEGACY_TASK_ORDER"));
  not_texts[0] = Json::array({"recruit"});
  Json reversed = list_of({TASK_ORDER.rbegin(), TASK_ORDER.rend()});
  for (const Json& value :
       {Json(list_of({TASK_ORDER.begin(), TASK_ORDER.end()})), reversed, with_mail, mail_instead,
        twice, not_texts, Json::array(), Json("recruit"), Json(nullptr), Json::object()}) {
    EXPECT_EQ(_migrate_task_order(value), value) << value.dump();
  }
}

// This step carries the legacy list only as far as the order before daily rewards, and leaves a
// list from a later stage alone.
TEST(TaskOrderMigration, PreviousOrdersStopAtThirteenTasks) {
  const Json migrated =
      _migrate_previous_task_order(list_of(historic_task_order("LEGACY_TASK_ORDER")));
  EXPECT_EQ(migrated, list_of(historic_task_order("TASK_ORDER_BEFORE_DAILY_REWARDS")));
  const Json later = list_of(historic_task_order("TASK_ORDER_BEFORE_ALLIANCE"));
  EXPECT_EQ(_migrate_previous_task_order(later), later);
}

// Pins get the same rename and removal as orders but are never filled up, since a pin list is a
// selection. Elements that are not text pass through in place.
TEST(TaskOrderMigration, Pins) {
  EXPECT_EQ(migrate_pinned_task_ids(list_of({"mail", "daily_activities", "heal"})),
            list_of({"daily_activities_send_flowers", "heal"}));
  EXPECT_EQ(migrate_pinned_task_ids(Json::array({1, "mail", nullptr})), Json::array({1, nullptr}));
}

}  // namespace
}  // namespace zuv
