/*
 * Checks what the settings store answers when read: effective settings, the fields a stream
 * overrides and the modules it owns. Each test builds a store from a global profile and per-stream
 * overlays, either through Init or the fixture's helper, and then queries it. Effective settings
 * start from the global profile with the overlay laid over it, except that City Shield targets and
 * castle plans come from the stream alone. Loading normalises overlays and completes partial
 * modules, so answers can hold more than the test put in.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_paths.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_store_init.hpp"
#include "settings/settings_tables.hpp"
#include "settings/store_fixture.hpp"
#include "support/error_text.hpp"

namespace zuv::settings_store_queries_test {
namespace {
using testing::error_text;

const std::string kAlpha = "alpha@example.com / Alpha";
const std::string kBeta = "beta@example.com / Beta";

// Differs in mode from the default global plan, which is "adaptive", so a resolved plan shows
// where it came from.
Json builder_plan() {
  return {{"mode", "builder"},
          {"adaptive", Json::array()},
          {"builder", Json::array()},
          {"reserve_rss", true}};
}

class StoreQueries : public testing::SettingsStoreTest {};

TEST_F(StoreQueries, AStreamWithoutOverlayTakesTheGlobalProfile) {
  SettingsStore::Init init;
  Settings global;
  global.set("city_shield_castle", Json::array({kAlpha}));
  // Init is filled by hand here because the test needs a global profile with City Shield targets
  // set.
  init.global_settings = global;
  init.path = file;
  const SettingsStore store(std::move(init));

  const Settings effective = store.effective_settings(7);
  Json expected = store.global_settings().to_dict();
  // These two values are the exceptions to inheritance: the global target list holds a castle, yet
  // the stream gets an empty list and an empty castle map.
  expected["city_shield_castle"] = Json::array();
  expected["construction_plan"]["castles"] = Json::object();
  EXPECT_EQ(effective.to_dict(), expected);
  EXPECT_TRUE(store.overridden_fields(7).empty());
  EXPECT_TRUE(store.custom_modules(7).empty());
}

TEST_F(StoreQueries, StreamNumbersMustBeNonNegativeInts) {
  const auto store = store_with(Json::object());
  // The value 1.0 equals 1 and "1" reads as 1, but both are refused: the index must be a JSON
  // integer, and a boolean does not count as one.
  for (const Json& index : {Json(true), Json(1.0), Json("1"), Json(-1), Json(nullptr)}) {
    EXPECT_EQ(error_text<ValueError>([&] { (void)store->effective_settings(index); }),
              "Emulator index must be a non-negative integer")
        << index;
    EXPECT_EQ(error_text<ValueError>([&] { (void)store->custom_modules(index); }),
              "Emulator index must be a non-negative integer")
        << index;
  }
  // Asking for overridden fields is lenient: an index that names no stream gives an empty set
  // where the other two queries throw.
  EXPECT_TRUE(store->overridden_fields(-1).empty());
  EXPECT_TRUE(store->overridden_fields(true).empty());
}

TEST_F(StoreQueries, CityShieldTargetsComeFromTheOverlayOnly) {
  SettingsStore::Init init;
  Settings global;
  global.set("city_shield_castle", Json::array({kAlpha}));
  global.set("autonomous_interval_minutes", 120);
  init.global_settings = global;
  // Each stream sets one of the two values. For the missing one, stream 1 falls back to the global
  // interval of 120, but stream 0 gets no targets.
  init.overrides = {{"0", {{"autonomous_interval_minutes", 45}}},
                    {"1", {{"city_shield_castle", Json::array({kBeta})}}}};
  init.path = file;
  const SettingsStore store(std::move(init));

  EXPECT_EQ(store.effective_settings(0).get("city_shield_castle"), Json::array());
  EXPECT_EQ(store.effective_settings(0).get("autonomous_interval_minutes"), 45);
  EXPECT_EQ(store.effective_settings(1).get("city_shield_castle"), Json::array({kBeta}));
  EXPECT_EQ(store.effective_settings(1).get("autonomous_interval_minutes"), 120);
  // A scoped value is listed under its own name and brings no other fields with it, unlike a field
  // that belongs to a module.
  EXPECT_EQ(store.overridden_fields(1), (std::set<std::string>{"city_shield_castle"}));
}

TEST_F(StoreQueries, CastlePlansResolveAgainstTheGlobalPlan) {
  // The stream owns the construction module with another mode; a castle set
  // to "global" still follows the global profile's plan.
  const auto store =
      store_with({{"3",
                   {{"construction_plan", builder_plan()},
                    {"construction_castles", {{kAlpha, "global"}, {kBeta, builder_plan()}}}}}});
  const Json global_plan = store->global_settings().get("construction_plan");
  // The test needs the stream's mode and the global mode to differ; otherwise it could not tell
  // which plan the "global" castle followed.
  ASSERT_EQ(global_plan["mode"], "adaptive");

  const Json resolved = store->effective_settings(3).get("construction_plan");
  EXPECT_EQ(resolved["mode"], "builder");
  Json expected_alpha = global_plan;
  expected_alpha.erase("castles");
  EXPECT_EQ(resolved["castles"][kAlpha], expected_alpha);
  EXPECT_EQ(resolved["castles"][kBeta]["mode"], "builder");
  EXPECT_EQ(resolved["castles"][kBeta]["reserve_rss"], true);

  // Passing false keeps the stored word "global" for the castle instead of replacing it with the
  // plan it stands for.
  const Json kept = store->effective_settings(3, false).get("construction_plan");
  EXPECT_EQ(kept["castles"][kAlpha], "global");
  EXPECT_EQ(store->custom_modules(3), (std::set<std::string>{"construction"}));
}

TEST_F(StoreQueries, ResultsArePrivateCopies) {
  const auto store = store_with({{"0", {{"construction_castles", {{kAlpha, "global"}}}}}});
  Settings first = store->effective_settings(0);
  Json plan = first.get("construction_plan");
  // Changes a value deep inside the resolved castle plan and puts it back into the first result. A
  // second query must still show the global mode, so no nested data may be shared.
  plan["castles"][kAlpha]["mode"] = "builder";
  first.set("construction_plan", plan);
  first.set("gather_marches", 5);
  const Settings second = store->effective_settings(0);
  EXPECT_EQ(second.get("construction_plan")["castles"][kAlpha]["mode"], "adaptive");
  EXPECT_EQ(second.get("gather_marches"), store->global_settings().get("gather_marches"));
}

TEST_F(StoreQueries, OverriddenFieldsListEveryValueOfACustomModule) {
  // One resource flag is all the overlay gives. Loading completes the gather module around it,
  // which is why the full field set is expected below.
  const auto store = store_with({{"2", {{"resources", {{"Food", {{"enabled", false}}}}}}}});
  const std::set<std::string> fields = store->overridden_fields(2);
  // Three plain gather fields, plus one dotted path for each pairing of resource type and resource
  // field, such as "resources.Food.enabled".
  std::set<std::string> expected = {"gather_enabled", "gather_marches", "gather_full_march"};
  for (const auto type : RESOURCE_TYPES) {
    for (const auto field : RESOURCE_FIELDS)
      expected.insert("resources." + std::string(type) + "." + std::string(field));
  }
  EXPECT_EQ(fields, expected);
  // Text is accepted as a stream number here, while effective_settings refuses it.
  EXPECT_EQ(store->overridden_fields("2"), expected);
  EXPECT_EQ(store->custom_modules(2), (std::set<std::string>{"gather"}));
  EXPECT_FALSE(store->effective_settings(2).resource("Food").enabled.get<bool>());
}

TEST_F(StoreQueries, AnOverlayThatDoesNotCombineWithTheGlobalProfileIsRefused) {
  // Sanctuary held by the stream needs Heal, which the global profile lacks;
  // normalising turns Heal on in the overlay, so the store still loads.
  const auto store = store_with({{"0", {{"sanctuary_enabled", true}}}});
  EXPECT_TRUE(store->effective_settings(0).flag("heal_enabled"));
  // Unlike the Sanctuary case, a value out of range is not repaired, so building the store fails.
  EXPECT_EQ(error_text<ValueError>([&] {
              (void)store_with({{"0", {{"gather_marches", 9}}}});
            }),
            "Gather marches must be 1..5");
}

}  // namespace
}  // namespace zuv::settings_store_queries_test
