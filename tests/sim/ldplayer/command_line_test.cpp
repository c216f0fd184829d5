/*
 * Runs split_command_line over a table of texts and checks the resulting arguments, from empty
 * input to backslashes before quotes.
 */
#include <gtest/gtest.h>

#include "command_line.hpp"

namespace zuv::sim {
namespace {

TEST(SplitCommandLine, FollowsTheWindowsRuntimeRules) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
  };
  // Raw strings show the text as typed: two backslashes before a quote yield one, and the quote
  // still groups.
  const std::vector<Case> cases = {
      {"", {}},
      {"  shell   rm -f /x ", {"shell", "rm", "-f", "/x"}},
      {R"(shell "echo abc > /data/local/tmp/m")", {"shell", "echo abc > /data/local/tmp/m"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("")", {""}},
      {R"(a\"b)", {"a\"b"}},
      {R"(a\\"b c")", {"a\\b c"}},
      {R"(C:\dir\file x)", {"C:\\dir\\file", "x"}},
      {"tab\tseparated", {"tab", "separated"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_command_line(c.text), c.args) << c.text;
  }
}

}  // namespace
}  // namespace zuv::sim
