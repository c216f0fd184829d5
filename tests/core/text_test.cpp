/*
 * Pins the text rules to literal expected values, so these tests need no python3 process to run.
 * Each test calls the functions directly on fixed inputs and shares no state with the others, so
 * their order does not matter. The error tests compare whole messages, which makes wording,
 * quoting and positions part of the contract. The last test ties the results to one Unicode
 * version, and fails when ICU is changed for another.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "core/digest.hpp"
#include "core/exceptions.hpp"
#include "core/py_repr.hpp"

namespace zuv {
namespace {

using Strings = std::vector<std::string>;
using namespace std::string_literals;

TEST(Text, StripAndSplitUsePythonWhiteSpace) {
  EXPECT_EQ(strip("\x1c a b\u3000\u0085"), "a b");
  EXPECT_EQ(strip("\u200b x \u200b"), "\u200b x \u200b");  // a zero-width space is not white space
  EXPECT_EQ(lstrip("  a  "), "a  ");
  EXPECT_EQ(rstrip("  a  "), "  a");
  // The second argument is a set of characters, not a prefix or suffix, so its order does not
  // matter.
  EXPECT_EQ(strip("xyaxy", "yx"), "a");
  EXPECT_EQ(strip("\u00e9a\u00e9", "\u00e9"), "a");
  // An empty set strips nothing; it does not fall back to white space.
  EXPECT_EQ(strip(" a ", ""), " a ");
  EXPECT_EQ(split("  a\u00a0b  c  "), (Strings{"a", "b", "c"}));
  // Once the limit is reached, the rest loses its leading white space but keeps its trailing
  // space. With a limit of 0 this applies to the whole text.
  EXPECT_EQ(split("  a b c  ", 1), (Strings{"a", "b c  "}));
  EXPECT_EQ(split("  a b  ", 0), (Strings{"a b  "}));
  EXPECT_EQ(split("a,,b", ","), (Strings{"a", "", "b"}));
  EXPECT_EQ(split("a,b,c", ",", 1), (Strings{"a", "b,c"}));
  // With a separator an empty text yields one empty field, whereas splitting on white space yields
  // no fields.
  EXPECT_EQ(split("", ","), (Strings{""}));
  EXPECT_EQ(split("   "), (Strings{}));
  EXPECT_THROW((void)split("a", ""), ValueError);
  // "\r\n" counts as one break, and a break at the very end does not add an empty line.
  EXPECT_EQ(splitlines("a\r\nb\rc\u2028d\n"), (Strings{"a", "b", "c", "d"}));
  EXPECT_EQ(splitlines("a\r\nb\n\n", true), (Strings{"a\r\n", "b\n", "\n"}));
  // is_blank and all_space differ on the empty text: the first accepts it, the second does not.
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \u3000"));
  EXPECT_FALSE(all_space(""));
  EXPECT_TRUE(all_space("\u2028"));
}

TEST(Text, ParseIntKeepsEveryValue) {
  // digits holds the magnitude in ASCII, without sign, underscores or leading zeros, and is kept
  // even when the number is too large. value is empty outside the int64 range. Zero is not
  // negative, so "-0" gives false and "0".
  struct Case {
    const char* text;
    bool negative;
    const char* digits;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {" -1_000 ", true, "1000", -1000},
      {"\u0661\u0662", false, "12", 12},
      {"-0", false, "0", 0},
      {"+007", false, "7", 7},
      {"9223372036854775807", false, "9223372036854775807", INT64_MAX},
      {"-9223372036854775808", true, "9223372036854775808", INT64_MIN},
      {"9223372036854775808", false, "9223372036854775808", std::nullopt},
      {"-9223372036854775809", true, "9223372036854775809", std::nullopt},
      {"000099999999999999999999", false, "99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const ParsedInt got = parse_int(c.text);
    EXPECT_EQ(got.negative, c.negative) << c.text;
    EXPECT_EQ(got.digits, c.digits) << c.text;
    EXPECT_EQ(got.value, c.value) << c.text;
    EXPECT_EQ(got.fits_int64(), c.value.has_value()) << c.text;
  }
  // decimal() puts the sign back before the cleaned digits: negative with "12" gives "-12".
  EXPECT_EQ(parse_int("-00_12").decimal(), "-12");
}

TEST(Text, ParseIntErrorsCarryTheStandardMessage) {
  // The quoted text is cut to 200 characters, so 250 x's show as the opening quote and 199 x's,
  // with no closing quote.
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid literal for int() with base 10: ''"},
      {"abc'", "invalid literal for int() with base 10: \"abc'\""},
      {"1__0", "invalid literal for int() with base 10: '1__0'"},
      {"\u001c5", "invalid literal for int() with base 10: '\\x1c5'"},
      {std::string(250, 'x'), "invalid literal for int() with base 10: '" + std::string(199, 'x')},
      {std::string(4301, '1'),
       "Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; "
       "use sys.set_int_max_str_digits() to increase the limit"},
  };
  for (const auto& [text, message] : cases) {
    try {
      (void)parse_int(text);
      ADD_FAILURE() << text << " parsed";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(Text, DecodingErrorsNameTheBadBytes) {
  // The range covers the bytes that still formed a valid start. F0 9F 98 is good until the x,
  // hence 0-2; after ED the byte A0 is already not allowed, so only position 0 is named. Input
  // that stops midway is reported as an unexpected end.
  const std::pair<std::string, std::string> cases[] = {
      {"ab\xff", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
      {"\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
      {"\xed\xa0\x80",
       "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
      {"\xf0\x9f\x98"
       "x",
       "'utf-8' codec can't decode bytes in position 0-2: invalid continuation byte"},
      {"x\xe2\x82", "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
      {"\xf4\x90\x80\x80",
       "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
  };
  for (const auto& [bytes, message] : cases) {
    EXPECT_FALSE(is_valid_utf8(bytes));
    try {
      (void)decode_utf8_strict(bytes);
      ADD_FAILURE() << repr_str(bytes) << " decoded";
    } catch (const UnicodeDecodeError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // Only the first byte order mark is removed; a second one is text.
  EXPECT_EQ(decode_utf8_sig_strict("\xef\xbb\xbf\xef\xbb\xbf"), "\xef\xbb\xbf");
  // The truncated F0 9F 98 becomes one U+FFFD, while ED, A0 and 80 become one each, four in all.
  EXPECT_EQ(decode_utf8_replace("a\xf0\x9f\x98\xed\xa0\x80"), "a\ufffd\ufffd\ufffd\ufffd");
}

TEST(Text, CaseAndNormalisation) {
  EXPECT_EQ(casefold("Stra\u00dfe \u01c4 \u13a0 \u13f8 \ufb03 \u0130 \u212a"),
            "strasse \u01c6 \u13a0 \u13f0 ffi i\u0307 k");
  EXPECT_EQ(upper("stra\u00dfe \u0149"), "STRASSE \u02bcN");
  // The sigma that ends a word takes its final form, U+03C2, while one standing alone becomes
  // U+03C3.
  EXPECT_EQ(lower("\u039f\u0394\u039f\u03a3 \u03a3"), "\u03bf\u03b4\u03bf\u03c2 \u03c3");
  EXPECT_EQ(nfc("e\u0301 \u1100\u1161\u11a8"), "\u00e9 \uac01");
  EXPECT_EQ(code_point_length("a\u00e9\U0001F600"), 3u);
}

TEST(Text, NameIdentity) {
  // White space is trimmed and inner runs become one space: the four characters between A and b in
  // "A\x1c\x1d  b" give "a b". Composed and decomposed accents give the same identity.
  const std::pair<std::string, std::string> cases[] = {
      {"  Main\tQueue  ", "main queue"},
      {"Stra\u00dfe", "strasse"},
      {"Cafe\u0301", "caf\u00e9"},
      {"Caf\u00e9", "caf\u00e9"},
      {"a\u00a0b", "a b"},
      {"A\x1c\x1d  b", "a b"},
      {"\u3000\u2028 ", ""},
      {"", ""},
      // Folding comes last and nothing is normalised after it.
      {"\u0130", "i\u0307"},
  };
  for (const auto& [name, identity] : cases)
    EXPECT_EQ(name_identity(name), identity) << repr_str(name);
}

// Stored file names are hashed from folded names: a change of the Unicode data
// behind ICU changes them, so the version and its consequences are pinned here.
TEST(Text, UnicodeVersionIsPinned) {
  // This macro comes from the ICU headers used to build; the checks after it exercise the data the
  // program really runs with.
  EXPECT_STREQ(U_UNICODE_VERSION, "15.0");
  EXPECT_EQ(sha256_hex(casefold(nfc("Cafe\u0301 Stra\u00dfe"))),
            "261bd0b06ea1f4269fb051c5d9d7f3ebf4e740b9d9a936d75e879621795b31e8");
  // New in Unicode 15.0, unknown to python3.11 (Unicode 14.0): Kawi digit zero
  // is a digit and the wireless sign is printable here.
  EXPECT_EQ(decimal_value(0x11F50), 0);
  EXPECT_TRUE(is_printable(0x1F6DC));
  EXPECT_EQ(repr_str("\U0001F6DC"), "'\U0001F6DC'");
}

}  // namespace
}  // namespace zuv
