#include "platform/windows_path.hpp"

namespace zuv::platform {

std::optional<std::filesystem::path> host_path(std::string_view path) {
  // Only a path from the root names the same file whatever the working folder is.
  if (path.empty() || path.front() != '/') return std::nullopt;
  return std::filesystem::path(std::string(path));
}

}  // namespace zuv::platform
