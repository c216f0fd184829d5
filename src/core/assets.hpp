// Where the program's asset files (catalogs, the LDPlayer helper script) lie.
#pragma once

#include <filesystem>
#include <string_view>

namespace zuv {

// The assets folder: "zuv/assets" beside the running executable in a packaged
// release, the source tree's "assets" folder in a development build. Does not
// check that the folder exists. Raises OSError when the executable is unknown.
std::filesystem::path assets_dir();

// assets_dir() / name.
std::filesystem::path asset_path(std::string_view name);

}  // namespace zuv
