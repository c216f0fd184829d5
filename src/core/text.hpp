// Text rules in the vocabulary of Python's str: white space, strip and split,
// line breaks, decimal digits, int() of text, case mappings and normalisation.
// All text is UTF-8 std::string; lengths and positions the rules count in
// characters count code points. Every function here is pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"

namespace zuv {

// --- White space and line breaks -------------------------------------------

// str.isspace for one character: exactly U+0009-000D, U+001C-001F, U+0020,
// U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t c);

// str.splitlines' line boundaries: LF, VT, FF, CR, U+001C-001E, U+0085,
// U+2028, U+2029 (CR LF counts as one break).
bool is_line_break(char32_t c);

// str.isspace: not empty and white space only.
bool all_space(std::string_view text);

// "Blank": empty or white space only (text.strip() == "").
bool is_blank(std::string_view text);

// `part in text`: the bytes of `part` occur in `text` (an empty part always does).
bool contains(std::string_view text, std::string_view part);

// str.strip() / lstrip() / rstrip(): white space removed from the ends.
std::string strip(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);

// str.strip(chars) and friends: every character of `chars` (a set of code
// points) is removed from the ends. An empty set removes nothing.
std::string strip(std::string_view text, std::string_view chars);
std::string lstrip(std::string_view text, std::string_view chars);
std::string rstrip(std::string_view text, std::string_view chars);

// str.split(None, maxsplit): fields between runs of white space, none empty.
// With maxsplit >= 0 at most that many splits happen and the rest, stripped
// only at its start, is the last field. A negative maxsplit means no limit.
std::vector<std::string> split(std::string_view text, int maxsplit = -1);

// str.split(sep, maxsplit): fields between occurrences of sep (may be empty).
// Raises ValueError("empty separator") when sep is empty.
std::vector<std::string> split(std::string_view text, std::string_view sep, int maxsplit = -1);
// A char separator would silently read as maxsplit: pass it as text.
std::vector<std::string> split(std::string_view text, char sep, int maxsplit = -1) = delete;

// str.splitlines(keepends).
std::vector<std::string> splitlines(std::string_view text, bool keepends = false);

// --- Printable characters -------------------------------------------------

// str.isprintable for one character: false for the general categories Cc, Cf,
// Cs, Co, Cn, Zl, Zp and Zs, except ' ' (U+0020) itself.
bool is_printable(char32_t c);

// str.isprintable: every character printable (true for empty text).
bool all_printable(std::string_view text);

// --- Digits -----------------------------------------------------------------

// The value 0-9 of a Unicode decimal digit (general category Nd), else empty.
std::optional<int> decimal_value(char32_t c);

// str.isdecimal for one character: a Unicode decimal digit (Nd).
bool is_decimal(char32_t c);

// str.isdigit for one character: numeric type Decimal or Digit (adds
// superscripts, circled digits and the like to is_decimal).
bool is_digit(char32_t c);

// '0'..'9' only.
constexpr bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

// str.isdecimal / str.isdigit: not empty and every character qualifies.
bool all_decimal(std::string_view text);
bool all_digit(std::string_view text);

// Not empty and '0'..'9' only.
bool all_ascii_digits(std::string_view text);

// The text as int() and float() read it: non-ASCII white space as ' ', non-ASCII
// decimal digits as their ASCII digit, and any other non-ASCII character ending
// the text with '?'. ASCII passes unchanged, so U+001C-001F stay what they are
// and only ASCII white space is stripped around a number afterwards.
std::string to_ascii_number(std::string_view text);

// The result of int(text): the exact value, kept as decimal digits, and the
// 64-bit value when it fits.
struct ParsedInt {
  bool negative = false;
  // Decimal digits of the magnitude in ASCII, no leading zeros ("0" for zero).
  std::string digits;
  // Empty when the value lies outside the signed 64-bit range.
  std::optional<std::int64_t> value;

  bool fits_int64() const { return value.has_value(); }
  // str(int(text)): the canonical decimal form, "-" in front when negative.
  std::string decimal() const { return negative ? "-" + digits : digits; }
};

// int(text) for a str: optional surrounding white space, an optional sign,
// Unicode decimal digits with single underscores between digits.
// Raises ValueError("invalid literal for int() with base 10: " + repr(text))
// (the repr cut to 200 characters, as the standard message does), or the
// standard "Exceeds the limit (4300 digits) ..." ValueError for longer runs.
[[nodiscard]] ParsedInt parse_int(std::string_view text);

// --- Case and normalisation (ICU) -------------------------------------------

// str.casefold(): full case folding ("ß" -> "ss").
std::string casefold(std::string_view text);

// str.lower() / str.upper(): the full, locale-independent mappings
// ("İ" -> "i̇", "ß" -> "SS", final sigma).
std::string lower(std::string_view text);
std::string upper(std::string_view text);

// str.title(): a character that follows a cased character takes its full lower
// case mapping, any other its full title case mapping ("city_defense" ->
// "City_Defense", "ǆx" -> "ǅx").
std::string title(std::string_view text);

// unicodedata.normalize("NFC", text).
std::string nfc(std::string_view text);

// The system's name identity, the key under which two names (Gmail addresses,
// castle nicknames, stream names, castle target labels, login-cache keys) are
// the same name: split at runs of white space, joined with one blank, NFC,
// then full case folding, in this order. White space only gives "". Login-cache
// file names are derived from it, so its result must not change between runs.
std::string name_identity(std::string_view text);

}  // namespace zuv
