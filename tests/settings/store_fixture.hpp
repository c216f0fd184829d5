// A settings file in a fresh folder, a store writing it through file steps the
// test can fail, and what the test reads back.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "settings/config_journal.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_store_init.hpp"

namespace zuv::testing {

// Durable file steps that count the writes and can refuse them, or fail the folder's
// sync after the new file took its name (EIO, as a failing disk does).
struct CountingOps {
  int writes = 0;
  bool fail = false;
  bool unsynced = false;

  ConfigFileOps ops() {
    return {[this](const std::filesystem::path& target, std::string_view data) {
              ++writes;
              if (fail) throw OSError(ENOSPC, target.string());
              AtomicWriteOps steps = durable_write_ops();
              if (unsynced) {
                steps.sync_folder = [](const std::filesystem::path& folder) {
                  raise_os_error(EIO, folder.string());
                };
              }
              atomic_write(target, data, steps);
            },
            [](const std::filesystem::path& path) { durable_config_file_ops().remove(path); },
            durable_config_file_ops().sync_folder};
  }
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  const std::filesystem::path file = dir / "vezer31-settings.json";
  CountingOps writes;

  SettingsStoreIo io() { return {writes.ops(), validate_streams}; }

  std::unique_ptr<SettingsStore> load() { return SettingsStore::load(file, io()); }

  // A store built from a saved settings object, its file not yet written.
  std::unique_ptr<SettingsStore> from(const Json& payload) {
    return SettingsStore::from_payload(payload, file, false, io());
  }

  // A fresh store over an empty folder, with the given overlays.
  std::unique_ptr<SettingsStore> store_with(const Json& overrides) {
    SettingsStore::Init init;
    init.overrides = overrides;
    init.path = file;
    init.io = io();
    return std::make_unique<SettingsStore>(std::move(init));
  }

  std::string bytes() const { return slurp(file); }
  Json saved() const { return json_loads(slurp(file)); }
  void save(const Json& payload) { spit(file, json_dumps(payload, {2, std::nullopt, false})); }
};

}  // namespace zuv::testing
