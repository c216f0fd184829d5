/*
 * Checks by table how a path in Windows or POSIX form is cut to its parent as text, and which
 * paths host_path accepts.
 */
#include "platform/windows_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zuv::platform {
namespace {

TEST(WindowsPath, ParentKeepsTheSeparatorsAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\LDPlayer\\LDPlayer9\\dnplayer.exe", "C:\\LDPlayer\\LDPlayer9"},
      {"C:/LDPlayer/LDPlayer9/dnplayer.exe", "C:/LDPlayer/LDPlayer9"},
      {"C:\\LDPlayer\\LDPlayer9\\", "C:\\LDPlayer"},
      {"C:\\LDPlayer\\\\x.exe", "C:\\LDPlayer"},
      {"C:\\x.exe", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:x.exe", "C:"},
      {"\\\\server\\share\\LD\\x.exe", "\\\\server\\share\\LD"},
      {"\\\\server\\share\\x.exe", "\\\\server\\share\\"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"/opt/ld/dnplayer.exe", "/opt/ld"},
      {"/x", "/"},
      {"x.exe", "."},
      {"a\\b", "a"},
  };
  for (const auto& [path, parent] : cases) {
    EXPECT_EQ(windows_path_parent(path), parent) << path;
  }
}

TEST(WindowsPath, OnlyPathsAbsoluteHereReachTheDisk) {
  EXPECT_EQ(host_path("/opt/ld"), std::filesystem::path("/opt/ld"));
  // None of these starts at this system's root, and neither a drive letter nor ~ is translated
  // into a path that does.
  for (const std::string path :
       {"", "C:/LDPlayer/LDPlayer9", "C:\\LDPlayer", "ld", ".\\ld", "\\\\server\\share", "~/ld"}) {
    EXPECT_EQ(host_path(path), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace zuv::platform
