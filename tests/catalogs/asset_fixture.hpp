// A private temporary folder for catalog asset files of one test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "support/test_env.hpp"

namespace zuv::testing_support {

class AssetFolder : public ::testing::Test {
 protected:
  // Writes the bytes as they are and returns the file's path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  zuv::testing::TempDir dir_;
};

}  // namespace zuv::testing_support
