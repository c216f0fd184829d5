// The diagnostics folder of the per-user data folder and the UTC stamps of the
// LDPlayer setup and recovery logs kept there.
#pragma once

#include <filesystem>
#include <string>

namespace zuv {

// "diagnostics" in the per-user data folder; not created here.
std::filesystem::path diagnostics_dir();

// Wall-clock seconds since the Unix epoch as "20250314T081502_046213Z" (UTC,
// microseconds cut, not rounded).
std::string utc_file_stamp(double wall_seconds);

// The same as "2025-03-14T08:15:02Z".
std::string utc_line_stamp(double wall_seconds);

}  // namespace zuv
