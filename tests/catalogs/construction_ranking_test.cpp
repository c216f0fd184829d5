/*
 * Checks how building goals are ranked and how far each has come. A ranking call takes the castle
 * state, a catalog, a plan and a baselines object that it also writes to; its rows carry score,
 * progress, error, step graph and frontier. Progress is measured against the step list saved when
 * a goal was first ranked, which stays valid as long as the goal's signature matches, and saved
 * steps are checked off against the state. A target is one above the stored level it leads to:
 * target 4 ends with a step of level 3.
 */
#include "catalogs/construction_ranking.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "construction_fixtures.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"

namespace zuv {
namespace {

using namespace testing_construction;

Json adaptive(std::vector<Json> goals) {
  return {{"mode", "adaptive"}, {"adaptive", goals}};
}

Json agoal(const char* key, int64_t gid, int64_t target, int64_t priority) {
  return {{"key", key}, {"gid", gid}, {"target", target}, {"priority", priority}};
}

// Builds a step in the form a baseline stores. The null slot matches a building in any slot; a
// null id falls back to the instance number or, without one, to any building of the type.
Json saved(int64_t gid, Json id, int64_t level) {
  return {{"gid", gid}, {"id", id}, {"pos", nullptr}, {"level", level}};
}

std::vector<std::string> row_keys(const std::vector<GoalRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back((*r.goal)["key"]);
  return out;
}

// The digest input is JSON text with sorted keys and a space after each separator, so even a
// change in spacing would invalidate stored baselines. Priority stays out of it, so changing it
// does not discard progress. Absent id, instance and pos are written as null, while instance_order
// appears only when an instance is given.
TEST(GoalSignature, DigestOfTheSortedIdentityText) {
  const Json goal = {{"key", "k"}, {"gid", 16842757}, {"instance", 2}, {"target", 12}};
  EXPECT_EQ(goal_signature(goal),
            sha256_hex(R"({"gid": 16842757, "id": null, "instance": 2, "instance_order": "id", )"
                       R"("pos": null, "step_identity": "id-or-instance", "target": 12})"));
  const Json by_slot = {{"gid", 5}, {"pos", 7}, {"target", 2}, {"priority", 9}};
  EXPECT_EQ(goal_signature(by_slot),
            sha256_hex(R"({"gid": 5, "id": null, "instance": null, "pos": 7, )"
                       R"("step_identity": "id-or-instance", "target": 2})"));
}

TEST(RankGoals, EmptyOrDisabledGoalsGiveNoRows) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kA, 2, 10, 1)});
  Json baselines = Json::object();
  EXPECT_TRUE(rank_goals(state, catalog, adaptive({}), baselines).empty());
  Json off = agoal("a", kA, 3, 50);
  off["enabled"] = false;
  const Json plan = adaptive({off, agoal("b", kA, 4, 50)});
  const auto rows = rank_goals(state, catalog, plan, baselines);
  ASSERT_EQ(rows.size(), 1u);
  // The index counts disabled goals too. The row points into the plan instead of copying the goal,
  // so the plan must outlive the rows.
  EXPECT_EQ(rows[0].index, 1);
  EXPECT_EQ(rows[0].goal, &plan["adaptive"][1]);
}

TEST(RankGoals, FirstRankingStoresTheBaseline) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kA, 2, 10, 1)});
  const Json plan = adaptive({agoal("a", kA, 4, 50), agoal("done", kA, 2, 90)});
  // The goal "done" is already reached, because stored level 1 meets target 2. It gets no row and
  // its baseline is left as it is, even a plain string.
  Json baselines = {{"done", "untouched"}};
  const auto rows = rank_goals(state, catalog, plan, baselines);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].progress, 0.0);
  EXPECT_EQ(rows[0].score, 50.0);
  EXPECT_FALSE(rows[0].error.has_value());
  ASSERT_TRUE(rows[0].graph);
  EXPECT_EQ(rows[0].graph->steps().size(), 2u);
  EXPECT_FALSE(rows[0].frontier.has_value());  // neither new nor focused
  EXPECT_EQ(baselines["done"], "untouched");
  // Only open steps are stored: levels 2 and 3 for a building at level 1 with target 4, each with
  // the id and slot known at that time.
  EXPECT_EQ(baselines["a"].dump(), R"({"signature":")" + goal_signature(plan["adaptive"][0]) +
                                       R"(","steps":[{"gid":16842757,"id":2,"pos":10,"level":2},)"
                                       R"({"gid":16842757,"id":2,"pos":10,"level":3}]})");
}

TEST(RankGoals, ProgressAgainstAStoredBaselineUntilTheGoalChanges) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kA, 2, 10, 1)});
  Json plan = adaptive({agoal("a", kA, 4, 80)});
  // The building stands at level 1, so one of four saved steps is done: progress 1/4, score 80 *
  // (1 - 0.25) = 60. The current graph holds just levels 2 and 3, so measuring against it would
  // lose the finished step.
  Json baselines = {
      {"a",
       {{"signature", goal_signature(plan["adaptive"][0])},
        {"steps", {saved(kA, 2, 1), saved(kA, 2, 2), saved(kA, 2, 3), saved(kA, 2, 4)}}}}};
  auto rows = rank_goals(state, catalog, plan, baselines);
  EXPECT_EQ(rows[0].progress, 0.25);
  EXPECT_EQ(rows[0].score, 60.0);
  EXPECT_EQ(baselines["a"]["steps"].size(), 4u);  // kept although the graph differs

  // A new target changes the signature, so the saved steps give way to the one still open (level
  // 2) and progress starts again at 0.
  plan["adaptive"][0]["target"] = 3;
  rows = rank_goals(state, catalog, plan, baselines);
  EXPECT_EQ(baselines["a"]["steps"].size(), 1u);
  EXPECT_EQ(baselines["a"]["signature"], goal_signature(plan["adaptive"][0]));
  EXPECT_EQ(rows[0].progress, 0.0);

  // The signature still matches here, and an empty step list has to give 0.0 instead of a division
  // of zero by zero.
  baselines["a"]["steps"] = Json::array();
  EXPECT_EQ(rank_goals(state, catalog, plan, baselines)[0].progress, 0.0);
}

// Many goals in one ranking: each finds its own stored baseline; a replaced one
// keeps its place, a new one goes last, others are left alone.
TEST(RankGoals, BaselinesAreFoundReplacedAndAddedByKey) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kA, 2, 10, 1)});
  // Two goals share the key "c", with targets 3 and 4. Their signatures differ, so the later goal
  // overwrites the earlier one's baseline and leaves two steps, levels 2 and 3.
  const Json plan = adaptive(
      {agoal("a", kA, 4, 80), agoal("b", kA, 3, 10), agoal("c", kA, 3, 10), agoal("c", kA, 4, 10)});
  const Json current = {
      {"signature", goal_signature(plan["adaptive"][0])},
      {"steps", {saved(kA, 2, 1), saved(kA, 2, 2), saved(kA, 2, 3), saved(kA, 2, 4)}}};
  Json baselines = {
      {"x", "other"}, {"b", {{"signature", "stale"}, {"steps", Json::array()}}}, {"a", current}};
  const auto rows = rank_goals(state, catalog, plan, baselines);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].progress, 0.25);  // "a" measured against its stored baseline
  std::vector<std::string> order;
  for (const auto& [key, value] : baselines.items())
    order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"x", "b", "a", "c"}));
  EXPECT_EQ(baselines["x"], "other");
  EXPECT_EQ(baselines["a"], current);
  EXPECT_EQ(baselines["b"]["signature"], goal_signature(plan["adaptive"][1]));
  EXPECT_EQ(baselines["c"]["signature"], goal_signature(plan["adaptive"][3]));  // the later goal
  EXPECT_EQ(baselines["c"]["steps"].size(), 2u);

  // No mapping yet: the first baseline makes one.
  Json none;
  // The temporary plan ends with this statement. That works because the returned rows, which point
  // into it, are dropped at once.
  rank_goals(state, catalog, adaptive({agoal("a", kA, 4, 80)}), none);
  ASSERT_TRUE(none.is_object());
  EXPECT_EQ(none["a"]["steps"].size(), 2u);
}

TEST(RankGoals, TenThousandDeepChainGoal) {
  const Json catalog = chain_catalog(10000);
  const Json state = chain_state(10000);
  // Target 2 needs very few steps of the goal's own building, so nearly all of the 10000 steps
  // come from what it depends on. None is done yet, which leaves the score at the full priority of
  // 7.
  const Json plan =
      adaptive({{{"key", "deep"}, {"gid", kChainGid}, {"target", 2}, {"priority", 7}}});
  Json baselines = Json::object();
  const auto rows = rank_goals(state, catalog, plan, baselines);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].error.has_value());
  EXPECT_EQ(rows[0].score, 7.0);
  EXPECT_EQ(baselines["deep"]["steps"].size(), 10000u);
}

TEST(RankGoals, BlockedGoalScoresItsPriorityAndSortsByScoreThenPriorityThenOrder) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kA, 2, 10, 1)});
  // No third building of this type can be had, so the expansion fails. Without a graph there is no
  // progress to measure: the score is the whole priority, 80, and no baseline is stored.
  Json blocked_goal = agoal("blocked", kA, 3, 80);
  blocked_goal["instance"] = 3;
  const Json half = agoal("half", kA, 3, 80);
  const Json plan = adaptive({agoal("low", kA, 3, 10), half, agoal("tie1", kA, 2, 0),
                              agoal("p60", kA, 3, 60), blocked_goal, agoal("p60b", kA, 3, 60)});
  // One of these two saved steps is done, so the score is 80 * 0.5 = 40 and the goal falls behind
  // those of priority 60.
  Json baselines = {
      {"half",
       {{"signature", goal_signature(half)}, {"steps", {saved(kA, 2, 1), saved(kA, 2, 2)}}}}};
  const auto rows = rank_goals(state, catalog, plan, baselines);
  // "p60" and "p60b" tie on score and on priority, so plan order decides. "tie1" is absent because
  // level 1 already meets target 2.
  EXPECT_EQ(row_keys(rows), (std::vector<std::string>{"blocked", "p60", "p60b", "half", "low"}));
  EXPECT_EQ(rows[0].error, "BUILDING_INSTANCE_NOT_AVAILABLE");
  EXPECT_EQ(rows[0].score, 80.0);
  EXPECT_FALSE(rows[0].graph);
  EXPECT_EQ(rows[3].score, 40.0);
  EXPECT_FALSE(baselines.contains("blocked"));
}

TEST(RankGoals, FocusedAndNewBuildingRowsComeFirstWithTheirImmediateStep) {
  const Json catalog = catalog_with();
  Json state = state_with({row(kA, 2, 10, 1)}, 3);
  state["user"] = {{"id", 77}};
  Json fresh = agoal("fresh", kB, 9, 20);  // level rows end at 5: the expansion is blocked
  fresh["instance"] = 1;
  const Json plan =
      adaptive({agoal("big", kA, 5, 100), agoal("mine", kA, 3, 5), fresh, agoal("x", kA, 4, 50)});
  Json baselines = Json::object();
  // A focus counts only if castle, key and building id all fit. Castle 78 is not this user's 77,
  // and id 3 is not the building behind "big", so both give the same order as no focus. A valid
  // focus comes before even a new building; without one, "fresh" with priority 20 still leads
  // "big" with 100.
  const struct {
    Json focus;
    std::vector<std::string> order;
  } cases[] = {
      {nullptr, {"fresh", "big", "x", "mine"}},
      {{{"castle", 77}, {"key", "mine"}, {"id", 2}}, {"mine", "fresh", "big", "x"}},
      {{{"castle", 78}, {"key", "mine"}, {"id", 2}}, {"fresh", "big", "x", "mine"}},
      {{{"castle", 77}, {"key", "big"}, {"id", 3}}, {"fresh", "big", "x", "mine"}},
  };
  for (const auto& c : cases) {
    // The calls share one baselines object. State and goals do not change between them, so
    // progress stays 0 and the order depends on the focus alone.
    const auto rows = rank_goals(state, catalog, plan, baselines, c.focus);
    EXPECT_EQ(row_keys(rows), c.order) << c.focus;
    for (const auto& r : rows) {
      if ((*r.goal)["key"] == "fresh") {
        // This row reports its immediate step, so the blocked expansion towards target 9 does not
        // show as an error. The step key reads gid, new-instance, slot and level, where level 0 is
        // the construction itself.
        EXPECT_FALSE(r.error.has_value());
        EXPECT_EQ(r.new_building, true);
        EXPECT_EQ(r.focused, false);
        EXPECT_EQ(keys(*r.frontier), (std::vector<std::string>{"16842759:new-1:None:0"}));
        EXPECT_EQ(r.score, 20.0);
      }
      // The focus is null in the first case, so the null test has to come before the lookups by
      // key.
      if ((*r.goal)["key"] == "mine" && !c.focus.is_null() && c.focus["castle"] == 77 &&
          c.focus["key"] == "mine") {
        EXPECT_EQ(r.focused, true);
        EXPECT_EQ(keys(*r.frontier), (std::vector<std::string>{"16842757:2:10:2"}));
      }
    }
  }
}

TEST(RankGoals, BuilderModeStopsAtTheFirstGoalNotWaitingForTheCastle) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kA, 2, 10, 1), row(kB, 3, 11, 2)}, 3);
  // The second building of this type waits for a higher castle, so the goal yields an error row
  // and the search goes on. The reached goal after it is passed over without a row.
  const Json waiting = {{"gid", kA}, {"instance", 2}, {"target", 3}};
  const Json reached = {{"gid", kB}, {"instance", 1}, {"target", 2}};
  const Json startable = {{"gid", kA}, {"instance", 1}, {"target", 3}};
  const Json never_looked_at = {{"target", 3}};  // no gid: would fail if selected
  Json baselines = Json::object();
  const Json plan = {{"mode", "builder"},
                     {"builder", {waiting, reached, startable, never_looked_at}}};
  const auto rows = rank_goals(state, catalog, plan, baselines);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].error, "CASTLE_REQUIREMENT");
  EXPECT_FALSE(rows[0].frontier.has_value());
  EXPECT_EQ(rows[1].index, 2);
  EXPECT_FALSE(rows[1].error.has_value());
  EXPECT_EQ(keys(*rows[1].frontier), (std::vector<std::string>{"16842757:2:10:2"}));
  // Builder goals follow plan order, so the score stays 0 and no baseline is written.
  EXPECT_EQ(rows[1].score, 0.0);
  EXPECT_TRUE(baselines.empty());

  // An error other than the castle requirement ends the search as well: no building has id 99, and
  // the startable goal behind it gets no row.
  const Json other = {{"mode", "builder"},
                      {"builder", {{{"gid", kA}, {"id", 99}, {"target", 3}}, startable}}};
  const auto one = rank_goals(state, catalog, other, baselines);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].error, "BUILDING_NOT_FOUND");
}

TEST(Completed, SavedStepsAgainstTheCastleState) {
  // Sorted by id the kA buildings are 10, 20 and 30, which differs from their order here and so
  // shows how instances are counted. A missing sta counts as idle, as with id 30, while states 1
  // and 4 keep a building from completing a step.
  const Json state = {{"buil",
                       {{{"id", 30}, {"gid", kA}, {"pos", 10}, {"lv", 5}},
                        {{"id", 10}, {"gid", kA}, {"pos", 11}, {"lv", 2}, {"sta", 0}},
                        {{"id", 20}, {"gid", kA}, {"pos", 12}, {"lv", 4}, {"sta", 1}},
                        {{"id", 5}, {"gid", kB}, {"pos", 13}, {"lv", 3}, {"sta", 4}}}}};
  struct Case {
    Json saved;
    bool done;
  };
  auto with = [](Json s, const char* key, Json value) {
    s[key] = value;
    return s;
  };
  const Case cases[] = {
      {with(saved(kA, nullptr, 5), "instance", 3), true},   // third by id: 30
      {with(saved(kA, nullptr, 4), "instance", 2), false},  // 20 is in state 1
      {with(saved(kA, nullptr, 1), "instance", 4), false},  // only three
      {with(saved(kA, nullptr, 2), "instance", 1), true},
      {saved(kA, nullptr, 5), true},  // any building of the type
      {saved(kA, nullptr, 6), false},
      {saved(kB, nullptr, 1), false},  // state 4
      {with(saved(kA, 30, 5), "pos", 10), true},
      {with(saved(kA, 30, 5), "pos", 11), false},
      {saved(kA, 10, 3), false},
      {saved(16908291, nullptr, 0), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(completed(c.saved, state), c.done) << c.saved;
  // Level 0 still needs a building to exist, so an empty state does not complete it.
  EXPECT_FALSE(completed(saved(kA, nullptr, 0), Json::object()));
  // A step may hold null for id and pos, but leaving both keys out is an error and not a wildcard.
  EXPECT_THROW(completed({{"gid", kA}, {"level", 1}}, state), KeyError);
}

// Saved steps come back from progress files: an instance number of any size is
// data, never a wrapped or overflowing index.
TEST(Completed, InstanceNumbersBeyondTheBuildingList) {
  const Json state = {{"buil",
                       {{{"id", 30}, {"gid", kA}, {"pos", 10}, {"lv", 5}},
                        {{"id", 10}, {"gid", kA}, {"pos", 11}, {"lv", 5}}}}};
  const auto with_instance = [](Json instance) {
    Json s = saved(kA, nullptr, 1);
    s["instance"] = std::move(instance);
    return s;
  };
  // Squeezed into a signed 64-bit index, 18446744073709551615 would turn into -1 and pick a
  // building from the end. The number given as text fits no 64-bit type at all.
  for (const Json& instance : {Json(18446744073709551615ULL), Json(9223372036854775807LL),
                               json_loads("100000000000000000000000")}) {
    EXPECT_FALSE(completed(with_instance(instance), state)) << instance;
  }
  // Zero and negative numbers count from the end of the list, as list indexes do.
  EXPECT_TRUE(completed(with_instance(0), state));
  // Instance n looks up index n - 1: 0 gives -1, the last building, while -2 gives -3, which lies
  // before the start of a list of two. For the smallest int64 the subtraction itself would
  // overflow.
  for (const Json& instance : {Json(-2), Json(std::numeric_limits<int64_t>::min()),
                               json_loads("-100000000000000000000000")}) {
    EXPECT_THROW(completed(with_instance(instance), state), IndexError) << instance;
  }
}

}  // namespace
}  // namespace zuv
