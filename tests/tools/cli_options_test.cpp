/*
 * Tests how command lines for ferolin-dev are parsed, with Python's argparse as the measure. The
 * first tests look at single CliOptions fields, at usage errors and at the help text. The later
 * ones reduce a parse to one comparable line, through outcome_of and shown_fields, and check it
 * against a table of argument lists. That same table is then put to a real python3, so an
 * expectation that drifts from argparse fails even when the C++ parser agrees with it.
 */
#include "tools/cli_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/numbers.hpp"
#include "core/py_repr.hpp"
#include "oracle/python_oracle.hpp"

namespace zuv {
namespace {

// The list holds the arguments only, without the program name. A help request and a usage error
// both leave as exceptions, CliHelp and CliUsageError, so a normal return means a complete parse.
CliOptions parse(const std::vector<std::string>& args) {
  return cli_parser().parse(args);
}

// Folds the three ways a parse can end into one string. The two marker results don't begin with
// "usage: ", so a case that unexpectedly parses or asks for help fails the prefix check in
// UsageErrors instead of passing unseen.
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
  // Mixes the accepted spellings: a value as its own argument or joined with "=", a repeated
  // --connect that appends in order, and integers with underscores or surrounding blanks ("1_000"
  // gives 1000, " 7 " gives 7). "-5" after --x is taken as its value, not as an option.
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
  // An absent --report stays nullopt, which keeps "not asked for" distinct from any given path.
  EXPECT_EQ(parse({"doctor"}).report, std::nullopt);
  EXPECT_EQ(parse({"doctor", "--report", "r.json"}).report, "r.json");
}

// Values as Python's int() and float() read them, options by a unique prefix.
TEST(CliParser, ValuesAndPrefixesAsArgparseReadsThem) {
  // "--time" stands for --timeout and "--i" for --index. U+0663 is the Arabic-Indic digit three,
  // which int() reads as 3, so the parser can't limit itself to ASCII digits.
  const auto tap = parse({"--time=5", "tap", "--i", "0", "--x", "-5", "--y", "\u0663"});
  EXPECT_DOUBLE_EQ(tap.timeout, 5.0);
  EXPECT_EQ(tap.index, 0);
  EXPECT_EQ(tap.x, -5);
  EXPECT_EQ(tap.y, 3);
  // NaN is unequal even to itself, so isnan is needed here in place of an equality check.
  EXPECT_TRUE(std::isnan(parse({"--timeout", "nan", "list"}).timeout));
  // Values outside the range of a double are no errors: 1e999 overflows to infinity, and 1e-999
  // below underflows to zero.
  EXPECT_EQ(parse({"--timeout", "1e999", "list"}).timeout, INFINITY);
  // Once blanks and underscores are gone this reads 10.25e-1, which is 1.025.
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
  // Several rows fix which error wins. Unknown options are set aside and reported only after the
  // rest has parsed, so "--bogus" alone complains about the missing command, and "--bogus tap
  // --index 0" about --x and --y. Global options count only before the subcommand, hence "doctor
  // --timeout 5" leaves both words unrecognized. "-Infinity" doesn't look like a negative number
  // to argparse, so it is taken for an option and --timeout has no value.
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
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(text.rfind("usage: ferolin-dev", 0), 0u) << text;
    // The newline in front makes the error a whole line of its own, and the one behind makes it
    // the last.
    EXPECT_TRUE(text.ends_with("\n" + c.error_line + "\n")) << text;
  }
  EXPECT_EQ(usage_error({"--help"}), "<help>");
  EXPECT_EQ(usage_error({"tap", "-h"}), "<help>");
}

// The help says where screenshots go when no folder is given: a relative one, so under
// the directory the command runs in.
TEST(CliParser, HelpNamesTheDefaultScreenshotDirectory) {
  std::string help;
  try {
    (void)parse({"--help"});
  } catch (const CliHelp& asked) {
    // If no help were thrown, the string would stay empty and each search below would fail.
    help = asked.text;
  }
  // Help texts start at column 24. This option with its indent takes 25 characters, so its help
  // moves to the next line, indented by 24 blanks.
  EXPECT_NE(help.find("\n  --output-dir OUTPUT_DIR\n                        Screenshot directory "
                      "(default: data/screenshots under the current directory)\n"),
            std::string::npos)
      << help;
  // The help spells the default out as text; this ties that text to the value the field really
  // starts with.
  EXPECT_EQ(CliOptions().output_dir, "data/screenshots");
  // One space would run the option into its help: it goes below, as --output-dir's does.
  EXPECT_NE(help.find("\n  --ldconsole LDCONSOLE\n                        Explicit ldconsole.exe"),
            std::string::npos)
      << help;
  // Only 11 characters are used here, so 13 blanks pad the line to column 24 and the help stays
  // beside the option.
  EXPECT_NE(help.find("\n  --adb ADB             Explicit adb.exe path"), std::string::npos)
      << help;
}

// The parse in one line: "parsed: " and the fields that differ from their
// defaults (as key=repr), "help: " and the help's usage line, or "exit 2: " and
// the error line; with the whole standard error text of a usage error.
struct ParseOutcome {
  std::string summary;
  // Empty after a successful parse or a help request, which is how the table test knows whether
  // there is a usage line to check.
  std::string error_text;
};

// The order of the calls below is the order of the fields in the line, and the table and python3's
// answers are compared as plain text. Moving a call, or adding a field on this side alone, breaks
// those matches.
std::string shown_fields(const CliOptions& o) {
  const CliOptions defaults;
  std::vector<std::string> shown;
  const auto show = [&](const char* key, const std::string& repr) {
    shown.push_back(std::string(key) + "=" + repr);
  };
  // Tests for presence, not content: `--adb ""` still shows as adb=''.
  const auto text = [&](const char* key, const std::optional<std::string>& value) {
    if (value) show(key, repr_str(*value));
  };
  // Without a fallback any given number is shown, even zero, because 0 differs from nullopt: "--y
  // -0" gives y=0. With one, a value given explicitly but equal to the default is left out, just
  // as if it had not been given.
  const auto whole = [&](const char* key, std::optional<std::int64_t> value,
                         std::optional<std::int64_t> fallback = std::nullopt) {
    if (value && value != fallback) show(key, repr_int(*value));
  };
  text("ldconsole", o.ldconsole);
  text("adb", o.adb);
  text("encoding", o.encoding);
  if (o.timeout != defaults.timeout) show("timeout", float_repr(o.timeout));
  std::vector<std::string> endpoints;
  for (const auto& endpoint : o.connect)
    endpoints.push_back(repr_str(endpoint));
  // Each endpoint is quoted first and the list built from the quoted texts, as in connect=['-x y',
  // '-5'].
  if (!endpoints.empty()) show("connect", repr_list(endpoints));
  if (o.output_dir != defaults.output_dir) show("output_dir", repr_str(o.output_dir));
  text("evidence_dir", o.evidence_dir);
  if (o.capture_binary) show("capture_binary", repr_bool(true));
  whole("max_capture_bytes", o.max_capture_bytes, defaults.max_capture_bytes);
  whole("max_log_bytes", o.max_log_bytes, defaults.max_log_bytes);
  whole("max_evidence_bytes", o.max_evidence_bytes, defaults.max_evidence_bytes);
  whole("max_capture_files", o.max_capture_files, defaults.max_capture_files);
  // Shown unconditionally, so the line of a successful parse is never empty.
  show("command", repr_str(o.command));
  text("report", o.report);
  whole("index", o.index);
  whole("x", o.x);
  whole("y", o.y);
  whole("x1", o.x1);
  whole("y1", o.y1);
  whole("x2", o.x2);
  whole("y2", o.y2);
  whole("duration", o.duration, defaults.duration);
  std::string line;
  for (const auto& field : shown)
    line += (line.empty() ? "" : " ") + field;
  return line;
}

// Gives every argument list a result of the same shape, whichever way the parse ends, so that the
// tests can compare without handling exceptions.
ParseOutcome outcome_of(const std::vector<std::string>& args) {
  try {
    return {"parsed: " + shown_fields(parse(args)), ""};
  } catch (const CliHelp& help) {
    // The first line holds the complete usage only because the parser doesn't wrap it.
    return {"help: " + help.text.substr(0, help.text.find('\n')), ""};
  } catch (const CliUsageError& e) {
    const std::string text = e.text();
    // The text ends with a newline, so the search starts one character before it to find the
    // newline that precedes the last line. For "u\ne\n", of size 4, it starts at index 2, finds
    // index 1 and gives start 2. If there is no earlier newline, npos plus one wraps to 0 and the
    // whole text is taken.
    const std::size_t start = text.rfind('\n', text.size() - 2) + 1;
    // The length leaves out the final newline: in the same example 4 - 1 - 2 = 1, which is "e".
    return {"exit 2: " + text.substr(start, text.size() - 1 - start), text};
  }
}

// One unbroken line, compared character by character with both help and error output, so a new
// global option has to be added here in its place.
const std::string kMainUsage =
    "usage: ferolin-dev [-h] [--ldconsole LDCONSOLE] [--adb ADB] [--encoding ENCODING] "
    "[--timeout TIMEOUT] [--connect 127.0.0.1:PORT] [--output-dir OUTPUT_DIR] "
    "[--evidence-dir EVIDENCE_DIR] [--capture-binary] [--max-capture-bytes MAX_CAPTURE_BYTES] "
    "[--max-log-bytes MAX_LOG_BYTES] [--max-evidence-bytes MAX_EVIDENCE_BYTES] "
    "[--max-capture-files MAX_CAPTURE_FILES] {list,doctor,screenshot,tap,swipe,back,home} ...";

struct ArgumentCase {
  std::vector<std::string> args;
  // Written in the form of ParseOutcome::summary.
  std::string outcome;
};

// Argument lists and what python3's argparse (3.11) makes of them with the same
// options and subcommands; each outcome is also asked of python3 below.
const std::vector<ArgumentCase>& argument_cases() {
  // Built on the first call, which comes from a running test, so kMainUsage is already set when
  // the help rows copy it. Both tests walk this one list, and its order links python3's answers
  // back to their rows.
  static const std::vector<ArgumentCase> cases = {
      // float() strips ASCII and non-ASCII white space, not U+001C-001F.
      {{"--timeout",
        "\x1c"
        "5",
        "list"},
       "exit 2: ferolin-dev: error: argument --timeout: invalid float value: '\\x1c5'"},
      {{"--timeout", "5\x1f", "list"},
       "exit 2: ferolin-dev: error: argument --timeout: invalid float value: '5\\x1f'"},
      {{"--timeout",
        "\u00a0"
        "5\u3000",
        "list"},
       "parsed: timeout=5.0 command='list'"},
      {{"--timeout", "\v2.5\r\n", "list"}, "parsed: timeout=2.5 command='list'"},
      {{"--timeout=\u0661.\u0665", "list"}, "parsed: timeout=1.5 command='list'"},
      // A value that starts with "-" and holds a blank is a value; a tab is no blank.
      {{"--output-dir", "-my shots", "list"}, "parsed: output_dir='-my shots' command='list'"},
      {{"--output-dir", "--my shots", "list"}, "parsed: output_dir='--my shots' command='list'"},
      {{"--connect", "-x y", "--connect", "-5", "list"},
       "parsed: connect=['-x y', '-5'] command='list'"},
      {{"--output-dir", "-my\tshots", "list"},
       "exit 2: ferolin-dev: error: argument --output-dir: expected one argument"},
      {{"--output-dir", "-h x", "list"},
       "exit 2: ferolin-dev: error: argument --output-dir: expected one argument"},
      {{"--output-dir", "--a=b c", "list"},
       "exit 2: ferolin-dev: error: argument --output-dir: expected one argument"},
      {{"tap", "--index", "-\u0663", "--x", "-2\n", "--y", "-0"},
       "parsed: command='tap' index=-3 x=-2 y=0"},
      // --help by any unique prefix, and -h with more switches joined on.
      {{"--he"}, "help: " + kMainUsage},
      {{"--timeout", "5", "--h", "list"}, "help: " + kMainUsage},
      {{"-hh"}, "help: " + kMainUsage},
      {{"tap", "--h"}, "help: usage: ferolin-dev tap [-h] --index INDEX --x X --y Y"},
      {{"doctor", "--rep=r.json"}, "parsed: command='doctor' report='r.json'"},
      {{"--help=x"},
       "exit 2: ferolin-dev: error: argument -h/--help: ignored explicit argument 'x'"},
      {{"-hel", "list"},
       "exit 2: ferolin-dev: error: argument -h/--help: ignored explicit argument 'el'"},
      {{"-h=", "list"},
       "exit 2: ferolin-dev: error: argument -h/--help: ignored explicit argument ''"},
      {{"--timeout", "x", "-h"},
       "exit 2: ferolin-dev: error: argument --timeout: invalid float value: 'x'"},
      // After "--" every argument is a plain one, the subcommand's name too.
      {{"tap", "--", "--index", "1", "--x", "2", "--y", "3"},
       "exit 2: ferolin-dev tap: error: the following arguments are required: --index, --x, --y"},
      {{"tap", "--index", "1", "--x", "2", "--y", "3", "--", "--index", "4"},
       "exit 2: ferolin-dev: error: unrecognized arguments: -- --index 4"},
      {{"list", "--"}, "exit 2: ferolin-dev: error: unrecognized arguments: --"},
      {{"--"}, "exit 2: ferolin-dev: error: the following arguments are required: command"},
      {{"--", "list"},
       "exit 2: ferolin-dev: error: argument command: invalid choice: '--' (choose from 'list', "
       "'doctor', 'screenshot', 'tap', 'swipe', 'back', 'home')"},
      {{"--adb", "--", "list"},
       "exit 2: ferolin-dev: error: argument --adb: expected one argument"},
      // Empty arguments are arguments.
      {{"doctor", "", "e"}, "exit 2: ferolin-dev: error: unrecognized arguments:  e"},
      {{"--adb", "", "list"}, "parsed: adb='' command='list'"},
      {{"", "list"},
       "exit 2: ferolin-dev: error: argument command: invalid choice: '' (choose from 'list', "
       "'doctor', 'screenshot', 'tap', 'swipe', 'back', 'home')"},
      // The main parser looks at every argument for its own prefixes first.
      {{"doctor", "--max=1"},
       "exit 2: ferolin-dev: error: ambiguous option: --max=1 could match --max-capture-bytes, "
       "--max-log-bytes, --max-evidence-bytes, --max-capture-files"},
      {{"--bogus", "swipe", "--x", "1"},
       "exit 2: ferolin-dev swipe: error: ambiguous option: --x could match --x1, --x2"},
  };
  return cases;
}

TEST(CliParser, ArgumentListsAsArgparseReadsThem) {
  for (const auto& c : argument_cases()) {
    const ParseOutcome got = outcome_of(c.args);
    EXPECT_EQ(got.summary, c.outcome) << ::testing::PrintToString(c.args);
    // The usage line above the error is that of the parser that failed.
    if (!got.error_text.empty()) {
      // "exit 2: " is 8 characters long, so this cuts out what stands between it and ": error:",
      // such as "ferolin-dev tap".
      const std::string prog = got.summary.substr(8, got.summary.find(": error:") - 8);
      // Only the main parser has its usage written out here. For a subcommand the line comes from
      // the text itself, and the check of the program name below tells which parser wrote it.
      const std::string usage =
          prog == "ferolin-dev" ? kMainUsage : got.error_text.substr(0, got.error_text.find('\n'));
      EXPECT_EQ(got.error_text.rfind(usage + "\n", 0), 0u) << got.error_text;
      // The " [-h]" right after the name keeps "ferolin-dev" from matching the usage of
      // "ferolin-dev tap".
      EXPECT_EQ(got.error_text.rfind("usage: " + prog + " [-h]", 0), 0u) << got.error_text;
    }
  }
}

// The table is what python3's argparse answers, and so is the whole standard error.
TEST(CliParser, ArgumentTableAgreesWithPython) {
  // All rows go to Python in a single call, and answer i belongs to row i.
  std::vector<testing::OracleRequest> requests;
  for (const auto& c : argument_cases())
    requests.push_back({"dev_cli", c.args});
  const auto answers = testing::ask_python(requests);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& c = argument_cases()[i];
    ASSERT_TRUE(answers[i].ok) << answers[i].error;
    // Stops the test before the two fields are indexed: the summary first, then the standard error
    // text.
    ASSERT_EQ(answers[i].fields.size(), 2u);
    EXPECT_EQ(answers[i].fields[0], c.outcome) << ::testing::PrintToString(c.args);
    // For rows that parse or ask for help both sides must be empty.
    EXPECT_EQ(answers[i].fields[1], outcome_of(c.args).error_text)
        << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace zuv
