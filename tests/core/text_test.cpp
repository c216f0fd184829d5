#include "core/text.hpp"

#include <gtest/gtest.h>

#include "core/exceptions.hpp"

namespace zuv {
namespace {

using Strings = std::vector<std::string>;

TEST(Text, StripAndSplitUsePythonWhiteSpace) {
  EXPECT_EQ(strip("\x1c a b\u3000\u0085"), "a b");
  EXPECT_EQ(strip("\u200b x \u200b"), "\u200b x \u200b");  // a zero-width space is not white space
  EXPECT_EQ(lstrip("  a  "), "a  ");
  EXPECT_EQ(rstrip("  a  "), "  a");
  EXPECT_EQ(strip("xyaxy", "yx"), "a");
  EXPECT_EQ(strip("\u00e9a\u00e9", "\u00e9"), "a");
  EXPECT_EQ(split("  a\u00a0b  c  "), (Strings{"a", "b", "c"}));
  EXPECT_EQ(split("  a b c  ", 1), (Strings{"a", "b c  "}));
  EXPECT_EQ(split("a,,b", ",", -1), (Strings{"a", "", "b"}));
  EXPECT_EQ(split("", ",", -1), (Strings{""}));
  EXPECT_EQ(split("   "), (Strings{}));
  EXPECT_THROW((void)split("a", "", -1), ValueError);
  EXPECT_EQ(splitlines("a\r\nb\rc\u2028d\n"), (Strings{"a", "b", "c", "d"}));
  EXPECT_EQ(splitlines("a\r\nb\n\n", true), (Strings{"a\r\n", "b\n", "\n"}));
}

TEST(Text, ParseInt) {
  EXPECT_EQ(parse_int(" -1_000 ").value, -1000);
  EXPECT_EQ(parse_int("\u0661\u0662").value, 12);
  const ParsedInt big = parse_int("99999999999999999999");
  EXPECT_FALSE(big.fits_int64());
  EXPECT_EQ(big.decimal(), "99999999999999999999");
  EXPECT_EQ(parse_int("-9223372036854775808").value, INT64_MIN);
  EXPECT_FALSE(parse_int("9223372036854775808").fits_int64());
  for (const char* bad : {"", "1__0", "_1", "1_", "+", "1 2", "0x10",
                          "\x1c"
                          "5"}) {
    EXPECT_THROW((void)parse_int(bad), ValueError) << bad;
  }
  try {
    (void)parse_int("abc'");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: \"abc'\"");
  }
}

TEST(Text, CaseAndNormalisation) {
  EXPECT_EQ(casefold("Straße"), "strasse");
  EXPECT_EQ(upper("straße"), "STRASSE");
  EXPECT_EQ(lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(nfc("e\u0301"), "\u00e9");
  EXPECT_EQ(code_point_length("a\u00e9\U0001F600"), 3u);
}

}  // namespace
}  // namespace zuv
