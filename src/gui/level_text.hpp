// The level texts typed into the tree editors' spin boxes: runs of ASCII digits of
// any length, read without overflow. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zuv {

// True for a non-empty text made of the ASCII digits 0-9 only (no sign, blank or
// digit of another script).
bool is_ascii_digits(std::string_view text) noexcept;

// True when `text` is empty, or ASCII digits whose value is at most `maximum`
// (leading zeros allowed, any length).
bool level_text_valid(std::string_view text, std::int64_t maximum) noexcept;

// The value of ASCII digits; a value past the 64-bit range gives INT64_MAX, which
// every level check refuses as out of range. The caller passes digits only.
std::int64_t level_value(std::string_view digits) noexcept;

}  // namespace zuv
