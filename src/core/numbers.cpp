/*
 * Converts doubles to and from text and does rounding and division by Python's rules instead of
 * those of C++. Text output starts from the shortest or fixed-precision digits of to_chars and is
 * laid out by hand where Python's form differs. py_round works on the exact decimal digits and
 * reads the result back, so no binary scaling error creeps in. parse_float reduces its input to
 * plain ASCII in steps whose order matters, then leaves the digits to from_chars. The functions
 * share no state, and failures are thrown as ValueError.
 */
#include "core/numbers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"

namespace zuv {
namespace {

std::string nonfinite_text(double value) {
  if (std::isnan(value)) return "nan";
  return value < 0 ? "-inf" : "inf";
}

// Exact decimal expansion of |value| ("123.456..."); every double has one with
// at most 1074 places after the point.
std::string exact_decimal(double magnitude) {
  // The largest double has 309 digits before the point; with the point and 1080 places that is
  // 1390 characters, so the buffer suffices. The fixed precision also guarantees the point that
  // py_round looks for.
  std::string buf(1100 + 310, '\0');
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::fixed, 1080);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

// The white space float() strips once non-ASCII text has been made ASCII.
bool is_float_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text without its underscores, each of which must stand between two
// ASCII digits (non-ASCII digits are ASCII by now); empty when one does not.
std::optional<std::string> without_underscores(std::string_view ascii) {
  std::string out;
  // Starting from a non-digit refuses a leading underscore. In "1__0" the second underscore fails
  // the same way, as it follows another underscore; "1_.5" fails at the point.
  char previous = '\0';
  for (const char c : ascii) {
    if (c == '_') {
      if (!is_ascii_digit(static_cast<unsigned char>(previous))) return std::nullopt;
    } else {
      if (previous == '_' && !is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
      out += c;
    }
    previous = c;
  }
  if (previous == '_') return std::nullopt;
  return out;
}

}  // namespace

void append_float_repr(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += nonfinite_text(value);
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  if (std::signbit(value)) out += '-';
  // Shortest round-trip digits in scientific form: "d.ddde+XX".
  std::array<char, 32> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                 std::chars_format::scientific);
  const char* const e = std::find(buf.data(), res.ptr, 'e');
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is skipped first.
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, exponent);
  std::array<char, 20> digits{};
  int n = 0;
  for (const char* q = buf.data(); q < e; ++q) {
    if (*q != '.') digits[static_cast<std::size_t>(n++)] = *q;
  }
  const char* d = digits.data();
  // n digits with the point after the first are laid out by exponent. Digits 12 with exponent -4
  // give "0." and three zeros, 0.00012; 15 with exponent 3 gets two zeros, 1500.0; 12345 with
  // exponent 2 splits after three digits, 123.45.
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(d, static_cast<std::size_t>(n));
    } else if (exponent + 1 >= n) {
      out.append(d, static_cast<std::size_t>(n));
      const int zeros = exponent + 1 - n;
      out.append(static_cast<std::size_t>(zeros), '0');
      out += ".0";
    } else {
      out.append(d, static_cast<std::size_t>(exponent) + 1);
      out += '.';
      out.append(d + exponent + 1, static_cast<std::size_t>(n - exponent - 1));
    }
    return;
  }
  out += d[0];
  if (n > 1) {
    out += '.';
    out.append(d + 1, static_cast<std::size_t>(n - 1));
  }
  out += exponent < 0 ? "e-" : "e+";
  const int a = std::abs(exponent);
  // Python pads the exponent to at least two digits: 1e-05, but 1e+100.
  if (a < 10) out += '0';
  out += std::to_string(a);
}

std::string float_repr(double value) {
  std::string out;
  append_float_repr(out, value);
  return out;
}

std::string format_g(double value, int precision) {
  if (!std::isfinite(value)) return nonfinite_text(value);
  if (precision < 1) precision = 1;
  std::array<char, 400> buf{};
  // to_chars "general" with a precision is printf's %g, but free of the locale.
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                 std::chars_format::general, precision);
  return std::string(buf.data(), res.ptr);
}

double py_round(double value, int ndigits) {
  // Beyond these the answer is the value itself or a signed zero, as in Python.
  constexpr int kMaxDigits = static_cast<int>(
      (std::numeric_limits<double>::digits - std::numeric_limits<double>::min_exponent) * 0.30103);
  constexpr int kMinDigits =
      -static_cast<int>((std::numeric_limits<double>::max_exponent + 1) * 0.30103);
  if (!std::isfinite(value) || value == 0) return value;
  if (ndigits > kMaxDigits) return value;
  // Multiplying by 0.0 gives a zero that keeps the sign of value.
  if (ndigits < kMinDigits) return 0.0 * value;

  const std::string exact = exact_decimal(std::fabs(value));
  const std::size_t point = exact.find('.');
  std::string all = exact.substr(0, point) + exact.substr(point + 1);
  // Keep the digits down to 10**-ndigits; the first dropped one decides.
  const long cut = static_cast<long>(point) + ndigits;
  std::string kept;
  bool up = false;
  // A negative cut means the rounding place lies more than one digit above the number, so the
  // result is zero. At 0 nothing is kept but the first digit still decides: 60 at -2 digits
  // becomes 100, while 50 is a tie and goes to 0.
  if (cut >= 0) {
    kept = all.substr(0, static_cast<std::size_t>(cut));
    const std::size_t c = static_cast<std::size_t>(cut);
    if (c < all.size()) {
      const char first = all[c];
      const bool rest_nonzero = all.find_first_not_of('0', c + 1) != std::string::npos;
      const bool last_odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
      // A 5 followed only by zeros is a true tie and goes to the even digit: 0.125 gives 0.12,
      // 0.375 gives 0.38.
      up = first > '5' || (first == '5' && (rest_nonzero || last_odd));
    }
  }
  if (kept.empty()) kept.push_back('0');
  // Carries through trailing nines: 9.96 at one digit keeps "99", which turns to "00" and gains a
  // leading 1, so "100e-1" reads as 10.0.
  if (up) {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9')
      kept[--i] = '0';
    if (i == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[i - 1];
    }
  }
  std::string text = (std::signbit(value) ? "-" : "") + kept + "e" + std::to_string(-ndigits);
  double out = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec == std::errc::result_out_of_range) {
    // An underflow reads as zero; only a result too large is an error.
    if (kept.find_first_not_of('0') != std::string::npos && ndigits < 0) {
      throw ValueError("rounded value too large to represent");
    }
    return 0.0 * value;
  }
  return out;
}

std::int64_t py_round_to_int(double value) {
  if (std::isnan(value)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(value)) throw ValueError("cannot convert float infinity to integer");
  double rounded = std::round(value);
  // std::round sends ties away from zero, so they are redone on half the value: 2.5 first gives 3,
  // then 2 * round(1.25) = 2.
  if (std::fabs(value - rounded) == 0.5) rounded = 2.0 * std::round(value / 2.0);
  // 2**63 is exactly representable; anything at or above it does not fit.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) {
    throw ValueError("rounded value does not fit 64 bits");
  }
  return static_cast<std::int64_t>(rounded);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ValueError("integer division or modulo by zero");
  // This quotient would be 2**63, and the overflow is undefined behaviour in C++, so it must be
  // caught before dividing.
  if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
    throw ValueError("integer division result does not fit 64 bits");
  }
  std::int64_t q = a / b;
  // C++ truncates towards zero: -7 / 2 gives -3 with a remainder, and as the signs differ the
  // floor is -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ValueError("integer division or modulo by zero");
  if (b == -1) return 0;  // also avoids INT64_MIN % -1
  std::int64_t r = a % b;
  // The remainder of -7 by 2 is -1 in C++ and becomes 1. The operands have opposite signs, so the
  // sum cannot overflow.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

double floor_mod(double a, double b) {
  if (b == 0) throw ValueError("float modulo");
  double r = std::fmod(a, b);
  if (r != 0) {
    // fmod takes the sign of a, so -1.0 by 3.0 gives -1.0, which becomes 2.0.
    if ((b < 0) != (r < 0)) r += b;
  } else {
    r = std::copysign(0.0, b);
  }
  return r;
}

double parse_float(std::string_view text) {
  const auto refused = [&] {
    return ValueError("could not convert string to float: " + repr_str(text));
  };
  // This comes first because the later steps look at single ASCII bytes; the error message still
  // quotes the original text.
  std::string ascii = to_ascii_number(text);
  if (ascii.find('_') != std::string::npos) {
    auto plain = without_underscores(ascii);
    if (!plain) throw refused();
    ascii = std::move(*plain);
  }
  // body points into ascii, which must not change from here on.
  std::string_view body = ascii;
  while (!body.empty() && is_float_space(body.front()))
    body.remove_prefix(1);
  while (!body.empty() && is_float_space(body.back()))
    body.remove_suffix(1);
  bool negative = false;
  // The sign is taken off by hand, as from_chars refuses a plus. A second sign then fails the
  // leading digit test.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string folded(body);
  std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  double value = 0;
  if (folded == "inf" || folded == "infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (folded == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // from_chars would also take its own spellings of inf and nan.
    if (body.empty() ||
        !(is_ascii_digit(static_cast<unsigned char>(body.front())) || body.front() == '.')) {
      throw refused();
    }
    const char* const end = body.data() + body.size();
    const auto [stop, error] = std::from_chars(body.data(), end, value);
    // Stopping early means trailing characters, as in "1.5x", which Python refuses as well.
    if (error == std::errc::invalid_argument || stop != end) throw refused();
    // Past the double range float() gives inf or 0.0, as strtod does.
    if (error == std::errc::result_out_of_range) value = std::strtod(folded.c_str(), nullptr);
  }
  return negative ? -value : value;
}

}  // namespace zuv
