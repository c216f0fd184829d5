// File modification times that callers use as change stamps.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zuv::platform {

// Sets the file's access and modification time to now, or, when the clock has
// not moved past the current modification time (a coarse file-system clock, two
// touches in one tick), to the first time after it that the file system can
// store, so every touch moves the stamp strictly forward. Creates the file empty
// (mode 0600) when missing; refuses a symbolic link at the last component. The
// folder must exist. Returns the new modification time in nanoseconds. Raises
// OSError.
std::int64_t touch_forward(const std::filesystem::path& path);

}  // namespace zuv::platform
