/*
 * Checks json_loads in two ways. The comparison tests send a batch of documents to python3 and
 * turn our own result, value or error, into the same one-line notation, so that a plain string
 * comparison covers kinds, member order, float bits and error positions. The remaining tests need
 * no Python and pin fixed expectations for error fields, repeated keys and the nesting limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "json_documents.hpp"
#include "json_oracle.hpp"

namespace zuv {
namespace {

using testing::ask_json_oracle;
using testing::code_points_of;
using testing::double_bits_hex;
using testing::hex_of;

// The value read, in the oracle's notation: kinds, order and exact bits show.
std::string tagged(const Json& v) {
  if (v.is_null()) return "n";
  if (v.is_boolean()) return v.get<bool>() ? "t" : "f";
  if (is_json_int(v)) return "i" + json_int_text(v);
  // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
  if (v.is_number_float()) return "d" + double_bits_hex(v.get<double>());
  if (v.is_string()) return "s" + code_points_of(v.get_ref<const std::string&>()) + ";";
  std::string out;
  if (v.is_array()) {
    out = "[";
    // A length of 1 means that only the bracket is there, so no comma is due yet. The array [true,
    // "a"] becomes [t,s61;] and the object {"a": 1} becomes {s61;:i1}.
    for (const auto& item : v)
      out += (out.size() > 1 ? "," : "") + tagged(item);
    return out + "]";
  }
  out = "{";
  for (const auto& [key, item] : v.items()) {
    out += (out.size() > 1 ? ",s" : "s") + code_points_of(key) + ";:" + tagged(item);
  }
  return out + "}";
}

// Our answer to a document, in the oracle's form.
std::string read_answer(const std::string& doc) {
  // JsonDecodeError is also a ValueError, so its handler must come before the last one, or the
  // line, column and position would be lost. There is no handler for RuntimeError, which too deep
  // nesting raises, so such documents do not belong in this comparison.
  try {
    return tagged(json_loads(doc));
  } catch (const JsonDecodeError& e) {
    return "EJSONDecodeError\t" + e.msg() + "\t" + std::to_string(e.lineno()) + "\t" +
           std::to_string(e.colno()) + "\t" + std::to_string(e.pos());
  } catch (const UnicodeDecodeError& e) {
    return std::string("EUnicodeDecodeError\t") + e.what();
  } catch (const ValueError& e) {
    return std::string("EValueError\t") + e.what();
  }
}

void expect_same_as_python(const std::vector<std::string>& docs) {
  // The oracle takes one case per line, and documents may hold line feeds or bytes that are not
  // UTF-8, so they travel as hex.
  std::vector<std::string> cases;
  for (const auto& d : docs)
    cases.push_back(hex_of(d));
  const auto answers = ask_json_oracle("loads", cases);
  int failures = 0;
  // Stops after 20 mismatches, since one fault in the reader can fail thousands of generated
  // documents.
  for (std::size_t i = 0; i < docs.size() && failures < 20; ++i) {
    const std::string ours = read_answer(docs[i]);
    EXPECT_EQ(ours, answers[i]) << "document: " << docs[i];
    failures += ours == answers[i] ? 0 : 1;
  }
}

// Python converts at most 4300 digits to an integer by default, sign not counted, hence the cases
// of 4300 and 4301 digits; the 5000 digits before ".0" belong to a float and are exempt. The -1
// with 400 zeros and e-80 is -10^320, beyond a double despite its negative exponent. "\x0c" and
// "1" are separate literals because the 1 would otherwise join the hex escape.
TEST(JsonReaderAgainstPython, HandPickedDocuments) {
  expect_same_as_python({
      // accepted
      "{\"b\": 1, \"a\": [true, false, null]}",
      "{\"a\":1,\"b\":2,\"a\":3}",  // repeated key: first place, last value
      "[NaN, Infinity, -Infinity, -0, -0.0, 1E5, 1e400, -1e400, 1e-400, 2.5e-324]",
      "[9223372036854775807, 9223372036854775808, -9223372036854775809, 1e2]",
      "123456789012345678901234567890",
      // floats at the edges of the range, and past them
      "[2.4703282292062327e-324, 2.4703282292062328e-324, 3e-324, 1e-320, "
      "2.2250738585072011e-308, 1.7976931348623158e308, 1.7976931348623159e308]",
      "[0e99999999999999999999, 1e99999999999999999999, -1e-99999999999999999999, "
      "0.0000000000000000000000000000000001e-300, -1" +
          std::string(400, '0') + "e-80]",
      "\"\\u00e9\xc3\xa9\\n\\/\\ud83d\\ude00\\ud800\\u0041\\udfff\\ud800\"",
      "\"\x7f\xe2\x80\xa8\xef\xbb\xbf\"",
      " \t\r\n 1 \t\r\n",
      std::string(4300, '7'),
      // broken, with CPython's message and position
      "",
      " ",
      "\xef\xbb\xbf{}",
      "  \xef\xbb\xbf{}",
      "{",
      "[",
      "[1",
      "[1,]",
      "[,]",
      "[1,,2]",
      "[1 2]",
      "{\"a\"",
      "{\"a\" 1}",
      "{\"a\":",
      "{\"a\":1",
      "{\"a\":1,}",
      "{\"a\":1, }",
      "{\"a\":1 \"b\":2}",
      "{1:2}",
      "{'a':1}",
      "\"abc",
      "\"a\\",
      "\"a\\x\"",
      "\"\\u12\"",
      "\"\\u1234",
      "\"\\u12g4\"",
      "\"\\ud800\\u12\"",
      "\"\\ud800\\uzzzz\"",
      "\"\\ud800\\",
      "\"a\x01\"",
      "\"a\nb\"",
      "\"\t\"",
      "1 2",
      "01",
      "-",
      "-a",
      "1.",
      "1.e5",
      "1e",
      "1e+",
      ".5",
      "nul",
      "tru",
      "-NaN",
      "-Inf",
      "infinity",
      "[1]x",
      "\"\xc3\xa9\" x",
      "\xc3\xa9",
      "[\n1,\n2,\n]",
      "{\"a\":\n\n  x}",
      "[\"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\", \n \"\xc3\xa9\" @]",
      "{\"a\":1}}",
      "123abc",
      "true false",
      "\x0c"
      "1",
      "-" + std::string(4301, '1'),
      "[" + std::string(4301, '1') + "]",
      std::string(5000, '1') + ".0",
      // not UTF-8: the decoding error comes first, as strict decoding would
      "\"\xff\"",
      "[1, \"\xe2\x82\"]",
      "\"\xed\xa0\x80\"",
      "[1,] \xc0\xaf",
  });
}

TEST(JsonReaderAgainstPython, GeneratedDocuments) {
  // The fixed seed makes a failure repeatable. Both loops share the generator, so changing the
  // first count also changes the broken documents.
  testing::JsonDocuments gen(4242);
  std::vector<std::string> docs;
  for (int i = 0; i < 1500; ++i)
    docs.push_back(gen.valid());
  for (int i = 0; i < 3000; ++i)
    docs.push_back(gen.broken());
  expect_same_as_python(docs);
}

TEST(JsonReader, ErrorCarriesPythonFields) {
  try {
    json_loads("{\n  \"\xc3\xa9\": tru\n}");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    // Caught as ValueError and then cast, to show that a caller who handles only the base type
    // gets this error too.
    const auto* decode = dynamic_cast<const JsonDecodeError*>(&e);
    ASSERT_NE(decode, nullptr);
    EXPECT_EQ(decode->msg(), "Expecting value");
    EXPECT_EQ(decode->lineno(), 2u);
    // The t of tru is character 9 and the line feed is character 1, so the column is 9 - 1 = 8.
    // The two-byte é would make the byte offset 10.
    EXPECT_EQ(decode->colno(), 8u);
    EXPECT_EQ(decode->pos(), 9u);  // characters, not bytes
    EXPECT_STREQ(e.what(), "Expecting value: line 2 column 8 (char 9)");
  }
}

TEST(JsonReader, KeepsOrderAndKinds) {
  const Json v = json_loads(R"({"z": 1, "a": 2.0, "m": true, "z": 3})");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v.begin().key(), "z");
  EXPECT_EQ(v["z"], 3);
  EXPECT_TRUE(is_json_float(v["a"]));
  EXPECT_FALSE(is_json_int(v["a"]));
  EXPECT_TRUE(is_json_bool(v["m"]));
  EXPECT_FALSE(is_json_int(v["m"]));

  // Wide objects with repeats, past the point where an index takes over.
  std::string doc = "{";
  // The keys run from k0 to k69 and repeat. k0 is written at 0, 70 and 140, and k69 at 69 and 139,
  // so the last values are 140 and 139.
  for (int i = 0; i < 200; ++i)
    doc += "\"k" + std::to_string(i % 70) + "\": " + std::to_string(i) + ",";
  // Turns the trailing comma into the closing brace.
  doc.back() = '}';
  const Json wide = json_loads(doc);
  ASSERT_EQ(wide.size(), 70u);
  EXPECT_EQ(wide.begin().key(), "k0");
  EXPECT_EQ(wide["k0"], 140);
  EXPECT_EQ(wide["k69"], 139);
}

TEST(JsonReader, NestingIsBoundedWithoutCrashing) {
  const auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) +
           std::string(static_cast<std::size_t>(depth), close);
  };
  EXPECT_NO_THROW(json_loads(nested(1000, '[', ']')));
  EXPECT_THROW(json_loads(nested(1001, '[', ']')), RuntimeError);
  EXPECT_THROW(json_loads(nested(100000, '[', ']')), RuntimeError);
  // These objects are never closed, so the depth error has to come at the 1001st brace, before the
  // reader meets the end of the text and reports a syntax error.
  std::string objects;
  for (int i = 0; i < 1001; ++i)
    objects += "{\"a\":";
  try {
    json_loads(objects);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(),
                 "maximum recursion depth exceeded while decoding a JSON object from a unicode "
                 "string");
  }
}

}  // namespace
}  // namespace zuv
