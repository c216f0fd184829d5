/*
 * Checks number formatting, rounding, floor division and text parsing against Python's results.
 * Fixed tables cover the known edges; random doubles and a list of difficult texts are then
 * answered by a Python oracle. Doubles are mostly compared through their repr or bit pattern,
 * because == treats -0.0 as 0.0 and never matches NaN.
 */
#include "core/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../oracle/python_oracle.hpp"
#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "json_oracle.hpp"

namespace zuv {
namespace {

using testing::ask_json_oracle;
using testing::double_bits_hex;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// float_repr gives the shortest digits that read back as the same double, and format_g gives six
// significant digits by default. They switch to an exponent at different points: repr at 1e16, the
// g form once the exponent reaches the precision, so 12345678.9 becomes 1.23457e+07. Both switch
// below 0.0001. The sign of a NaN is not shown.
TEST(FloatRepr, HandPickedValues) {
  const struct {
    double value;
    const char* repr;
    const char* g;
  } cases[] = {
      {0.0, "0.0", "0"},
      {-0.0, "-0.0", "-0"},
      {1.0, "1.0", "1"},
      {100.0, "100.0", "100"},
      {0.1, "0.1", "0.1"},
      {0.1 + 0.2, "0.30000000000000004", "0.3"},
      {-2.5, "-2.5", "-2.5"},
      {1e15, "1000000000000000.0", "1e+15"},
      {9999999999999998.0, "9999999999999998.0", "1e+16"},
      {1e16, "1e+16", "1e+16"},
      {1e22, "1e+22", "1e+22"},
      {0.0001, "0.0001", "0.0001"},
      {0.00015, "0.00015", "0.00015"},
      {0.00001, "1e-05", "1e-05"},
      {1.5e-7, "1.5e-07", "1.5e-07"},
      {12345678.9, "12345678.9", "1.23457e+07"},
      {5e-324, "5e-324", "4.94066e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.79769e+308"},
      {kNaN, "nan", "nan"},
      {-kNaN, "nan", "nan"},
      {kInf, "inf", "inf"},
      {-kInf, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_repr(c.value), c.repr) << c.repr;
    EXPECT_EQ(format_g(c.value), c.g) << c.repr;
  }
  // Precision 0 acts as 1, leaving one significant digit of 123.
  EXPECT_EQ(format_g(123.0, 0), "1e+02");
  // Seventeen digits reveal the stored binary value that the shortest form hides.
  EXPECT_EQ(format_g(0.1, 17), "0.10000000000000001");
}

// Negative ndigits round to the left of the point: 15.0 and 25.0 are both ties at the tens and
// both give 20.0. Far outside the range of a double the result is the value itself (400 digits) or
// a zero that keeps its sign (-400 digits).
TEST(PyRound, HalfToEvenOnTheExactBinaryValue) {
  const struct {
    double value;
    int ndigits;
    double expected;
  } cases[] = {
      {0.125, 2, 0.12},  // an exact tie goes to even
      {0.375, 2, 0.38},  // ... up when the kept digit is odd
      {2.675, 2, 2.67},  // stored just below the tie
      {2.5, 0, 2.0},      {3.5, 0, 4.0},    {-0.4, 0, -0.0},    {12345.0, -2, 12300.0},
      {15.0, -1, 20.0},   {25.0, -1, 20.0}, {0.5, -1, 0.0},     {123.456, 1, 123.5},
      {5e-324, 323, 0.0}, {1.5, 400, 1.5},  {-1.5, -400, -0.0}, {4.5e300, -300, 4e300},
      {99.96, 1, 100.0},
  };
  for (const auto& c : cases) {
    const double got = py_round(c.value, c.ndigits);
    // Comparing the repr makes the sign of zero count: -0.4 must round to -0.0, not 0.0.
    EXPECT_EQ(float_repr(got), float_repr(c.expected)) << c.value << " " << c.ndigits;
  }
  EXPECT_TRUE(std::isnan(py_round(kNaN, 2)));
  EXPECT_EQ(py_round(-kInf, 2), -kInf);
  // Rounding up would give 2e308, above the largest double, so an error takes the place of
  // infinity.
  EXPECT_THROW(py_round(1.7976931348623157e308, -308), ValueError);
}

TEST(PyRound, ToWholeNumber) {
  EXPECT_EQ(py_round_to_int(2.5), 2);
  EXPECT_EQ(py_round_to_int(-3.5), -4);
  // This is the largest double below one half. Adding 0.5 and taking the floor would give 1, since
  // the sum itself rounds up to 1.0.
  EXPECT_EQ(py_round_to_int(0.49999999999999994), 0);
  EXPECT_THROW(py_round_to_int(kNaN), ValueError);
  // 1e19 exceeds the signed 64-bit maximum of about 9.22e18.
  EXPECT_THROW(py_round_to_int(1e19), ValueError);
}

// The quotient is rounded down and the remainder takes the divisor's sign, so that a = b *
// quotient + remainder. For -7 and 2 this gives -4 and 1, where C++'s own operators give -3 and
// -1.
TEST(FloorDivision, FollowsTheSignOfTheDivisor) {
  const struct {
    std::int64_t a, b, quotient, remainder;
  } cases[] = {
      {7, 2, 3, 1},
      {-7, 2, -4, 1},
      {7, -2, -4, -1},
      {-7, -2, 3, -1},
      {6, -3, -2, 0},
      {0, -5, 0, 0},
      {INT64_MIN, 1, INT64_MIN, 0},
      {INT64_MIN, -2, INT64_MIN / -2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floor_div(c.a, c.b), c.quotient) << c.a << " // " << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.remainder) << c.a << " % " << c.b;
  }
  // The remainder is 0 but the quotient, 2^63, does not fit. C++'s own % is undefined for this
  // pair, so it needs handling apart from the division.
  EXPECT_EQ(floor_mod(INT64_MIN, std::int64_t{-1}), 0);
  EXPECT_THROW(floor_div(INT64_MIN, -1), ValueError);
  EXPECT_THROW(floor_div(1, 0), ValueError);
  // The spelled-out types select the whole-number form of floor_mod rather than the one for
  // doubles used below.
  EXPECT_THROW(floor_mod(std::int64_t{1}, std::int64_t{0}), ValueError);

  EXPECT_EQ(floor_mod(-7.5, 2.0), 0.5);
  EXPECT_EQ(floor_mod(7.5, -2.0), -0.5);
  // A zero remainder takes the divisor's sign too; EXPECT_EQ could not tell the two zeros apart.
  EXPECT_TRUE(std::signbit(floor_mod(0.0, -2.0)));
  EXPECT_FALSE(std::signbit(floor_mod(-0.0, 2.0)));
  EXPECT_THROW(floor_mod(1.0, 0.0), ValueError);
}

// Doubles of every shape: raw bit patterns (subnormals, NaNs, huge), short
// decimals, and values at the edges of the notation switches.
std::vector<double> generated_doubles(std::mt19937_64& rng, int count) {
  // The generator is shared with the caller, which goes on drawing from it. Any change in the
  // number of draws here also changes the precisions and digit counts chosen afterwards.
  std::vector<double> out;
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> small(-30, 30);
  for (int i = 0; i < count; ++i) {
    double v = 0;
    switch (kind(rng)) {
      case 0: {
        const std::uint64_t bits = rng();
        // Copying the bytes keeps the random bits as they are; a cast would convert the number
        // instead.
        std::memcpy(&v, &bits, sizeof v);
        break;
      }
      case 1:  // a short decimal, as people write them
        // The numerator runs from -1000000 to 1000000 and the divisor from 1 to 10^7, as in 123456
        // / 1000 = 123.456. The draw is unsigned, so it is made signed before the subtraction,
        // which would otherwise wrap.
        v = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) /
            std::pow(10.0, static_cast<double>(rng() % 8));
        break;
      case 2:  // near a power of ten
        // When the draw is 0 the factor is just under 1, which puts the value at or just below the
        // power of ten, where a wrong digit count or exponent shows.
        v = std::pow(10.0, small(rng)) * (1.0 + (static_cast<double>(rng() % 3) - 1) * 1e-16);
        break;
      default:  // a tie in decimal, the hard case for rounding
        // 12.5 / 10 is 1.25, an exact tie, while 10.5 / 100 is a tie in decimal alone: the stored
        // double lies slightly to one side, and that side must decide.
        v = (static_cast<double>(rng() % 100000) + 0.5) / std::pow(10.0, rng() % 6);
        break;
    }
    out.push_back(v);
  }
  return out;
}

TEST(NumbersAgainstPython, GeneratedFloatsReprGAndRound) {
  // The fixed seed lets a failure be repeated with the same standard library; the distributions
  // may draw differently in another.
  std::mt19937_64 rng(20261217);
  const std::vector<double> values = generated_doubles(rng, 4000);
  std::vector<std::string> repr_cases, g_cases, round_cases;
  std::vector<int> precisions, ndigits;
  for (double v : values) {
    repr_cases.push_back(double_bits_hex(v));
    // About a quarter of the values get a precision from 0 to 17, the others the usual 6.
    precisions.push_back(rng() % 4 == 0 ? static_cast<int>(rng() % 18) : 6);
    g_cases.push_back(double_bits_hex(v) + " " + std::to_string(precisions.back()));
    // Digit counts run from -5 to 10, covering both sides of the decimal point.
    ndigits.push_back(static_cast<int>(rng() % 16) - 5);
    round_cases.push_back(double_bits_hex(v) + " " + std::to_string(ndigits.back()));
  }
  const auto repr_answers = ask_json_oracle("repr", repr_cases);
  const auto g_answers = ask_json_oracle("g", g_cases);
  const auto round_answers = ask_json_oracle("round", round_cases);
  int failures = 0;
  for (std::size_t i = 0; i < values.size() && failures < 20; ++i) {
    const double v = values[i];
    std::string rounded;
    try {
      rounded = double_bits_hex(py_round(v, ndigits[i]));
    } catch (const ValueError&) {
      // py_round reports a result out of range as ValueError, while the oracle answers with
      // Python's own name for it; this maps one to the other.
      rounded = "OverflowError";
    }
    const bool ok = float_repr(v) == repr_answers[i] &&
                    format_g(v, precisions[i]) == g_answers[i] && rounded == round_answers[i];
    EXPECT_TRUE(ok) << "value " << repr_answers[i] << ": repr " << float_repr(v) << ", %."
                    << precisions[i] << "g " << format_g(v, precisions[i]) << " vs " << g_answers[i]
                    << ", round(, " << ndigits[i] << ") " << rounded << " vs " << round_answers[i];
    failures += ok ? 0 : 1;
  }
}

// float() of a text, on the inputs where white space, digits of other scripts,
// underscores and the range decide; python3 answers the same texts.
TEST(NumbersAgainstPython, FloatOfText) {
  // The literals that begin with a hex escape are split before the 5 because such an escape takes
  // in every hex digit that follows: unsplit, \x1c and 5 would read as one escape. The underscore
  // cases probe the rule that an underscore must stand between two digits.
  const std::vector<std::string> texts = {
      "5",
      " 5 ",
      "\t\n\v\f\r5\r\n",
      "\u00a0"
      "5\u3000",
      "\u0085"
      "5\u2028",
      "\x1c"
      "5",
      "5\x1f",
      "\x1d"
      "5",
      "\x1e"
      "5",
      "5 5",
      "5\u2003"
      "5",
      "\u0661.\u0665",
      "\uff11e\uff12",
      "\U0001d7ce.5",
      "\u0661\u066b\u0665",
      "\uff49\uff4e\uff46",
      "1_000.000_1",
      "1e1_0",
      "1__0",
      "_1",
      "1_",
      "1_.5",
      "1._5",
      "+1.5E+3",
      "-0",
      ".5",
      "5.",
      ".",
      "1e",
      "e5",
      "+-1",
      "--1",
      "0x10",
      "inf",
      "-Infinity",
      "iNfInItY",
      "+nan",
      "-NaN",
      "infinit",
      "nan(1)",
      "in f",
      "1e400",
      "-1e400",
      "1e-400",
      "5e-324",
      "2.2250738585072011e-308",
      "",
      " ",
      "5\x7f",
      "1,5",
      "\u00b2",
  };
  std::vector<testing::OracleRequest> requests;
  for (const auto& t : texts)
    requests.push_back({"float", {t}});
  // One call answers all texts, and the answers are matched to them by index.
  const auto answers = testing::ask_python(requests);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string ours;
    try {
      ours = float_repr(parse_float(texts[i]));
    } catch (const ValueError& e) {
      // The message is compared as well as the failure, so the wording of parse_float's errors has
      // to match Python's.
      ours = std::string("error: ") + e.what();
    }
    const std::string theirs =
        answers[i].ok ? answers[i].fields.at(0) : "error: " + answers[i].error;
    EXPECT_EQ(ours, theirs) << "float(" << repr_str(texts[i]) << ")";
  }
}

}  // namespace
}  // namespace zuv
