// The settings store's constructor inputs, apart from the store's header so that
// the many readers of the store need not parse the JSON library.
#pragma once

#include <filesystem>
#include <optional>

#include "core/json.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"

namespace zuv {

// Every one optional.
struct SettingsStoreInit {
  std::optional<Settings> global_settings;    // default profile when absent
  std::optional<Json> overrides;              // no overlays when absent
  Json last_selected_index = 0;               // checked: an int of at least 0
  std::optional<std::filesystem::path> path;  // settings_path() when absent
  std::optional<Json> streams;                // no stream table when absent
  SettingsStoreIo io;
};

}  // namespace zuv
