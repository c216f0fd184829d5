#include "owner.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

namespace zuv::sim {

std::optional<Owner> running_process(long pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses: fields count from the last ')'.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // The start time is the 22nd field; the 3rd is the first after the name.
  for (int number = 3; number < 22; ++number)
    fields >> field;
  unsigned long long start_time = 0;
  if (!(fields >> start_time)) return std::nullopt;
  return Owner{pid, start_time};
}

std::string owner_text(const Owner& owner) {
  return std::to_string(owner.pid) + ":" + std::to_string(owner.start_time);
}

std::optional<Owner> parse_owner(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  const auto digits = [](const std::string& part) {
    return part.size() <= 19 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string pid = text.substr(0, colon);
  const std::string start = text.substr(colon + 1);
  if (!digits(pid) || !digits(start)) return std::nullopt;
  Owner owner{std::stol(pid), std::stoull(start)};
  if (owner.pid <= 0) return std::nullopt;
  return owner;
}

bool readable_within(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&ready, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

namespace {

// Readable once the process ends; it need not be our child.
int open_pidfd(long pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

}  // namespace

bool ends_within(long pid, int timeout_ms) {
  const int pidfd = open_pidfd(pid);
  if (pidfd < 0) return errno == ESRCH;
  const bool ended = readable_within(pidfd, timeout_ms);
  ::close(pidfd);
  return ended;
}

void wait_until_gone(const Owner& owner) {
  const int pidfd = open_pidfd(owner.pid);
  if (pidfd < 0 && errno == ESRCH) return;
  // Opened first, compared second: a matching start time means the pidfd is the owner's.
  if (running_process(owner.pid) != owner) {
    if (pidfd >= 0) ::close(pidfd);
    return;
  }
  if (pidfd >= 0) {
    readable_within(pidfd, -1);
    ::close(pidfd);
    return;
  }
  // Without pidfds (older kernels) the owner is looked at now and then.
  while (running_process(owner.pid) == owner)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void close_inherited_descriptors(int keep_a, int keep_b) {
  int from = 3;
  const int keep_low = std::min(keep_a, keep_b);
  const int keep_high = std::max(keep_a, keep_b);
  for (int keep : {keep_low, keep_high}) {
    if (keep < from) continue;
    if (keep > from) ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(keep - 1), 0);
    from = keep + 1;
  }
  ::close_range(static_cast<unsigned>(from), UINT_MAX, 0);
}

}  // namespace zuv::sim
