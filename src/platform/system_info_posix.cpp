/*
 * Builds the line from uname's sysname, release and version alone, so host name and machine type
 * stay out.
 */
#include "platform/system_info.hpp"

#include <sys/utsname.h>

#include <cerrno>

#include "core/exceptions.hpp"

namespace zuv::platform {

std::string platform_description() {
  struct utsname names {};
  if (uname(&names) != 0) raise_os_error(errno);
  return std::string(names.sysname) + "-" + names.release + "-" + names.version;
}

}  // namespace zuv::platform
