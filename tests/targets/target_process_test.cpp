// Two processes of the program on one index exclude each other through the lock file.
#include <filesystem>
#include <string>
#include <thread>

// The shared helper program of the core tests is not used here.
#define ZUV_FILE_TEST_HELPER ""
#include "core/child_process.hpp"
#include "core/file_lock.hpp"
#include "targets/manager_fixture.hpp"

namespace zuv::testing {
namespace {

TEST_F(ManagerTest, TwoProcessesOnOneIndexAreSerialisedOnTwoIndicesNot) {
  ChildProcess child({ZUV_TARGET_LOCK_HELPER, temp.path().string()});
  const std::string line = child.read_line();
  ASSERT_EQ(line, "held") << "the helper ended";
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
