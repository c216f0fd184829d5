/*
 * Checks the planner that turns a castle state and a catalog into an ordered list of building
 * steps. `select` finds an existing building or plans a new one, `build` expands a goal depth
 * first into steps, and `frontier` walks the same requirements but yields only steps whose needs
 * are already met. A graph keeps its planned buildings, steps and open visits between calls, so
 * tests use a new graph where leftovers would matter. Results point into the state, which is why
 * states and catalogs are named variables. Refusals arrive as `Blocked` reason codes.
 */
#include "catalogs/construction_graph.hpp"

#include "construction_fixtures.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace zuv {
namespace {

using namespace testing_construction;

// Row 0 of the state is the castle, so these three buildings are rows 1 to 3. They are ranked by
// highest level, then lowest id: id 10 and id 20 share level 9, so id 10 is instance 1, and id 30
// at level 5 is instance 3.
TEST(GraphSelect, ExistingBuildingsByLevelIdOrInstance) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kA, 30, 10, 5), row(kA, 20, 11, 9), row(kA, 10, 12, 9)});
  Graph graph(state, catalog);
  EXPECT_EQ(graph.select({{"gid", kA}}).get(), &state["buil"][3]);
  EXPECT_EQ(graph.select({{"gid", kA}, {"instance", 1}}).get(), &state["buil"][3]);
  EXPECT_EQ(graph.select({{"gid", kA}, {"instance", 3}}).get(), &state["buil"][1]);
  EXPECT_EQ(graph.select({{"gid", kA}, {"id", 20}}).get(), &state["buil"][2]);
  // A null id counts as not given, so the slot alone decides.
  EXPECT_EQ(graph.select({{"gid", kA}, {"pos", 10}, {"id", nullptr}}).get(), &state["buil"][1]);
  EXPECT_EQ(blocked([&] { graph.select({{"gid", kA}, {"id", 99}}); }), "BUILDING_NOT_FOUND");
  // Id 30 exists but stands in slot 10; when both id and slot are given, both must fit.
  EXPECT_EQ(blocked([&] {
              graph.select({{"gid", kA}, {"id", 30}, {"pos", 11}});
            }),
            "BUILDING_NOT_FOUND");
  EXPECT_TRUE(graph.new_buildings().empty());
}

TEST(GraphSelect, PlansAMissingInstanceOnceAndReusesIt) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kA, 40, 10, 2)}, 3);
  Graph graph(state, catalog);
  const BuildingRef planned = graph.select({{"gid", kA}, {"instance", 2}});
  // Level -1 makes the placement itself the step to level 0. The slot is still open, hence null,
  // and `unlock` is the castle level that allows a second building of this type. The castle at
  // level 3 does not prevent planning.
  EXPECT_EQ(planned->dump(),
            R"({"gid":16842757,"pos":null,"lv":-1,"sta":0,"unlock":5,"instance":2})");
  // Asking again must return the same object, or one building would be planned twice.
  EXPECT_EQ(graph.select({{"gid", kA}, {"instance", 2}}).get(), planned.get());
  EXPECT_EQ(graph.new_buildings().size(), 1u);
  // A prerequisite lookup by type alone finds the existing building first.
  EXPECT_EQ(graph.select({{"gid", kA}}).get(), &state["buil"][1]);
}

TEST(GraphSelect, TypeLookupFindsAPlannedOnlyBuilding) {
  const Json catalog = catalog_with();
  const Json state = state_with({});
  Graph graph(state, catalog);
  const BuildingRef planned = graph.select({{"gid", kB}, {"instance", 1}});
  EXPECT_EQ(graph.select({{"gid", kB}}).get(), planned.get());
  EXPECT_EQ(graph.new_buildings().size(), 1u);
}

TEST(GraphSelect, InstanceRefusals) {
  const Json catalog = catalog_with();
  const Json low_castle = state_with({row(kA, 40, 10, 2)}, 4);
  Graph graph(low_castle, catalog);
  // Only one building exists, so a second could be planned, but a third would leave a gap.
  EXPECT_EQ(blocked([&] {
              graph.select({{"gid", kA}, {"instance", 3}});
            }),
            "BUILDING_INSTANCE_NOT_AVAILABLE");
  // With the flag set, the castle level is checked as well: 4 is below the 10 needed for a third
  // and below the 5 needed for a second.
  EXPECT_EQ(blocked([&] {
              graph.select({{"gid", kA}, {"instance", 3}}, true);
            }),
            "CASTLE_REQUIREMENT");
  EXPECT_EQ(blocked([&] {
              graph.select({{"gid", kA}, {"instance", 2}}, true);
            }),
            "CASTLE_REQUIREMENT");
  // A refused request leaves no planned building behind.
  EXPECT_TRUE(graph.new_buildings().empty());
  // No castle level allows a fourth: the castle is not looked at (there is none).
  const Json no_castle = {{"buil", {row(kA, 1, 10, 1), row(kA, 2, 11, 1)}}};
  Graph bare(no_castle, catalog);
  EXPECT_EQ(blocked([&] {
              bare.select({{"gid", kA}, {"instance", 4}}, true);
            }),
            "BUILDING_INSTANCE_NOT_AVAILABLE");
  // A third is allowed from castle level 10, so here the castle is looked up. None exists and a
  // castle cannot be planned, which gives a different code.
  EXPECT_EQ(blocked([&] {
              bare.select({{"gid", kA}, {"instance", 3}}, true);
            }),
            "CREATE_UNSUPPORTED");
  // An instance number past 64 bits names no existing building.
  for (const Json& huge : {Json(18446744073709551615ULL), json_loads("100000000000000000000")}) {
    EXPECT_EQ(blocked([&] {
                graph.select({{"gid", kA}, {"instance", huge}});
              }),
              "BUILDING_INSTANCE_NOT_AVAILABLE")
        << huge;
  }
  EXPECT_THROW(graph.select({{"gid", kA}, {"instance", std::numeric_limits<int64_t>::min()}}),
               IndexError);
}

TEST(GraphSelect, PlansBySlotAndRefusesTakenSlotsAndUnbuildableTypes) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kSawmill, 7, 11, 1)}, 5);
  Graph graph(state, catalog);
  const BuildingRef at10 = graph.select({{"gid", kA}, {"pos", 10}});
  const BuildingRef at12 = graph.select({{"gid", kA}, {"pos", 12}});
  EXPECT_NE(at10.get(), at12.get());
  // Both are instance 1: the number comes from the existing buildings of the type, here none, and
  // planned ones do not raise it.
  EXPECT_EQ((*at10)["instance"], 1);
  EXPECT_EQ((*at12)["instance"], 1);
  EXPECT_EQ(graph.select({{"gid", kA}, {"pos", 10}}).get(), at10.get());
  EXPECT_EQ(blocked([&] { graph.select({{"gid", kA}, {"pos", 11}}); }), "SLOT_UNAVAILABLE");
  // A slot held only by a planned building is no obstacle.
  EXPECT_EQ((*graph.select({{"gid", kB}, {"pos", 10}}))["gid"], kB);
  // The wall is in the catalog but can never be created, while the other id is not in the catalog
  // at all.
  EXPECT_EQ(blocked([&] { graph.select({{"gid", kWall}}); }), "CREATE_UNSUPPORTED");
  EXPECT_EQ(blocked([&] { graph.select({{"gid", 424242}}); }), "METADATA_MISSING");

  // Slot 10 is free here, so the refusal comes from the count alone: three buildings stand and no
  // castle level allows more.
  const Json full = state_with({row(kA, 8, 12, 1), row(kA, 9, 13, 1), row(kA, 10, 14, 1)});
  Graph crowded(full, catalog);
  EXPECT_EQ(blocked([&] { crowded.select({{"gid", kA}, {"pos", 10}}); }), "BUILDING_COUNT_LOCKED");
}

TEST(GraphSelect, CastleIsNeverPlanned) {
  const Json state = {{"buil", Json::array()}};
  const Json catalog = catalog_with();
  Graph graph(state, catalog);
  EXPECT_EQ(blocked([&] { graph.select({{"gid", CASTLE}}); }), "CREATE_UNSUPPORTED");
  // A null entry removes the castle from the catalog. The other code then shows that the catalog
  // is checked before the question of creation.
  const Json without_castle_row = catalog_with({{CASTLE, nullptr}});
  Graph other(state, without_castle_row);
  EXPECT_EQ(blocked([&] { other.select({{"gid", CASTLE}}); }), "METADATA_MISSING");
}

// The counts 1, 2 and 3 open at castle levels 1, 5 and 10, and the row for level 3 has no pairs to
// read. Null means that no level allows the instance.
TEST(GraphUnlockLevel, LowestCastleLevelAllowingTheInstance) {
  const Json state = state_with({});
  const Json catalog = catalog_with();
  Graph graph(state, catalog);
  EXPECT_EQ(graph.unlock_level(kA, 1), 1);
  EXPECT_EQ(graph.unlock_level(kA, 2), 5);
  EXPECT_EQ(graph.unlock_level(kA, 3), 10);
  EXPECT_TRUE(graph.unlock_level(kA, 4).is_null());
  EXPECT_TRUE(graph.unlock_level(kWall, 1).is_null());
}

// Outside slots are numbered from 100 through groups of 3, 2 and 4: 100-102, 103-104 and 105-108.
// The first group is open from the start, and land 2 opens the third, counting from zero. With 101
// and 107 occupied, that leaves 100, 102, 105, 106 and 108.
TEST(GraphEmptySlots, InsideAndOpenedLandGroups) {
  const Json catalog = catalog_with();
  Json state = state_with({row(kA, 2, 11, 1), row(kSawmill, 3, 101, 1), row(kSawmill, 4, 107, 1)});
  state["land_list"] = {2};
  {
    // The inner block ends this graph before the state it reads is changed below.
    Graph graph(state, catalog);
    EXPECT_EQ(graph.empty_slots(kA), (std::vector<Json>{10, 12}));
    EXPECT_EQ(graph.empty_slots(kSawmill), (std::vector<Json>{100, 102, 105, 106, 108}));
    // Slot 105 drops out of the list as soon as a building is planned there, although nothing
    // stands on it yet.
    graph.select({{"gid", kSawmill}, {"pos", 105}});
    EXPECT_EQ(graph.empty_slots(kSawmill), (std::vector<Json>{100, 102, 106, 108}));
    EXPECT_EQ(blocked([&] { graph.empty_slots(CASTLE); }), "CREATE_UNSUPPORTED");
  }
  state["land_list"] = Json::array();
  EXPECT_EQ(Graph(state, catalog).empty_slots(kSawmill), (std::vector<Json>{100, 102}));
  // A boolean, a fraction or a non-list makes the land unreadable, which blocks outside slots
  // only; inside slots do not depend on it.
  for (const Json& bad : {Json::array({true}), Json::array({1.0}), Json("x")}) {
    state["land_list"] = bad;
    EXPECT_EQ(blocked([&] { Graph(state, catalog).empty_slots(kSawmill); }), "LAND_STATE_MISSING");
    EXPECT_EQ(Graph(state, catalog).empty_slots(kA), (std::vector<Json>{10, 12}));
  }
  state.erase("land_list");
  EXPECT_EQ(blocked([&] { Graph(state, catalog).empty_slots(kSawmill); }), "LAND_STATE_MISSING");
}

// The key is made of type, id, slot and target level. A planned building has no id, so "new-" with
// its instance number takes that place, and an open slot prints as None. The saved form carries
// the instance only for planned buildings.
TEST(StepRecord, KeysAndSavedForms) {
  const Json existing = {{"id", 501}, {"gid", kA}, {"pos", 12}, {"lv", 7}};
  const Json level_row = {{"lv", 8}};
  const Step upgrade{BuildingRef(BuildingRef(), &existing), 8, &level_row};
  EXPECT_EQ(upgrade.key(), "16842757:501:12:8");
  EXPECT_EQ(upgrade.saved().dump(), R"({"gid":16842757,"id":501,"pos":12,"level":8})");

  const auto planned = std::make_shared<const Json>(Json{
      {"gid", kSawmill}, {"pos", nullptr}, {"lv", -1}, {"sta", 0}, {"unlock", 1}, {"instance", 2}});
  const Step place{planned, 0, &level_row};
  EXPECT_EQ(place.key(), "16908291:new-2:None:0");
  EXPECT_EQ(place.saved().dump(),
            R"({"gid":16908291,"id":null,"pos":null,"level":0,"instance":2})");
}

// --- expansion and frontier ---

Json goal(int64_t gid, int64_t target) {
  // The target lies one past the last level to build: a target of 5 from level 2 gives steps 3 and
  // 4.
  return {{"gid", gid}, {"target", target}};
}

TEST(GraphBuild, ReachedGoalHasNoSteps) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kA, 2, 10, 4)});
  Graph graph(state, catalog);
  EXPECT_TRUE(graph.build(goal(kA, 5)).steps().empty());
  EXPECT_TRUE(graph.frontier().to_list().empty());
  EXPECT_TRUE(graph.build(goal(kA, 3)).steps().empty());
}

// Unlike the goal's target, a required level is included: level 3 of A needs B at level 2, so B
// gets steps 1 and 2. They appear once although level 4 asks for them again. The requirements of
// level 5 play no part, since the target of 5 ends at level 4.
TEST(GraphBuild, PrerequisitesFirstAndOnce) {
  const Json catalog =
      catalog_with({{kA, levels(0, 5, {{3, {kB, 2}}, {4, {kB, 2}}, {5, {kB, 1, CASTLE, 2}}})}});
  const Json state = state_with({row(kA, 2, 10, 2), row(kB, 3, 11, 0)});
  Graph graph(state, catalog);
  graph.build(goal(kA, 5));
  EXPECT_EQ(keys(graph.steps()), (std::vector<std::string>{"16842759:3:11:1", "16842759:3:11:2",
                                                           "16842757:2:10:3", "16842757:2:10:4"}));
  // A finished expansion has closed each step it opened.
  EXPECT_TRUE(graph.visiting().empty());
  EXPECT_EQ(keys(graph.frontier(goal(kA, 5)).to_list()),
            (std::vector<std::string>{"16842759:3:11:1"}));
  // A met requirement adds nothing and is not walked.
  const Json ready = state_with({row(kA, 2, 10, 2), row(kB, 3, 11, 2)});
  Graph met(ready, catalog);
  EXPECT_EQ(keys(met.build(goal(kA, 5)).steps()),
            (std::vector<std::string>{"16842757:2:10:3", "16842757:2:10:4"}));
  EXPECT_EQ(keys(met.frontier().to_list()), (std::vector<std::string>{"16842757:2:10:3"}));
}

// B stands twice, at levels 1 and 3. A need of 3 is met by the higher one, and a need of 4 adds a
// single step to that same building, id 5, not to the lower one.
TEST(GraphBuild, RequirementMeasuresTheHighestBuildingOfTheType) {
  for (const int64_t needed : {3, 4}) {
    const Json catalog = catalog_with({{kA, levels(0, 5, {{3, {kB, needed}}})}});
    const Json state = state_with({row(kA, 2, 10, 2), row(kB, 7, 11, 1), row(kB, 5, 12, 3)});
    Graph graph(state, catalog);
    const auto expected = needed == 3
                              ? std::vector<std::string>{"16842757:2:10:3"}
                              : std::vector<std::string>{"16842759:5:12:4", "16842757:2:10:3"};
    EXPECT_EQ(keys(graph.build(goal(kA, 4)).steps()), expected);
  }
}

TEST(GraphBuild, MissingLevelRows) {
  const Json catalog = catalog_with({{kA, levels(0, 3)}});
  const Json state = state_with({row(kA, 2, 10, 1)});
  Graph graph(state, catalog);
  // Target 6 needs levels up to 5, but the catalog ends at 3. Steps 2 and 3 found before the
  // failure stay in the graph, and the frontier still works because it stops at step 2 and does
  // not reach the missing row.
  EXPECT_EQ(blocked([&] { graph.build(goal(kA, 6)); }), "LEVEL_METADATA_MISSING");
  EXPECT_EQ(keys(graph.steps()), (std::vector<std::string>{"16842757:2:10:2", "16842757:2:10:3"}));
  EXPECT_EQ(keys(graph.frontier().to_list()), (std::vector<std::string>{"16842757:2:10:2"}));
  const Json at_top = state_with({row(kA, 2, 10, 3)});
  // From level 3 the very next row is missing, so here the frontier fails too.
  Graph top(at_top, catalog);
  EXPECT_EQ(blocked([&] { top.frontier(goal(kA, 6)).to_list(); }), "LEVEL_METADATA_MISSING");

  // A building whose type the catalog does not know.
  const Json unknown = state_with({row(424242, 9, 10, 1)});
  Graph graph2(unknown, catalog);
  EXPECT_EQ(blocked([&] {
              graph2.ensure(graph2.select({{"gid", 424242}}), 3);
            }),
            "METADATA_MISSING");
  EXPECT_EQ(blocked([&] { graph2.frontier(goal(424242, 3)).to_list(); }), "LEVEL_METADATA_MISSING");
}

// A second A needs castle level 5 and the castle is at 3, so the full plan raises it to 4 and 5
// before placing the building at level 0 and upgrading it to 1. The frontier offers just the first
// castle step.
TEST(GraphBuild, NewBuildingWaitsForTheCastle) {
  const Json catalog = catalog_with();
  const Json state = state_with({row(kA, 2, 10, 3)}, 3);
  const Json second_a = {{"gid", kA}, {"instance", 2}, {"target", 2}};
  Graph graph(state, catalog);
  graph.build(second_a);
  EXPECT_EQ(keys(graph.steps()),
            (std::vector<std::string>{"16842755:1:1:4", "16842755:1:1:5", "16842757:new-2:None:0",
                                      "16842757:new-2:None:1"}));
  Graph walk(state, catalog);
  EXPECT_EQ(keys(walk.frontier(second_a).to_list()), (std::vector<std::string>{"16842755:1:1:4"}));
  // With the flag set, a castle that is too low is a refusal, not a step to propose. After the
  // error the walk is over and yields nothing more.
  Graph strict(state, catalog);
  auto frontier = strict.frontier(second_a, true);
  EXPECT_EQ(blocked([&] { frontier.next(); }), "CASTLE_REQUIREMENT");
  EXPECT_FALSE(frontier.next().has_value());
}

// The castle is at 8. Level 3 of A asks for 9, which is refused with the flag and becomes a castle
// step without it, next to the first step of B.
TEST(GraphFrontier, CastleRequirementPairsInBuilderMode) {
  const Json catalog =
      catalog_with({{kA, levels(0, 5, {{3, {kB, 2, CASTLE, 9}}, {4, {CASTLE, 8}}})}});
  const Json state = state_with({row(kA, 2, 10, 2), row(kB, 3, 11, 0)}, 8);
  Graph graph(state, catalog);
  EXPECT_EQ(blocked([&] { graph.frontier(goal(kA, 4), true).to_list(); }), "CASTLE_REQUIREMENT");
  EXPECT_EQ(keys(graph.frontier(goal(kA, 4)).to_list()),
            (std::vector<std::string>{"16842759:3:11:1", "16842755:1:1:9"}));
  // A already stands at level 3, so the demand for castle level 9 is behind it. Level 4 needs 8,
  // which is met.
  const Json past = state_with({row(kA, 2, 10, 3)}, 8);
  Graph met(past, catalog);
  EXPECT_EQ(keys(met.frontier(goal(kA, 5), true).to_list()),
            (std::vector<std::string>{"16842757:2:10:4"}));
}

// Null, zero, false and an empty list mean no requirements in both walks. An empty string or
// object is refused by `build` but passes as empty in `frontier`. A lone id without a level, or a
// level that is not a whole number, is refused by both.
TEST(GraphPrerequisites, FormsOfTheRequirementList) {
  struct Case {
    Json prerequisites;
    const char* build;
    const char* frontier;
  };
  const Case cases[] = {
      {nullptr, "<none>", "<none>"},
      {0, "<none>", "<none>"},
      {false, "<none>", "<none>"},
      {Json::array(), "<none>", "<none>"},
      {"", "UNKNOWN_REQUIREMENT", "<none>"},
      {Json::object(), "UNKNOWN_REQUIREMENT", "<none>"},
      {{CASTLE}, "UNKNOWN_REQUIREMENT", "UNKNOWN_REQUIREMENT"},
      {{CASTLE, true}, "UNKNOWN_REQUIREMENT", "UNKNOWN_REQUIREMENT"},
      {{CASTLE, 2.0}, "UNKNOWN_REQUIREMENT", "UNKNOWN_REQUIREMENT"},
      {"x", "UNKNOWN_REQUIREMENT", "UNKNOWN_REQUIREMENT"},
  };
  for (const auto& c : cases) {
    const Json catalog = catalog_with({{kA, levels(0, 5, {{3, c.prerequisites}})}});
    const Json state = state_with({row(kA, 2, 10, 2)});
    Graph graph(state, catalog);
    EXPECT_EQ(blocked([&] { graph.build(goal(kA, 4)); }), c.build) << c.prerequisites;
    EXPECT_EQ(blocked([&] { graph.frontier(goal(kA, 4)).to_list(); }), c.frontier)
        << c.prerequisites;
  }
}

// Level 3 of A needs level 2 of B, which needs level 3 of A again. The second walk gets its own
// graph because the failed build leaves its open visits in the first.
TEST(GraphPrerequisites, CycleIsRefusedByBothWalks) {
  const Json catalog =
      catalog_with({{kA, levels(0, 5, {{3, {kB, 2}}})}, {kB, levels(0, 5, {{2, {kA, 3}}})}});
  const Json state = state_with({row(kA, 2, 10, 2), row(kB, 3, 11, 1)});
  Graph graph(state, catalog);
  EXPECT_EQ(blocked([&] { graph.build(goal(kA, 4)); }), "CYCLIC_DEPENDENCY");
  EXPECT_FALSE(graph.visiting().empty());  // nothing is rolled back
  Graph walk(state, catalog);
  EXPECT_EQ(blocked([&] { walk.frontier(goal(kA, 4)).to_list(); }), "CYCLIC_DEPENDENCY");
}

// Requirement pairs in list order, a planned building with its castle unlock, and
// a requirement met on the way: each step once, after everything it needs.
TEST(GraphBuild, DepthFirstOrderAcrossBuildingsAndLevels) {
  // The sawmill does not exist, so it is planned and placed at level 0 as soon as it is needed.
  // Its level 1 needs B at 2, which puts that step between the placement and the upgrade. Level 2
  // of the sawmill waits until level 4 of A asks for it.
  const Json catalog =
      catalog_with({{kA, levels(0, 5, {{3, {kB, 1, kSawmill, 1}}, {4, {kSawmill, 2}}})},
                    {kSawmill, levels(0, 2, {{1, {kB, 2}}})}});
  const Json state = state_with({row(kA, 2, 10, 2), row(kB, 3, 11, 0)});
  Graph graph(state, catalog);
  graph.build(goal(kA, 5));
  EXPECT_EQ(keys(graph.steps()),
            (std::vector<std::string>{"16842759:3:11:1", "16908291:new-1:None:0", "16842759:3:11:2",
                                      "16908291:new-1:None:1", "16842757:2:10:3",
                                      "16908291:new-1:None:2", "16842757:2:10:4"}));
  EXPECT_TRUE(graph.visiting().empty());
}

// Each link of a long chain is a nested requirement: the expansion must not
// grow the call stack with it.
TEST(GraphBuild, TenThousandDeepChain) {
  constexpr int64_t depth = 10000;
  const Json catalog = chain_catalog(depth);
  const Json state = chain_state(depth);
  Graph graph(state, catalog);
  graph.build(goal(kChainGid, 2));
  ASSERT_EQ(graph.steps().size(), static_cast<size_t>(depth));
  // The last type of the chain needs nothing, so its step comes first; its building has id and
  // slot 10000.
  EXPECT_EQ(graph.steps().front().key(), std::to_string(kChainGid + depth - 1) + ":10000:10000:1");
  EXPECT_EQ(graph.steps()[1].key(), std::to_string(kChainGid + depth - 2) + ":9999:9999:1");
  EXPECT_EQ(graph.steps().back().key(), std::to_string(kChainGid) + ":1:1:1");
  EXPECT_TRUE(graph.visiting().empty());
  EXPECT_EQ(keys(graph.frontier().to_list()),
            (std::vector<std::string>{std::to_string(kChainGid + depth - 1) + ":10000:10000:1"}));

  // The same chain closed into a cycle at its far end.
  const Json closed = chain_catalog(depth, true);
  Graph cyclic(state, closed);
  EXPECT_EQ(blocked([&] { cyclic.build(goal(kChainGid, 2)); }), "CYCLIC_DEPENDENCY");
  // A step is added only after its needs are complete. In the closed chain none ever is, so there
  // are no steps, and all 10000 visits are still open.
  EXPECT_TRUE(cyclic.steps().empty());
  EXPECT_EQ(cyclic.visiting().size(), static_cast<size_t>(depth));
}

// A needs B at 2 directly, and through level 2 of the sawmill it needs B at 3. Both paths lead to
// the same next step, B to level 2.
TEST(GraphFrontier, SharedNextStepIsProducedOnce) {
  const Json catalog = catalog_with(
      {{kA, levels(0, 5, {{3, {kB, 2, kSawmill, 2}}})}, {kSawmill, levels(0, 3, {{2, {kB, 3}}})}});
  const Json state = state_with({row(kA, 2, 10, 2), row(kB, 3, 11, 1), row(kSawmill, 4, 100, 1)});
  Graph graph(state, catalog);
  EXPECT_EQ(keys(graph.frontier(goal(kA, 4)).to_list()),
            (std::vector<std::string>{"16842759:3:11:2"}));
}

// The wall has a row for level 1 only but is needed at 3, so its next step cannot be formed. B
// comes earlier in the requirement list, and its step must be delivered before that error appears.
TEST(GraphFrontier, LazyAndItsErrorComesAfterTheStepsAlreadyProduced) {
  const Json catalog =
      catalog_with({{kA, levels(0, 5, {{3, {kB, 2, kWall, 3}}})}, {kWall, levels(1, 1)}});
  const Json state = state_with({row(kA, 2, 10, 2), row(kB, 3, 11, 1), row(kWall, 4, 20, 1)});
  Graph graph(state, catalog);
  graph.build(goal(kB, 3));
  auto frontier = graph.frontier(goal(kA, 4));  // nothing happens yet
  auto first = frontier.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->key(), "16842759:3:11:2");
  // The step refers to the state's own row, not to a copy.
  EXPECT_EQ(first->building.get(), &state["buil"][2]);
  EXPECT_EQ(blocked([&] { frontier.next(); }), "LEVEL_METADATA_MISSING");
  EXPECT_FALSE(frontier.next().has_value());
  // Without a goal the frontier walks the built one.
  EXPECT_EQ(keys(graph.frontier().to_list()), (std::vector<std::string>{"16842759:3:11:2"}));
}

TEST(GraphFrontier, NothingIsLookedAtUntilTheFirstRequest) {
  const Json catalog = catalog_with();
  const Json state = {{"buil", Json::array()}};
  Graph graph(state, catalog);
  // Even selecting the goal's building is put off, so no building is planned yet. The first
  // request then looks for the castle, finds none and is refused.
  auto frontier = graph.frontier(Json{{"gid", kA}, {"instance", 1}, {"target", 3}}, true);
  EXPECT_TRUE(graph.new_buildings().empty());
  EXPECT_EQ(blocked([&] { frontier.next(); }), "CREATE_UNSUPPORTED");
}

}  // namespace
}  // namespace zuv
