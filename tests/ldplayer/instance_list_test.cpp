/*
 * Checks how parse_list2 turns console listing text into instance rows, and how _int and _uint
 * read bounded decimal fields. Listing tests feed one line or a short text and compare index,
 * name, running flag, layout name, raw line and metadata, or the exact error text. parse_failure
 * separates the outer ParseError message from its nested ValueError, which lets the tests tell a
 * line that fits no layout from a record that could not be read. Expected metadata is spelled with
 * u, i and s, which fix the type each value is built from.
 */
#include "ldplayer/instance_list.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "core/errors.hpp"

namespace zuv {
namespace {

// The message of the ParseError `f` raises, and the message of its nested cause.
template <typename F>
std::pair<std::string, std::string> parse_failure(F&& f) {
  // An exception other than ParseError leaves this helper and fails the calling test.
  try {
    f();
  } catch (const ParseError& e) {
    std::string cause;
    try {
      // Does nothing when the error carries no nested exception, so cause stays empty; a nested
      // exception that is not a ValueError escapes both handlers.
      std::rethrow_if_nested(e);
    } catch (const ValueError& inner) {
      cause = inner.what();
    }
    return {e.what(), cause};
  }
  // A marker instead of an empty message, so a text that parses when it should not shows up
  // plainly in the failed comparison.
  return {"<no error>", ""};
}

std::string failure(const std::string& text) {
  return parse_failure([&] { (void)parse_list2(text); }).first;
}

// Handles are written with u and process ids, sizes and start states with i; u(0) and i(0) are the
// same number built from different types.
const InstanceValue u(std::uint64_t v) {
  return InstanceValue(v);
}
const InstanceValue i(std::int64_t v) {
  return InstanceValue(v);
}
// Builds the std::string first, so that no pointer conversion takes part in choosing the
// constructor.
const InstanceValue s(const char* v) {
  return InstanceValue(std::string(v));
}

// The metadata of a stopped "legacy7" line.
const InstanceMetadata kStoppedLegacy = {{"window_handle", u(0)},
                                         {"bind_handle", u(0)},
                                         {"pid", i(-1)},
                                         {"vbox_pid", i(-1)},
                                         {"android_started", i(0)}};

// The running flag follows the start state in the numeric layouts: 0 gives false, 1 gives true,
// and 2 leaves it empty. In "status6" the status word decides, read without regard to case, and 0
// counts as not running.
TEST(ParseList2, ReadsEachLayout) {
  struct Case {
    std::string line;
    int index;
    std::string name;
    // Empty while the instance is neither stopped nor fully started, as in the "Booting" case.
    std::optional<bool> running;
    std::string format;
    InstanceMetadata metadata;
  };
  const std::vector<Case> cases = {
      {"0,Phone A,0,0,0,-1,-1", 0, "Phone A", false, "legacy7", kStoppedLegacy},
      // Eight fields: "status6" fails on width 0, so the name keeps its comma and blank.
      {"0,My, Player,0,0,0,-1,-1", 0, "My, Player", false, "legacy7", kStoppedLegacy},
      {"3,Phone,65552,131090,1,4321,4400,720,1280,320",
       3,
       "Phone",
       true,
       "extended10",
       {{"window_handle", u(65552)},
        {"bind_handle", u(131090)},
        {"pid", i(4321)},
        {"vbox_pid", i(4400)},
        {"width", i(720)},
        {"height", i(1280)},
        {"dpi", i(320)},
        {"android_started", i(1)}}},
      {"4,Booting,0,0,2,-1,-1,720,1280,240",
       4,
       "Booting",
       std::nullopt,
       "extended10",
       {{"window_handle", u(0)},
        {"bind_handle", u(0)},
        {"pid", i(-1)},
        {"vbox_pid", i(-1)},
        {"width", i(720)},
        {"height", i(1280)},
        {"dpi", i(240)},
        {"android_started", i(2)}}},
      {"5,Stat,RUNNING,720,1280,320",
       5,
       "Stat",
       true,
       "status6",
       {{"width", i(720)}, {"height", i(1280)}, {"dpi", i(320)}, {"status", s("running")}}},
      {"6,S, Stopped ,1, 16384 ,2000",
       6,
       "S",
       false,
       "status6",
       {{"width", i(1)}, {"height", i(16384)}, {"dpi", i(2000)}, {"status", s("stopped")}}},
      {"7,T,0,1,1,36",
       7,
       "T",
       false,
       "status6",
       {{"width", i(1)}, {"height", i(1)}, {"dpi", i(36)}, {"status", s("0")}}},
      // Quoted names keep their commas; doubled quotes become single ones.
      {"8,\"Say \"\"hi\"\", ok\",0,0,0,-1,-1", 8, "Say \"hi\", ok", false, "legacy7",
       kStoppedLegacy},
      // Padding around fields; a quote inside an unquoted field is ordinary.
      {" 009 ,  a\"b  , 0 ,0,0, -1,-1 ", 9, "a\"b", false, "legacy7", kStoppedLegacy},
      // Bounds of handles and process ids.
      {"10,H,18446744073709551615,1,1,4294967295,1",
       10,
       "H",
       true,
       "legacy7",
       {{"window_handle", u(18446744073709551615ULL)},
        {"bind_handle", u(1)},
        {"pid", i(4294967295)},
        {"vbox_pid", i(1)},
        {"android_started", i(1)}}},
      // Any Unicode decimal digits, as int() reads them.
      {"\u0661\u0662,Arabic,0,0,0,-1,-1", 12, "Arabic", false, "legacy7", kStoppedLegacy},
      {"99998,Last,0,0,0,-1,-1", 99998, "Last", false, "legacy7", kStoppedLegacy},
  };
  for (const auto& c : cases) {
    // The line break is added here, so raw_record has to come back without it.
    const auto rows = parse_list2(c.line + "\r\n");
    // Must stop the test on a wrong count, because rows[0] is read next.
    ASSERT_EQ(rows.size(), 1u) << c.line;
    const LDInstance& row = rows[0];
    EXPECT_EQ(row.index(), c.index) << c.line;
    EXPECT_EQ(row.name(), c.name) << c.line;
    EXPECT_EQ(row.is_running(), c.running) << c.line;
    EXPECT_EQ(row.source_format(), c.format) << c.line;
    // Outer and inner padding stays in the raw text: the " 009 " case yields index 9 and a trimmed
    // name, yet its record is kept as written.
    EXPECT_EQ(row.raw_record(), c.line);
    EXPECT_EQ(row.metadata(), c.metadata) << c.line;
  }
}

// The index of each line is readable, but the rest fits no layout or fits two. In the second line
// "extended10" reads window 5, bind 6, state 1, pids 7 and 8, size 1 by 500 and dpi 240, while
// "legacy7" takes the last five fields as 7, 8, 1, 500, 240 and leaves "X,5,6,1" as the name.
TEST(ParseList2, RefusesLinesThatFitNoLayoutOrTwo) {
  // A dpi of 35 or 2001 and a width of 16385 lie one step outside values that ReadsEachLayout
  // accepts: 36, 2000 and 16384.
  const std::vector<std::string> lines = {
      "1,X,10,20,1,0,30",         // started with pid 0; status word 20
      "2,X,5,6,1,7,8,1,500,240",  // both "legacy7" (name X,5,6,1) and "extended10"
      "1,X,0,0,0",                // too few fields
      "1, ,0,0,0,-1,-1",          // blank name
      "1,H,18446744073709551616,0,0,-1,-1",
      "1,P,0,0,0,-2,-1",
      "1,P,0,0,0,-1,4294967296",
      "1,L,0,0,2,-1,-1",  // start state 2 is "extended10" only
      "1,E,0,0,0,-1,-1,720,1280,35",
      "1,E,0,0,0,-1,-1,720,1280,2001",
      "1,E,0,0,0,-1,-1,16385,1280,320",
      "1,E,0,0,3,-1,-1,720,1280,320",
      "1,E,1,1,1,0,5,720,1280,320",  // started without a pid
      "1,E,0,1,1,5,5,720,1280,320",  // started without a window
      "1,S,running,720,1280,35",
      "1,S,running,720,1280,2001",
      "1,S,running,16385,1280,320",
      "1,S,paused,720,1280,320",
      "1,S,running,7.0,1280,320",
      "1,S,running,+720,1280,320",
      "1,S,running,7_20,1280,320",
  };
  for (const auto& line : lines) {
    EXPECT_EQ(failure(line), "Unknown or ambiguous list2 format at line 1; raw output retained")
        << line;
  }
}

// These records fail before a layout is chosen: the index is no whole number from 0 to 99998, the
// quoting is broken, or the line holds a NUL. The outer message is the same each time, so the
// nested cause is what tells them apart.
TEST(ParseList2, RefusesUnreadableRecordsWithTheCause) {
  struct Case {
    std::string line;
    std::string cause;
  };
  // The NUL case passes its length, since a string built from the bare literal would end at the
  // NUL. The 17 bytes are "1,a", the NUL, "b" and twelve more for the remaining fields.
  const std::vector<Case> cases = {
      {"Warning: ADB is busy", "Not an integer"},
      {"index,name,top,bind,android,pid,vbox", "Not an integer"},
      {"+7,X,0,0,0,-1,-1", "Not an integer"},
      {"7.0,X,0,0,0,-1,-1", "Not an integer"},
      {"0x7,X,0,0,0,-1,-1", "Not an integer"},
      {",X,0,0,0,-1,-1", "Not an integer"},
      {"99999,X,0,0,0,-1,-1", "Out of range"},
      {"-1,X,0,0,0,-1,-1", "Out of range"},
      {"123456789012345678901234567890,X,0,0,0,-1,-1", "Out of range"},
      {"1,\"open,0,0,0,-1,-1", "unexpected end of data"},
      {"1,\"a\"b,0,0,0,-1,-1", "',' expected after '\"'"},
      {"1,\"a\" ,0,0,0,-1,-1", "',' expected after '\"'"},
      {std::string("1,a\0b,0,0,0,-1,-1", 17), "line contains NUL"},
  };
  for (const auto& c : cases) {
    const auto [message, cause] = parse_failure([&] { (void)parse_list2(c.line); });
    EXPECT_EQ(message, "Unrecognized list2 record at line 1") << c.line;
    EXPECT_EQ(cause, c.cause) << c.line;
  }
}

TEST(ParseList2, SplitsAtEveryLineBreakAndCountsBlankLines) {
  const std::string a = "0,A,0,0,0,-1,-1";
  const std::string b = "1,B,0,0,0,-1,-1";
  // The last three breaks take several bytes in UTF-8, so the splitter has to match whole
  // sequences and not single bytes.
  for (const std::string brk :
       {"\n", "\r", "\r\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\u0085", "\u2028", "\u2029"}) {
    // The break after the second record ends that line and adds no third row.
    const auto rows = parse_list2(a + brk + b + brk);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].raw_record(), a);
    EXPECT_EQ(rows[1].raw_record(), b);
    // The second line is blank: a fault on the third reports line 3.
    EXPECT_EQ(failure(a + brk + " \t" + brk + "junk"), "Unrecognized list2 record at line 3");
  }
  // CR LF is one break; U+001F is white space but no line break.
  EXPECT_EQ(failure(a + "\r\n\r\n" + "1,X,0,0,0"),
            "Unknown or ambiguous list2 format at line 3; raw output retained");
  // The literal is cut in two because "B" is a hexadecimal digit and would otherwise become part
  // of the \x1f escape.
  EXPECT_EQ(parse_list2("0,A\x1f"
                        "B,0,0,0,-1,-1")[0]
                .name(),
            "A\x1f"
            "B");
}

TEST(ParseList2, EmptyAndBlankTextsGiveNoRows) {
  // The third text has a line of only U+3000 ended by U+2028, so both the wide blank and the
  // Unicode break must be known for the result to be empty.
  for (const std::string text : {"", "\r\n", "  \n\t\n\u3000\u2028", "\n\n\n"}) {
    EXPECT_TRUE(parse_list2(text).empty());
  }
}

// Duplicates are found on the parsed number and not on its spelling, across layouts too: "007" in
// a "status6" line clashes with "7" in a "legacy7" line, and the message shows 7.
TEST(ParseList2, RefusesDuplicateIndexesAndStopsAtTheFirstFault) {
  EXPECT_EQ(failure("1,A,0,0,0,-1,-1\n2,B,0,0,0,-1,-1\n1,A,0,0,0,-1,-1\n"),
            "Duplicate LDPlayer index 1");
  // The same index written differently is still the same index.
  EXPECT_EQ(failure("7,A,0,0,0,-1,-1\n007,B,stopped,720,1280,320\n"), "Duplicate LDPlayer index 7");
  // The first bad line wins; later ones are not read.
  EXPECT_EQ(failure("junk\n1,A,0,0,0,-1,-1\n1,A,0,0,0,-1,-1\n"),
            "Unrecognized list2 record at line 1");
}

// Rows keep the order of the lines and are not sorted by index; the layout is chosen for each line
// by itself.
TEST(ParseList2, KeepsLineOrderAndMixedLayouts) {
  const auto rows = parse_list2(
      "2,Second,stopped,720,1280,320\r\n0,First,0,0,0,-1,-1\r\n1,Third,0,0,2,-1,-1,720,1280,320");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].index(), 2);
  EXPECT_EQ(rows[1].index(), 0);
  EXPECT_EQ(rows[2].index(), 1);
  // A "status6" row has no vbox_pid, so the caller's fallback of -1 comes back.
  EXPECT_EQ(rows[0].metadata_int("vbox_pid", -1), -1);
  EXPECT_EQ(rows[2].metadata_int("width", -1), 720);
  // Here the key exists but holds the text "stopped", which is no number, so the fallback is
  // returned as well.
  EXPECT_EQ(rows[0].metadata_int("status", -1), -1);
  // Records compare by every field.
  EXPECT_EQ(parse_list2("0,A,0,0,0,-1,-1")[0], parse_list2("0,A,0,0,0,-1,-1\n")[0]);
  // The blank before the name is trimmed away, so these two rows differ only in their raw record.
  EXPECT_NE(parse_list2("0,A,0,0,0,-1,-1")[0], parse_list2("0, A,0,0,0,-1,-1")[0]);
}

// Both bounds are inclusive, and syntax is judged apart from range: a number too long for 64 bits
// is still "Out of range", not "Not an integer".
TEST(IntField, ReadsExactlyWithinBounds) {
  struct Case {
    std::string text;
    std::int64_t low;
    std::int64_t high;
    std::string outcome;  // the value, or the error text
  };
  const std::vector<Case> cases = {
      {" 007 ", 0, 10, "7"},
      {"-1", -1, 10, "-1"},
      {"-0", 0, 0, "0"},
      {"\u00a010\u3000", 0, 10, "10"},
      {"-2", -1, 10, "Out of range"},
      {"11", 0, 10, "Out of range"},
      {"99999999999999999999999", 0, 10, "Out of range"},
      {"-99999999999999999999999", -1, 10, "Out of range"},
      {"", 0, 10, "Not an integer"},
      {"-", 0, 10, "Not an integer"},
      {"+1", 0, 10, "Not an integer"},
      {"1 0", 0, 10, "Not an integer"},
      {"1_0", 0, 10, "Not an integer"},
      {"1.0", 0, 10, "Not an integer"},
      {"--1", -5, 10, "Not an integer"},
      {"\u00b2", 0, 10, "Not an integer"},  // a digit, but not a decimal one
  };
  for (const auto& c : cases) {
    std::string outcome;
    try {
      // Writing the number back in decimal drops leading zeros and the sign of "-0", hence the
      // outcomes "7" and "0".
      outcome = std::to_string(_int(c.text, c.low, c.high));
    } catch (const ValueError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.text;
  }
  // The largest unsigned 64-bit value does not fit the signed reader, so it needs _uint. The "-1"
  // below must be refused and not wrap round to this same value.
  EXPECT_EQ(_uint("18446744073709551615", 0, 18446744073709551615ULL), 18446744073709551615ULL);
  EXPECT_THROW((void)_uint("18446744073709551616", 0, 18446744073709551615ULL), ValueError);
  EXPECT_THROW((void)_uint("-1", 0, 18446744073709551615ULL), ValueError);
}

}  // namespace
}  // namespace zuv
