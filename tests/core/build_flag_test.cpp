#include "core/build_flag.hpp"

#include <gtest/gtest.h>

#include "core/assets.hpp"

namespace zuv {
namespace {

// The tests are built only in development builds; there the flag is false and the
// assets come from the source tree.
TEST(BuildFlag, DevelopmentBuildIsNoRelease) {
  EXPECT_FALSE(IS_RELEASE);
  EXPECT_EQ(assets_dir(), std::filesystem::path(ZUV_SOURCE_DIR) / "assets");
}

}  // namespace
}  // namespace zuv
