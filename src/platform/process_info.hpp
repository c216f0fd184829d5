// Facts about the running process.
#pragma once

#include <filesystem>

namespace zuv::platform {

// The running executable's path with links resolved. Raises OSError when unknown.
std::filesystem::path executable_path();

}  // namespace zuv::platform
