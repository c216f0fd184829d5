// Numbers written and computed the way the stored formats expect: float text as
// Python's repr and "%g" show it, round() half to even on the exact binary value,
// and floor division and modulo of negatives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuv {

// Python repr of a float: the shortest digits that read back to the same value;
// fixed notation when the decimal exponent is -4..15 ("1.0", "0.0001",
// "1234567890123456.0"), otherwise "1e-05" / "1.5e+16"; "nan", "inf", "-inf",
// "-0.0". Never raises.
std::string float_repr(double value);
// The same text appended to out (no temporary string; for writers).
void append_float_repr(std::string& out, double value);

// Python "%.<precision>g" % value: "0.1", "1e+06", "1e-05", "-0", "nan", "inf".
// A precision of 0 counts as 1, as in Python. Never raises.
std::string format_g(double value, int precision = 6);

// Python float() of a str: ASCII white space around, an optional sign, decimal
// digits of any script with single underscores between digits, a fraction and
// an exponent, or inf / infinity / nan in any case; non-ASCII white space counts
// as white space, U+001C-001F (white space to str.isspace) do not. Past the
// double range the value is inf or 0.0. Raises
// ValueError("could not convert string to float: " + repr(text)).
[[nodiscard]] double parse_float(std::string_view text);

// Python round(value, ndigits): the exact binary value rounded half to even at
// 10**-ndigits (ndigits may be negative), read back correctly rounded. NaN and
// infinities come back unchanged; a zero result keeps the sign of the value.
// Raises ValueError("rounded value too large to represent") where Python raises
// OverflowError (round(1.7e308, -308)).
double py_round(double value, int ndigits);

// Python round(value) with no digits: the nearest whole number, half to even.
// Raises ValueError for NaN ("cannot convert float NaN to integer") and for a
// value outside 64 bits (Python would return a big integer).
std::int64_t py_round_to_int(double value);

// Python a // b and a % b for whole numbers: the quotient rounds towards minus
// infinity and the remainder takes the sign of the divisor. Raise ValueError for
// b == 0 ("integer division or modulo by zero") and for INT64_MIN // -1, whose
// result does not fit 64 bits.
std::int64_t floor_div(std::int64_t a, std::int64_t b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);

// Python a % b for floats: the result takes the sign of the divisor (a zero
// result too). Raises ValueError("float modulo") for b == 0.
double floor_mod(double a, double b);

}  // namespace zuv
