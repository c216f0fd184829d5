/*
 * Checks how one building step turns into a build request or a refusal code. A Scene owns its
 * catalog, state and building; two helpers set up a new building and an upgrade, and a test then
 * changes what it is about. The result comes back as text, either the request's JSON or the code,
 * so one comparison covers both. The checks run in a fixed order, and cases with two things
 * missing show which is reported first.
 */
#include "catalogs/construction_request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "construction_fixtures.hpp"

namespace zuv {
namespace {

using namespace testing_construction;

// With an empty effects table the catalog's costs and times apply unchanged, so the sums below can
// be worked out by hand.
const EffectsLookup kNoEffects = [](const Json&) { return EffectsTable{}; };

// A's construction costs 600 wood and is instant; level 1 is free and instant;
// level 2 costs wood and stone, asks for two items of 7 at level 1, takes time.
Json request_catalog() {
  Json a_levels = Json::parse(R"([
      {"lv": 0, "bc_raw": [1], "bc_pairs": [{"gid": 67174403, "amount": 600}], "ut": 0},
      {"lv": 1, "bc_raw": 0, "ut": 0},
      {"lv": 2, "bc_raw": [1], "bc_pairs": [{"gid": 67174403, "amount": 600},
                                            {"gid": 67174405, "amount": 10}],
       "bci_raw": [{"t": 7, "l": 1, "c": 2}], "ut": 30}])");
  Json catalog = catalog_with({{kA, a_levels}});
  // In ev2 stand the resource gid and the amount one pack gives: 100 wood at level 1, 1000 at
  // level 2.
  catalog["items"] = Json::parse(R"([{"gid": 67240092, "lvs": [
      {"lv": 1, "ev2": "67174403,100", "s": 30}, {"lv": 2, "ev2": "67174403,1000", "s": 10}]}])");
  return catalog;
}

struct Scene {
  Json catalog = request_catalog();
  Json state;
  Json building;
  int64_t level;
  // The step points at this scene's own building and catalog row and is built anew on each call,
  // so a scene can be copied or edited freely beforehand. The level must exist for the building's
  // type, because the lookup result is dereferenced directly.
  Json prepare(bool use_packs = true, const ResourceReserve& reserve = {}) const {
    const Json& row = *find_level(level);
    return zuv::prepare(Step{BuildingRef(BuildingRef(), &building), level, &row}, state, catalog,
                        use_packs, reserve, kNoEffects);
  }
  // Searches by value and not by position, so it still finds the right row after a test has
  // changed the building's gid.
  const Json* find_level(int64_t lv) const {
    for (const Json& r : catalog["building_types"]) {
      if (r["gid"] == building["gid"]) {
        for (const Json& l : r["levels"]) {
          if (l["lv"] == lv) return &l;
        }
      }
    }
    return nullptr;
  }
};

// The building does not exist yet: it has level -1 and no id, and its first step is level 0. A kB
// already occupies slot 11, and 1000 wood covers the cost of 600. A null pos leaves the choice of
// slot to the code under test.
Scene new_a(int64_t castle_lv, Json pos = nullptr) {
  Scene s;
  s.state = state_with({row(kB, 5, 11, 1)}, castle_lv);
  s.state["wood"] = 1000;
  s.building = {{"gid", kA}, {"pos", pos}, {"lv", -1}, {"sta", 0}, {"unlock", 1}, {"instance", 1}};
  s.level = 0;
  return s;
}

// Stone and items match what level 2 asks for exactly, 10 and 2, so taking away any of either
// causes a refusal. Index 1 is the row added here, since the castle's row comes first. The
// building is a copy: editing it does not change the state's list, nor the other way round.
Scene upgrade_a(int64_t level) {
  Scene s;
  s.state = state_with({row(kA, 9, 12, level - 1)}, 5);
  s.state["wood"] = 1000;
  s.state["stone"] = 10;
  s.state["bvc"] = "voucher";
  s.state["items"] = {{{"gid", 7}, {"level", 1}, {"count", 2}}};
  s.building = s.state["buil"][1];
  s.level = level;
  return s;
}

// Only Blocked becomes text; another exception escapes and fails the test.
std::string outcome(const Scene& s, bool use_packs = true, const ResourceReserve& reserve = {}) {
  try {
    return s.prepare(use_packs, reserve).dump();
  } catch (const Blocked& e) {
    return e.what();
  }
}

TEST(Prepare, NewBuildingRequest) {
  // Slot 10 is the first free one. A build time of 0 with no packs used gives directComplete true.
  EXPECT_EQ(outcome(new_a(1)), R"({"action":10002,"type":0,"gid":16842757,"position":10,"r_i":[],)"
                               R"("directComplete":true,"useMojo":false})");
  EXPECT_EQ(outcome(new_a(1, 12)),
            R"({"action":10002,"type":0,"gid":16842757,"position":12,"r_i":[],)"
            R"("directComplete":true,"useMojo":false})");
}

TEST(Prepare, UpgradeRequest) {
  // The upgrade keeps its own slot, with no slot check.
  EXPECT_EQ(outcome(upgrade_a(2)),
            R"({"action":10002,"type":1,"id":9,"gid":16842757,"position":12,)"
            R"("u_c_1":"voucher","r_i":[],"directComplete":false,"useMojo":false})");
}

TEST(Prepare, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    std::function<Scene()> setup;
    const char* expected;
  };
  const Case cases[] = {
      {"busy building",
       [] {
         auto s = upgrade_a(2);
         s.building["sta"] = 1;
         return s;
       },
       "BUILDING_NOT_IDLE"},
      {"building without sta",
       [] {
         auto s = new_a(1);
         // The building list is removed too, which shows that the idle check comes before the list
         // is read.
         s.building.erase("sta");
         s.state.erase("buil");
         return s;
       },
       "BUILDING_NOT_IDLE"},
      {"no castle row",
       [] {
         auto s = new_a(1);
         s.state["buil"] = Json::array();
         return s;
       },
       "BUILDING_COUNT_LOCKED"},
      {"castle level without opening row", [] { return new_a(4); }, "BUILDING_COUNT_LOCKED"},
      {"opening row without the type", [] { return new_a(3); }, "BUILDING_COUNT_LOCKED"},
      {"limit reached",
       [] {
         // Slots 10 and 12 are still free, so the refusal comes from the count: two buildings of
         // the type are the limit at castle level 5.
         auto s = new_a(5);
         s.state["buil"].push_back(row(kA, 20, 13, 1));
         s.state["buil"].push_back(row(kA, 21, 14, 1));
         return s;
       },
       "BUILDING_COUNT_LOCKED"},
      {"slot taken", [] { return new_a(1, 11); }, "NO_FREE_LOT"},
      {"no free slot",
       [] {
         // Together with the kB in slot 11 this fills slots 10 to 12. One kA is below the limit of
         // two, so the count check passes and the slot check refuses.
         auto s = new_a(5);
         s.state["buil"].push_back(row(kA, 20, 10, 1));
         s.state["buil"].push_back(row(kB, 22, 12, 1));
         return s;
       },
       "NO_FREE_LOT"},
      {"outside type without land list",
       [] {
         auto s = new_a(1);
         s.building["gid"] = kSawmill;
         s.state.erase("land_list");
         return s;
       },
       "LAND_STATE_MISSING"},
      {"item requirement as a list",
       [] {
         auto s = upgrade_a(2);
         s.catalog["building_types"][1]["levels"][2]["bci_raw"] = {{7, 1, 2}};
         return s;
       },
       "UNKNOWN_ITEM_REQUIREMENT"},
      {"item requirement without c",
       [] {
         auto s = upgrade_a(2);
         s.catalog["building_types"][1]["levels"][2]["bci_raw"] = {{{"t", 7}}};
         return s;
       },
       "UNKNOWN_ITEM_REQUIREMENT"},
      {"item requirement without l counts level 0",
       [] {
         auto s = upgrade_a(2);
         // The scene owns its two items at level 1, so none count towards a requirement at level
         // 0.
         s.catalog["building_types"][1]["levels"][2]["bci_raw"] = {{{"t", 7}, {"c", 1}}};
         return s;
       },
       "INSUFFICIENT_BUILDING_ITEMS"},
      {"one item short",
       [] {
         auto s = upgrade_a(2);
         s.state["items"][0]["count"] = 1;
         return s;
       },
       "INSUFFICIENT_BUILDING_ITEMS"},
      {"no wood field",
       [] {
         auto s = upgrade_a(2);
         s.state.erase("wood");
         return s;
       },
       "RESOURCE_STATE_MISSING"},
      {"wood as text",
       [] {
         auto s = upgrade_a(2);
         s.state["wood"] = "1000";
         return s;
       },
       "RESOURCE_STATE_MISSING"},
      {"short and no packs owned",
       [] {
         auto s = upgrade_a(2);
         // The amount is compared unrounded: 9.5 is less than the 10 needed.
         s.state["stone"] = 9.5;
         return s;
       },
       "INSUFFICIENT_RSS"},
      {"short and no voucher: the shortfall first",
       [] {
         auto s = upgrade_a(2);
         s.state["wood"] = 10;
         s.state.erase("bvc");
         return s;
       },
       "INSUFFICIENT_RSS"},
      {"no voucher",
       [] {
         auto s = upgrade_a(2);
         s.state.erase("bvc");
         return s;
       },
       "BUILD_VOUCHER_MISSING"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.setup()), c.expected) << c.what;
}

TEST(Prepare, ReserveShortfallIsCoveredByPacksOnlyWhenAllowed) {
  Scene s = new_a(1);
  s.state["items"] = {{{"gid", 67240092}, {"level", 1}, {"count", 3}},
                      {{"gid", 67240092}, {"level", 2}, {"count", 1}}};
  // Holding back 500 of 1000 wood leaves 500 for a cost of 600. The missing 100 is exactly one
  // level 1 pack, listed in r_i as gid, level, count. Using a pack also turns directComplete off,
  // although the build time is 0.
  const ResourceReserve reserve{{67174403, 500}};
  EXPECT_EQ(outcome(s, true, reserve),
            R"({"action":10002,"type":0,"gid":16842757,"position":10,"r_i":[67240092,1,1],)"
            R"("directComplete":false,"useMojo":false})");
  EXPECT_EQ(outcome(s, false, reserve), "INSUFFICIENT_RSS");
  EXPECT_EQ(outcome(s, false), R"({"action":10002,"type":0,"gid":16842757,"position":10,)"
                               R"("r_i":[],"directComplete":true,"useMojo":false})");
  // Now 600 - 150.5 = 449.5 is missing. The three level 1 packs give only 300, so one level 2 pack
  // is taken.
  s.state["wood"] = 150.5;
  EXPECT_EQ(outcome(s), R"({"action":10002,"type":0,"gid":16842757,"position":10,)"
                        R"("r_i":[67240092,2,1],"directComplete":false,"useMojo":false})");
  s.state["wood"] = true;  // counts as 1: the 1000 pack still covers 599
  EXPECT_EQ(s.prepare()["r_i"], Json::parse("[67240092, 2, 1]"));
}

TEST(Prepare, FreeLevelHasNoResourceCheck) {
  // Level 1 has no cost, so the missing wood field, which refuses level 2, does not matter here.
  Scene s = upgrade_a(1);
  s.state.erase("wood");
  EXPECT_EQ(s.prepare()["r_i"], Json::array());
  EXPECT_EQ(s.prepare()["directComplete"], true);
}

}  // namespace
}  // namespace zuv
