/*
 * Reads documents with json_loads, writes them with json_dumps under nine option sets, and
 * compares the encoded bytes or the error with what a Python oracle gives. Hand-picked and
 * generated documents share that one comparison. The remaining tests need no oracle: they cover
 * whole numbers wider than 64 bits and values that must be refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "json_documents.hpp"
#include "json_oracle.hpp"

namespace zuv::json_writer_test {
namespace {

using testing::ask_json_oracle;
using testing::hex_of;

// The option sets of the oracle's DUMP_OPTIONS, in its order.
std::vector<DumpOptions> dump_option_sets() {
  const std::pair<std::string, std::string> compact{",", ":"};
  return {
      {},
      {.indent = 2},
      {.separators = compact},
      {.indent = 2, .separators = compact},
      {.ensure_ascii = false},
      {.indent = 2, .ensure_ascii = false, .sort_keys = true},
      {.separators = compact, .sort_keys = true},
      {.allow_nan = false},
      {.indent = 0, .separators = std::pair{", ", ": "}},
  };
}

// Sends the documents to the oracle in one call, then builds the same kind of answer for each: one
// result per option set, joined by spaces. Results are in hex, so spaces and line breaks in the
// written JSON cannot be taken for separators. The order of the option sets must match the
// oracle's, or results are compared with the wrong options.
void expect_same_as_python(const std::vector<std::string>& docs) {
  std::vector<std::string> cases;
  for (const auto& d : docs)
    cases.push_back(hex_of(d));
  const auto answers = ask_json_oracle("dumps", cases);
  const auto option_sets = dump_option_sets();
  int failures = 0;
  // Stops after 20 differing documents, so one broad mistake does not flood the log.
  for (std::size_t i = 0; i < docs.size() && failures < 20; ++i) {
    const Json value = json_loads(docs[i]);
    std::string ours;
    for (const auto& options : option_sets) {
      if (!ours.empty()) ours += ' ';
      // What a file would receive: the text, encoded.
      try {
        // With ensure_ascii off a lone surrogate passes into the text, and it is this strict
        // encoding that rejects it. Errors are part of the compared answer, message included.
        ours += hex_of(encode_utf8_strict(json_dumps(value, options)));
      } catch (const UnicodeEncodeError& e) {
        ours += "E" + hex_of(std::string("UnicodeEncodeError: ") + e.what());
      } catch (const ValueError& e) {
        ours += "E" + hex_of(std::string("ValueError: ") + e.what());
      }
    }
    EXPECT_EQ(ours, answers[i]) << "document: " << docs[i];
    failures += ours == answers[i] ? 0 : 1;
  }
}

// The object with single-character keys tests sorting by code point: U+FFFF comes before U+1F600,
// while sorting by UTF-16 units would put it after.
TEST(JsonWriterAgainstPython, HandPickedDocuments) {
  expect_same_as_python({
      "{\"b\": [1, {}, []], \"a\": {\"d\": \"\xc3\xa9\xf0\x9f\x98\x80\x7f\\u001f\\b\"}, \"c\": {}}",
      "[1.0, -0.0, 1e16, 1e-05, 0.1, 123456789.125, 1e22, 5e-324, 1.7976931348623157e308]",
      "[NaN]",
      "{\"x\": [Infinity, -Infinity]}",
      "[9223372036854775808, -9223372036854775809, 123456789012345678901234567890]",
      "\"\\ud800 \\udfff \xe2\x80\xa8 \xef\xbb\xbf \\u0000 \\\" \\\\ / \\t\\r\\n\\f\"",
      "{\"\xc3\xa9\": 1, \"z\": 2, \"\xf0\x9f\x98\x80\": 3, \"\xef\xbf\xbf\": 4, \"A\": 5, \"\": "
      "6}",
      "[[[[]]], {\"a\": {\"b\": {}}}]",
      "true",
      "\"\"",
  });
}

TEST(JsonWriterAgainstPython, GeneratedDocuments) {
  testing::JsonDocuments gen(777);
  std::vector<std::string> docs;
  // The documents are gathered first because the comparison asks the oracle once for the whole
  // batch.
  for (int i = 0; i < 1500; ++i)
    docs.push_back(gen.valid());
  expect_same_as_python(docs);
}

TEST(JsonWriter, BigWholeNumbersRoundTrip) {
  const std::string doc = R"([123456789012345678901234567890, -98765432109876543210])";
  const Json v = json_loads(doc);
  // A whole number too wide for 64 bits answers yes to both questions: it is an int, and it is a
  // big one.
  EXPECT_TRUE(is_json_int(v[0]) && is_json_big_int(v[0]));
  EXPECT_EQ(json_int_text(v[1]), "-98765432109876543210");
  // The source text already uses the default separator, a comma and a space, so the output can be
  // compared with it character for character.
  EXPECT_EQ(json_dumps(v), doc);
}

TEST(JsonWriter, RefusesWhatPythonCouldNotHold) {
  // Text that is not UTF-8 was never a Python str.
  EXPECT_THROW(json_dumps(Json("a\xff")), UnicodeDecodeError);
  // These are the first two bytes of a three-byte sequence. Allowing non-ASCII output must not
  // skip the check of the input.
  EXPECT_THROW(json_dumps(Json("\xe2\x82"), {.ensure_ascii = false}), UnicodeDecodeError);
  try {
    json_dumps(Json::array({1, "ok", "\xc3\x28"}));
    ADD_FAILURE() << "no error";
  } catch (const UnicodeDecodeError& e) {
    // 0xc3 opens a two-byte sequence and 0x28 cannot continue it. The position counts from the
    // start of that string, not of the array or the output, hence 0.
    EXPECT_STREQ(e.what(),
                 "'utf-8' codec can't decode byte 0xc3 in position 0: invalid "
                 "continuation byte");
  }
  EXPECT_THROW(json_dumps(Json::binary({1, 2})), TypeError);
  EXPECT_THROW(json_dumps(Json::array({1.0, NAN}), {.allow_nan = false}), ValueError);
}

}  // namespace
}  // namespace zuv::json_writer_test
