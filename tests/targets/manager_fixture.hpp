// An emulator manager over the scripted world, with its lock files in a private folder.
#pragma once

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/test_env.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/target_fakes.hpp"

namespace zuv::testing {

// Gives a test an EmulatorManager whose fake console and adb share one World. The manager is
// declared last because its options use the members above it. The pairs are added after it is
// built, which works because the fakes look at the world when they are called.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    world.add_pair(0);
    world.add_pair(1);
  }
  EmulatorManagerOptions options() {
    EmulatorManagerOptions o;
    o.output_dir = temp.path() / "shots";
    o.lock_dir = temp.path() / "locks";
    o.clock = [this] { return now; };
    o.now = [this] { return wall; };
    return o;
  }
  static std::string zuv_error(const std::function<void()>& call) {
    return error_text<ZuvError>(call);
  }
  std::vector<std::string> input(const std::string& serial) {
    // The copy is made under the lock, so workers may go on adding input.
    const std::lock_guard lock(world.mutex);
    return world.device(serial).input;
  }

  TempDir temp;
  ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
  World world;
  double now = 100.0;
  // 678 microseconds must come out padded, as .000678.
  std::chrono::system_clock::time_point wall =
      std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + std::chrono::hours(3) +
      std::chrono::minutes(4) + std::chrono::seconds(5) + std::chrono::microseconds(678);
  EmulatorManager manager{std::make_shared<FakeConsole>(world), std::make_shared<FakeAdb>(world),
                          options()};
};

}  // namespace zuv::testing
