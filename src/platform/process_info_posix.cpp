#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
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

namespace {

// Entries of a /proc folder, "." and ".." aside.
std::int64_t entries_of(const char* folder) {
  std::error_code ec;
  std::int64_t count = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    ++count;
  if (ec) raise_os_error(ec.value(), std::string(folder));
  return count;
}

}  // namespace

std::int64_t resident_memory_bytes() {
  // statm: total and resident pages.
  std::ifstream statm("/proc/self/statm");
  std::int64_t total = 0;
  std::int64_t resident = 0;
  if (!(statm >> total >> resident)) raise_os_error(EIO, std::string("/proc/self/statm"));
  return resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

std::int64_t thread_count() {
  return entries_of("/proc/self/task");
}

std::int64_t child_process_count() {
  // Each thread lists the children it started.
  std::error_code ec;
  std::int64_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream children(it->path() / "children");
    for (long pid = 0; children >> pid;)
      ++count;
  }
  if (ec) raise_os_error(ec.value(), std::string("/proc/self/task"));
  return count;
}

std::int64_t open_descriptor_count() {
  // The listing holds one descriptor of its own while it runs.
  return entries_of("/proc/self/fd") - 1;
}

}  // namespace zuv::platform
