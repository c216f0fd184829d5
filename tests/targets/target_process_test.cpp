// Two processes of the program on one index exclude each other through the lock file.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

// The shared helper program of the core tests is not used here.
#define ZUV_FILE_TEST_HELPER ""
#include "core/child_process.hpp"
#include "core/file_lock.hpp"
#include "targets/manager_fixture.hpp"

namespace zuv::testing {
namespace {

constexpr const char* kHelperDir = "ZUV_TARGET_LOCK_HELPER_DIR";

// Run by the test below as a second process: holds index 4 until its input closes.
TEST(TargetLockHelper, HoldsIndexFourUntilItsInputCloses) {
  const char* dir = std::getenv(kHelperDir);
  if (dir == nullptr) GTEST_SKIP() << "run as a second process only";
  World world;
  EmulatorManagerOptions o;
  o.lock_dir = std::filesystem::path(dir) / "locks";
  EmulatorManager manager(std::make_shared<FakeConsole>(world), std::make_shared<FakeAdb>(world),
                          o);
  manager.target_lock(4, [&] {
    std::cout << "held" << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    std::ofstream(std::filesystem::path(dir) / "released") << "1";
  });
}

TEST_F(ManagerTest, TwoProcessesOnOneIndexAreSerialisedOnTwoIndicesNot) {
  const ScopedEnv helper(kHelperDir, temp.path().string());
  ChildProcess child(
      {std::filesystem::canonical("/proc/self/exe").string(), "--gtest_filter=TargetLockHelper.*"});
  for (std::string line; (line = child.read_line()) != "held";) {
    ASSERT_FALSE(line.empty() && !std::filesystem::exists(temp.path() / "locks")) << "helper ended";
  }
  // Index 5 is free meanwhile; index 4's file is held by the other process.
  bool five = false;
  manager.target_lock(5, [&] { five = true; });
  EXPECT_TRUE(five);
  const auto files = std::filesystem::directory_iterator(temp.path() / "locks");
  for (const auto& entry : files) {
    if (entry.path().filename().string().ends_with("-4.lock")) {
      EXPECT_THROW(file_lock(entry.path(), 0, {}, [] {}), TimeoutError);
    }
  }
  bool released_first = false;
  std::thread waiter([&] {
    manager.target_lock(
        4, [&] { released_first = std::filesystem::exists(temp.path() / "released"); });
  });
  child.close_input();
  waiter.join();
  EXPECT_TRUE(released_first);
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace zuv::testing
