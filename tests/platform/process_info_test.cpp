// The process's own resource figures follow what the process does: a thread, a
// descriptor and touched memory each show up and go again.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "support/test_env.hpp"
#include "support/thread_count.hpp"

namespace zuv::platform {
namespace {

TEST(ProcessFigures, AThreadIsCountedWhileItRuns) {
  const std::int64_t before = testing::settled_thread_count();
  EXPECT_GE(before, 1);
  std::promise<void> release;
  std::promise<void> started;
  std::thread worker([&] {
    started.set_value();
    release.get_future().wait();
  });
  started.get_future().wait();
  EXPECT_EQ(thread_count(), before + 1);
  release.set_value();
  worker.join();
  EXPECT_TRUE(testing::thread_count_comes_to(before));
}

TEST(ProcessFigures, ADescriptorIsCountedWhileItIsOpen) {
  const testing::TempDir dir;
  const std::int64_t before = open_descriptor_count();
  {
    const FileHandle file = open_for_writing(dir.path() / "f", 0600, false);
    EXPECT_EQ(open_descriptor_count(), before + 1);
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST(ProcessFigures, AChildIsCountedUntilItIsWaitedFor) {
  const std::int64_t before = child_process_count();
  {
    const ChildProcess child({"sleep", "5"});
    EXPECT_EQ(child_process_count(), before + 1);
  }
  EXPECT_EQ(child_process_count(), before);
}

TEST(ProcessFigures, TouchedMemoryIsResident) {
  const std::int64_t before = resident_memory_bytes();
  EXPECT_GT(before, 0);
  std::vector<char> block(64 << 20);
  // Volatile writes: an optimiser may otherwise drop a block nobody reads.
  volatile char* pages = block.data();
  for (std::size_t i = 0; i < block.size(); i += 4096)
    pages[i] = 1;
  EXPECT_GE(resident_memory_bytes(), before + (32 << 20));
}

}  // namespace
}  // namespace zuv::platform
