/*
 * Gives the folder for diagnostic output and turns wall-clock seconds since 1970 into UTC text.
 * Both stamps share one split into calendar parts, so they agree on the second.
 */
#include "ldplayer/diagnostics.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/folders.hpp"

namespace zuv {
namespace {

struct UtcParts {
  int year, month, day, hour, minute, second;
  long long micros;
};

UtcParts utc_parts(double wall_seconds) {
  using namespace std::chrono;
  // Rounding down keeps a stamp from running ahead of its time, also before 1970, where a plain
  // cast would round up toward zero.
  const auto total = static_cast<std::int64_t>(std::floor(wall_seconds * 1e6));
  const sys_time<microseconds> stamp{microseconds(total)};
  const auto day_start = floor<days>(stamp);
  const year_month_day date{day_start};
  const hh_mm_ss<microseconds> time{stamp - day_start};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()),
          static_cast<int>(time.seconds().count()),
          static_cast<long long>(time.subseconds().count())};
}

}  // namespace

std::filesystem::path diagnostics_dir() {
  return platform::user_data_dir() / "diagnostics";
}

// Zero-padded fields make names sort by time for four-digit years: 1.5 gives
// "19700101T000001_500000Z".
std::string utc_file_stamp(double wall_seconds) {
  const UtcParts p = utc_parts(wall_seconds);
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d_%06lldZ", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.micros);
  return text;
}

// The fraction is dropped, not rounded, so 1.9 gives "1970-01-01T00:00:01Z".
std::string utc_line_stamp(double wall_seconds) {
  const UtcParts p = utc_parts(wall_seconds);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

}  // namespace zuv
