/*
 * Checks how a command line is turned into a list of commands, without running any of them. The
 * parser answers with either the whole list or a syntax error, so every test first asks which of
 * the two it got and then compares words, connectors, redirections or the message.
 */
#include "shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace zuv::sim {
namespace {

// Drops connectors and redirections, so the table below can be written as plain lists of words.
std::vector<std::vector<std::string>> words_of(const std::vector<ListItem>& items) {
  std::vector<std::vector<std::string>> words;
  for (const auto& item : items)
    words.push_back(item.command.words);
  return words;
}

TEST(ParseCommandLine, SplitsWordsAndQuotes) {
  struct Case {
    std::string line;
    std::vector<std::vector<std::string>> words;
  };
  // Quoted and bare pieces that touch form one word, and '' still counts as an empty one. Inside
  // double quotes a backslash goes away before a quote but stays before a letter such as d.
  // Operators in quotes are ordinary words.
  const std::vector<Case> cases = {
      {"getprop sys.boot_completed", {{"getprop", "sys.boot_completed"}}},
      {"  echo   a\tb  ", {{"echo", "a", "b"}}},
      {"su -c 'id -u'", {{"su", "-c", "id -u"}}},
      {"echo \"a 'b' \\\"c\\\" \\d\"", {{"echo", "a 'b' \"c\" \\d"}}},
      {"echo a\\ b ''", {{"echo", "a b", ""}}},
      {"echo x'y'\"z\"", {{"echo", "xyz"}}},
      {"echo a; echo b", {{"echo", "a"}, {"echo", "b"}}},
      {"echo a;echo b;", {{"echo", "a"}, {"echo", "b"}}},
      {"echo a\n\necho b\n", {{"echo", "a"}, {"echo", "b"}}},
      {"echo a # a comment", {{"echo", "a"}}},
      {"echo '2>&1' \"&&\"", {{"echo", "2>&1", "&&"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(c.line);
    // Stops here on a syntax error, since std::get would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<std::vector<ListItem>>(parsed)) << c.line;
    EXPECT_EQ(words_of(std::get<std::vector<ListItem>>(parsed)), c.words) << c.line;
  }
}

TEST(ParseCommandLine, ReadsConnectorsAndRedirections) {
  const auto parsed = parse_command_line("su -c 'id -u' 2>&1 || true && echo x>/data/f 2>>/e");
  ASSERT_TRUE(std::holds_alternative<std::vector<ListItem>>(parsed));
  const auto& items = std::get<std::vector<ListItem>>(parsed);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].connector, Connector::kFirst);
  // A duplication keeps its target descriptor in the last field and has no path. Redirections to a
  // file carry the path and leave that field at 1.
  EXPECT_EQ(items[0].command.redirects,
            (std::vector<Redirect>{{2, Redirect::Kind::kDuplicate, "", 1}}));
  EXPECT_EQ(items[1].connector, Connector::kOr);
  EXPECT_EQ(items[1].command.words, std::vector<std::string>{"true"});
  EXPECT_EQ(items[2].connector, Connector::kAnd);
  // "x>" needs no space: x stays an argument and the redirection takes descriptor 1. In "2>>" the
  // digit names the descriptor and does not become a word.
  EXPECT_EQ(items[2].command.words, (std::vector<std::string>{"echo", "x"}));
  EXPECT_EQ(items[2].command.redirects,
            (std::vector<Redirect>{{1, Redirect::Kind::kWrite, "/data/f", 1},
                                   {2, Redirect::Kind::kAppend, "/e", 1}}));
}

TEST(ParseCommandLine, RefusesBrokenLines) {
  struct Case {
    std::string line;
    std::string message;
  };
  // A line may end after `;` but not after `&&`, which needs a right-hand side. Pipes and
  // background jobs are refused by name, so a script that uses them fails visibly instead of
  // running in part.
  const std::vector<Case> cases = {
      {"echo 'open", "no closing quote"},      {"echo \"open", "no closing quote"},
      {"echo a &&", "unexpected end of line"}, {"|| echo a", "'||' unexpected"},
      {"; echo a", "';' unexpected"},          {"echo a ; ; echo b", "';' unexpected"},
      {"echo >", "unexpected end of line"},    {"echo > ; x", "';' unexpected"},
      {"ls | grep x", "'|' unexpected"},       {"sleep 1 &", "'&' unexpected"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(c.line);
    ASSERT_TRUE(std::holds_alternative<SyntaxError>(parsed)) << c.line;
    EXPECT_EQ(std::get<SyntaxError>(parsed).message, c.message) << c.line;
  }
}

}  // namespace
}  // namespace zuv::sim
