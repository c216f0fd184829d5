#include "platform/local_time.hpp"

#include <time.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "core/exceptions.hpp"

namespace zuv {

namespace {

// tzset reads the environment, which is not safe beside another tzset.
std::mutex& zone_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::string format_local_time(double seconds, std::string_view pattern) {
  const double whole = std::floor(seconds);
  if (!std::isfinite(whole) || whole < static_cast<double>(std::numeric_limits<time_t>::min()) ||
      whole >= static_cast<double>(std::numeric_limits<time_t>::max()))
    throw ValueError("Timestamp out of range");
  const auto stamp = static_cast<time_t>(whole);
  struct tm parts = {};
  {
    const std::lock_guard<std::mutex> guard(zone_mutex());
    // A changed TZ takes effect without a restart, as the windows show local times.
    tzset();
    if (localtime_r(&stamp, &parts) == nullptr) throw ValueError("Timestamp out of range");
  }
  const std::string format(pattern);
  char buffer[256];
  const std::size_t length = strftime(buffer, sizeof buffer, format.c_str(), &parts);
  if (length == 0 && !format.empty()) throw ValueError("Timestamp out of range");
  return std::string(buffer, length);
}

}  // namespace zuv
