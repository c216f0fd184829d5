// Recognize packaged releases across the supported build tools.
#pragma once

namespace zuv {

// True in a packaged release (the build made by the release packaging, CMake
// option ZUV_RELEASE_PACKAGE), false in a development build run from the source
// tree. Fixed at build time, so it never changes while the process runs.
extern const bool IS_RELEASE;

}  // namespace zuv
