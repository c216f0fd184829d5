/*
 * Splits PATH at its colons and probes the folders one by one, stopping at the first candidate
 * that passes every test.
 */
#include <unistd.h>

#include "platform/environment.hpp"
#include "platform/program_search.hpp"

namespace zuv::platform {
namespace fs = std::filesystem;

std::optional<fs::path> find_program(const std::string& name) {
  const std::string search = get_env("PATH").value_or("");
  std::size_t start = 0;
  // The <= still visits the empty entry after a trailing colon; an unset PATH gives one empty
  // entry, skipped like it.
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const fs::path folder(search.substr(start, end - start));
    start = end + 1;
    if (folder.empty() || !folder.is_absolute()) continue;
    const fs::path candidate = folder / name;
    std::error_code error;
    if (!fs::exists(candidate, error) || fs::is_directory(candidate, error)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace zuv::platform
