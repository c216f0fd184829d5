// A console client over a scripted console program in a private temporary folder.
#pragma once

#include <filesystem>
#include <memory>

#include "android/adb_fakes.hpp"
#include "core/manual_clock.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"

namespace zuv::testing {

// The scripted program answers call n with out.n/err.n/rc.n when present, else
// out/err/rc, and logs each call's arguments; it runs as "ldconsole.exe" so that
// messages name the console.
struct ConsoleFixture {
  ConsoleFixture() { std::filesystem::create_symlink(program.path(), console); }

  TempDir tmp;
  // The lock folder of the ADB lease lies in the private temporary folder.
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  ScopedEnv socket{"ADB_SERVER_SOCKET", std::nullopt};
  ScopedEnv address{"ANDROID_ADB_SERVER_ADDRESS", std::nullopt};
  ScopedEnv port{"ANDROID_ADB_SERVER_PORT", std::nullopt};
  FakeAdb program{tmp.path()};
  std::filesystem::path console = tmp.path() / "ldconsole.exe";
  ManualClock clock;
  std::shared_ptr<Runner> runner = std::make_shared<Runner>();
  LDConsoleClient client{console, runner, std::nullopt, clock};
};

}  // namespace zuv::testing
