/*
 * Checks the lookups over the construction catalog: names, instance limits, type definitions,
 * inventory counts and the fixed resource tables. Most of them take a JSON document, and an empty
 * object stands for the asset that `load_catalog` keeps for the whole process. `CatalogCache` is
 * tested on its own with a temporary file, because the shared asset cannot show a failed or
 * repeated read.
 */
#include "catalogs/construction_catalog.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../core/scoped_temp_dir.hpp"

namespace zuv {
namespace {

const Json kHospital = 16842757;
const Json kSawmill = 16908291;

TEST(BuildingName, TableEntryOrFallback) {
  EXPECT_EQ(building_name(16842755), "Castle");
  EXPECT_EQ(building_name(16908303), "Magic Stone Mine");
  // An id outside the table is put into the name as it is, be it a number or a string.
  EXPECT_EQ(building_name(5), "Building 5");
  EXPECT_EQ(building_name("x"), "Building x");
}

// Each type listed in `building_types` starts with a limit of 1, which larger counts raise. The
// counts 1, 3 and 2 give 16908291 a limit of 3, while a count of 0 leaves 16842757 at 1. Id 77 is
// not a listed type and gets no entry, and a row without pairs is skipped.
TEST(InstanceLimits, LargestCountOfAnyCastleLevel) {
  const Json catalog = Json::parse(R"({
    "building_types": [{"gid": 16908291}, {"gid": 16842757}],
    "building_open": [
      {"lv": 1, "c_l_pairs": [{"gid": 16908291, "count": 1}, {"gid": 77, "count": 9}]},
      {"lv": 2, "c_l_pairs": [{"gid": 16908291, "count": 3}]},
      {"lv": 3},
      {"lv": 4, "c_l_pairs": [{"gid": 16908291, "count": 2}, {"gid": 16842757, "count": 0}]}
    ]})");
  const auto limits = instance_limits(catalog);
  EXPECT_EQ(limits, (std::map<int64_t, int64_t>{{16908291, 3}, {16842757, 1}}));

  const Json without_open = Json::parse(R"({"building_types": [{"gid": 1}, {"gid": 2}]})");
  EXPECT_EQ(instance_limits(without_open), (std::map<int64_t, int64_t>{{1, 1}, {2, 1}}));
}

TEST(InstanceLimits, EmptyCatalogMeansTheLoadedAsset) {
  EXPECT_EQ(instance_limits(Json::object()), instance_limits());
  EXPECT_EQ(instance_limits().at(16908291), 3);
  EXPECT_EQ(definitions(Json::object()), definitions());
  // The map holds pointers into the catalog, not copies of its rows, so a catalog must outlive the
  // definitions made from it.
  EXPECT_EQ(definitions().at(16842757), &load_catalog()["building_types"][1]);
}

TEST(Definitions, LaterRowReplacesEarlierAndMissingGidFails) {
  const Json catalog = Json::parse(R"({"building_types": [
      {"gid": 5, "levels": []}, {"gid": 5, "levels": [{"lv": 1}]}]})");
  const auto types = definitions(catalog);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types.at(5), &catalog["building_types"][1]);
  EXPECT_THROW(definitions(Json::parse(R"({"building_types": [{"levels": []}]})")), KeyError);
  EXPECT_THROW(definitions(Json::parse(R"({"items": []})")), KeyError);
}

// Level 2 adds 3 and 4 to 7 and ignores the boolean count. A row without a level is found under
// level 0, which gives 6. Level 4 gives 0 because neither 2.0 nor -1 is a whole positive count.
TEST(InventoryCount, CountsOneItemLevelOfWholePositiveCounts) {
  const Json state = Json::parse(R"({"items": [
      {"gid": 67240092, "level": 2, "count": 3},
      {"gid": 67240092, "level": 2, "count": 4},
      {"gid": 67240092, "level": 3, "count": 5},
      {"gid": 67240092, "level": 2, "count": true},
      {"gid": 67240092, "count": 6},
      {"gid": 67240092, "level": 4, "count": 2.0},
      {"gid": 67240092, "level": 4, "count": -1},
      {"gid": 1, "level": 2, "count": 50}]})");
  struct Case {
    Json level;
    int64_t expected;
  };
  const Case cases[] = {{2, 7}, {3, 5}, {1, 0}, {0, 6}, {4, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(inventory_count(state, 67240092, c.level), c.expected) << c.level;
  }
  // A state without items holds none, but an `items` field that is null is a type error.
  EXPECT_EQ(inventory_count(Json::object(), 67240092), 0);
  EXPECT_THROW(inventory_count(Json::parse(R"({"items": null})"), 1), TypeError);
}

TEST(LoadCatalog, SameObjectEveryCall) {
  const Json& first = load_catalog();
  EXPECT_EQ(&first, &load_catalog());
  EXPECT_TRUE(first.contains("building_types"));
}

class CatalogFile : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next read. Binary mode keeps them unchanged.
  void write(const std::string& bytes) { std::ofstream(path(), std::ios::binary) << bytes; }
  std::filesystem::path path() const { return dir_ / "construction.json"; }

  testing::ScopedTempDir dir_;
};

// The file does not exist until the first write, so the first read must fail and leave nothing
// behind. After a success, the address comparison shows that the same object is returned.
TEST_F(CatalogFile, FailedReadIsNotCachedAndLaterReadSucceeds) {
  CatalogCache cache(path());
  EXPECT_THROW(cache.get(), FileNotFoundError);
  write(R"({"building_types": []})");
  const Json& loaded = cache.get();
  EXPECT_EQ(loaded, Json::parse(R"({"building_types": []})"));
  write("{}");
  EXPECT_EQ(&cache.get(), &loaded);  // a changed file takes effect only in a new process
}

TEST_F(CatalogFile, ByteOrderMarkAndBadJsonAreValueErrors) {
  CatalogCache cache(path());
  // A leading byte order mark is not skipped; it makes otherwise valid JSON fail.
  write("\xEF\xBB\xBF{}");
  EXPECT_THROW(cache.get(), ValueError);
  // One cache serves both halves, which works because the failed read above was not kept.
  write("{\"a\": ");
  EXPECT_THROW(cache.get(), ValueError);
}

TEST(BlockedError, TextIsTheReasonCodeAndFamilyIsValueError) {
  try {
    // Caught through the base type on purpose: code that handles `ValueError` also receives
    // `Blocked`, with the bare reason code as its text.
    throw Blocked("NO_FREE_LOT");
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "NO_FREE_LOT");
  }
}

TEST(Tables, BuildableSetsAndResourceTables) {
  EXPECT_TRUE(buildable_inside(kHospital));
  EXPECT_FALSE(buildable_inside(kSawmill));
  EXPECT_TRUE(buildable_outside(kSawmill));
  EXPECT_FALSE(buildable_outside(CASTLE));
  // A floating-point id is not accepted, although it equals the Hospital's id in value.
  EXPECT_FALSE(buildable_inside(Json(16842757.0)));
  EXPECT_EQ(table_lookup(RESOURCE_GID_FIELDS, 67174409), "food");
  EXPECT_EQ(table_lookup(RESOURCE_PACK_GIDS, 67174405), 67240098);
  EXPECT_EQ(table_lookup(RESOURCE_PRAYERS, 67174403), 50397328);
  EXPECT_FALSE(table_lookup(RESOURCE_GID_FIELDS, 1).has_value());
}

}  // namespace
}  // namespace zuv
