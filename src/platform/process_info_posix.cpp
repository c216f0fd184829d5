#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <string>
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

std::int64_t current_process_id() noexcept {
  return static_cast<std::int64_t>(::getpid());
}

void set_current_thread_name(std::string_view name) noexcept {
  constexpr std::size_t kMaxBytes = 15;
  std::size_t end = name.size() < kMaxBytes ? name.size() : kMaxBytes;
  // Never cut inside a UTF-8 sequence: back off to the start of its lead byte.
  if (end < name.size()) {
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0U) == 0x80U)
      --end;
  }
  const std::string cut(name.substr(0, end));
  (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace zuv::platform
