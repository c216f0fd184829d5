// Splitting of one Windows command-line text into arguments, as the C runtime does it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuv::sim {

// Blanks and tabs separate arguments outside double quotes; a double quote toggles quoting;
// 2n backslashes before a quote give n backslashes and the quote toggles, 2n+1 give n
// backslashes and a literal quote; other backslashes are literal.
std::vector<std::string> split_command_line(std::string_view text);

}  // namespace zuv::sim
