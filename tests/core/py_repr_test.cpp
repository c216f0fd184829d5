/*
 * Checks the Python-style text of values against fixed strings. PyValue holds typed, nested values
 * and renders itself, while the repr_ builders join pieces that are already rendered. The quoting
 * rules of strings are tested apart, and then once more through the message of OSError.
 */
#include "core/py_repr.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/exceptions.hpp"

namespace zuv {
namespace {

// A tuple of one element keeps its trailing comma, inside a dict too, since ('x') would be a plain
// string. An empty set is written set() because {} means an empty dict.
TEST(PyRepr, ScalarsAndContainers) {
  struct Case {
    PyValue value;
    const char* expected;
  };
  const Case cases[] = {
      {PyValue(), "None"},
      {true, "True"},
      {false, "False"},
      {5037, "5037"},
      {-1L, "-1"},
      {"localhost", "'localhost'"},
      {std::string("it's"), "\"it's\""},
      {1.0, "1.0"},
      {1e16, "1e+16"},
      {PyValue::tuple({"localhost", 5037}), "('localhost', 5037)"},
      {PyValue::tuple({"x"}), "('x',)"},
      {PyValue::tuple({}), "()"},
      {PyValue::list({1, PyValue(), "a"}), "[1, None, 'a']"},
      {PyValue::list({}), "[]"},
      {PyValue::dict({{"s", "offline"}}), "{'s': 'offline'}"},
      {PyValue::dict({{"a", PyValue::list({true})}, {1, PyValue::tuple({2})}}),
       "{'a': [True], 1: (2,)}"},
      {PyValue::dict({}), "{}"},
      {PyValue::set({}), "set()"},
      {PyValue::set({1, 2}), "{1, 2}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value.repr(), c.expected);
}

TEST(PyRepr, StringBuilders) {
  EXPECT_EQ(repr_tuple({repr_str("localhost"), repr_int(5037)}), "('localhost', 5037)");
  EXPECT_EQ(repr_tuple({repr_none()}), "(None,)");
  EXPECT_EQ(repr_set({}), "set()");
  EXPECT_EQ(repr_dict({{repr_str("s"), repr_str("offline")}}), "{'s': 'offline'}");
  EXPECT_EQ(repr_list({repr_bool(false), repr_float(0.1)}), "[False, 0.1]");
}

TEST(PyRepr, StrQuotesAndEscapes) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"", "''"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"a\\b\tc\nd\re", "'a\\\\b\\tc\\nd\\re'"},
      {std::string("\x00\x1f\x7f", 3), "'\\x00\\x1f\\x7f'"},
      {"\u0085\u00a0\u00ad\u00e9", "'\\x85\\xa0\\xad\u00e9'"},
      {"\u2028\u200b\ufeff\u4e00", "'\\u2028\\u200b\\ufeff\u4e00'"},
      {"\U000f0000\U0001f600", "'\\U000f0000\U0001f600'"},
      {"\xff", "'\ufffd'"},  // a malformed byte reads as U+FFFD
  };
  for (const auto& c : cases)
    EXPECT_EQ(repr_str(c.text), c.expected);
}

TEST(PyRepr, OSErrorShowsTheFileNameAsRepr) {
  // The apostrophe brings in double quotes, and the line break is escaped, which keeps the message
  // on one line.
  EXPECT_STREQ(OSError(ENOENT, std::string("it's\n")).what(),
               "[Errno 2] No such file or directory: \"it's\\n\"");
}

}  // namespace
}  // namespace zuv
