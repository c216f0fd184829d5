// The LDPlayer lifecycle helper script (configure-ldplayer.ps1) as the PowerShell stand-in
// interprets it: start, stop, recover or inspect one instance through the console stand-in.
#pragma once

#include <filesystem>
#include <optional>

namespace zuv::sim {

struct HelperRequest {
  std::filesystem::path ld_directory;
  int index = -1;
  bool start = false;
  bool stop = false;
  bool inspect = false;
  bool recover = false;
  std::filesystem::path cancel_path;
  std::optional<std::filesystem::path> log_path;
};

// Seconds a start waits for Android to finish booting.
inline constexpr int kBootWaitSeconds = 120;

// Runs the request and returns the script's exit status: 0 done, 1 failed or cancelled. Its
// lines go to the log file (UTF-8, CR LF, appended) when one is given, else to standard output.
int run_lifecycle_helper(const HelperRequest& request);

}  // namespace zuv::sim
