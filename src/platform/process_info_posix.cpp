#include <cerrno>
#include <system_error>

#include "core/exceptions.hpp"
#include "platform/process_info.hpp"

namespace zuv::platform {

std::filesystem::path executable_path() {
  std::error_code ec;
  auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) raise_os_error(ec.value(), std::string("/proc/self/exe"));
  return path;
}

}  // namespace zuv::platform
