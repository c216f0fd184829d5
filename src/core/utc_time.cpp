/*
 * Reads the clock as microseconds since the Unix epoch and renders such counts as UTC text.
 * format_utc splits a count into a calendar date and a time of day, then walks the pattern and
 * fills in the codes. isoformat_utc only chooses a pattern and leaves the work to it.
 */
#include "core/utc_time.hpp"

#include <chrono>
#include <cstdio>

namespace zuv {
namespace {

std::string two(unsigned value) {
  char buffer[16];  // room for any unsigned, so the compiler sees no truncation
  std::snprintf(buffer, sizeof buffer, "%02u", value);
  return buffer;
}

}  // namespace

std::int64_t utc_now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string format_utc(std::int64_t micros, std::string_view pattern) {
  using namespace std::chrono;
  const sys_time<microseconds> point{microseconds{micros}};
  // floor rounds towards the past, so the time of day is never negative, even before 1970: -1
  // gives 1969-12-31 and 23:59:59.999999.
  const auto day = floor<days>(point);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> time{point - day};
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A '%' that ends the pattern has no code after it and is copied as it is.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case 'Y': {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%04d", static_cast<int>(date.year()));
        out += buffer;
        break;
      }
      case 'm':
        out += two(static_cast<unsigned>(date.month()));
        break;
      case 'd':
        out += two(static_cast<unsigned>(date.day()));
        break;
      case 'H':
        out += two(static_cast<unsigned>(time.hours().count()));
        break;
      case 'M':
        out += two(static_cast<unsigned>(time.minutes().count()));
        break;
      case 'S':
        out += two(static_cast<unsigned>(time.seconds().count()));
        break;
      case 'f': {
        char buffer[16];
        // Zero padding keeps the fraction's place value: 120 microseconds must read "000120".
        std::snprintf(buffer, sizeof buffer, "%06lld",
                      static_cast<long long>(time.subseconds().count()));
        out += buffer;
        break;
      }
      case '%':
        out += '%';
        break;
      default:
        // An unknown code is kept with its '%', so "%Q" comes out unchanged.
        out += '%';
        out += pattern[i];
    }
  }
  return out;
}

std::string isoformat_utc(std::int64_t micros) {
  // The remainder of a negative count may be negative, but it is zero exactly for whole seconds,
  // so the test holds before 1970 too.
  const bool whole = micros % 1'000'000 == 0;
  return format_utc(micros, whole ? "%Y-%m-%dT%H:%M:%S+00:00" : "%Y-%m-%dT%H:%M:%S.%f+00:00");
}

}  // namespace zuv
