/*
 * Checks the table of items that can be unpacked and the rules for requests that use them. A table
 * is loaded from a JSON asset into an ordered map keyed by game id and level, and a request is
 * then judged against it in one of two forms: a single item with a count, or a one-key selection
 * of several levels. Most verdicts are compared as text, with a fixed word for acceptance. Further
 * tests cover counting the owned stock, the switches that enable the feature and the shipped
 * table.
 */
#include "catalogs/inventory.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "asset_fixture.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "value_error_text.hpp"

namespace zuv {
namespace {

constexpr const char* kOk = testing_support::kAccepted;

// 100 level 1: batch and one-key; 100 level 2: one-key only; 100 level 3: neither;
// 200 level 1: one-key; the stamina potion's level 1 is not listed.
constexpr const char* kCatalog = R"({
  "100": [[1, "resource", true, true, 1, 1], [2, "resource", true, false, 2, 2], [3, "chest", false, false, 0, 3]],
  "200": [[1, "resource", true, true, 0, 4]]
})";

class InventoryTest : public testing_support::AssetFolder {
 protected:
  UnpackCatalog sample() const {
    return UnpackCatalog::load(write("inventory_unpack.json", kCatalog));
  }

  // Gives the ValueError message, or kOk if the request passes, so that one table of cases can
  // hold both outcomes.
  static std::string verdict(const UnpackCatalog& catalog, const Json& request) {
    return testing_support::value_error_text([&] { catalog.validate_use_request(request); });
  }
};

TEST_F(InventoryTest, LoadsMembersAndRowsInOrder) {
  const auto catalog = sample();
  ASSERT_EQ(catalog.items().size(), 4U);
  EXPECT_EQ(catalog.items().entries()[0].first, (UnpackKey{100, 1}));
  EXPECT_EQ(catalog.items().entries()[3].first, (UnpackKey{200, 1}));
  EXPECT_EQ(*catalog.items().find(UnpackKey{100, 2}), (UnpackItem{"resource", true, false, 2, 2}));
  // A repeated key keeps its first place and takes the later row.
  const auto repeated =
      UnpackCatalog::load(write("repeat.json", R"({"5": [[1, "a", false, false, 0, 1]],
      "6": [[1, "b", false, false, 0, 2]], "05": [[1, "c", true, true, 0, 3]]})"));
  ASSERT_EQ(repeated.items().size(), 2U);
  EXPECT_EQ(repeated.items().entries()[0].second.category, "c");
  // An empty object is an empty table.
  EXPECT_TRUE(UnpackCatalog::load(write("empty.json", "{}")).items().empty());
}

TEST_F(InventoryTest, BrokenAssetsFailTheLoad) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // The name "x1" fails even with an empty row list, so names are converted whether or not rows
  // follow.
  const Case value_errors[] = {
      {"five values", R"({"1": [[1, "a", true, true, 0]]})",
       "not enough values to unpack (expected 6, got 5)"},
      {"seven values", R"({"1": [[1, "a", true, true, 0, 1, 2]]})",
       "too many values to unpack (expected 6)"},
      {"name not a number", R"({"x1": []})", "invalid literal for int() with base 10: 'x1'"},
      {"byte-order mark", "\xef\xbb\xbf{}",
       "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
  };
  for (const auto& c : value_errors) {
    EXPECT_EQ(testing_support::value_error_text(
                  [&] { (void)UnpackCatalog::load(write("broken.json", c.bytes)); }),
              c.message)
        << c.name;
  }

  EXPECT_THROW((void)UnpackCatalog::load(write("bad.json", "[]")), TypeError);
  EXPECT_THROW((void)UnpackCatalog::load(write("bad.json", R"({"1": {"a": 1}})")), TypeError);
  // The byte \xc3 opens a two-byte sequence, but a quote follows it, so the text is not valid
  // UTF-8.
  EXPECT_THROW(
      (void)UnpackCatalog::load(write("bad.json", "{\"1\": [[1, \"\xc3\", true, true, 0, 1]]}")),
      UnicodeDecodeError);
  EXPECT_THROW((void)UnpackCatalog::load(dir() / "missing.json"), FileNotFoundError);
}

TEST_F(InventoryTest, SingleFormRequests) {
  const auto catalog = sample();
  const auto with = [](Json request, const char* key, const Json& value) {
    request[key] = value;
    return request;
  };
  const auto without = [](Json request, const char* key) {
    request.erase(key);
    return request;
  };
  const std::string refused = "Invalid owned inventory item use";
  const Json batch_item = owned_item_use_request(100, 1);
  const Json single_item = owned_item_use_request(100, 2);
  struct Case {
    const char* name;
    Json request;
    std::string verdict;
  };
  // Field types are strict: um must be false and not 0, and a count of 1.0 or true is refused.
  // Only the action is compared by value, so 10011.0 passes. A batch item takes counts from 1 to
  // 10000, others exactly 1. The stamina potion needs no table row at levels 0 and 1, but then its
  // count must be 1.
  const Case cases[] = {
      {"batch item, 1", batch_item, kOk},
      {"batch item, 10000", owned_item_use_request(100, 1, 10000), kOk},
      {"batch item, 10001", owned_item_use_request(100, 1, 10001), refused},
      {"batch item, 0", owned_item_use_request(100, 1, 0), refused},
      {"single item, 1", single_item, kOk},
      {"single item, 2", owned_item_use_request(100, 2, 2), refused},
      {"unlisted level", owned_item_use_request(100, 4), refused},
      {"potion level 1 unlisted", owned_item_use_request(STAMINA_POTION_GID, 1), kOk},
      {"potion level 0 unlisted", owned_item_use_request(STAMINA_POTION_GID, 0), kOk},
      {"potion, 2 unless listed with batch", owned_item_use_request(STAMINA_POTION_GID, 1, 2),
       refused},
      {"potion level 2", owned_item_use_request(STAMINA_POTION_GID, 2), refused},
      {"um 0", with(batch_item, "um", 0), refused},
      {"um absent", without(batch_item, "um"), refused},
      {"e NIL", with(batch_item, "e", "NIL"), refused},
      {"e absent", without(batch_item, "e"), refused},
      {"g true", with(batch_item, "g", true), refused},
      {"l absent", without(batch_item, "l"), refused},
      {"c 1.0", with(batch_item, "c", 1.0), refused},
      {"c true", with(batch_item, "c", true), refused},
      {"action 10011.0", with(batch_item, "action", 10011.0), kOk},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verdict(catalog, c.request), c.verdict) << c.name;

  // The potion at count 2 passes when the table lists it with batch set.
  const auto listed = UnpackCatalog::load(
      write("potion.json", R"({"67240118": [[1, "stamina", false, true, 0, 1]]})"));
  EXPECT_EQ(verdict(listed, owned_item_use_request(STAMINA_POTION_GID, 1, 2)), kOk);
}

TEST_F(InventoryTest, OneKeyRequests) {
  const auto catalog = sample();
  // The selection is a flat array of triples: game id, level, count.
  const auto one_key = [](const Json& selection) {
    return Json::object({{"action", 10012}, {"is", selection}});
  };
  const std::string shape = "Invalid one-key inventory selection";
  const std::string items = "Invalid one-key inventory items";
  struct Case {
    const char* name;
    Json request;
    std::string verdict;
  };
  // Two messages mark two stages. The shape must be a non-empty array of whole numbers in threes;
  // only then are the items checked, which must share one game id, repeat no level and be listed
  // for one-key use. Action 1 in the last case shows that one-key rules are not tied to 10012.
  const Case cases[] = {
      {"one level", one_key({100, 1, 49999}), kOk},
      {"distinct levels of one item", one_key({100, 1, 3, 100, 2, 4}), kOk},
      {"count 50000", one_key({100, 1, 50000}), items},
      {"count 0", one_key({100, 1, 0}), items},
      {"level twice", one_key({100, 1, 1, 100, 1, 2}), items},
      {"two game ids", one_key({100, 1, 1, 200, 1, 1}), items},
      {"level not for one-key use", one_key({100, 3, 1}), items},
      {"unlisted", one_key({300, 1, 1}), items},
      {"empty", one_key(Json::array()), shape},
      {"two numbers", one_key({100, 1}), shape},
      {"holds true", one_key({100, true, 1}), shape},
      {"holds 1.5", one_key({100, 1, 1.5}), shape},
      {"not an array", one_key(Json::object()), shape},
      {"no is", Json::object({{"action", 1}}), shape},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verdict(catalog, c.request), c.verdict) << c.name;

  const auto empty = UnpackCatalog::load(write("empty.json", "{}"));
  // An empty table refuses ordinary items in both forms, while the potion passes because its
  // exception does not depend on a row.
  EXPECT_EQ(verdict(empty, one_key({100, 1, 1})), items);
  EXPECT_EQ(verdict(empty, owned_item_use_request(100, 1)), "Invalid owned inventory item use");
  EXPECT_EQ(verdict(empty, owned_item_use_request(STAMINA_POTION_GID, 1)), kOk);
}

TEST_F(InventoryTest, RequestWithoutActionIsAKeyError) {
  const auto catalog = sample();
  try {
    // The selection itself would pass, so the error comes from the missing action alone. It is a
    // KeyError and not a refusal.
    catalog.validate_use_request(Json::object({{"is", {100, 1, 1}}}));
    FAIL() << "accepted";
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'action'");
  }
}

TEST(InventoryRequest, SingleFormKeysInOrder) {
  EXPECT_EQ(owned_item_use_request(67240118, 1).dump(),
            R"({"action":10011,"g":67240118,"l":1,"c":1,"e":"nil","um":false})");
  EXPECT_EQ(owned_item_use_request(5, 2, 7).dump(),
            R"({"action":10011,"g":5,"l":2,"c":7,"e":"nil","um":false})");
  // Pairs of potion level and stamina points: level 0 gives 20, level 1 gives 50.
  EXPECT_EQ(STAMINA_POTION_POINTS().entries(),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 20}, {1, 50}}));
}

TEST(ItemStock, SumsPositiveWholeCounts) {
  const Json state = Json::parse(R"({"items": [
      {"gid": 5, "level": 1, "count": 3}, {"gid": 5, "count": 2}, {"gid": 7, "level": 1, "count": 0},
      {"gid": 7, "level": 1, "count": -1}, {"gid": 7, "level": 1, "count": true}, {"gid": 7, "level": 1, "count": 2.5},
      {"gid": 7, "level": 1, "count": "3"}, {"gid": 7, "level": 1}, {"level": 2, "count": 4}, {"gid": 5, "level": 1, "count": 1}
  ]})");
  // For game id 5, level 1 adds up to 3 + 1 = 4, and the entry without a level goes to level 0.
  // The rows of game id 7 drop out: their counts are zero, negative, not whole numbers or absent.
  // A missing gid becomes a null key and is still counted.
  const ItemStock default_zero = {{{5, 1}, 4}, {{5, 0}, 2}, {{nullptr, 2}, 4}};
  EXPECT_EQ(positive_item_stock(state), default_zero);
  // With 1 as the default level, the 2 without a level joins the 4, giving 6.
  const ItemStock default_one = {{{5, 1}, 6}, {{nullptr, 2}, 4}};
  EXPECT_EQ(positive_item_stock(state, std::nullopt, 1), default_one);

  const std::vector<ItemStockKey> only = {{5, 0}};
  EXPECT_EQ(positive_item_stock(state, only), (ItemStock{{{5, 0}, 2}}));
  // An empty list of keys selects nothing, whereas no list at all selects everything.
  EXPECT_TRUE(positive_item_stock(state, std::vector<ItemStockKey>{}).empty());
  EXPECT_EQ(stock_total(positive_item_stock(state), 5, 1), 4);
  EXPECT_EQ(stock_total(positive_item_stock(state), 7, 1), 0);
  // Keys compare as data values.
  EXPECT_EQ(stock_total(positive_item_stock(state), 5.0, 1), 4);

  // The sum stops at the largest int64; plain addition would overflow.
  const Json huge = Json::parse(
      R"({"items": [{"gid": 1, "count": 9223372036854775807}, {"gid": 1, "count": 1}]})");
  EXPECT_EQ(stock_total(positive_item_stock(huge), 1, 0), std::numeric_limits<std::int64_t>::max());

  // A state without items counts as an empty stock, but a state that is no object is an error.
  EXPECT_TRUE(positive_item_stock(Json::object()).empty());
  EXPECT_TRUE(positive_item_stock(Json::parse(R"({"items": []})")).empty());
  EXPECT_THROW((void)positive_item_stock(Json::array()), TypeError);
}

// These types stand for settings with both switches, one, none, or accessor methods in place of
// fields. A switch that the type lacks counts as off, so inventory_enabled works with each of
// them.
struct BothSwitches {
  bool inventory_unpack_enabled = false;
  bool inventory_resource_packs_enabled = false;
};
struct UnpackOnly {
  bool inventory_unpack_enabled = false;
};
struct NoSwitches {};
class Accessors {
 public:
  explicit Accessors(bool packs) : packs_(packs) {}
  bool inventory_unpack_enabled() const { return false; }
  bool inventory_resource_packs_enabled() const { return packs_; }

 private:
  bool packs_;
};

TEST(InventoryEnabled, EitherSwitch) {
  EXPECT_FALSE(inventory_enabled(BothSwitches{}));
  EXPECT_TRUE(inventory_enabled(BothSwitches{true, false}));
  EXPECT_TRUE(inventory_enabled(BothSwitches{false, true}));
  EXPECT_TRUE(inventory_enabled(UnpackOnly{true}));
  EXPECT_FALSE(inventory_enabled(UnpackOnly{false}));
  EXPECT_FALSE(inventory_enabled(NoSwitches{}));
  // The other accessor returns false, so the result follows packs_ alone.
  EXPECT_TRUE(inventory_enabled(Accessors(true)));
  EXPECT_FALSE(inventory_enabled(Accessors(false)));
}

TEST(InventoryAsset, ShippedCatalogLoads) {
  // This has to be an ASSERT, because front() on an empty table is undefined.
  ASSERT_FALSE(UNPACK_ITEMS().empty());
  const auto& [key, item] = UNPACK_ITEMS().entries().front();
  // A one-key selection is valid only for rows with that flag, so the check depends on what the
  // first row holds. The single form with count 1 is open to any listed item.
  if (item.one_key) {
    EXPECT_NO_THROW(
        validate_use_request(Json::object({{"action", 1}, {"is", {key.first, key.second, 1}}})));
  }
  EXPECT_NO_THROW(validate_use_request(owned_item_use_request(key.first, key.second)));
}

}  // namespace
}  // namespace zuv
