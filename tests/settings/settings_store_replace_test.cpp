/*
 * Tests replace_all, which swaps the global profile, the overlays and the selected index in one
 * step and keeps the stream table. The new state is checked and normalised first, then written if
 * asked, and adopted only when that has worked. The tests compare exported state, file bytes and
 * write counts around each call. The last one runs a reader thread against repeated swaps to show
 * that no mixed state is visible.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_store.hpp"
#include "settings/store_fixture.hpp"
#include "support/error_text.hpp"

namespace zuv::settings_store_replace_test {
namespace {
using testing::error_text;

const std::string kAlpha = "alpha@example.com / Alpha";

// Builds a table whose streams are numbered from zero: 2 gives next_index 2 with bindings "0" to 0
// and "1" to 1. Zero gives empty bindings.
Json table(int next_index) {
  Json bindings = Json::object();
  for (int i = 0; i < next_index; ++i)
    bindings[std::to_string(i)] = i;
  return {{"next_index", next_index}, {"bindings", bindings}};
}

// A global profile unlike the default one in the fields the checks look at.
Settings replacement_global() {
  Settings global;
  // Padded on purpose: the store must hold the trimmed name while the caller's record keeps the
  // spaces.
  global.set("alliance_name", "  Night Watch  ");
  global.set("gather_marches", 4);
  // Inverting the default makes this differ from a fresh profile whichever way the default is set.
  global.set("gather_full_march", !Settings().flag("gather_full_march"));
  // Sanctuary requires Heal, so both are switched on to keep the profile valid.
  global.set("heal_enabled", true);
  global.set("sanctuary_enabled", true);
  global.set("city_shield_castle", Json::array({kAlpha}));
  return global;
}

class StoreReplaceAll : public testing::SettingsStoreTest {
 protected:
  std::unique_ptr<SettingsStore> store = store_with(
      {{"0", {{"autonomous_interval_minutes", 45}}}, {"1", {{"collect_enabled", true}}}});

  void SetUp() override {
    // replace_all takes no stream table, so a known one is stored first to show that it survives
    // the swap.
    store->set_streams(table(2));
    store->remember_index(1);
    writes.writes = 0;
  }

  struct Snapshot {
    Json state;
    std::string file;
  };
  Snapshot snapshot() { return {store->export_state(), bytes()}; }
  // Memory, file and write count are checked together. The count must have been zero beforehand,
  // so this does not fit after a call that wrote the file.
  void expect_unchanged(const Snapshot& before, const std::string& what) {
    EXPECT_EQ(store->export_state(), before.state) << what;
    EXPECT_EQ(bytes(), before.file) << what;
    EXPECT_EQ(writes.writes, 0) << what;
  }
};

TEST_F(StoreReplaceAll, AdoptsTheCheckedStateWithoutWriting) {
  const Snapshot before = snapshot();
  Settings global = replacement_global();
  // Stream 4 and index 7 lie outside the table of two streams and are accepted all the same. The
  // final false adopts the state in memory only.
  store->replace_all(global,
                     {{"1", {{"gather_marches", 2}}}, {"4", {{"autonomous_interval_minutes", 30}}}},
                     7, false);
  EXPECT_EQ(writes.writes, 0);
  // Memory has moved on while the file still holds the old state; with persist off, saving is left
  // to the caller.
  EXPECT_EQ(bytes(), before.file);

  EXPECT_EQ(store->global_settings().text("alliance_name"), "Night Watch");
  EXPECT_EQ(store->last_selected_index(), 7);
  EXPECT_EQ(*store->streams(), before.state["streams"]);
  // Stream 0's old overlay is gone with the old state.
  EXPECT_EQ(store->overrides().size(), 2u);
  EXPECT_FALSE(store->overrides().contains("0"));

  // A partial module is completed from the new global profile.
  EXPECT_EQ(store->custom_modules(1), (std::set<std::string>{"gather"}));
  // The new profile has the opposite of the default here, so a match proves the module was
  // completed from it and not from a fresh profile.
  EXPECT_EQ(store->overrides()["1"]["gather_full_march"], global.get("gather_full_march"));
  EXPECT_EQ(store->effective_settings(1).get("gather_marches"), 2);
  EXPECT_EQ(store->effective_settings(4).get("gather_marches"), 4);
  // A stream never takes the global City Shield targets.
  EXPECT_EQ(store->effective_settings(4).get("city_shield_castle"), Json::array());

  // The caller's record is neither normalised nor shared.
  EXPECT_EQ(global.get("alliance_name"), "  Night Watch  ");
  // Changing the caller's record after the call must not reach the store, which still answers 4.
  global.set("gather_marches", 1);
  EXPECT_EQ(store->global_settings().get("gather_marches"), 4);

  store->replace_all(Settings(), Json::object(), 0, false);
  EXPECT_EQ(store->overrides(), Json::object());
  EXPECT_EQ(store->last_selected_index(), 0);
}

TEST_F(StoreReplaceAll, PersistWritesTheNewStateWithTheStreamTable) {
  // Leaving out the last argument means the new state is written, in a single write.
  store->replace_all(replacement_global(), {{"3", {{"autonomous_interval_minutes", 30}}}}, 3);
  EXPECT_EQ(writes.writes, 1);
  EXPECT_EQ(saved(), store->export_state());
  EXPECT_EQ(saved()["streams"]["next_index"], 2);
  EXPECT_EQ(saved()["global"]["alliance_name"], "Night Watch");
}

TEST_F(StoreReplaceAll, SanctuaryFollowsTheNewGlobalProfile) {
  // Over the new profile (both on) the overlay would leave Sanctuary without
  // Heal: its Sanctuary switch is turned off before its module is completed.
  store->replace_all(replacement_global(), {{"0", {{"heal_enabled", false}}}}, 0, false);
  EXPECT_EQ(store->overrides()["0"]["sanctuary_enabled"], false);
  EXPECT_FALSE(store->effective_settings(0).flag("sanctuary_enabled"));
}

TEST_F(StoreReplaceAll, RefusedStatesChangeNothing) {
  const Snapshot before = snapshot();
  Settings invalid = replacement_global();
  invalid.set("troop_type", "Dragons");
  const Settings global = replacement_global();
  // The index is held as Json so that the table can also pass booleans, fractions and text.
  struct Case {
    std::string message;
    Settings global;
    Json overrides;
    Json index;
  };
  // One entry per way to be refused. "03" and "-1" read as numbers but are not valid stream keys,
  // so they get the entry message; "x" is no number and gets the index message.
  const std::vector<Case> refused = {
      {"Choose one supported troop type", invalid, Json::object(), 0},
      {"Last selected emulator index must be non-negative", global, Json::object(), true},
      {"Last selected emulator index must be non-negative", global, Json::object(), -1},
      {"Last selected emulator index must be non-negative", global, Json::object(), 2.0},
      {"Last selected emulator index must be non-negative", global, Json::object(), "1"},
      {"Emulator overrides must be an object", global, Json::array(), 0},
      {"Invalid emulator override entry: 03", global, {{"03", Json::object()}}, 0},
      {"Invalid emulator override entry: -1", global, {{"-1", Json::object()}}, 0},
      {"Invalid emulator override index: x", global, {{"x", Json::object()}}, 0},
      {"Invalid emulator override entry: 2", global, {{"2", Json::array()}}, 0},
      {"Custom modules must be a unique list of supported module names",
       global,
       {{"0", {{"custom_modules", {"gather", "gather"}}}}},
       0},
      {"Construction castle overrides must be an object",
       global,
       {{"0", {{"construction_castles", Json::array()}}}},
       0},
      {"autonomous_enabled is a global-only setting",
       global,
       {{"0", {{"autonomous_enabled", true}}}},
       0},
      {"Sanctuary requires Heal Troops to be enabled",
       global,
       {{"0", {{"heal_enabled", false}, {"sanctuary_enabled", true}}}},
       0},
      // One bad stream refuses the whole state.
      {"Gather marches must be 1..5",
       global,
       {{"0", {{"autonomous_interval_minutes", 30}}}, {"1", {{"gather_marches", 9}}}},
       0},
      {"Full-pass interval must be between 1 and 525600 minutes",
       global,
       {{"1", {{"gather_marches", 2}}}, {"5", {{"autonomous_interval_minutes", 0}}}},
       0},
  };
  for (const auto& item : refused) {
    // Both modes run the same checks. Without the false case, a bad state could be adopted
    // unnoticed when nothing is written.
    for (const bool persist : {false, true}) {
      EXPECT_EQ(error_text<ValueError>(
                    [&] { store->replace_all(item.global, item.overrides, item.index, persist); }),
                item.message)
          << item.overrides << item.index << persist;
      expect_unchanged(before, item.message);
    }
  }
}

TEST_F(StoreReplaceAll, PendingImportAndFailedWrites) {
  const Snapshot before = snapshot();
  const Json overrides = {{"1", {{"gather_marches", 2}}}};
  const std::string pending(kPendingImportMessage);

  // An incomplete import blocks the call that would write the file, but not the call below that
  // only adopts a state in memory.
  store->set_incomplete_import(true);
  EXPECT_EQ(error_text<ConfigTransactionError>(
                [&] { store->replace_all(replacement_global(), overrides, 1); }),
            pending);
  expect_unchanged(before, "incomplete import");
  // The commit that left the journal behind still adopts what it committed.
  store->replace_all(replacement_global(), overrides, 1, false);
  EXPECT_EQ(writes.writes, 0);
  EXPECT_EQ(store->effective_settings(1).get("gather_marches"), 2);
  store->set_incomplete_import(false);

  const Snapshot adopted = snapshot();
  // The flag is off again, so this refusal comes from the journal file alone. Its content is an
  // empty object; being there is enough.
  testing::spit(transaction_path(file), "{}");
  EXPECT_EQ(error_text<ConfigTransactionError>(
                [&] { store->replace_all(Settings(), Json::object(), 0); }),
            pending);
  expect_unchanged(adopted, "journal on disk");
  // Removed so that the next failure comes from the write itself and not from the pending journal.
  std::filesystem::remove(transaction_path(file));

  writes.fail = true;
  EXPECT_THROW(store->replace_all(Settings(), Json::object(), 0), OSError);
  // The state must still be the one adopted earlier: a failed write may not leave memory ahead of
  // the file.
  EXPECT_EQ(store->export_state(), adopted.state);
  EXPECT_EQ(bytes(), adopted.file);
}

TEST_F(StoreReplaceAll, ReadersSeeTheOldStateOrTheNew) {
  // Two complete states; a reader must never see parts of both.
  const Settings first = replacement_global();
  const Json first_overrides = {{"0", {{"gather_marches", 1}}}, {"1", {{"collect_enabled", true}}}};
  const Settings second;
  const Json second_overrides = {{"2", {{"autonomous_interval_minutes", 30}}}};
  // Each state is adopted once and exported to get its normalised form. The inputs would not do
  // for comparison, because names are trimmed and modules completed on the way in.
  store->replace_all(first, first_overrides, 0, false);
  const Json first_state = store->export_state();
  store->replace_all(second, second_overrides, 2, false);
  const Json second_state = store->export_state();

  // Both are shared with the reader thread, so they are atomic. The reader only counts mismatches,
  // and the main thread checks the total after joining.
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (!done) {
      const Json state = store->export_state();
      if (state != first_state && state != second_state) ++torn;
    }
  });
  for (int round = 0; round < 8; ++round) {
    store->replace_all(first, first_overrides, 0, false);
    // As the complete-bundle commit calls it: the store's lock already held.
    const std::lock_guard guard(store->mutex());
    store->replace_all(second, second_overrides, 2, false);
  }
  // Must come before the join, because the reader loops until it sees this.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  // Each round ends by adopting the second state, so that is the one left standing.
  EXPECT_EQ(store->export_state(), second_state);
}

}  // namespace
}  // namespace zuv::settings_store_replace_test
