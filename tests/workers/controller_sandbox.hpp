// What a controller test stands in: its own data folder, no LDPlayer tools to
// find, and login caches without castle rows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "login_cache/login_cache_services.hpp"
#include "settings/settings_store.hpp"
#include "support/test_env.hpp"
#include "workers/controller.hpp"

namespace zuv::testing {

struct ControllerSandbox {
  TempDir tmp;
  ScopedEnv local_app_data{"LOCALAPPDATA", tmp.path().string()};
  ScopedEnv console_env{"ZUV_LDCONSOLE", (tmp.path() / "nowhere" / "ldconsole.exe").string()};
  ScopedEnv adb_env{"ZUV_ADB", std::nullopt};
  std::filesystem::path settings_file = tmp.path() / "ZuvBot" / "vezer31-settings.json";
  std::shared_ptr<const LoginCacheServices> services = std::make_shared<const LoginCacheServices>(
      LoginCacheServices{[](std::string_view text) { return name_identity(text); },
                         [](const Json&, const Json&, const Json&, const Json&,
                            const Json&) -> std::shared_ptr<const CastleLogin> {
                           throw RuntimeError("no castle rows in these caches");
                         },
                         [] { return 1000.0; }});

  // A controller in stream mode over this folder's settings file, with these login
  // caches.
  std::shared_ptr<MultiEmulatorController> stream_controller() const {
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    options.services.login_cache_services = services;
    return std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings_file)), std::move(options));
  }
};

}  // namespace zuv::testing
