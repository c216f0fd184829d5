/*
 * Scans the text once, collecting characters into the current argument and ending it at an
 * unquoted blank or tab.
 */
#include "command_line.hpp"

namespace zuv::sim {

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_arg) args.push_back(current);
      current.clear();
      in_arg = false;
      ++i;
      continue;
    }
    // Set even by a lone quote, so "" yields an empty argument.
    in_arg = true;
    if (c == '\\') {
      size_t run = 0;
      while (i < text.size() && text[i] == '\\') {
        ++run;
        ++i;
      }
      // Three backslashes and a quote give one backslash and a literal quote; after an even run
      // the quote is left for the next pass to toggle.
      if (i < text.size() && text[i] == '"') {
        current.append(run / 2, '\\');
        if (run % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else {
      current += c;
    }
    ++i;
  }
  if (in_arg) args.push_back(current);
  return args;
}

}  // namespace zuv::sim
