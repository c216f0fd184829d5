// What the system says of a process of the test's, from /proc.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace zuv::testing {

// The state letter of process `pid` (after its name in /proc/PID/stat): T for stopped,
// Z for a zombie; 0 once gone.
inline char state_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(file, text);
  const auto name_end = text.rfind(") ");
  return name_end == std::string::npos ? 0 : text[name_end + 2];
}

}  // namespace zuv::testing
