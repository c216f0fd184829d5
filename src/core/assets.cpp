/*
 * Resolves asset paths against a folder chosen by the build flag.
 */
#include "core/assets.hpp"

#include "core/build_flag.hpp"
#include "platform/process_info.hpp"

namespace zuv {

std::filesystem::path assets_dir() {
  if (IS_RELEASE) return platform::executable_path().parent_path() / "zuv" / "assets";
  return std::filesystem::path(ZUV_SOURCE_ASSETS_DIR);
}

std::filesystem::path asset_path(std::string_view name) {
  // An absolute name would replace the folder altogether.
  return assets_dir() / name;
}

}  // namespace zuv
