/*
 * Pins down how owned resource packs become a selection that covers a shortage, and how that
 * selection becomes a flat request list. Two helpers translate between short number pairs and JSON
 * rows, so the choice can be tested apart from catalog and inventory. Further tests derive the
 * rows from catalog text and owned counts, then go from cost and castle state to a selection or a
 * refusal.
 */
#include "catalogs/construction_packs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "catalogs/construction_catalog.hpp"
#include "construction_fixtures.hpp"

namespace zuv::construction_packs_test {
namespace {

using testing_construction::blocked;

constexpr int64_t kWood = 67174403;
constexpr int64_t kWoodPack = 67240092;

// Wood pack options, amount x count, item levels numbered in order.
Json options(const std::vector<std::pair<int64_t, int64_t>>& denominations) {
  Json out = Json::array();
  int64_t level = 1;
  for (const auto& [amount, count] : denominations) {
    // Key order matters here, because a later test compares the dumped text of a selected row.
    out.push_back({{"gid", kWoodPack},
                   {"level", level++},
                   {"count", count},
                   {"amount", amount},
                   {"sequence", 10000000}});
  }
  return out;
}

// amount -> use of a selection.
std::vector<std::pair<int64_t, int64_t>> uses(const Json& selection) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const Json& pack : selection)
    out.emplace_back(pack["amount"], pack["use"]);
  return out;
}

// A selection must cover the whole deficit or stay empty: 2500 against two packs of 1000 gives
// nothing. Overshoot is accepted, so 12500 takes one 10000 and three 1000, 500 too much. For 3500
// the smaller packs add up to only 3000, so a single 5000 is used instead.
TEST(FastUseResourcePacks, FastGetSelection) {
  using Uses = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    double deficit;
    std::vector<std::pair<int64_t, int64_t>> owned;
    Uses expected;
  };
  const Case cases[] = {
      {12000, {{10000, 2}, {1000, 5}}, {{10000, 1}, {1000, 2}}},
      {12500, {{10000, 2}, {1000, 5}}, {{10000, 1}, {1000, 3}}},
      {3500, {{5000, 2}, {2000, 1}, {1000, 1}}, {{5000, 1}}},
      {2500, {{1000, 2}}, {}},
      {13999.5, {{10000, 3}, {5000, 2}, {2000, 3}, {1000, 1}}, {{10000, 1}, {2000, 2}}},
      {0, {{1000, 2}}, {}},
      {1500, {{1000, 1}, {10000, 1}}, {{10000, 1}}},  // sorted by amount, largest first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uses(fast_use_resource_packs(kWood, c.deficit, options(c.owned))), c.expected)
        << c.deficit;
  }
}

// Two rows of 1000 tie, and the deficit of 1 is met from the later one, level 2. A sort that
// swapped equal amounts would pick level 1.
TEST(FastUseResourcePacks, EqualAmountsKeepOrderAndOtherItemsAreNeverUsed) {
  Json equal = options({{1000, 2}, {1000, 1}});
  const Json selection = fast_use_resource_packs(kWood, 1, equal);
  ASSERT_EQ(selection.size(), 1u);
  EXPECT_EQ(selection[0]["level"], 2);
  EXPECT_EQ(selection[0].dump(),
            R"({"gid":67240092,"level":2,"count":1,"amount":1000,"sequence":10000000,"use":1})");

  Json foreign = options({{1000, 5}});
  foreign[0]["gid"] = 67240400;
  EXPECT_TRUE(fast_use_resource_packs(kWood, 1, foreign).empty());
  // Resource 1 has no pack item: with no options that goes unnoticed, with one option the lookup
  // throws.
  EXPECT_TRUE(fast_use_resource_packs(1, 5, Json::array()).empty());
  EXPECT_THROW(fast_use_resource_packs(1, 5, options({{1000, 1}})), KeyError);
}

TEST(ResourcePacks, OwnedDenominationsOfTheResource) {
  // For the wood pack, levels 1 and 2 are the usable rows; a space is tolerated after the comma
  // but not before the resource id. The others fail through a third field, another resource, a
  // zero amount or unreadable text.
  const Json catalog = Json::parse(R"({"items": [
      {"gid": 67240092, "lvs": [{"lv": 1, "ev2": "67174403,1000", "s": 30},
                                 {"lv": 2, "ev2": "67174403, 10000"},
                                 {"lv": 3, "ev2": " 67174403,5"},
                                 {"lv": 4, "ev2": "67174403,1000,5"},
                                 {"lv": 5, "ev2": "67174405,1000"},
                                 {"lv": 6, "ev2": "67174403,0"},
                                 {"lv": 7, "ev2": "67174403,oops"}]},
      {"gid": 67240400, "lvs": [{"lv": 1, "ev2": "67174403,500"}]},
      {"gid": 99}]})");
  // Counts of the same level are summed, 2 + 1 = 3 for level 1, while the counts 3.0 and true are
  // skipped, leaving 1 for level 2.
  const Json inventory = Json::parse(R"([
      {"gid": 67240092, "level": 1, "count": 2}, {"gid": 67240092, "level": 1, "count": 1},
      {"gid": 67240092, "level": 2, "count": 3.0}, {"gid": 67240092, "level": 2, "count": 1},
      {"gid": 67240092, "level": 3, "count": 4}, {"gid": 67240092, "level": 4, "count": 4},
      {"gid": 67240092, "level": 5, "count": 4}, {"gid": 67240092, "level": 6, "count": 4},
      {"gid": 67240092, "level": 2, "count": true}, {"gid": 67240400, "count": 7}])");
  EXPECT_EQ(resource_packs(catalog, inventory, kWood).dump(),
            R"([{"gid":67240092,"level":1,"count":3,"amount":1000,"sequence":30},)"
            R"({"gid":67240092,"level":2,"count":1,"amount":10000,"sequence":10000000}])");
  Json with_foreign = catalog;
  // An inventory row without a level counts as level 0, so this catalog row now matches the seven
  // owned packs and a third entry appears.
  with_foreign["items"][1]["lvs"][0]["lv"] = 0;
  EXPECT_EQ(resource_packs(with_foreign, inventory, kWood).size(), 3u);

  Json owned_bad = inventory;
  // Unreadable amount text is an error only once its level is owned; the unowned level 7 passed
  // above.
  owned_bad.push_back({{"gid", 67240092}, {"level", 7}, {"count", 1}});
  EXPECT_THROW(resource_packs(catalog, owned_bad, kWood), ValueError);
  EXPECT_THROW(resource_packs(catalog, Json(), kWood), TypeError);
  EXPECT_THROW(resource_packs(Json::object(), inventory, kWood), KeyError);
}

TEST(PacksForCost, DeficitsAndRefusals) {
  const Json& catalog = load_catalog();
  const Json state = Json::parse(R"({"items": [
      {"gid": 67240092, "level": 1, "count": 5}, {"gid": 67240092, "level": 2, "count": 2}]})");
  EXPECT_TRUE(packs_for_cost(state, kWood, 600, 600, false, nullptr).empty());
  EXPECT_TRUE(packs_for_cost(Json::object(), kWood, 100, 150.5, false).empty());
  EXPECT_EQ(blocked([&] { packs_for_cost(state, kWood, 600, 500, false); }), "INSUFFICIENT_RSS");
  EXPECT_EQ(uses(packs_for_cost(state, kWood, 12600, 100, true, &catalog)),
            (std::vector<std::pair<int64_t, int64_t>>{{10000, 1}, {1000, 3}}));
  // The owned packs are worth 2 x 10000 + 5 x 1000 = 25000, far below 90000.
  EXPECT_EQ(blocked([&] { packs_for_cost(state, kWood, 90000, 0, true); }), "INSUFFICIENT_RSS");
  EXPECT_EQ(blocked([&] { packs_for_cost(Json::object(), kWood, 10, 0, true); }),
            "INSUFFICIENT_RSS");
}

TEST(ResourcePackRequestItems, OrderedBySequence) {
  const Json packs = Json::parse(R"([
      {"gid": 1, "level": 1, "use": 2, "sequence": 30},
      {"gid": 2, "level": 2, "use": 3},
      {"gid": 3, "level": 3, "use": 4, "sequence": 10}])");
  // Each pack becomes gid, level, use; sequence 10 comes before 30, and a missing sequence goes
  // last.
  EXPECT_EQ(resource_pack_request_items(packs), Json::parse("[3, 3, 4, 1, 1, 2, 2, 2, 3]"));
  EXPECT_EQ(resource_pack_request_items(Json::array()), Json::array());
  EXPECT_THROW(resource_pack_request_items(Json::parse(R"([{"gid": 1, "level": 1}])")), KeyError);
  // An explicit null is not treated as a missing sequence. The second row gives the sort something
  // to compare it with.
  EXPECT_THROW(resource_pack_request_items(Json::parse(R"([
      {"gid": 1, "level": 1, "use": 1, "sequence": null},
      {"gid": 2, "level": 1, "use": 1, "sequence": 4}])")),
               TypeError);
  EXPECT_THROW(resource_pack_request_items(Json::parse(R"([
      {"gid": 1, "level": 1, "use": 1, "sequence": "a"},
      {"gid": 2, "level": 1, "use": 1, "sequence": 4}])")),
               TypeError);
}

}  // namespace
}  // namespace zuv::construction_packs_test
