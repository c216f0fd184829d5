/*
 * Changes an open settings store through its public writers and checks that memory and file move
 * together. A refused or failed update must leave both as they were, while one whose file was
 * replaced but whose folder sync failed must leave both changed. The fields of a module are
 * overridden as a group: a stream that sets one of them owns the module from then on, and
 * inheriting one gives the module back, while a few values such as the interval stand alone. The
 * last two tests run threads against one store to show that updates are neither seen half done nor
 * lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "settings/resource_settings.hpp"
#include "settings/settings_store.hpp"
#include "settings/store_fixture.hpp"
#include "support/error_text.hpp"

namespace zuv::settings_store_updates_test {
namespace {
using testing::error_text;

class StoreUpdates : public testing::SettingsStoreTest {
 protected:
  // Stream 0 starts with a value that belongs to no module, stream 1 with the gather module; many
  // tests count on that difference. The initializer runs before googletest calls SetUp(), so what
  // store_with needs must be ready once the base class is constructed.
  std::unique_ptr<SettingsStore> store =
      store_with({{"0", {{"autonomous_interval_minutes", 45}}}, {"1", {{"gather_marches", 2}}}});

  // The state a refused or failed update must leave: memory and file.
  struct Snapshot {
    Json state;
    std::string file;
  };
  // Pairs the state in memory with the file's exact text, so a rewrite with equal content but
  // another layout would still be noticed.
  Snapshot snapshot() { return {store->export_state(), bytes()}; }
  void expect_unchanged(const Snapshot& before, const std::string& what) {
    EXPECT_EQ(store->export_state(), before.state) << what;
    EXPECT_EQ(bytes(), before.file) << what;
  }

  using Updates = std::vector<std::pair<std::string, std::function<void()>>>;
  // An update through each writer of the profile and the overlays, by name; the global
  // profile set is `global`.
  Updates profile_updates(const Settings& global) {
    // The profile is captured by copy because the updates run after this function returns, when a
    // temporary passed as `global`, as in the failure test, may be gone. The sync test also
    // expects each entry to change the state when they run in this order; inherit_field, for
    // instance, relies on stream 1 still owning gather.
    return {
        {"set_global", [this, global] { store->set_global(global); }},
        {"update_global_only",
         [this] {
           store->update_global_only({{"autonomous_enabled", true}});
         }},
        {"set_override", [this] { store->set_override(0, "recruit_enabled", true); }},
        {"inherit_field", [this] { store->inherit_field(1, "gather_marches"); }},
        {"replace_overrides",
         [this] {
           store->replace_overrides(4, {{"collect_enabled", true}});
         }},
    };
  }
};

TEST_F(StoreUpdates, SetGlobalWritesThenAdopts) {
  Settings profile = store->global_settings();
  profile.set("alliance_name", "  Night Watch  ");
  profile.set("gather_marches", 4);
  store->set_global(profile);
  // The store adopts the trimmed name, not the text it was given, and the file must hold the same.
  EXPECT_EQ(store->global_settings().text("alliance_name"), "Night Watch");
  EXPECT_EQ(saved()["global"]["alliance_name"], "Night Watch");
  EXPECT_EQ(saved()["overrides"], store->overrides());
  // A stream that owns the gather module keeps its own marches.
  EXPECT_EQ(store->effective_settings(0).get("gather_marches"), 4);
  EXPECT_EQ(store->effective_settings(1).get("gather_marches"), 2);
}

TEST_F(StoreUpdates, RefusedAndFailedUpdatesChangeNothing) {
  // Building the store writes no file, so this save creates the one that the snapshots compare.
  store->remember_index(0);
  const Snapshot before = snapshot();
  Settings invalid = store->global_settings();
  // set() takes the unsupported value without complaint; the check happens when the profile is
  // handed to the store.
  invalid.set("troop_type", "Dragons");
  // Each expected message also serves as the label of its case. The numbers lie just outside their
  // ranges or beyond: 7 marches where 1..5 are allowed, 0 minutes where 1 is the least.
  const std::vector<std::pair<std::string, std::function<void()>>> refused = {
      {"Choose one supported troop type", [&] { store->set_global(invalid); }},
      {"Only global-only settings may be updated here", [&] { store->update_global_only({}); }},
      {"Only global-only settings may be updated here",
       [&] {
         // One field that is not global-only refuses the whole update; autonomous_enabled must not
         // get through on its own.
         store->update_global_only({{"autonomous_enabled", true}, {"gather_enabled", true}});
       }},
      {"autonomous_enabled must be a boolean setting",
       [&] {
         store->update_global_only({{"autonomous_enabled", "yes"}});
       }},
      {"Gather marches must be 1..5", [&] { store->set_override(1, "gather_marches", 7); }},
      {"Full-pass interval must be between 1 and 525600 minutes",
       [&] { store->set_override(2, "autonomous_interval_minutes", 0); }},
      {"Unknown override field: no_such_field",
       [&] {
         store->replace_overrides(0, {{"no_such_field", 1}});
       }},
  };
  for (const auto& [message, update] : refused) {
    EXPECT_EQ(error_text<ValueError>(update), message);
    expect_unchanged(before, message);
  }

  // These updates are valid, so they get as far as the write. That memory is unchanged afterwards
  // shows that the store adopts a new state only once the file has it.
  writes.fail = true;
  for (const auto& [name, update] : profile_updates(Settings())) {
    EXPECT_THROW(update(), OSError) << name;
    expect_unchanged(before, name);
  }
}

// An update whose file took its name but whose folder's sync failed is made: the
// store holds what the file holds, and the NotSyncedError says so.
TEST_F(StoreUpdates, AnUpdateInTheFileWithoutItsSyncIsAdopted) {
  // Done before the sync failure is switched on, so the stream table exists and the later
  // set_streams replaces one.
  store->set_streams(json_loads(R"({"next_index": 2, "bindings": {"0": null, "1": null}})"));
  writes.unsynced = true;
  Settings profile = store->global_settings();
  profile.set("gather_marches", 3);
  Updates updates = profile_updates(profile);
  // Together with the list from the fixture these run in order on one store, each on top of the
  // state the last one left. replace_all stands at the end because it discards what the others
  // built.
  const Updates others = {
      {"update_module_settings",
       [&] {
         store->update_module_settings(1, profile, {{"gather", true}});
       }},
      {"set_streams",
       [&] { store->set_streams(json_loads(R"({"next_index": 3, "bindings": {"2": null}})")); }},
      {"remember_index", [&] { store->remember_index(2); }},
      {"reset_overrides", [&] { store->reset_overrides(Json::array({0})); }},
      {"replace_all",
       [&] {
         store->replace_all(Settings(), {{"5", {{"gather_marches", 5}}}}, 5);
       }},
  };
  updates.insert(updates.end(), others.begin(), others.end());
  for (const auto& [name, update] : updates) {
    // Taken anew in each round, since every update here is adopted in spite of its error.
    const Json before = store->export_state();
    EXPECT_EQ(error_text<NotSyncedError>(update),
              "[Errno 5] Input/output error: '" + file.string() + "'")
        << name;
    // The two comparisons work as a pair: the state has moved on, and it equals the file. Either
    // one alone would also hold for a wrong outcome, such as nothing being changed at all.
    EXPECT_NE(store->export_state(), before) << name;
    EXPECT_EQ(store->export_state(), saved()) << name;
  }
}

TEST_F(StoreUpdates, UpdateGlobalOnlyReturnsAPrivateCopy) {
  Settings result = store->update_global_only({{"autonomous_enabled", true}});
  EXPECT_TRUE(result.flag("autonomous_enabled"));
  EXPECT_EQ(saved()["global"]["autonomous_enabled"], true);
  // Changes the returned profile only; if it were the store's own, this would alter the settings
  // without a check or a write.
  result.set("autonomous_enabled", false);
  EXPECT_TRUE(store->global_settings().flag("autonomous_enabled"));
  // Streams' modules are untouched.
  EXPECT_EQ(store->overrides()["1"]["gather_marches"], 2);
}

TEST_F(StoreUpdates, SetOverrideOwnsTheWholeModule) {
  store->set_override(2, "gather_marches", 3);
  EXPECT_EQ(store->custom_modules(2), (std::set<std::string>{"gather"}));
  const Settings effective = store->effective_settings(2);
  EXPECT_EQ(effective.get("gather_marches"), 3);
  // The rest of the module is frozen at the value it had.
  EXPECT_EQ(effective.get("gather_enabled"), store->global_settings().get("gather_enabled"));
  // The nested resources table is part of the gather module and is copied into the overlay with
  // it, although only gather_marches was set.
  EXPECT_EQ(store->overrides()["2"]["resources"], store->global_settings().field_dict("resources"));
  Settings global = store->global_settings();
  // Flips the value, whatever the default is, so the frozen one in stream 2 must differ from the
  // new global one.
  global.set("gather_full_march", !global.flag("gather_full_march"));
  store->set_global(global);
  EXPECT_NE(store->effective_settings(2).get("gather_full_march"), global.get("gather_full_march"));

  // A second override in a module the stream already owns edits the frozen values. It does not
  // take them from the global profile again, so gather_marches stays 3.
  store->set_override(2, "resources.Wood.enabled", true);
  EXPECT_TRUE(store->effective_settings(2).resource("Wood").enabled.get<bool>());
  EXPECT_EQ(store->effective_settings(2).get("gather_marches"), 3);
  EXPECT_EQ(saved()["overrides"], store->overrides());
}

TEST_F(StoreUpdates, ResearchTablesMergeEntryByEntry) {
  const Json before = store->global_settings().get("research_category_priorities");
  store->set_override(0, "research_category_priorities", {{"military", 9}});
  // Only the named category changes: the expected table is the global one with "military" set to
  // 9, not a table with that single entry.
  Json expected = before;
  expected["military"] = 9;
  EXPECT_EQ(store->effective_settings(0).get("research_category_priorities"), expected);
  // Stream 0 also overrides its interval, but that belongs to no module and so is not listed.
  EXPECT_EQ(store->custom_modules(0), (std::set<std::string>{"research"}));
}

TEST_F(StoreUpdates, HealAndSanctuaryFollowEachOther) {
  // The field set last decides: turning Sanctuary on brings Heal with it, and turning Heal off
  // takes Sanctuary down again.
  store->set_override(3, "sanctuary_enabled", true);
  EXPECT_TRUE(store->effective_settings(3).flag("heal_enabled"));
  store->set_override(3, "heal_enabled", false);
  EXPECT_FALSE(store->effective_settings(3).flag("sanctuary_enabled"));
}

TEST_F(StoreUpdates, ScopedValuesAreSetAndCleared) {
  store->set_override(0, "autonomous_interval_minutes", 90);
  EXPECT_EQ(store->effective_settings(0).get("autonomous_interval_minutes"), 90);
  // Null removes the override. It was the last one stream 0 had, so the stream's whole entry goes,
  // not just the field.
  store->set_override(0, "autonomous_interval_minutes", nullptr);
  EXPECT_FALSE(store->overrides().contains("0"));
  EXPECT_EQ(saved()["overrides"], store->overrides());

  store->set_override(1, "auto_rss_marches", 2);
  store->inherit_field(1, "auto_rss_marches");
  // Looks for the field and not for the stream's entry, because stream 1 still owns its gather
  // module.
  EXPECT_EQ(store->overridden_fields(1).count("auto_rss_marches"), 0u);
}

TEST_F(StoreUpdates, InheritFieldReturnsTheModule) {
  store->set_override(1, "autonomous_interval_minutes", 60);
  // Names one nested field, yet all of gather returns to the global profile, including the marches
  // of 2 that the fixture set. The interval stays because it is outside the module.
  store->inherit_field(1, "resources.Food.priority");
  EXPECT_TRUE(store->custom_modules(1).empty());
  EXPECT_EQ(store->overridden_fields(1), (std::set<std::string>{"autonomous_interval_minutes"}));
  EXPECT_EQ(store->effective_settings(1).get("gather_marches"),
            store->global_settings().get("gather_marches"));
}

TEST_F(StoreUpdates, OverriddenAndInheritedInOneUpdate) {
  // A module made custom by this update takes the global value of an
  // inherited field of it.
  store->update_overrides(1, {{"gather_enabled", true}}, Json::array({"gather_marches"}));
  EXPECT_EQ(store->effective_settings(1).get("gather_marches"),
            store->global_settings().get("gather_marches"));
  EXPECT_TRUE(store->effective_settings(1).flag("gather_enabled"));

  // The index must be a non-negative integer, and true does not pass for 1. A single string is not
  // taken as a list of paths, and "gather" is refused because it names a module and not a field.
  // In the last case both index and path are wrong, and the index is reported.
  const std::vector<std::pair<std::string, std::function<void()>>> refused = {
      {"Invalid emulator override update", [&] { store->update_overrides(true, Json::object()); }},
      {"Invalid emulator override update", [&] { store->update_overrides(-1, Json::object()); }},
      {"Invalid emulator override update", [&] { store->update_overrides(0, Json::array()); }},
      {"Inherited override fields must be a collection of paths",
       [&] { store->update_overrides(0, Json::object(), "gather_marches"); }},
      {"Inherited override fields must be a collection of paths",
       [&] { store->update_overrides(0, Json::object(), 5); }},
      {"A setting cannot be overridden and inherited in one update",
       [&] {
         // Refused even though both halves are valid alone, as there is no order in which they
         // would apply.
         store->update_overrides(0, {{"gather_marches", 2}}, Json::array({"gather_marches"}));
       }},
      {"Invalid override field: gather",
       [&] { store->update_overrides(0, Json::object(), Json::array({"gather"})); }},
      {"Override field paths must be strings", [&] { store->set_override(0, 5, 1); }},
      {"Invalid emulator override update", [&] { store->set_override(-1, 5, 1); }},
  };
  for (const auto& [message, update] : refused)
    EXPECT_EQ(error_text<ValueError>(update), message);
}

TEST_F(StoreUpdates, FieldPaths) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(SettingsStore::split_path("gather_marches"), Parts{"gather_marches"});
  EXPECT_EQ(SettingsStore::split_path("resources.Food.enabled"),
            (Parts{"resources", "Food", "enabled"}));
  // A resource path needs all three parts, and names are matched with their case. A trailing dot
  // leaves an empty last part, so the path no longer names a field. For a global-only setting the
  // first part decides, whatever follows it.
  const std::vector<std::pair<Json, std::string>> refused = {
      {"resources", "Invalid override field: resources"},
      {"resources.Food", "Invalid override field: resources.Food"},
      {"resources.food.enabled", "Invalid override field: resources.food.enabled"},
      {"resources.Food.enabled.x", "Invalid override field: resources.Food.enabled.x"},
      {"gather_marches.", "Invalid override field: gather_marches."},
      {"Gather_marches", "Invalid override field: Gather_marches"},
      {"", "Invalid override field: "},
      {"autonomous_enabled", "autonomous_enabled is a global-only setting"},
      {"change_lord_name_entries.x.y", "change_lord_name_entries is a global-only setting"},
      {5, "Override field paths must be strings"},
  };
  for (const auto& [path, message] : refused) {
    // The init capture gives the lambda a plain reference, since before C++20 a structured binding
    // cannot be captured by name.
    EXPECT_EQ(error_text<ValueError>([&, &path = path] { (void)SettingsStore::split_path(path); }),
              message)
        << path;
  }
}

TEST_F(StoreUpdates, ReplaceOverrides) {
  // 1.0 is refused although it is a whole number: the index has to be an integer in the JSON
  // itself.
  const std::vector<std::pair<Json, Json>> refused = {
      {true, Json::object()}, {-1, Json::object()}, {1.0, Json::object()}, {0, Json::array()}};
  for (const auto& [index, overlay] : refused) {
    EXPECT_EQ(error_text<ValueError>([&, &index = index, &overlay = overlay] {
                store->replace_overrides(index, overlay);
              }),
              "Invalid emulator override profile")
        << index << overlay;
  }

  writes.writes = 0;
  const Json before = store->overrides();
  // Stream 9 has no overlay, so an empty one changes nothing, but the store still writes once.
  store->replace_overrides(9, Json::object());
  EXPECT_EQ(writes.writes, 1);
  EXPECT_EQ(store->overrides(), before);

  store->replace_overrides(1, {{"collect_enabled", false}});
  // The gather module stream 1 had is gone: the new overlay replaces the old one and is not merged
  // into it.
  EXPECT_EQ(store->custom_modules(1), (std::set<std::string>{"collect"}));
  EXPECT_EQ(store->effective_settings(1).get("gather_marches"),
            store->global_settings().get("gather_marches"));
  store->replace_overrides(1, Json::object());
  EXPECT_FALSE(store->overrides().contains("1"));
  EXPECT_EQ(saved()["overrides"], store->overrides());
}

TEST_F(StoreUpdates, ReadersSeeOneStateOrTheNext) {
  // Each update sets the stream's marches and its interval to matching values;
  // a reader must never see one without the other.
  store->update_overrides(1, {{"gather_marches", 1}, {"autonomous_interval_minutes", 10}});
  // Both threads use these two without a lock, so they have to be atomic.
  std::atomic<bool> done = false;
  std::atomic<int> mismatches = 0;
  std::thread reader([&] {
    while (!done) {
      // Both values must come from one call; with two calls an update could fall between them and
      // look like a mismatch.
      const Settings effective = store->effective_settings(1);
      if (effective.integer("gather_marches") * 10 !=
          effective.integer("autonomous_interval_minutes"))
        ++mismatches;
    }
  });
  // Runs to 5, the most marches a stream may have, with intervals of 20 to 50 minutes: at 3
  // marches the reader must see 30.
  for (int marches = 2; marches <= 5; ++marches) {
    store->update_overrides(
        1, {{"gather_marches", marches}, {"autonomous_interval_minutes", marches * 10}});
  }
  done = true;
  // Joined before the count is read, so the reader's last round is included.
  reader.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(store->effective_settings(1).integer("autonomous_interval_minutes"), 50);
}

TEST_F(StoreUpdates, ConcurrentEditsOfOneModuleAreNotLost) {
  // Both threads edit the gather module of one stream, each its own field; the
  // snapshot one builds must never carry back the other's older value.
  std::thread food([&] {
    for (int priority = 0; priority <= 10; ++priority)
      store->update_overrides(1, {{"resources.Food.priority", priority}});
  });
  std::thread wood([&] {
    // Counts down while the other thread counts up, from 10 - 0 = 10 to 10 - 10 = 0, so a stale
    // value carried back would differ from the final one.
    for (int priority = 0; priority <= 10; ++priority)
      store->update_overrides(1, {{"resources.Wood.priority", 10 - priority}});
  });
  food.join();
  wood.join();
  EXPECT_EQ(store->effective_settings(1).resource("Food").priority, 10);
  EXPECT_EQ(store->effective_settings(1).resource("Wood").priority, 0);
  // File and memory must also agree after the race, which they would not if the last write and the
  // last adopted state came from different updates.
  EXPECT_EQ(saved()["overrides"], store->overrides());
}

}  // namespace
}  // namespace zuv::settings_store_updates_test
