/*
 * Builds a small tree of folders, points PATH at it and checks which file find_program picks, or
 * that it gives nullopt.
 */
#include "platform/program_search.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.hpp"

namespace zuv::platform {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& path, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  // The mode is set last: an ordinary user could not open the file for writing once it is
  // owner_read.
  fs::permissions(path, perms);
}

TEST(FindProgram, SearchesAbsolutePathEntriesInOrder) {
  testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "a/tool");            // a folder is no program
  make_file(root / "b/tool", fs::perms::owner_read);  // not executable
  make_file(root / "c/tool", fs::perms::owner_all);
  make_file(root / "d/tool", fs::perms::owner_all);
  make_file(root / "rel/tool", fs::perms::owner_all);
  // This relative entry leads to a runnable tool and comes before c, so a search that followed it
  // would not give c/tool.
  const std::string rel = fs::relative(root / "rel").string();
  // missing, a and b each fail for a different reason, so c wins; d shows that the first match
  // counts.
  const std::string path = ":" + rel + ":" + (root / "missing").string() + ":" +
                           (root / "a").string() + ":" + (root / "b").string() +
                           "::" + (root / "c").string() + ":" + (root / "d").string();
  testing::ScopedEnv env("PATH", path);
  EXPECT_EQ(find_program("tool"), root / "c/tool");
  EXPECT_EQ(find_program("other"), std::nullopt);
  // Empty and relative entries never stand for the working folder.
  testing::ScopedEnv only_relative("PATH", "::.:" + rel);
  EXPECT_EQ(find_program("tool"), std::nullopt);
  testing::ScopedEnv unset("PATH", std::nullopt);
  EXPECT_EQ(find_program("tool"), std::nullopt);
}

}  // namespace
}  // namespace zuv::platform
