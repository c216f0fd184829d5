// A console client over a scripted console program in a private temporary folder.
#pragma once

#include <filesystem>
#include <memory>

#include "android/adb_fakes.hpp"
#include "core/manual_clock.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"

namespace zuv::testing {

// The scripted program of the ADB client's fixture (which also gives the ADB lease a
// private lock folder) runs as "ldconsole.exe", so that messages name the console.
struct ConsoleFixture : ClientFixture {
  ConsoleFixture() { std::filesystem::create_symlink(program.path(), console); }

  FakeAdb& program = adb;
  std::filesystem::path console = tmp.path() / "ldconsole.exe";
  ManualClock clock;
  LDConsoleClient client{console, runner, std::nullopt, clock};
};

}  // namespace zuv::testing
