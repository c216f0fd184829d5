#include "tools/cli_options.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zuv {
namespace {

CliOptions parse(const std::vector<std::string>& args) {
  return cli_parser().parse(args);
}

std::string usage_error(const std::vector<std::string>& args) {
  try {
    parse(args);
  } catch (const CliUsageError& e) {
    return e.text();
  } catch (const CliHelp&) {
    return "<help>";
  }
  return "<parsed>";
}

TEST(CliParser, GlobalOptionsBeforeTheSubcommand) {
  const auto o =
      parse({"--ldconsole", "C:/ld/ldconsole.exe", "--timeout=2.5", "--connect", "localhost:5555",
             "--connect", "127.0.0.1:5556", "--capture-binary", "--max-log-bytes", "1_000", "tap",
             "--index", "0", "--x", "-5", "--y", " 7 "});
  EXPECT_EQ(o.ldconsole, "C:/ld/ldconsole.exe");
  EXPECT_DOUBLE_EQ(o.timeout, 2.5);
  EXPECT_EQ(o.connect, (std::vector<std::string>{"localhost:5555", "127.0.0.1:5556"}));
  EXPECT_TRUE(o.capture_binary);
  EXPECT_EQ(o.max_log_bytes, 1000);
  EXPECT_EQ(o.command, "tap");
  EXPECT_EQ(o.index, 0);
  EXPECT_EQ(o.x, -5);
  EXPECT_EQ(o.y, 7);
  EXPECT_EQ(o.output_dir, "data/screenshots");
}

TEST(CliParser, DefaultsOfTheSubcommands) {
  const auto swipe =
      parse({"swipe", "--index", "1", "--x1", "1", "--y1", "2", "--x2", "3", "--y2", "4"});
  EXPECT_EQ(swipe.duration, 350);
  EXPECT_EQ(parse({"doctor"}).report, std::nullopt);
  EXPECT_EQ(parse({"doctor", "--report", "r.json"}).report, "r.json");
}

// Values as Python's int() and float() read them, options by a unique prefix.
TEST(CliParser, ValuesAndPrefixesAsArgparseReadsThem) {
  const auto tap = parse({"--time=5", "tap", "--i", "0", "--x", "-5", "--y", "\u0663"});
  EXPECT_DOUBLE_EQ(tap.timeout, 5.0);
  EXPECT_EQ(tap.index, 0);
  EXPECT_EQ(tap.x, -5);
  EXPECT_EQ(tap.y, 3);
  EXPECT_TRUE(std::isnan(parse({"--timeout", "nan", "list"}).timeout));
  EXPECT_EQ(parse({"--timeout", "1e999", "list"}).timeout, INFINITY);
  EXPECT_DOUBLE_EQ(parse({"--timeout", " 1_0.2_5e-1 ", "list"}).timeout, 1.025);
  EXPECT_EQ(parse({"--timeout", "1e-999", "list"}).timeout, 0.0);
}

// The full error line, as python3's argparse writes it for the same parser.
TEST(CliParser, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error_line;
  };
  const std::string choices =
      "(choose from 'list', 'doctor', 'screenshot', 'tap', 'swipe', 'back', 'home')";
  const std::vector<Case> cases = {
      {{}, "ferolin-dev: error: the following arguments are required: command"},
      {{"--bogus"}, "ferolin-dev: error: the following arguments are required: command"},
      {{"--bogus", "tap", "--index", "0"},
       "ferolin-dev tap: error: the following arguments are required: --x, --y"},
      {{"--bogus", "list", "extra"}, "ferolin-dev: error: unrecognized arguments: --bogus extra"},
      {{"doctor", "--timeout", "5"}, "ferolin-dev: error: unrecognized arguments: --timeout 5"},
      {{"list", "--", "x"}, "ferolin-dev: error: unrecognized arguments: -- x"},
      {{"frobnicate"},
       "ferolin-dev: error: argument command: invalid choice: 'frobnicate' " + choices},
      {{"-5"}, "ferolin-dev: error: argument command: invalid choice: '-5' " + choices},
      {{"tap", "--index", "0", "--x", "1"},
       "ferolin-dev tap: error: the following arguments are required: --y"},
      {{"screenshot", "--index", "one"},
       "ferolin-dev screenshot: error: argument --index: invalid int value: 'one'"},
      {{"--timeout", "soon", "list"},
       "ferolin-dev: error: argument --timeout: invalid float value: 'soon'"},
      {{"--timeout", "1__0", "list"},
       "ferolin-dev: error: argument --timeout: invalid float value: '1__0'"},
      {{"--adb"}, "ferolin-dev: error: argument --adb: expected one argument"},
      {{"--timeout", "-Infinity", "list"},
       "ferolin-dev: error: argument --timeout: expected one argument"},
      {{"--adb", "-h"}, "ferolin-dev: error: argument --adb: expected one argument"},
      {{"--capture-binary=1", "list"},
       "ferolin-dev: error: argument --capture-binary: ignored explicit argument '1'"},
      {{"--max", "1", "list"},
       "ferolin-dev: error: ambiguous option: --max could match --max-capture-bytes, "
       "--max-log-bytes, --max-evidence-bytes, --max-capture-files"},
      {{"swipe", "--x", "1"},
       "ferolin-dev swipe: error: ambiguous option: --x could match --x1, --x2"},
  };
  for (const auto& c : cases) {
    const std::string text = usage_error(c.args);
    EXPECT_EQ(text.rfind("usage: ferolin-dev", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("\n" + c.error_line + "\n")) << text;
  }
  EXPECT_EQ(usage_error({"--help"}), "<help>");
  EXPECT_EQ(usage_error({"tap", "-h"}), "<help>");
}

}  // namespace
}  // namespace zuv
