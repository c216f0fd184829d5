/*
 * Trims, splits, classifies and re-cases UTF-8 text by the rules of Python's str, and turns text
 * into exact integers. Characters are read with next_code_point, in many functions through
 * for_each_char, which hands a visitor each character with its byte range, so strip and split cut
 * their results from the original bytes. parse_int works on the ASCII form that to_ascii_number
 * makes but quotes the original text in its errors. Case mapping and NFC pass through ICU strings
 * by way of to_icu and from_icu. No mutable state is shared, so calls need no set-up or order.
 */
#include "core/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/exceptions.hpp"
#include "core/py_repr.hpp"

namespace zuv {
namespace {

// Calls visit(code_point, begin, end) for each character, with its byte range.
template <typename Visit>
void for_each_char(std::string_view text, Visit&& visit) {
  // The visitor returns false to stop the walk. next_code_point moves pos by at least one byte
  // even on malformed input, so the loop always ends.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = next_code_point(text, pos);
    if (!visit(c, begin, pos)) return;
  }
}

// Byte range left after removing characters matching `drop` from the ends.
template <typename Drop>
std::string strip_if(std::string_view text, bool left, bool right, Drop&& drop) {
  // One pass finds both bounds: where the first kept character begins and where the latest kept
  // one ends. For "  ab " with white space dropped they become 2 and 4, so strip gives "ab",
  // lstrip "ab " and rstrip "  ab".
  std::size_t first = text.size();
  std::size_t last = 0;
  bool any = false;
  for_each_char(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (!drop(c)) {
      if (!any) first = begin;
      any = true;
      last = end;
    }
    return true;
  });
  // With no kept character the bounds are still size and 0, the wrong way round for the unsigned
  // subtraction below.
  if (!any) return std::string();
  const std::size_t from = left ? first : 0;
  const std::size_t to = right ? last : text.size();
  return std::string(text.substr(from, to - from));
}

std::string strip_chars(std::string_view text, std::string_view chars, bool left, bool right) {
  // Decoding the set first makes a multi-byte character match as a whole; comparing single bytes
  // could cut a character in half.
  const std::u32string set = to_code_points(chars);
  return strip_if(text, left, right,
                  [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}

constexpr auto kSpace = [](char32_t c) { return is_space(c); };

constexpr std::size_t kMaxStrDigits = 4300;

[[noreturn]] void raise_invalid_int(std::string_view text) {
  std::string shown = repr_str(text);
  // The standard message shows at most 200 characters of the repr.
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < shown.size(); ++count) {
    // count is the number of whole characters before pos, so the cut falls on a character boundary
    // and leaves no partial UTF-8 sequence. A repr of exactly 200 characters ends the loop first
    // and stays whole.
    if (count == 200) {
      shown.resize(pos);
      break;
    }
    next_code_point(shown, pos);
  }
  throw ValueError("invalid literal for int() with base 10: " + shown);
}

}  // namespace

// Non-ASCII text reaches the number parser as ASCII: white space as ' ',
// decimal digits as their ASCII digit, and anything else ends the text with '?'.
// ASCII characters pass unchanged, so U+001C-001F are not white space here.
std::string to_ascii_number(std::string_view text) {
  bool ascii = true;
  for (char ch : text)
    ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) return std::string(text);
  std::string out;
  for_each_char(text, [&](char32_t c, std::size_t, std::size_t) {
    if (c < 127) {
      out += static_cast<char>(c);
    } else if (is_space(c)) {
      out += ' ';
    } else if (const auto d = decimal_value(c)) {
      out += static_cast<char>('0' + *d);
    } else {
      // parse_int accepts no '?', so the marker makes it fail there: "12é" becomes "12?", the
      // digit loop stops at index 2 and the text is rejected. Nothing after the marker could
      // change that, so the walk stops.
      out += '?';
      return false;
    }
    return true;
  });
  return out;
}

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Expects ASCII digits without leading zeros, as parse_int prepares them. A shorter number is then
// always the smaller one, and numbers of equal length compare as strings in numeric order, so the
// range check needs no arithmetic that could overflow.
std::optional<std::int64_t> to_int64(bool negative, const std::string& digits) {
  static const std::string kMax = "9223372036854775807";
  static const std::string kMin = "9223372036854775808";
  const std::string& limit = negative ? kMin : kMax;
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  for (char d : digits)
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(d - '0');
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The magnitude 2^63 has no positive int64 counterpart to negate, so INT64_MIN is returned
  // directly.
  return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

icu::UnicodeString to_icu(std::string_view text) {
  // fromUTF8 turns malformed bytes into U+FFFD, so the ICU-based functions accept such text
  // without raising an error.
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

bool is_space(char32_t c) {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_line_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

bool all_space(std::string_view text) {
  // is_blank is true for empty text, so emptiness must be ruled out separately.
  return !text.empty() && is_blank(text);
}

bool is_blank(std::string_view text) {
  bool blank = true;
  // The lambda returns the value it assigns, so the walk stops at the first other character with
  // blank false. Empty text is never visited and keeps the initial true.
  for_each_char(text, [&](char32_t c, std::size_t, std::size_t) { return blank = is_space(c); });
  return blank;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string strip(std::string_view text) {
  return strip_if(text, true, true, kSpace);
}
std::string lstrip(std::string_view text) {
  return strip_if(text, true, false, kSpace);
}
std::string rstrip(std::string_view text) {
  return strip_if(text, false, true, kSpace);
}
std::string strip(std::string_view text, std::string_view chars) {
  return strip_chars(text, chars, true, true);
}
std::string lstrip(std::string_view text, std::string_view chars) {
  return strip_chars(text, chars, true, false);
}
std::string rstrip(std::string_view text, std::string_view chars) {
  return strip_chars(text, chars, false, true);
}

std::vector<std::string> split(std::string_view text, int maxsplit) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Advances i over characters while is_space(c) == want; returns false at the end.
  const auto skip = [&](bool want) {
    while (i < n) {
      std::size_t next = i;
      if (is_space(next_code_point(text, next)) != want) return true;
      i = next;
    }
    return false;
  };
  // Each round takes one field. With maxsplit 1, " a b c " yields "a" here and "b c " as the rest
  // below; with maxsplit 0 the loop is skipped and the rest is the only field.
  for (int left = maxsplit; maxsplit < 0 || left > 0; --left) {
    // The end was reached while skipping white space, so no field is left and trailing white space
    // adds no empty one.
    if (!skip(true)) return out;
    const std::size_t start = i;
    skip(false);
    out.emplace_back(text.substr(start, i - start));
  }
  if (skip(true)) out.emplace_back(text.substr(i));
  return out;
}

std::vector<std::string> split(std::string_view text, std::string_view sep, int maxsplit) {
  if (sep.empty()) throw ValueError("empty separator");
  std::vector<std::string> out;
  std::size_t i = 0;
  for (int left = maxsplit; maxsplit < 0 || left > 0; --left) {
    const std::size_t pos = text.find(sep, i);
    if (pos == std::string_view::npos) break;
    out.emplace_back(text.substr(i, pos - i));
    i = pos + sep.size();
  }
  // The rest is added even when empty: "a," split at "," gives "a" and "", and empty text gives
  // one empty field.
  out.emplace_back(text.substr(i));
  return out;
}

std::vector<std::string> splitlines(std::string_view text, bool keepends) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const std::size_t start = i;
    std::size_t eol = n;
    std::size_t next = n;
    while (i < n) {
      std::size_t after = i;
      // eol is where the line's text ends and next is where the following line starts. In "a\r\nb"
      // the break is found at 1, so eol is 1 and next is 3, and keepends chooses which of the two
      // ends the field.
      if (is_line_break(next_code_point(text, after))) {
        eol = i;
        next = (text[i] == '\r' && after < n && text[after] == '\n') ? after + 1 : after;
        break;
      }
      i = after;
    }
    out.emplace_back(text.substr(start, (keepends ? next : eol) - start));
    // A break at the very end sets i to n and ends the outer loop, so "a\n" gives one line and no
    // empty second one.
    i = next;
  }
  return out;
}

std::optional<int> decimal_value(char32_t c) {
  if (c < 0x80)
    return is_ascii_digit(c) ? std::optional<int>(static_cast<int>(c - U'0')) : std::nullopt;
  // The category is tested before the value because characters outside Nd can have a digit value
  // too. U+0663, an Arabic-Indic digit, passes and gives 3.
  if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
  const std::int32_t value = u_charDigitValue(static_cast<UChar32>(c));
  if (value < 0 || value > 9) return std::nullopt;
  return static_cast<int>(value);
}

bool is_decimal(char32_t c) {
  return decimal_value(c).has_value();
}

bool is_digit(char32_t c) {
  // Superscript two (U+00B2) has numeric type Digit, so it passes here while is_decimal refuses
  // it.
  const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

namespace {
template <typename Pred>
bool all_chars(std::string_view text, Pred&& pred) {
  // Empty text fails from the start, which is why all_printable tests for it separately. Otherwise
  // ok holds the latest answer, and the first failing character stops the walk.
  bool ok = !text.empty();
  for_each_char(text, [&](char32_t c, std::size_t, std::size_t) { return ok = pred(c); });
  return ok;
}
}  // namespace

bool all_printable(std::string_view text) {
  return text.empty() || all_chars(text, [](char32_t c) { return is_printable(c); });
}

bool all_decimal(std::string_view text) {
  return all_chars(text, [](char32_t c) { return is_decimal(c); });
}
bool all_digit(std::string_view text) {
  return all_chars(text, [](char32_t c) { return is_digit(c); });
}
bool all_ascii_digits(std::string_view text) {
  return all_chars(text, [](char32_t c) { return is_ascii_digit(c); });
}

ParsedInt parse_int(std::string_view text) {
  const std::string ascii = to_ascii_number(text);
  const std::size_t n = ascii.size();
  std::size_t i = 0;
  while (i < n && is_ascii_space(ascii[i]))
    ++i;
  ParsedInt result;
  if (i < n && (ascii[i] == '+' || ascii[i] == '-')) result.negative = ascii[i++] == '-';
  // A digit must come directly after the optional sign, which rejects "", "+", "- 1" and "_1"
  // before the loop begins.
  if (i >= n || !is_ascii_digit(static_cast<unsigned char>(ascii[i]))) raise_invalid_int(text);
  std::string digits;
  bool after_underscore = false;
  for (; i < n; ++i) {
    const char c = ascii[i];
    if (c == '_') {
      // An underscore is valid only between two digits: "1__0" fails here, and "1_" fails after
      // the loop, where the flag is still set.
      if (after_underscore) raise_invalid_int(text);
      after_underscore = true;
    } else if (is_ascii_digit(static_cast<unsigned char>(c))) {
      digits += c;
      after_underscore = false;
    } else {
      break;
    }
  }
  if (after_underscore) raise_invalid_int(text);
  // The count is taken before leading zeros are removed, so they use up the limit as well.
  if (digits.size() > kMaxStrDigits) {
    // Checked before what follows the digits, as the standard parser does.
    throw ValueError("Exceeds the limit (" + std::to_string(kMaxStrDigits) +
                     " digits) for integer string conversion: value has " +
                     std::to_string(digits.size()) +
                     " digits; use sys.set_int_max_str_digits() to increase the limit");
  }
  while (i < n && is_ascii_space(ascii[i]))
    ++i;
  if (i != n) raise_invalid_int(text);
  const std::size_t nonzero = digits.find_first_not_of('0');
  // "007" becomes "7", and a run of zeros becomes "0". to_int64 relies on this form for its
  // comparison by length.
  result.digits = nonzero == std::string::npos ? "0" : digits.substr(nonzero);
  // "-0" is plain zero, so decimal() gives "0" without a sign.
  if (result.digits == "0") result.negative = false;
  result.value = to_int64(result.negative, result.digits);
  return result;
}

std::string casefold(std::string_view text) {
  return from_icu(to_icu(text).foldCase(U_FOLD_CASE_DEFAULT));
}

std::string lower(std::string_view text) {
  // The root locale keeps the result independent of the machine's language settings; under Turkish
  // rules "I" would lower to a dotless i.
  return from_icu(to_icu(text).toLower(icu::Locale::getRoot()));
}

std::string upper(std::string_view text) {
  return from_icu(to_icu(text).toUpper(icu::Locale::getRoot()));
}

namespace {

bool has_property(char32_t c, UProperty property) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

// Capital sigma lowers to final sigma when a cased character comes before it and
// none after it, case-ignorable characters skipped both ways (str.lower's rule).
bool is_final_sigma(const std::u32string& text, std::size_t at) {
  // Looks back for the nearest character that is not case-ignorable, then forward in the same way.
  // In "ΟΔΟΣ" the last letter has a cased letter before it and none after, so it is final.
  std::size_t before = at;
  bool cased_before = false;
  while (before > 0) {
    const char32_t c = text[--before];
    if (has_property(c, UCHAR_CASE_IGNORABLE)) continue;
    cased_before = has_property(c, UCHAR_CASED);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t after = at + 1; after < text.size(); ++after) {
    const char32_t c = text[after];
    if (has_property(c, UCHAR_CASE_IGNORABLE)) continue;
    return !has_property(c, UCHAR_CASED);
  }
  return true;
}

}  // namespace

std::string title(std::string_view text) {
  const std::u32string code_points = to_code_points(text);
  std::string result;
  result.reserve(text.size());
  bool previous_cased = false;
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    icu::UnicodeString one(static_cast<UChar32>(c));
    if (previous_cased) {
      // Each character is mapped alone, so ICU sees no neighbours and could not choose the final
      // form. The choice is made here from the whole text.
      if (c == U'\u03a3') {
        one = icu::UnicodeString(
            static_cast<UChar32>(is_final_sigma(code_points, i) ? 0x3C2 : 0x3C3));
      } else {
        one.toLower(icu::Locale::getRoot());
      }
    } else {
      // One character is one word; no adjustment, so a leading non-letter is not
      // skipped to titlecase the letter after it.
      one.toTitle(nullptr, icu::Locale::getRoot(),
                  U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
    }
    result += from_icu(one);
    // The flag comes from the original character, not from its mapping. An underscore or digit is
    // not cased, so the letter after it is title-cased.
    previous_cased = has_property(c, UCHAR_CASED);
  }
  return result;
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted.
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw RuntimeError("NFC normaliser unavailable");
  const icu::UnicodeString result = normalizer->normalize(to_icu(text), status);
  if (U_FAILURE(status)) throw RuntimeError("NFC normalisation failed");
  return from_icu(result);
}

std::string name_identity(std::string_view text) {
  // Plain ASCII needs neither ICU step: NFC leaves it alone and its full case
  // folding is the ASCII lower case. Names are mostly ASCII, and this runs for
  // every address and nickname of every queue.
  std::string out;
  out.reserve(text.size());
  bool ascii = true;
  bool pending_blank = false;
  // This pass must give the same key for ASCII text as the ICU path below. is_space covers
  // U+001C-001F in both, so both divide the words at the same places.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      // The partial result in out is dropped and the slower path starts again from the whole text.
      ascii = false;
      break;
    }
    if (is_space(c)) {
      // The blank is only noted here and written before the next word, so a run gives one blank
      // and the ends give none: "  Foo  BAR " becomes "foo bar".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (ascii) return out;
  std::string joined;
  for (const std::string& piece : split(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return casefold(nfc(joined));
}

}  // namespace zuv
