/*
 * Runs touch_forward and entry_exists on real entries in a fresh folder for each test, made by the
 * fixture's constructor and removed with its contents by the destructor. The stamp touch_forward
 * returns is compared with the one on disk, with earlier ones and with one set in the future.
 */
#include "platform/file_times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/exceptions.hpp"
#include "platform/files.hpp"

namespace zuv::platform {
namespace {

namespace fs = std::filesystem;

class TouchTest : public ::testing::Test {
 protected:
  TouchTest() {
    std::string pattern = (fs::temp_directory_path() / "zuv-touch-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a string that lives
    // through the call.
    dir_ = ::mkdtemp(pattern.data());
  }
  ~TouchTest() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TouchTest, CreatesAndAlwaysMovesForward) {
  const fs::path epoch = dir_ / "epoch";
  std::int64_t last = touch_forward(epoch);
  EXPECT_EQ(stat_file(epoch).size, 0u);
  EXPECT_EQ(stat_file(epoch).mtime_ns, last);
  struct stat st {};
  ASSERT_EQ(::stat(epoch.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Many touches within one clock tick still move the stamp each time.
  for (int i = 0; i < 200; ++i) {
    const std::int64_t next = touch_forward(epoch);
    ASSERT_GT(next, last);
    last = next;
  }
}

TEST_F(TouchTest, AStampAheadOfTheClockStillMovesForward) {
  const fs::path epoch = dir_ / "epoch";
  std::ofstream(epoch) << "kept";
  const timespec future[2] = {{4102444800, 0}, {4102444800, 0}};  // 2100-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, epoch.c_str(), future, 0), 0);
  // The file's stamp is ahead of the clock, so the new one is the old plus one nanosecond:
  // 4102444800 seconds become 4102444800000000001 ns.
  EXPECT_EQ(touch_forward(epoch), std::int64_t{4102444800} * 1'000'000'000 + 1);
  EXPECT_EQ(read_file(epoch), "kept");
}

TEST_F(TouchTest, RefusesALinkAndAMissingFolder) {
  fs::create_symlink(dir_ / "target", dir_ / "link");
  EXPECT_THROW(touch_forward(dir_ / "link"), OSError);
  // The link dangles, so following it would have created its target.
  EXPECT_FALSE(fs::exists(dir_ / "target"));
  EXPECT_THROW(touch_forward(dir_ / "missing" / "epoch"), FileNotFoundError);
}

// Links are not followed: a dangling link is an entry, a path below a file is none.
TEST_F(TouchTest, EntryExistsSeesEntriesOfEveryKindWithoutFollowingLinks) {
  std::ofstream(dir_ / "file") << "x";
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  const std::pair<fs::path, bool> cases[] = {
      {dir_, true},
      {dir_ / "file", true},
      {dir_ / "dangling", true},
      {dir_ / "missing", false},
      {dir_ / "file" / "below", false},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(entry_exists(path), expected) << path;
}

}  // namespace
}  // namespace zuv::platform
