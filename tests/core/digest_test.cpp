/*
 * Checks the hashing, hex, random-id and Base64 helpers, partly against fixed vectors and partly
 * against answers from Python. The Base64 test first gathers all its inputs, sends them to
 * ask_python as one batch, then runs each input through the C++ code and compares the bytes or the
 * error text. Answers are matched to inputs by position alone, so the order of the requests and
 * the index offsets used to read them must change together.
 */
#include "core/digest.hpp"

#include <gtest/gtest.h>

#include <random>

#include "../oracle/python_oracle.hpp"
#include "core/exceptions.hpp"

namespace zuv {
namespace {

using namespace std::string_literals;

TEST(Digest, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The s suffix keeps both bytes: as a plain literal the text would end at the leading NUL and
  // the empty string would be hashed.
  EXPECT_EQ(sha256_hex("\x00\xff"s),
            "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(sha256_bytes("abc"),
            "\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
            "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad"s);
  EXPECT_EQ(hex_lower("\x00\x0f\xa0\xff"s), "000fa0ff");
}

TEST(Digest, RandomBytesAndUuid4) {
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(33).size(), 33u);
  EXPECT_NE(random_bytes(16), random_bytes(16));
  for (int i = 0; i < 50; ++i) {
    const std::string id = uuid4_hex();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // In the dashed 8-4-4-4-12 form, index 12 is the first digit of the third group and index 16
    // the first of the fourth. The variant fixes the top two bits of that digit to 10, which
    // leaves 8, 9, a and b.
    EXPECT_EQ(id[12], '4') << id;                                          // version 4
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;  // RFC 4122 variant
  }
  EXPECT_NE(uuid4_hex(), uuid4_hex());
}

// Base64 against python3's base64.b64encode / b64decode (non-validating and validating).
TEST(Digest, Base64MatchesPython) {
  std::vector<std::string> decode_inputs = {
      "",         "QQ==",     "QUI=",    "QUJD",     "QQ",        "QUI",      "Q",
      "QUJDRA",   "QQ=",      "Q===",    "QQ==QUJD", "QQ=QUJD",   "QQ=Q==",   "QU I=",
      "QU\nJD\n", "Q!Q@=#=",  "====",    "=QQ==",    "QUJD=",     "QUJD====", "QUJDR===",
      "Q\xffQ==", "QUJDRA==", "QUJDRAQ", "-_-_",     "QUJD QUJD", "A=B=C=D=", "AB=C",
      "ABC=D",    "QQ==\x00", "AAAAA",   "AAAAAA=",  "====QQ==",  "QUJ=\nD",  "QUJD\r\n"};
  // The fixed seed, with plain remainders instead of a library distribution, gives the same inputs
  // on every run, so a failing one can be reproduced.
  std::mt19937 rng(4242);
  const std::string pool =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/==\n -_*\x80";
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    // The length, 0 to 13, is drawn once when the loop starts; drawing it in the condition would
    // change the limit at every step.
    for (int n = static_cast<int>(rng() % 14); n > 0; --n)
      s += pool[rng() % pool.size()];
    decode_inputs.push_back(s);
  }
  std::vector<std::string> encode_inputs = {"", "\x00"s, "\xff\xfe", "ab", "abc", "abcd"};
  for (int i = 0; i < 300; ++i) {
    std::string s;
    for (int n = static_cast<int>(rng() % 10); n > 0; --n)
      s += static_cast<char>(rng() % 256);
    encode_inputs.push_back(s);
  }
  // Three runs of requests lie end to end: lenient decodes, encodes, strict decodes. With 35 fixed
  // and 2000 random decode inputs and 6 + 300 encode inputs, they start at 0, 2035 and 2341.
  std::vector<testing::OracleRequest> requests;
  for (const auto& s : decode_inputs)
    requests.push_back({"b64decode", {s}});
  for (const auto& s : encode_inputs)
    requests.push_back({"b64encode", {s}});
  for (const auto& s : decode_inputs)
    requests.push_back({"b64decode_strict", {s}});
  const auto answers = testing::ask_python(requests);
  for (std::size_t i = 0; i < decode_inputs.size(); ++i) {
    const auto& want = answers[i];
    try {
      // The decoded bytes are compared as lowercase hex, the form in which the decode answers
      // arrive; the encode answers are compared as plain Base64 text.
      const std::string got = hex_lower(base64_decode(decode_inputs[i]));
      EXPECT_TRUE(want.ok) << decode_inputs[i] << " decoded; python says " << want.error;
      // EXPECT_TRUE lets the test go on after a mismatch, so this guard keeps fields[0] from being
      // read out of an answer that carries an error.
      if (want.ok) {
        EXPECT_EQ(got, want.fields[0]) << decode_inputs[i];
      }
    } catch (const ValueError& e) {
      EXPECT_FALSE(want.ok) << decode_inputs[i] << " raised " << e.what();
      // The wording must equal Python's exactly, not just the fact of failure.
      EXPECT_EQ(e.what(), want.error) << decode_inputs[i];
    }
  }
  for (std::size_t i = 0; i < encode_inputs.size(); ++i) {
    const auto& want = answers[decode_inputs.size() + i];
    ASSERT_TRUE(want.ok);
    EXPECT_EQ(base64_encode(encode_inputs[i]), want.fields[0]);
    EXPECT_EQ(base64_decode(base64_encode(encode_inputs[i])), encode_inputs[i]);
    EXPECT_EQ(base64_decode_strict(base64_encode(encode_inputs[i])), encode_inputs[i]);
  }
  // The validating decoder: same inputs, b64decode(validate=True).
  const std::size_t strict_first = decode_inputs.size() + encode_inputs.size();
  for (std::size_t i = 0; i < decode_inputs.size(); ++i) {
    const auto& want = answers[strict_first + i];
    try {
      const std::string got = hex_lower(base64_decode_strict(decode_inputs[i]));
      EXPECT_TRUE(want.ok) << decode_inputs[i] << " decoded strictly; python says " << want.error;
      if (want.ok) {
        EXPECT_EQ(got, want.fields[0]) << decode_inputs[i];
      }
    } catch (const ValueError& e) {
      EXPECT_FALSE(want.ok) << decode_inputs[i] << " raised " << e.what();
      EXPECT_EQ(e.what(), want.error) << decode_inputs[i];
    }
  }
}

}  // namespace
}  // namespace zuv
