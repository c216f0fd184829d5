/*
 * Takes Windows paths apart as plain text. The root is measured first and set aside, so the search
 * for the last separator covers only what follows it and can't cut into a drive or share name.
 */
#include "platform/windows_path.hpp"

namespace zuv::platform {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the path's root: "C:\", "C:", "\\server\share\", "\" or nothing.
std::size_t root_length(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share\ : the root runs through the separator after the share name.
    std::size_t pos = 2;
    // One round for the server name, one for the share: for "\\srv\a\x" pos goes 2, 6, 8. A path
    // that ends early is root to its end.
    for (int part = 0; part < 2 && pos < path.size(); ++part) {
      while (pos < path.size() && !is_separator(path[pos]))
        ++pos;
      if (pos < path.size()) ++pos;
    }
    return pos;
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
  }
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

std::string_view without_trailing_separators(std::string_view text) {
  while (!text.empty() && is_separator(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::string windows_path_parent(std::string_view path) {
  const std::size_t root = root_length(path);
  const std::string_view rest = without_trailing_separators(path.substr(root));
  if (rest.empty()) return std::string(path.substr(0, root));
  std::size_t last = rest.size();
  while (last > 0 && !is_separator(rest[last - 1]))
    --last;
  // One component after the root: "C:\a" gives "C:\", "C:a" gives "C:", and "a" alone gives ".".
  if (last == 0) return root == 0 ? "." : std::string(path.substr(0, root));
  return std::string(path.substr(0, root)) +
         std::string(without_trailing_separators(rest.substr(0, last)));
}

}  // namespace zuv::platform
