// The machine's local time zone.
#pragma once

#include <string>
#include <string_view>

namespace zuv {

// Formats wall-clock `seconds` since the Unix epoch in the machine's local time zone
// (as the TZ variable or the system's zone file says, read afresh at each call) with
// strftime codes; a fraction of a second is dropped (rounded towards the past).
// Raises ValueError("Timestamp out of range") for a time that is not finite or that the
// calendar cannot hold. Thread-safe.
std::string format_local_time(double seconds, std::string_view pattern);

}  // namespace zuv
