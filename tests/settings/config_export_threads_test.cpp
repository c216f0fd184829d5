// Exports taken while another thread commits bundles.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "settings/account_store.hpp"
#include "settings/config_export.hpp"
#include "settings/config_import.hpp"
#include "settings/settings_store.hpp"

namespace zuv {
namespace {
namespace fs = std::filesystem;

Json accounts_of(int generation) {
  Json queue = Json::array();
  queue.push_back(
      {{"email", "g" + std::to_string(generation) + "@b.co"}, {"castles", Json::array()}});
  return {{"version", 2}, {"emulators", {{"0", queue}}}};
}

// Reads the number from each bundle's settings and expects the accounts of that same number.
TEST(ConfigExportThreads, AnExportNeverMixesTwoCommits) {
  testing::ScopedTempDir dir;
  const fs::path settings_file = dir / "vezer31-settings.json";
  const auto store = SettingsStore::load(settings_file);
  save_account_data(accounts_of(0)["emulators"], nullptr, dir / "gmail-castle-accounts.json");

  // Each commit pairs a last selected stream with a Gmail address of the same number.
  ParsedConfigImport parsed;
  parsed.kind = ConfigImportKind::CompleteBundle;
  parsed.settings.emplace();
  parsed.settings->global = store->global_settings();
  parsed.settings->overrides = Json::object();

  std::atomic<bool> done{false};
  std::thread writer([&] {
    try {
      for (int generation = 1; generation <= 8; ++generation) {
        ParsedConfigImport next = parsed;
        next.settings->last_selected_index = generation;
        next.accounts = accounts_of(generation);
        commit_config_bundle(*store, next);
      }
    } catch (const std::exception& e) {
      // An exception leaving the thread function would end the whole process, so it is recorded as
      // a failure.
      ADD_FAILURE() << e.what();
    }
    // Set after a failure as well, or the loop below would not end.
    done = true;
  });

  int exports = 0;
  // Runs at least once, even if the writer has already finished.
  while (!done || exports == 0) {
    const Json bundle = build_config_bundle(*store);
    const Json& index = bundle["settings"]["last_selected_index"];
    EXPECT_EQ(bundle["accounts"], accounts_of(index.get<int>()));
    ++exports;
  }
  writer.join();
  // With the writer joined, the last commit must be what an export sees.
  EXPECT_EQ(build_config_bundle(*store)["accounts"], accounts_of(8));
}

}  // namespace
}  // namespace zuv
