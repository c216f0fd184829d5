/*
 * Drives the settings store's two ways of changing one stream, update_module_settings and
 * update_overrides, and checks the result in memory and in the saved file. Each test starts from a
 * store where stream 1 owns the gather module and stream 0 holds a scoped interval, with the write
 * counter at zero. Tests then read back the stream's overlay, its effective settings and the write
 * count. Calls that are refused or whose write fails are compared with a snapshot taken
 * beforehand, since they must leave both memory and file as they were.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_tables.hpp"
#include "settings/store_fixture.hpp"
#include "support/error_text.hpp"

namespace zuv::settings_store_modules_test {
namespace {
using testing::error_text;

// Castle labels have the form "mail / nickname". The refusal test passes a bare "Alpha" to show
// that a label without the mail part is turned down.
const std::string kAlpha = "alpha@example.com / Alpha";
const std::string kBeta = "beta@example.com / Beta";
const std::string kPending(kPendingImportMessage);

// Has no "castles" key, so a test that wants per-castle plans inside the plan must add it. The
// "builder" mode lets a test tell this plan from the global one.
Json builder_plan() {
  return {{"mode", "builder"},
          {"adaptive", Json::array()},
          {"builder", Json::array()},
          {"reserve_rss", true}};
}

// Leaves construction_castles at its default, so a call using these options does not touch the
// stream's castle plans.
ModuleUpdateOptions scoped(Json updates) {
  ModuleUpdateOptions options;
  options.scoped_updates = std::move(updates);
  return options;
}

// Counterpart of scoped(): only the castle plans are given. An empty object is not the same as
// leaving them out, because it removes the stored plans.
ModuleUpdateOptions castles(Json plans) {
  ModuleUpdateOptions options;
  options.construction_castles = std::move(plans);
  return options;
}

class StoreModules : public testing::SettingsStoreTest {
 protected:
  // Stream 1 owns the gather module; stream 0 holds a scoped value only.
  std::unique_ptr<SettingsStore> store =
      store_with({{"0", {{"autonomous_interval_minutes", 45}}}, {"1", {{"gather_marches", 2}}}});

  // Remembering an index writes the file, so bytes() has content to compare from the start. The
  // counter is cleared afterwards, which makes the counts in a test cover that test's own calls.
  void SetUp() override {
    store->remember_index(0);
    writes.writes = 0;
  }

  // Memory and file are kept side by side because a half-done update could change one and not the
  // other.
  struct Snapshot {
    Json state;
    std::string file;
  };
  Snapshot snapshot() { return {store->export_state(), bytes()}; }
  // The write count catches a rewrite with identical bytes, which comparing file contents would
  // miss. It holds only if nothing was written since the counter was last cleared.
  void expect_unchanged(const Snapshot& before, const std::string& what) {
    EXPECT_EQ(store->export_state(), before.state) << what;
    EXPECT_EQ(bytes(), before.file) << what;
    EXPECT_EQ(writes.writes, 0) << what;
  }
  // Gives a copy of the stream's entry as it is now, so it has to be fetched again after an
  // update. A stream without an entry gives null.
  Json overlay(const std::string& key) const {
    const Json overrides = store->overrides();
    return overrides.contains(key) ? overrides.at(key) : Json();
  }
};

TEST_F(StoreModules, SnapshotsAndReturnToInheritance) {
  // Stream 2 has no overlay, so this starts from inherited values. The edits below touch three
  // modules (recruit, gather and construction), but the update names only two of them.
  Settings edited = store->effective_settings(2);
  // Flipping the inherited value guarantees a real difference, whatever the default is.
  edited.set("recruit_enabled", !edited.flag("recruit_enabled"));
  edited.set("gather_marches", 5);
  edited.set("construction_use_speedups", true);
  Json plan = builder_plan();
  plan["castles"] = {{kAlpha, "global"}};
  edited.set("construction_plan", plan);

  // Named out of table order; stored in table order.
  store->update_module_settings(2, edited, {{"construction", true}, {"recruit", true}});
  const Json stream = overlay("2");
  EXPECT_EQ(stream["custom_modules"], Json::array({"recruit", "construction"}));
  // Walks the module table instead of a fixed list: a module switched to custom must store each of
  // its fields, including those that were not edited.
  for (const auto& module : MODULE_SETTING_FIELDS) {
    if (module.name != "construction" && module.name != "recruit") continue;
    for (const auto field : module.fields)
      EXPECT_TRUE(stream.contains(std::string(field))) << field;
  }
  EXPECT_EQ(stream["construction_use_speedups"], true);
  // Per-castle plans travel only as construction castles.
  EXPECT_EQ(stream["construction_plan"]["mode"], "builder");
  EXPECT_FALSE(stream["construction_plan"].contains("castles"));
  EXPECT_FALSE(stream.contains("construction_castles"));
  // Only the modules switched to custom are taken from the profile.
  EXPECT_FALSE(stream.contains("gather_marches"));
  // The single write must already hold the new overlay, so file and memory agree after one call.
  EXPECT_EQ(saved()["overrides"], store->overrides());
  EXPECT_EQ(writes.writes, 1);

  // A module not named keeps its state; the last owned module returning to
  // inheritance removes the stream's entry.
  store->update_module_settings(2, edited, {{"recruit", false}});
  EXPECT_EQ(overlay("2")["custom_modules"], Json::array({"construction"}));
  EXPECT_FALSE(overlay("2").contains("recruit_enabled"));
  store->update_module_settings(2, edited, {{"construction", false}});
  EXPECT_FALSE(store->overrides().contains("2"));
  EXPECT_FALSE(saved()["overrides"].contains("2"));

  // Nothing to change still rewrites the file.
  writes.writes = 0;
  // The profile passed in has gather_marches 5, while stream 1 stores 2. Since gather is not
  // named, the 5 is ignored even though the stream owns that module.
  store->update_module_settings(1, edited, Json::object());
  EXPECT_EQ(writes.writes, 1);
  EXPECT_EQ(overlay("1")["gather_marches"], 2);
}

TEST_F(StoreModules, ScopedValuesAndCastlePlans) {
  // Taken once and reused below. Because most calls name no module, its growing out of date does
  // not matter: they change only what the options carry.
  const Settings edited = store->effective_settings(0);
  store->update_module_settings(
      0, edited, Json::object(),
      scoped({{"city_shield_castle", "  " + kAlpha + "  "}, {"auto_rss_castle", kBeta}}));
  // The label went in as padded text and comes back trimmed, as a list with one entry.
  EXPECT_EQ(overlay("0")["city_shield_castle"], Json::array({kAlpha}));
  EXPECT_EQ(store->effective_settings(0).get("auto_rss_castle"), kBeta);

  // Empty text and null mean different things here: empty text stores an empty target list, while
  // null drops the key so the stream inherits again.
  store->update_module_settings(0, edited, Json::object(),
                                scoped({{"city_shield_castle", ""}, {"auto_rss_castle", nullptr}}));
  EXPECT_EQ(overlay("0")["city_shield_castle"], Json::array());
  EXPECT_FALSE(overlay("0").contains("auto_rss_castle"));

  store->update_module_settings(0, edited, Json::object(),
                                castles({{kAlpha, "global"}, {kBeta, builder_plan()}}));
  Json global_plan = store->global_settings().get("construction_plan");
  // A plan stored for one castle has no "castles" map of its own, so the key must go before the
  // two plans can be compared.
  global_plan.erase("castles");
  EXPECT_EQ(store->effective_settings(0).get("construction_plan")["castles"][kAlpha], global_plan);
  EXPECT_EQ(overlay("0")["construction_castles"][kBeta]["mode"], "builder");
  // Null leaves them; an empty map removes them.
  store->update_module_settings(0, edited, {{"heal", true}});
  // The call above passed no options, and both castle plans are still there although it switched
  // the heal module to custom.
  EXPECT_EQ(overlay("0")["construction_castles"].size(), 2u);
  store->update_module_settings(0, edited, Json::object(), castles(Json::object()));
  EXPECT_FALSE(overlay("0").contains("construction_castles"));
  EXPECT_EQ(saved()["overrides"], store->overrides());
}

// Runs through the refusals in the order the checks are made: argument shapes, the profile, module
// states, scoped values, then model rules. A pending import and a failing write follow. Stream 1
// is used because it already has an overlay that a faulty update could damage.
TEST_F(StoreModules, RefusalsChangeNothing) {
  const Snapshot before = snapshot();
  const Settings valid = store->effective_settings(1);
  // Setting an unsupported troop type succeeds on the record itself; the refusal comes when the
  // store checks the profile.
  Settings invalid = valid;
  invalid.set("troop_type", "Dragons");
  // A legal request on its own, so where it is passed, the refusal must come from the other
  // argument.
  const Json gather = {{"gather", true}};
  using Call = std::function<void()>;
  // The calls capture the locals by reference and run only in the loop below, so those locals must
  // outlive this list.
  const std::vector<std::pair<std::string, Call>> refused = {
      {"Invalid emulator module settings update",
       [&] { store->update_module_settings(true, valid, gather); }},
      {"Invalid emulator module settings update",
       [&] { store->update_module_settings(-1, valid, gather); }},
      {"Invalid emulator module settings update",
       [&] { store->update_module_settings("1", valid, gather); }},
      {"Invalid emulator module settings update",
       [&] { store->update_module_settings(1, valid, Json::array()); }},
      // The profile is checked before the module states.
      {"Choose one supported troop type",
       [&] {
         // Two faults in one call: the troop type and the state 1. Getting the troop type message
         // proves which is checked first.
         store->update_module_settings(1, invalid, {{"gather", 1}});
       }},
      {"Invalid custom module state: gather",
       [&] {
         // The number 1 is not taken as true; a module state has to be a real boolean.
         store->update_module_settings(1, valid, {{"gather", 1}});
       }},
      {"Invalid custom module state: farming",
       [&] {
         store->update_module_settings(1, valid, {{"farming", true}});
       }},
      {"Scoped setting updates must be an object",
       [&] {
         // Json::array is spelled out because a plain brace list of pairs starting with text would
         // become an object, as it does elsewhere in these tests.
         store->update_module_settings(1, valid, gather,
                                       scoped(Json::array({Json::array({"auto_rss_castle", ""})})));
       }},
      {"Invalid scoped setting update",
       [&] {
         store->update_module_settings(1, valid, gather, scoped({{"autonomous_enabled", true}}));
       }},
      // Every key is checked before any value.
      {"Invalid scoped setting update",
       [&] {
         store->update_module_settings(1, valid, gather,
                                       scoped({{"auto_rss_castle", 5}, {"gather_marches", 2}}));
       }},
      {"Full-pass interval must be a whole number of minutes",
       [&] {
         store->update_module_settings(1, valid, gather,
                                       scoped({{"autonomous_interval_minutes", 1.5}}));
       }},
      {"Auto RSS enabled must be a boolean",
       [&] {
         store->update_module_settings(1, valid, gather, scoped({{"auto_rss_enabled", 1}}));
       }},
      {"Auto RSS march limit must be a whole number",
       [&] {
         store->update_module_settings(1, valid, gather, scoped({{"auto_rss_marches", 2.5}}));
       }},
      {"Auto RSS march limit must be a whole number",
       [&] {
         store->update_module_settings(1, valid, gather, scoped({{"auto_rss_marches", true}}));
       }},
      {"Auto RSS castle must be text",
       [&] {
         store->update_module_settings(1, valid, gather, scoped({{"auto_rss_castle", 5}}));
       }},
      {"Auto RSS farms must be a list",
       [&] {
         store->update_module_settings(1, valid, gather,
                                       scoped({{"auto_rss_farms", Json::object()}}));
       }},
      {"Scoped setting values must be text, a list, or None",
       [&] {
         store->update_module_settings(1, valid, gather, scoped({{"city_shield_castle", 5}}));
       }},
      {"Construction castle overrides must be an object",
       [&] { store->update_module_settings(1, valid, gather, castles(Json::array())); }},
      // Rules of the settings model, met after the lock is taken.
      {"Auto RSS march limit must be 1..5",
       [&] {
         // The value 9 is a whole number, so it passes the type check that stops 2.5 and true, and
         // then fails the range 1..5.
         store->update_module_settings(1, valid, gather, scoped({{"auto_rss_marches", 9}}));
       }},
      {"City Shield castle targets must be unique",
       [&] {
         // The two labels differ only by a leading space. They count as duplicates because labels
         // are trimmed before they are compared.
         store->update_module_settings(1, valid, gather,
                                       scoped({{"city_shield_castle", {kAlpha, " " + kAlpha}}}));
       }},
      {"City Shield castle targets must be non-empty text",
       [&] {
         // Blank text is refused, unlike empty text, which the scoped value test uses to store an
         // empty list.
         store->update_module_settings(1, valid, gather, scoped({{"city_shield_castle", "   "}}));
       }},
      {"Construction castle plans must use Gmail / nickname labels",
       [&] {
         store->update_module_settings(1, valid, gather, castles({{"Alpha", "global"}}));
       }},
  };
  // State is compared after each call, so a leak is reported under the message of the call that
  // caused it.
  for (const auto& [message, call] : refused) {
    EXPECT_EQ(error_text<ValueError>(call), message);
    expect_unchanged(before, message);
  }

  // Both ways of changing a stream must refuse while an import is incomplete, although the
  // requests themselves are valid.
  store->set_incomplete_import(true);
  EXPECT_EQ(error_text<ConfigTransactionError>([&] {
              store->update_module_settings(1, valid, {{"gather", false}});
            }),
            kPending);
  EXPECT_EQ(error_text<ConfigTransactionError>([&] {
              store->update_overrides(1, {{"gather_marches", 3}});
            }),
            kPending);
  expect_unchanged(before, "pending import");
  store->set_incomplete_import(false);

  // Returning gather to inheritance would change the overlay, so a store that updated memory
  // before the write succeeded would fail the state comparison.
  writes.fail = true;
  EXPECT_THROW(store->update_module_settings(1, valid, {{"gather", false}}), OSError);
  EXPECT_EQ(store->export_state(), before.state);
  EXPECT_EQ(bytes(), before.file);
}

TEST_F(StoreModules, FieldPathUpdatesBuildModuleSnapshots) {
  // A resource path owns the whole gather module at the stream's values.
  store->update_overrides(0, {{"resources.Food.priority", 9}});
  EXPECT_EQ(store->custom_modules(0), (std::set<std::string>{"gather"}));
  // Only Food's priority differs from the global resources. One path is enough to store the full
  // resources table, not just the field that was named.
  Json expected = store->global_settings().field_dict("resources");
  expected["Food"]["priority"] = 9;
  EXPECT_EQ(overlay("0")["resources"], expected);
  EXPECT_EQ(overlay("0")["autonomous_interval_minutes"], 45);

  // Editing one field of a module and inheriting another keeps the module
  // owned, the inherited field at the global value; the stream's castle plans
  // stay its own.
  store->update_module_settings(3, store->effective_settings(3), Json::object(),
                                castles({{kAlpha, builder_plan()}}));
  store->update_overrides(3, {{"construction_plan", builder_plan()}});
  // Must hold before going on: if the stream's plan were still the global one, the later check
  // that it returned to the global plan would prove nothing.
  ASSERT_EQ(store->effective_settings(3).get("construction_plan")["mode"], "builder");
  // The last argument lists fields to inherit. The module stays custom because another of its
  // fields is set in the same call.
  store->update_overrides(3, {{"construction_use_speedups", true}},
                          Json::array({"construction_plan"}));
  EXPECT_EQ(store->custom_modules(3), (std::set<std::string>{"construction"}));
  Json global_plan = store->global_settings().get("construction_plan");
  global_plan.erase("castles");
  EXPECT_EQ(overlay("3")["construction_plan"], global_plan);
  EXPECT_EQ(overlay("3")["construction_use_speedups"], true);
  EXPECT_EQ(overlay("3")["construction_castles"][kAlpha]["mode"], "builder");

  // Nothing to change: nothing written.
  writes.writes = 0;
  // Differs from update_module_settings, which rewrites the file even when nothing changes. An
  // empty object is accepted for the inherited fields as well as an empty or missing list.
  store->update_overrides(3, Json::object());
  store->update_overrides(3, Json::object(), Json::object());
  EXPECT_EQ(writes.writes, 0);
}

}  // namespace
}  // namespace zuv::settings_store_modules_test
