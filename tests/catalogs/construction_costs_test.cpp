/*
 * Checks what a building step costs and whether it can finish at once for free. `costs` sums the
 * base prices of the level row, then, if a state is given, applies the effects from a lookup and
 * the active prayer. The lookup is either passed in or taken from a process-wide installed one, so
 * most tests pass `FakeEffects`, which also counts its calls. `free_instant` builds on the same
 * prices and compares them with what the state holds.
 */
#include "catalogs/construction_costs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "construction_fixtures.hpp"

namespace zuv {
namespace {

using namespace testing_construction;

constexpr int64_t kWood = 67174403;
constexpr int64_t kStone = 67174405;
constexpr int64_t kFood = 67174409;

// Steps point at this object without owning it, so it must live as long as the test program.
const Json kBuilding = {{"id", 1}, {"gid", kA}, {"pos", 10}, {"lv", 1}, {"sta", 0}};

Step step_of(const Json& level_row) {
  // The aliasing constructor with an empty owner makes a reference that frees nothing. The step
  // also keeps a bare pointer to the level row, so a temporary row is good only until the end of
  // the full expression that creates it.
  return Step{BuildingRef(BuildingRef(), &kBuilding), 2, &level_row};
}

Json priced(Json pairs) {
  // The non-empty `bc_raw` marks the level as having a cost; without it the pairs would be
  // ignored.
  return {{"lv", 2}, {"bc_raw", {1}}, {"bc_pairs", std::move(pairs)}, {"ut", 0}};
}

// A lookup that answers a fixed table and counts its calls.
struct FakeEffects {
  EffectsTable table;
  int calls = 0;
  EffectsLookup lookup() {
    // The callable captures `this`, so the object must outlive each lookup made from it.
    return [this](const Json&) {
      ++calls;
      return table;
    };
  }
};

// An empty `bc_raw` of these kinds, or none at all, means no cost even though the pairs ask for
// 100 wood. The call count proves that the lookup is not touched on that path.
TEST(Costs, LevelsWithoutCostNeverAskForEffects) {
  const Json state = Json::object();
  for (const Json& raw : {Json(), Json(0), Json(0.0), Json(false), Json::array()}) {
    Json row = priced({{{"gid", kWood}, {"amount", 100}}});
    row["bc_raw"] = raw;
    FakeEffects effects;
    EXPECT_TRUE(costs(step_of(row), &state, effects.lookup()).empty()) << raw;
    EXPECT_EQ(effects.calls, 0);
  }
  Json absent = priced({{{"gid", kWood}, {"amount", 100}}});
  absent.erase("bc_raw");
  EXPECT_TRUE(costs(step_of(absent)).empty());
  // An empty string, an empty object and `true` do not mean "no cost". The effects are looked up
  // once, and the result is empty only because the pairs are.
  for (const Json& raw : {Json(""), Json::object(), Json(true)}) {
    Json row = priced(Json::array());
    row["bc_raw"] = raw;
    FakeEffects effects;
    EXPECT_TRUE(costs(step_of(row), &state, effects.lookup()).empty()) << raw;
    EXPECT_EQ(effects.calls, 1);
  }
}

TEST(Costs, BaseCostAddsUpInFirstAppearanceOrder) {
  const Json row = priced({{{"gid", kStone}, {"amount", 5}},
                           {{"gid", kWood}, {"amount", 100}},
                           {{"gid", kStone}, {"amount", 0}},
                           {{"gid", kWood}, {"amount", 50}}});
  // Without a state neither effects nor prayers apply, so these are plain sums: stone 5 + 0 and
  // wood 100 + 50.
  EXPECT_EQ(costs(step_of(row)), (CostTable{{kStone, 5}, {kWood, 150}}));
}

// An unlisted resource, a negative, boolean or fractional amount, and pairs that are not a list
// are all blocked with one code. A pair that lacks its amount is different: it surfaces as a
// `KeyError`, which `blocked` would not catch.
TEST(Costs, UnreadableCostIsBlocked) {
  const Json bad_pairs[] = {
      Json::parse(R"([{"gid": 67174411, "amount": 1}])"),
      Json::parse(R"([{"gid": 67174403, "amount": -1}])"),
      Json::parse(R"([{"gid": 67174403, "amount": true}])"),
      Json::parse(R"([{"gid": 67174403, "amount": 2.5}])"),
      Json::parse(R"({"gid": 67174403, "amount": 1})"),
  };
  for (const Json& pairs : bad_pairs) {
    EXPECT_EQ(blocked([&] { costs(step_of(priced(pairs))); }), "UNKNOWN_COST") << pairs;
  }
  Json no_pairs = priced(Json::array());
  no_pairs.erase("bc_pairs");
  EXPECT_EQ(blocked([&] { costs(step_of(no_pairs)); }), "UNKNOWN_COST");
  EXPECT_THROW(costs(step_of(priced(Json::parse(R"([{"gid": 67174403}])")))), KeyError);
}

// The flat discount comes off first, then the per-mille reduction, then the prayer, and the result
// is rounded up. For 1000 with 100 and 150 that is 900, then 765, then 688.5 at a prayer of 900
// per mille, so 689. A discount or reduction larger than the cost stops at 0. A prayer acts only
// if `t_l` is a positive whole number, `e_v` is positive, and `g` fits the resource or stands for
// all of them; otherwise the price stays as it was.
TEST(Costs, EffectsAndPrayerArithmetic) {
  struct Case {
    int64_t base;
    double discount;
    double per_mille;
    Json prayer;
    int64_t expected;
  };
  const Json wood_prayer_900 = {{"t_l", 60}, {"g", 50397328}, {"e_v", 900}};
  const Case cases[] = {
      {1000, 0, 700, nullptr, 301},  // 1 - 0.7 is a little above 0.3
      {999, 0, 100, nullptr, 900},
      {1000, 100, 150, wood_prayer_900, 689},
      {1000, 100, 150, nullptr, 765},
      {100, 250, 0, nullptr, 0},
      {1000, 0, 1000, nullptr, 0},
      {1000, 0, 1500, nullptr, 0},
      {1000, 0, 0, {{"t_l", 1}, {"g", 50397328}, {"e_v", 1200}}, 1200},
      {1000, 0, 0, {{"t_l", 1}, {"g", 50397328}, {"e_v", 0}}, 1000},
      {1000, 0, 0, {{"t_l", 1}, {"g", 50397328}, {"e_v", -300}}, 1000},
      {1000, 0, 0, {{"t_l", 1}, {"g", 50397328}}, 1000},
      {1000, 0, 0, {{"t_l", 0}, {"g", 50397328}, {"e_v", 500}}, 1000},
      {1000, 0, 0, {{"g", 50397328}, {"e_v", 500}}, 1000},
      {1000, 0, 0, {{"t_l", 3600.0}, {"g", 50397328}, {"e_v", 500}}, 1000},
      {1000, 0, 0, {{"t_l", true}, {"g", 50397328}, {"e_v", 500}}, 1000},
      {1000, 0, 0, {{"t_l", 5}, {"g", 50397327}, {"e_v", 500}}, 1000},  // the food prayer
      {1000, 0, 0, {{"t_l", 5}, {"g", 50397323}, {"e_v", 500}}, 500},   // every resource
      {1000, 0.5, 0, nullptr, 1000},
      // A cost scaled past 64 bits stays the largest one instead of wrapping to 0.
      {1000000, 0, 0, {{"t_l", 1}, {"g", 50397328}, {"e_v", 1e16}}, INT64_MAX},
  };
  for (const auto& c : cases) {
    const Json row = priced({{{"gid", kWood}, {"amount", c.base}}});
    Json state = Json::object();
    // Cases without a prayer leave the field out of the state instead of storing null.
    if (!c.prayer.is_null()) state["buffd"] = c.prayer;
    // The third entry, 999, belongs to an effect that must not touch the wood price; no expected
    // value includes it.
    FakeEffects effects{{{50462827, c.discount}, {50397405, c.per_mille}, {50462826, 999}}};
    EXPECT_EQ(costs(step_of(row), &state, effects.lookup()), (CostTable{{kWood, c.expected}}))
        << c.base << " " << c.discount << " " << c.per_mille << " " << c.prayer;
    EXPECT_EQ(effects.calls, 1);
  }
  // The all-resources prayer scales every resource; a food prayer only food.
  const Json row = priced({{{"gid", kWood}, {"amount", 100}}, {{"gid", kFood}, {"amount", 100}}});
  const Json all = {{"buffd", {{"t_l", 5}, {"g", 50397323}, {"e_v", 1500}}}};
  const Json food = {{"buffd", {{"t_l", 5}, {"g", 50397327}, {"e_v", 1500}}}};
  FakeEffects none;
  EXPECT_EQ(costs(step_of(row), &all, none.lookup()), (CostTable{{kWood, 150}, {kFood, 150}}));
  EXPECT_EQ(costs(step_of(row), &food, none.lookup()), (CostTable{{kWood, 100}, {kFood, 150}}));
}

// The installed lookup is global and read when `costs` runs, so each new installation changes the
// next call. With none installed, a call with a state fails, while a call without one needs no
// lookup. An exception thrown by the lookup reaches the caller unchanged.
TEST(Costs, InstalledLookupIsBoundAtTheCall) {
  const Json row = priced({{{"gid", kWood}, {"amount", 100}}});
  const Json state = Json::object();
  install_effects_lookup({});
  EXPECT_THROW(costs(step_of(row), &state), RuntimeError);
  EXPECT_EQ(costs(step_of(row)), (CostTable{{kWood, 100}}));
  install_effects_lookup([](const Json&) { return EffectsTable{{50462827, 40}}; });
  EXPECT_EQ(costs(step_of(row), &state), (CostTable{{kWood, 60}}));
  install_effects_lookup([](const Json&) -> EffectsTable { throw ValueError("no castle"); });
  EXPECT_THROW(costs(step_of(row), &state), ValueError);
  // Uninstalled again so that later tests in the same process do not inherit the throwing lookup.
  install_effects_lookup({});
}

// `ut` must be present and zero, and 0.0 is accepted. Each priced resource needs a field in the
// state, even at a cost of 0, and the amount may equal the cost but not fall below it: 99.5 wood
// does not pay for 100. Requested items must be there in full.
TEST(FreeInstant, ZeroTimeWithEverythingOnHand) {
  FakeEffects effects;
  const Json base_state = {
      {"wood", 100},
      {"stone", 0},
      {"items", {{{"gid", 7}, {"level", 1}, {"count", 2}}, {{"gid", 8}, {"count", 1}}}}};
  Json base_row = priced({{{"gid", kWood}, {"amount", 100}}, {{"gid", kStone}, {"amount", 0}}});
  base_row["bci_raw"] = {{{"t", 7}, {"l", 1}, {"c", 2}}, {{"t", 8}, {"c", 1}}};
  struct Case {
    const char* what;
    std::function<void(Json& row, Json& state)> change;
    bool instant;
  };
  const Case cases[] = {
      {"all on hand, cost equal to amount", [](Json&, Json&) {}, true},
      {"ut absent", [](Json& row, Json&) { row.erase("ut"); }, false},
      {"ut null", [](Json& row, Json&) { row["ut"] = nullptr; }, false},
      {"ut 5", [](Json& row, Json&) { row["ut"] = 5; }, false},
      {"ut 0.0", [](Json& row, Json&) { row["ut"] = 0.0; }, true},
      {"no stone field, stone cost 0", [](Json&, Json& state) { state.erase("stone"); }, false},
      {"wood short", [](Json&, Json& state) { state["wood"] = 99.5; }, false},
      {"one item short", [](Json&, Json& state) { state["items"][0]["count"] = 1; }, false},
      {"no items asked", [](Json& row, Json&) { row["bci_raw"] = nullptr; }, true},
  };
  for (const auto& c : cases) {
    // Fresh copies per case keep one change from leaking into the next.
    Json row = base_row;
    Json state = base_state;
    c.change(row, state);
    EXPECT_EQ(free_instant(step_of(row), state, effects.lookup()), c.instant) << c.what;
  }
}

}  // namespace
}  // namespace zuv
