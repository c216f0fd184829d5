// The whole-number entry: its keystroke rule as a table, and the entry itself
// against a real Tk.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "gui/numeric_entry.hpp"
#include "gui/tk_fixture.hpp"
#include "gui/tk_variable.hpp"

namespace zuv {
namespace {

using testing::TkTest;
using std::string_literals::operator""s;

// The largest std::int64_t, 2^63 - 1. It lets the rows below put a limit at the very edge of the
// type and test the value one past it, which no int64_t can hold.
constexpr std::int64_t kMax64 = 9223372036854775807;

// One call of _numeric_input_valid with its expected answer. The value is a std::string and not a
// char pointer, so that a row can carry a NUL byte in its text. An empty maximum means no upper
// limit.
struct InputCase {
  std::string value;
  std::int64_t minimum;
  std::optional<std::int64_t> maximum;
  bool valid;
};

// Empty text passes whatever the limits are, even with a minimum of 5 above a maximum of 1. Other
// text must consist of ASCII digits, and its number must lie within the limits as it stands: 99999
// fails against a minimum of 100000, although one more digit would lift it over. Long digit
// strings are judged by their true value, so a check that first converts them to 64 bits would
// break the wrap-around row.
TEST(NumericInputValid, AcceptsOnlyAsciiDigitsWithinTheLimits) {
  const std::vector<InputCase> cases = {
      // The empty text, so that a field can be cleared before it is retyped.
      {"", 1, 14, true},
      {"", 5, 1, true},
      // Bounds, inclusive on both sides.
      {"1", 1, 14, true},
      {"14", 1, 14, true},
      {"0", 1, 14, false},
      {"15", 1, 14, false},
      {"0", 0, 10, true},
      {"10", 0, 10, true},
      {"525600", 1, 525600, true},
      {"525601", 1, 525600, false},
      {"99999", 100000, std::nullopt, false},
      {"100000", 100000, std::nullopt, true},
      // Leading zeros count for nothing.
      {"007", 1, 14, true},
      {"00000000000000000000000000014", 1, 14, true},
      {"000", 1, 14, false},
      {"000", 0, 0, true},
      // Any length, no overflow.
      {"99999999999999999999999999999999999999", 1, std::nullopt, true},
      {"99999999999999999999999999999999999999", 1, 14, false},
      {"9223372036854775807", 0, kMax64, true},
      {"9223372036854775808", 0, kMax64, false},
      {"18446744073709551631", 1, 15, false},  // 2^64 + 15: wraps to 15 in 64 bits
      {"9223372036854775806", kMax64, std::nullopt, false},
      // Limits that digits can or cannot meet.
      {"0", -5, std::nullopt, true},
      {"3", 0, -1, false},
      // Signs, blanks, separators and other notations.
      {"-1", 0, std::nullopt, false},
      {"+1", 0, std::nullopt, false},
      {" 1", 0, std::nullopt, false},
      {"1 ", 0, std::nullopt, false},
      {"1\t", 0, std::nullopt, false},
      {"1\xC2\xA0", 0, std::nullopt, false},  // no-break space
      {"1_000", 0, std::nullopt, false},
      {"1e3", 0, std::nullopt, false},
      {"0x1f", 0, std::nullopt, false},
      {"1.0", 0, std::nullopt, false},
      {"1,000", 0, std::nullopt, false},
      {"1\0"s, 0, std::nullopt, false},
      // Digits that are not ASCII.
      {"\xD9\xA3", 0, std::nullopt, false},          // ARABIC-INDIC DIGIT THREE
      {"\xEF\xBC\x95", 0, std::nullopt, false},      // FULLWIDTH DIGIT FIVE
      {"\xC2\xB2", 0, std::nullopt, false},          // SUPERSCRIPT TWO
      {"1\xE0\xA5\xA8", 0, std::nullopt, false},     // 1 and DEVANAGARI DIGIT TWO
      {"\xF0\x9D\x9F\x8E", 0, std::nullopt, false},  // MATHEMATICAL BOLD DIGIT ZERO
  };
  for (const InputCase& c : cases) {
    // The rows share one EXPECT_EQ, so the trace is what tells which inputs failed.
    SCOPED_TRACE("value '" + c.value + "' minimum " + std::to_string(c.minimum) + " maximum " +
                 (c.maximum ? std::to_string(*c.maximum) : "none"));
    EXPECT_EQ(_numeric_input_valid(c.value, c.minimum, c.maximum), c.valid);
  }
}

using NumericEntryTest = TkTest;

// A path without limits has to be refused with a KeyError that names it, before a widget is made.
// The list holds a near miss (troop_levels, where troop_level is a known path), resource paths and
// the empty path.
TEST_F(NumericEntryTest, AFieldWithoutLimitsIsAKeyError) {
  TkVariable value(app());
  for (const char* path : {"troop_levels", "resources.Food.level", "resources.Gold.priority", ""}) {
    SCOPED_TRACE(path);
    // Written as try and catch because the message is checked as well as the type; ADD_FAILURE
    // covers a call that returns normally.
    try {
      (void)_numeric_entry(root(), value, path, 6);
      ADD_FAILURE() << "no error";
    } catch (const KeyError& e) {
      EXPECT_EQ(std::string(e.what()), "No numeric input limits defined for " + std::string(path));
    }
  }
  // Nothing was made for the refused paths.
  EXPECT_TRUE(app().call({"winfo", "children", "."}).elements().empty());
}

// Keys typed into an entry whose limits are those of `path`; the text after each.
struct KeyCase {
  const char* path;
  std::vector<std::string> keysyms;
  // Needs one element for each keysym, since the loop indexes both vectors with the same i.
  std::vector<std::string> texts;
};

// The keys arrive as KeyPress events, so they pass through the entry's bindings and its
// validation. A refused key leaves the text alone: after 14, the 5 would make 145 and is dropped,
// BackSpace then gives 1, and 2 gives 12. For the Food priority, 010 counts as 10 and stays, while
// a further 0 would make 100.
TEST_F(NumericEntryTest, KeystrokesThatWouldLeaveTheLimitsAreRefused) {
  const std::vector<KeyCase> cases = {
      {"troop_level", {"1", "4", "5", "BackSpace", "2"}, {"1", "14", "14", "1", "12"}},
      {"troop_level", {"0", "minus", "plus", "space", "a", "9"}, {"", "", "", "", "", "9"}},
      {"troop_level", {"9", "9"}, {"9", "9"}},
      {"resources.Food.priority", {"0", "1", "0", "0"}, {"0", "01", "010", "010"}},
      {"attack_count",
       {"9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "9",
        "9", "9", "9", "9", "9", "9", "9", "9", "9", "9"},
       {"9",
        "99",
        "999",
        "9999",
        "99999",
        "999999",
        "9999999",
        "99999999",
        "999999999",
        "9999999999",
        "99999999999",
        "999999999999",
        "9999999999999",
        "99999999999999",
        "999999999999999",
        "9999999999999999",
        "99999999999999999",
        "999999999999999999",
        "9999999999999999999",
        "99999999999999999999",
        "999999999999999999999"}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.path);
    TkVariable value(app());
    const Widget entry = _numeric_entry(root(), value, c.path, 8);
    entry.pack();
    // Tk sends generated key events to the window that has the focus, so the entry must be shown
    // and focused before the first key.
    show_and_focus(entry);
    for (std::size_t i = 0; i < c.keysyms.size(); ++i) {
      app().call({"event", "generate", entry.path(), "<KeyPress>", "-keysym", c.keysyms[i]});
      app().update();
      EXPECT_EQ(value.text(), c.texts[i]) << "after key " << i << " " << c.keysyms[i];
    }
    // A refusal leaves validation on.
    EXPECT_EQ(entry.cget("-validate").str(), "key");
    // Destroyed while value is still in scope, so that the variable behind -textvariable outlives
    // the widget.
    entry.destroy();
  }
  EXPECT_TRUE(background_errors.empty());
}

TEST_F(NumericEntryTest, PastedTextIsValidatedAsOneWordNeverAsScript) {
  TkVariable value(app());
  const Widget entry = _numeric_entry(root(), value, "monster_percentage", 5);
  EXPECT_EQ(entry.cget("-width").to_int(), 5);
  EXPECT_EQ(entry.cget("-textvariable").str(), value.name());
  // Most of these contain characters that Tcl treats specially: brackets, a dollar sign,
  // unbalanced braces, a backslash, a space. If the validation command spliced the text into a
  // script, the first one would set ::injected, which is looked for at the end. 101 is plain
  // digits, one above the highest value accepted here.
  const std::vector<std::string> refused = {
      "[set ::injected 1]", "$::env(HOME)", "{1", "1}", "\\1", "1 2", "1\xF0\x9F\x98\x80", "101"};
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    // Key validation also covers the widget's insert and delete subcommands, so the whole string
    // is judged in one step. Each refusal leaves the entry empty for the next text.
    entry.call("insert", {"end", text});
    EXPECT_EQ(value.text(), "");
  }
  entry.call("insert", {"end", "100"});
  EXPECT_EQ(value.text(), "100");
  entry.call("delete", {0, "end"});
  EXPECT_EQ(value.text(), "");
  EXPECT_FALSE(app().call({"info", "exists", "::injected"}).to_bool());
  EXPECT_TRUE(background_errors.empty());
  entry.pack();
  value.set("42");
  show_and_focus(entry);
  screenshot(root(), "entry");
}

}  // namespace
}  // namespace zuv
