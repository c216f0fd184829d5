/*
 * Checks the command line's output helpers: absolute paths, JSON results that must be valid UTF-8,
 * and a one-line failure report that copes with broken bytes.
 */
#include "tools/cli_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/exceptions.hpp"
#include "core/json.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;

TEST(CliOutput, AbspathResolvesDotsAndDropsTheTrailingSeparator) {
  const fs::path cwd = fs::current_path();
  const struct {
    fs::path given;
    fs::path expected;
  } cases[] = {
      {"/x/./y/", "/x/y"},    {"/x/../y", "/y"}, {"/", "/"},
      {"a/../b/", cwd / "b"}, {".", cwd},        {"", cwd},
  };
  for (const auto& c : cases)
    EXPECT_EQ(abspath(c.given), c.expected) << c.given;
}

TEST(CliOutput, ResultWithoutUtf8FormIsRefused) {
  Json result = Json::object();
  // A lone surrogate is legal as a JSON escape but can't be encoded as UTF-8.
  result["name"] = json_loads(R"("\ud83d")");
  EXPECT_THROW((void)result_text(result), UnicodeEncodeError);
  result["name"] = "\xc3\xa9";
  EXPECT_EQ(result_text(result), "{\n  \"name\": \"\xc3\xa9\"\n}");
}

TEST(CliOutput, FailureIsOneLineEvenForBytesThatAreNotText) {
  // The stray byte E9 becomes U+FFFD, while the valid dash passes unescaped.
  EXPECT_EQ(failure_text("Cannot execute C:\\ld\\\xe9.exe: \xe2\x80\x94 gone", "/ev/run"),
            "{\"status\": \"FAIL\", \"error\": \"Cannot execute C:\\\\ld\\\\\xef\xbf\xbd.exe: "
            "\xe2\x80\x94 gone\", \"evidence_dir\": \"/ev/run\"}");
}

}  // namespace
}  // namespace zuv
