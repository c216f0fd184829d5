/*
 * Checks and reads digit runs; level_value does no checking of its own, so level_text_valid tests
 * the digits first.
 */
#include "gui/level_text.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace zuv {

bool is_ascii_digits(std::string_view text) noexcept {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool level_text_valid(std::string_view text, std::int64_t maximum) noexcept {
  if (text.empty()) return true;
  return is_ascii_digits(text) && maximum >= 0 && level_value(text) <= maximum;
}

std::int64_t level_value(std::string_view digits) noexcept {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // Tested before multiplying, so nothing overflows: after 922337203685477580 a 7 still fits
    // exactly, an 8 returns kMax.
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace zuv
