/*
 * Parses pairs of JSON texts and compares them in two ways: json_equal follows Python's ==, while
 * json_identical also demands the same kinds, key order and sign of zero. The later tests check
 * how a parsed value is classified and how whole numbers are read out of it. The tests with tables
 * stream the source text into each failure, so a failing row can be found without a debugger.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/exceptions.hpp"
#include "core/json.hpp"

namespace zuv {
namespace {

// Numbers compare by exact value, whatever their kind. 9007199254740993 is 2^53 + 1, which a
// double cannot hold; converting it first would round it to 9007199254740992.0 and wrongly report
// equality. Likewise 1.8446744073709552e19 is exactly 2^64, one more than 18446744073709551615.
// Booleans count as 1 and 0, list order matters and key order does not. A NaN inside a list must
// match another, which a plain comparison of doubles would deny.
TEST(JsonEqual, PythonEqualityOfValuesRead) {
  // Objects of forty keys test key lookup beyond the tiny cases. wide_a runs from k0 to k39,
  // wide_b holds the same members in reverse, and wide_c is wide_b with one value changed.
  std::string wide_a = "{", wide_b = "{", wide_c = "{";
  for (int i = 0; i < 40; ++i) {
    wide_a += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    wide_b += "\"k" + std::to_string(39 - i) + "\": " + std::to_string(39 - i) + ",";
    // At i = 5 the key is k34 and its value becomes 0 instead of 34, the sole difference from
    // wide_b.
    wide_c += "\"k" + std::to_string(39 - i) + "\": " + std::to_string(i == 5 ? 0 : 39 - i) + ",";
  }
  // The loop leaves a comma after the last member; overwriting it with the brace closes the object
  // and keeps the text valid JSON.
  wide_a.back() = wide_b.back() = wide_c.back() = '}';

  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", true},
      {R"({"a": [{"x": 1, "y": 2}]})", R"({"a": [{"y": 2, "x": 1.0}]})", true},
      {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
      {R"({"a": 1, "b": 2})", R"({"a": 1, "c": 2})", false},
      {"[1, 2]", "[2, 1]", false},
      {"[]", "{}", false},
      {"1", "1.0", true},
      {"-0.0", "0", true},
      {"true", "1", true},
      {"false", "0.0", true},
      {"true", "2", false},
      {"\"1\"", "1", false},
      {"null", "false", false},
      {"null", "null", true},
      {"9007199254740993", "9007199254740992.0", false},
      {"9007199254740992", "9007199254740992.0", true},
      {"18446744073709551615", "1.8446744073709552e19", false},
      {"18446744073709551616", "18446744073709551616.0", true},
      {"100000000000000000000000000000", "1e29", false},
      {"-9223372036854775808", "-9.223372036854775808e18", true},
      {"9223372036854775808", "9.223372036854775808e18", true},
      {"-9223372036854775809", "-9.223372036854775808e18", false},
      {"123456789012345678901234567890", "123456789012345678901234567890", true},
      {"123456789012345678901234567890", "123456789012345678901234567891", false},
      {"[NaN]", "[NaN]", true},
      {"Infinity", "-Infinity", false},
      {wide_a, wide_b, true},
      {wide_a, wide_c, false},
      {R"({"a": 1, "b": 2, "c": 3})", R"({"a": 1.0, "c": 3, "b": 2})", true},
      {R"({"a": 1, "b": 2, "c": 3})", R"({"a": 2, "c": 3, "b": 2})", false},
      {R"({"a": 1, "b": 2, "c": 3})", R"({"a": 1, "c": 3, "b": 4})", false},
  };
  for (const auto& c : cases) {
    const Json a = json_loads(c.a);
    const Json b = json_loads(c.b);
    EXPECT_EQ(json_equal(a, b), c.equal) << c.a << " == " << c.b;
    // Equality has to be symmetric, so the swapped call catches code that handles a mixed pair,
    // such as int and float, in one order alone.
    EXPECT_EQ(json_equal(b, a), c.equal) << c.b << " == " << c.a;
  }
}

// Pairs that json_equal accepts are refused here when they would be written differently: 1 and
// 1.0, 0.0 and -0.0, true and 1, or the same members in another order. The last row needs the
// parser to accept a lone surrogate and keep it comparable.
TEST(JsonIdentical, SameKindsSameOrderSameValues) {
  const struct {
    const char* a;
    const char* b;
    bool identical;
  } cases[] = {
      {R"({"a": [1, "x", null, true], "b": {"c": 2.5}})",
       R"({"a": [1, "x", null, true], "b": {"c": 2.5}})", true},
      {R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", false},
      {R"({"a": [1]})", R"({"a": [1.0]})", false},
      {"[0.0]", "[-0.0]", false},
      {"[true]", "[1]", false},
      {"[1, 2]", "[1, 2, 3]", false},
      {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
      {"123456789012345678901234567890", "123456789012345678901234567890", true},
      {"123456789012345678901234567890", "123456789012345678901234567891", false},
      {"\"\\ud800\"", "\"\\ud800\"", true},
  };
  for (const auto& c : cases) {
    const Json a = json_loads(c.a);
    const Json b = json_loads(c.b);
    EXPECT_EQ(json_identical(a, b), c.identical) << c.a << " is " << c.b;
    EXPECT_EQ(json_identical(b, a), c.identical) << c.b << " is " << c.a;
  }
}

// A boolean is neither int nor number here, although Python's bool derives from int. Whole numbers
// stay int at any size, and NaN counts as a float.
TEST(JsonKinds, ExactKindsAsPythonSeesThem) {
  const struct {
    const char* doc;
    const char* type_name;
    bool is_int, is_float, is_number;
  } cases[] = {
      {"true", "bool", false, false, false},
      {"0", "int", true, false, true},
      {"18446744073709551615", "int", true, false, true},
      {"-123456789012345678901234567890", "int", true, false, true},
      {"2.0", "float", false, true, true},
      {"NaN", "float", false, true, true},
      {"\"2\"", "str", false, false, false},
      {"null", "NoneType", false, false, false},
      {"[1]", "list", false, false, false},
      {"{}", "dict", false, false, false},
  };
  for (const auto& c : cases) {
    const Json v = json_loads(c.doc);
    EXPECT_EQ(json_type_name(v), c.type_name) << c.doc;
    EXPECT_EQ(is_json_int(v), c.is_int) << c.doc;
    EXPECT_EQ(is_json_float(v), c.is_float) << c.doc;
    EXPECT_EQ(is_json_number(v), c.is_number) << c.doc;
    // These five predicates have no column of their own; the expected answer comes from type_name.
    // For "[1]" just is_json_list may hold, and for "0" none of the five.
    EXPECT_EQ(is_json_bool(v), std::string(c.type_name) == "bool") << c.doc;
    EXPECT_EQ(is_json_text(v), std::string(c.type_name) == "str") << c.doc;
    EXPECT_EQ(is_json_null(v), std::string(c.type_name) == "NoneType") << c.doc;
    EXPECT_EQ(is_json_list(v), std::string(c.type_name) == "list") << c.doc;
    EXPECT_EQ(is_json_dict(v), std::string(c.type_name) == "dict") << c.doc;
  }
}

// json_int64 answers nullopt both for a value of another kind and for a whole number out of range:
// 9223372036854775808 is one past INT64_MAX. A float is refused even when it is whole, like 2.0.
TEST(JsonKinds, WholeNumberAccess) {
  EXPECT_EQ(json_int64(json_loads("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(json_int64(json_loads("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(json_int64(json_loads("9223372036854775808")), std::nullopt);
  EXPECT_EQ(json_int64(json_loads("true")), std::nullopt);
  EXPECT_EQ(json_int64(json_loads("2.0")), std::nullopt);
  // The text form has no 64-bit limit, but a value that is not a whole number throws instead of
  // giving an empty answer.
  EXPECT_EQ(json_int_text(json_loads("18446744073709551615")), "18446744073709551615");
  EXPECT_THROW(json_int_text(json_loads("false")), TypeError);
}

}  // namespace
}  // namespace zuv
