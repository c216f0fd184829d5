/*
 * Brings a path to one absolute, link-resolved text form, so that different spellings of a program
 * can be compared as strings.
 */
#include "targets/program_path.hpp"

#include <system_error>

#include "core/exceptions.hpp"

namespace zuv {

std::string resolved_path_text(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  // Runs only after the first step succeeded, so the single check below covers both.
  if (!error) absolute = std::filesystem::weakly_canonical(absolute, error);
  if (error) raise_os_error(error.value(), path.string());
  return absolute.string();
}

}  // namespace zuv
