// UTC time stamps as files and reports write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuv {

// Microseconds since the Unix epoch on the real-time clock.
std::int64_t utc_now_micros();

// Formats a UTC time with strftime-like codes: %Y %m %d %H %M %S, %f (six-digit
// microseconds) and %%; other characters are copied.
std::string format_utc(std::int64_t micros, std::string_view pattern);

// ISO 8601 with the offset "+00:00"; the six-digit fraction only when the
// microseconds are not zero ("2026-12-17T07:30:00.000120+00:00").
std::string isoformat_utc(std::int64_t micros);

}  // namespace zuv
