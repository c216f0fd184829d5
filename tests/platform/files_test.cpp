#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/exceptions.hpp"

namespace zuv::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    std::string pattern = (fs::temp_directory_path() / "zuv-files-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~FilesTest() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FilesTest, LimitedReadStopsPastTheLimit) {
  const fs::path file = dir_ / "chosen.json";
  // More than one read buffer, so the limit is met in the middle of a read.
  const std::string content(200'000, 'x');
  std::ofstream(file, std::ios::binary) << content;

  EXPECT_EQ(read_file_limited(file, content.size()), content);
  std::ofstream(dir_ / "empty");
  EXPECT_EQ(read_file_limited(dir_ / "empty", 0), "");
}

TEST_F(FilesTest, LimitedReadRefusesABiggerFileAndAMissingOne) {
  const fs::path file = dir_ / "chosen.json";
  std::ofstream(file, std::ios::binary) << std::string(70'000, 'x');
  try {
    (void)read_file_limited(file, 69'999);
    FAIL() << "a file past the limit was read";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EFBIG);
    EXPECT_EQ(std::string(e.what()), "[Errno 27] File too large: '" + file.string() + "'");
  }
  EXPECT_THROW((void)read_file_limited(dir_ / "missing.json", 10), FileNotFoundError);
}

// A folder is synced; a file system that cannot sync folders (/proc answers EINVAL)
// is no error; a folder that is not there, or not a folder, is one naming it.
TEST_F(FilesTest, AFolderSyncFailsOnlyWhereTheFileSystemCouldSyncIt) {
  std::ofstream(dir_ / "file");
  EXPECT_NO_THROW(sync_folder(dir_));
  EXPECT_NO_THROW(sync_folder("/proc"));
  const struct {
    fs::path folder;
    std::string error;
  } refused[] = {
      {dir_ / "missing", "[Errno 2] No such file or directory"},
      {dir_ / "file", "[Errno 20] Not a directory"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.folder);
    std::string error = "<no error>";
    try {
      sync_folder(c.folder);
    } catch (const OSError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error + ": '" + c.folder.string() + "'");
  }
}

}  // namespace
}  // namespace zuv::platform
