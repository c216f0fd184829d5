/*
 * Runs ADBClient::ui_hierarchy against a fake adb with scripted answers and checks the returned
 * text or exception together with the logged command lines. A full call logs three commands in
 * order: the dump to a new device file, the read of that file and its removal. A dump that fails
 * or prints an error line skips the read but not the removal, and a requested stop leaves just the
 * removal. Table cases run on a fresh ClientFixture, so the answers and log of one case can't
 * reach the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../oracle/python_oracle.hpp"
#include "adb_fakes.hpp"
#include "android/adb_client.hpp"
#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/run_control.hpp"

namespace zuv {
namespace {

using testing::ClientFixture;

// The commands select this address by its transport id: the expected lines start with "-t 7" and
// leave the serial out.
const ADBAddress kPinned{"emulator-5554", "7"};
// Positions within a full call, counted from one, so the command at kDump is calls[0] in the log.
constexpr int kDump = 1, kRead = 2, kRemove = 3;

// The device file named in a logged command line (its last word).
std::string file_of(const std::string& call) {
  // Without a space rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back. "-t
  // 7 shell rm -f /a.xml" gives "/a.xml".
  return call.substr(call.rfind(' ') + 1);
}

TEST(UiHierarchy, DumpsReadsAndRemovesOneFreshFile) {
  ClientFixture f;
  f.adb.answer("UI hierchary dumped to: /data/local/tmp/x.xml\n", 0, "", kDump);
  f.adb.answer("<hierarchy rotation=\"0\"/>", 0, "", kRead);
  EXPECT_EQ(f.client.ui_hierarchy(kPinned), "<hierarchy rotation=\"0\"/>");
  const auto calls = f.adb.calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::string file = file_of(calls[0]);
  // The prefix has 26 characters and ".xml" has 4, so 32 more make a path of 62. The search from
  // index 26 must then stop at 58, the dot, which shows that the 32 characters between are
  // lower-case hex digits.
  ASSERT_EQ(file.size(), std::string("/data/local/tmp/zuvbot-ui-.xml").size() + 32);
  EXPECT_TRUE(file.starts_with("/data/local/tmp/zuvbot-ui-"));
  EXPECT_EQ(file.find_first_not_of("0123456789abcdef", 26), file.size() - 4);
  EXPECT_EQ(calls[0], "-t 7 shell uiautomator dump " + file);
  EXPECT_EQ(calls[1], "-t 7 shell cat " + file);
  EXPECT_EQ(calls[2], "-t 7 shell rm -f " + file);

  // A new name for every call; an unpinned address is selected by serial.
  ClientFixture g;
  // This one answer, given without a position, serves all six commands of the two calls. As dump
  // output it is harmless because it holds no error line.
  g.adb.answer("<hierarchy/>");
  (void)g.client.ui_hierarchy(kPinned);
  (void)g.client.ui_hierarchy(std::string("emulator-5556"));
  const auto again = g.adb.calls();
  ASSERT_EQ(again.size(), 6u);
  EXPECT_NE(file_of(again[0]), file_of(again[3]));
  EXPECT_EQ(again[3], "-s emulator-5556 shell uiautomator dump " + file_of(again[3]));
}

struct DumpOutputCase {
  std::string out, err;
  bool error_line;
  std::string message;  // the AndroidHierarchyError's text when error_line
};

TEST(UiHierarchy, AnErrorLineOfTheDumpEndsTheCallButTheFileIsStillRemoved) {
  const std::vector<DumpOutputCase> cases = {
      {"ERROR: null root node returned by UiTestAutomationBridge.\n", "", true,
       "ERROR: null root node returned by UiTestAutomationBridge."},
      {"UI dump starting\n  error: could not get idle state.\n", "", true,
       "UI dump starting\n  error: could not get idle state."},
      {"", "ERROR could not dump\n", true, "ERROR could not dump"},  // standard error only
      {"\n\t Error\n", "", true, "Error"},
      {"ERRORS: 0\n", "", false, ""},
      {"UI hierchary dumped; ERROR counter 0\n", "", false, ""},
      {"ERROR_CODE=0\n", "", false, ""},
      {"ERRORé\n", "", false, ""},
      {"\u3000ERROR.\n", "", true, "ERROR."},  // Unicode white space before the word
      {"x\rERROR\n", "", false, ""},           // only a line feed starts a line
  };
  // The table agrees with Python's reading of the marker on the same trimmed text.
  std::vector<testing::OracleRequest> requests;
  for (const auto& c : cases) {
    // Standard error goes on a line of its own after standard output. With empty output the text
    // is "\nERROR could not dump\n", so the word still begins a line and the pattern finds it.
    const std::string joined = c.err.empty() ? c.out : c.out + "\n" + c.err;
    requests.push_back({"re_search", {"(?im)^\\s*ERROR\\b", joined}});
  }
  const auto answers = testing::ask_python(requests);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(answers[i].ok);
    // The word boundary decides the near misses: "S", "_" and "é" continue the word, so those rows
    // must give False.
    EXPECT_EQ(answers[i].fields[0], cases[i].error_line ? "True" : "False") << cases[i].out;
  }
  for (const auto& c : cases) {
    ClientFixture f;
    f.adb.answer(c.out, 0, c.err, kDump);
    f.adb.answer("<hierarchy/>", 0, "", kRead);
    // Both outcomes check error_line, so a missing exception fails in the try block and an
    // unexpected one in the handler.
    try {
      const std::string text = f.client.ui_hierarchy(kPinned);
      EXPECT_FALSE(c.error_line) << c.out << c.err;
      EXPECT_EQ(text, "<hierarchy/>");
      EXPECT_EQ(f.adb.calls().size(), 3u);
    } catch (const AndroidHierarchyError& e) {
      EXPECT_TRUE(c.error_line) << c.out << c.err;
      EXPECT_EQ(e.what(), c.message);
      const auto calls = f.adb.calls();
      // Two commands mean that the read was skipped; the second must name the very file the dump
      // was told to write.
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[1], "-t 7 shell rm -f " + file_of(calls[0]));
    }
  }
}

// One row scripts the exit codes and error texts of the three commands. `calls` is the number of
// commands logged, 2 when the dump itself fails.
struct FailureCase {
  std::string name;
  int dump_rc;
  std::string dump_err;
  int read_rc;
  std::string read_err;
  int remove_rc;
  std::string outcome;  // "hierarchy: <text>", "adb: <text>" or the text returned
  std::size_t calls;
};

// The kind and text of what ui_hierarchy raised, or the text it returned.
std::string outcome_of(const ADBClient& client) {
  // The prefix keeps the two exception kinds apart even when their texts agree. rethrow_if_nested
  // returns quietly when there is no cause, so the EXPECT_THROW below fails if the chain is lost.
  try {
    return client.ui_hierarchy(kPinned);
  } catch (const AndroidHierarchyError& e) {
    // Chained to the read's own error.
    EXPECT_THROW(std::rethrow_if_nested(e), ADBError);
    return std::string("hierarchy: ") + e.what();
  } catch (const ADBError& e) {
    return std::string("adb: ") + e.what();
  }
}

TEST(UiHierarchy, FailedCommandsKeepTheirKindAndTheRemovalStillRuns) {
  const std::string missing = "cat: /data/local/tmp/a.xml: No such file or directory";
  // Of the two failed reads, the missing file becomes a hierarchy error while "Permission denied"
  // stays an ADB error. A failed removal doesn't replace the text that was already read.
  const std::vector<FailureCase> cases = {
      {"dump fails", 1, "error: device offline", 0, "", 0,
       "adb: adb: exit 1: error: device offline", 2},
      {"no file written", 0, "", 1, missing + "\n", 0, "hierarchy: adb: exit 1: " + missing, 3},
      {"read fails otherwise", 0, "", 1, "cat: /data/local/tmp/a.xml: Permission denied", 0,
       "adb: adb: exit 1: cat: /data/local/tmp/a.xml: Permission denied", 3},
      {"removal fails", 0, "", 0, "", 1, "<hierarchy/>", 3},
  };
  for (const auto& c : cases) {
    ClientFixture f;
    f.adb.answer("", c.dump_rc, c.dump_err, kDump);
    f.adb.answer(c.read_rc == 0 ? "<hierarchy/>" : "", c.read_rc, c.read_err, kRead);
    f.adb.answer("", c.remove_rc, c.remove_rc == 0 ? "" : "rm: device gone", kRemove);
    EXPECT_EQ(outcome_of(f.client), c.outcome) << c.name;
    const auto calls = f.adb.calls();
    ASSERT_EQ(calls.size(), c.calls) << c.name;
    // Checking the last command covers both lengths of the log: the removal is calls[1] after a
    // failed dump and calls[2] otherwise.
    EXPECT_TRUE(calls.back().starts_with("-t 7 shell rm -f ")) << c.name;
  }
}

struct ContentCase {
  std::string bytes;
  std::optional<std::string> text;  // none: ParseError with `message`
  std::string message;
};

TEST(UiHierarchy, ContentSizeAndEncoding) {
  const std::string kSizeMessage = "Android UI hierarchy is empty or exceeds its size limit";
  // 1048576 bytes is the largest content accepted. A 3-byte mark plus 1048573 letters just fits;
  // one letter more makes 1048577 and is refused.
  const std::string limit(1048576, 'a');
  const std::vector<ContentCase> cases = {
      {limit, limit, ""},
      {limit + "a", std::nullopt, kSizeMessage},
      {"", std::nullopt, kSizeMessage},
      // The limit counts raw bytes, the byte-order mark included.
      {"\xEF\xBB\xBF" + limit.substr(3), limit.substr(3), ""},
      {"\xEF\xBB\xBF" + limit.substr(2), std::nullopt, kSizeMessage},
      {"\xEF\xBB\xBF\xEF\xBB\xBF<h/>", "\xEF\xBB\xBF<h/>", ""},  // only one mark goes
      {"<h t=\"\xC3\xA9\"/>", "<h t=\"\xC3\xA9\"/>", ""},
      {"<h t=\"\xC3\"/>", std::nullopt, "Android UI hierarchy is not valid UTF-8"},
      {"<h t=\"\xED\xA0\x80\"/>", std::nullopt, "Android UI hierarchy is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    ClientFixture f;
    f.adb.answer("", 0, "", kDump);
    f.adb.answer(c.bytes, 0, "", kRead);
    try {
      const std::string text = f.client.ui_hierarchy(kPinned);
      ASSERT_TRUE(c.text) << c.bytes.size();
      EXPECT_EQ(text, *c.text);
    } catch (const ParseError& e) {
      ASSERT_FALSE(c.text) << c.bytes.size() << " " << e.what();
      EXPECT_EQ(e.what(), c.message);
      // A decoding failure must carry the decoder's error as its cause. The two encoding rows are
      // a lead byte without its continuation and an encoded surrogate, which UTF-8 excludes.
      if (c.message != kSizeMessage) {
        EXPECT_THROW(std::rethrow_if_nested(e), UnicodeDecodeError);
      }
    }
    // Rejected content still costs three commands, so the file is removed before the error reaches
    // the caller.
    EXPECT_EQ(f.adb.calls().size(), 3u) << c.bytes.size();
  }
}

TEST(UiHierarchy, AfterStopTheFileIsStillRemovedAndStopPropagates) {
  ClientFixture f;
  f.adb.answer("<hierarchy/>");
  RunControl stopped(false, true);
  // Bound to a name so that the budget with the stop control lasts through the call below.
  const auto budget = command_budget(std::nullopt, &stopped);
  EXPECT_THROW((void)f.client.ui_hierarchy(kPinned), StopRequested);
  // The dump never started; the removal ran without the stop control.
  const auto calls = f.adb.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].starts_with("-t 7 shell rm -f /data/local/tmp/zuvbot-ui-")) << calls[0];
}

}  // namespace
}  // namespace zuv
