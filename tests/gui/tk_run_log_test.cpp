// The run log against a real Tk: stamped lines, the stream filter, the 20,000-line
// limit in the history and in the Text, the filter's choices, awkward text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui_theme.hpp"
#include "gui/run_log.hpp"
#include "gui/tk_fixture.hpp"
#include "support/test_env.hpp"

namespace zuv {
namespace {

using testing::TkTest;
using std::string_literals::operator""s;

using Stream = std::optional<std::int64_t>;
using Streams = std::vector<std::pair<std::int64_t, std::string>>;

class RunLogTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    log = std::make_unique<RunLog>(root(), [this] { return stamp; });
    log->frame().pack({{"-fill", "both"}, {"-expand", true}});
  }
  void TearDown() override {
    log.reset();
    EXPECT_TRUE(background_errors.empty()) << background_errors.front();
    TkTest::TearDown();
  }

  // The Text's lines, after the idle turn that writes pending lines.
  std::vector<std::string> shown() {
    app().update();
    const std::string text = log->text_widget().call("get", {"1.0", "end - 1 chars"}).str();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // What the Text must hold: the history's lines that pass the filter, row by row.
  std::vector<std::string> expected_shown() const {
    std::vector<std::string> lines;
    for (const auto& [text, stream] : log->history()) {
      if (log->filter() && stream != log->filter()) continue;
      std::size_t start = 0;
      for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    return lines;
  }

  std::vector<std::string> combo_values() {
    std::vector<std::string> values;
    for (const TclObj& value : log->filter_combo().cget("-values").elements())
      values.push_back(value.str());
    return values;
  }

  std::string stamp = "12:34:56";
  std::unique_ptr<RunLog> log;
};

TEST_F(RunLogTest, LinesAreStampedAndShownByTheFilter) {
  log->refresh_choices({{1, "Stream 1 · A"}, {2, "Stream 2 · B"}});
  log->append("general");
  stamp = "23:00:01";
  log->append("first worker", 1);
  log->append("second worker", 2);
  const std::vector<std::pair<std::string, Stream>> history = {
      {"[12:34:56] general", std::nullopt},
      {"[23:00:01] first worker", 1},
      {"[23:00:01] second worker", 2},
  };
  EXPECT_EQ(log->history(), history);
  EXPECT_EQ(shown(), (std::vector<std::string>{"[12:34:56] general", "[23:00:01] first worker",
                                               "[23:00:01] second worker"}));

  // The user picks stream 1 in the combobox.
  log->filter_var().set("Stream 1 · A");
  app().call({"event", "generate", log->filter_combo().path(), "<<ComboboxSelected>>"});
  EXPECT_EQ(log->filter(), Stream(1));
  EXPECT_EQ(shown(), std::vector<std::string>{"[23:00:01] first worker"});

  // While filtered: a general line and another stream's line are kept, not shown.
  log->append("general again");
  log->append("second again", 2);
  log->append("first again", 1);
  EXPECT_EQ(shown(),
            (std::vector<std::string>{"[23:00:01] first worker", "[23:00:01] first again"}));
  EXPECT_EQ(log->history().size(), 6U);

  log->set_filter(std::nullopt);
  EXPECT_EQ(log->filter_var().text(), "All streams");
  EXPECT_EQ(shown().size(), 6U);
  EXPECT_EQ(shown(), expected_shown());
}

std::string time_of_day(std::int64_t seconds) {
  const std::int64_t day = ((seconds % 86400) + 86400) % 86400;
  char text[9];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(day / 3600),
                static_cast<int>(day / 60 % 60), static_cast<int>(day % 60));
  return text;
}

TEST_F(RunLogTest, TheDefaultStampIsTheLocalTimeOfDay) {
  // POSIX zone texts, so that no zone database is needed: "ABC-5" is five hours
  // east of UTC.
  const std::vector<std::pair<std::string, int>> zones = {
      {"UTC0", 0}, {"ABC-5", 5}, {"XYZ+11", -11}, {"IST-5:30", 5}};
  for (const auto& [zone, hours] : zones) {
    SCOPED_TRACE(zone);
    const testing::ScopedEnv tz("TZ", zone);
    const auto now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    const std::int64_t offset = hours * 3600 + (zone == "IST-5:30" ? 1800 : 0);
    const std::int64_t before = now();
    const std::string local = RunLog::local_clock()();
    const std::int64_t after = now();
    EXPECT_TRUE(local == time_of_day(before + offset) || local == time_of_day(after + offset))
        << local << " for " << time_of_day(before + offset);
  }
}

TEST_F(RunLogTest, TextThatTclWouldReadAsScriptIsKeptAsWritten) {
  const std::vector<std::string> texts = {
      "[set ::injected 1]", "$::env(HOME) and $x",     "{unbalanced brace",
      "closing } \" quote", "back\\slash \\n \\u0041", "emoji \xF0\x9F\x98\x80 and \xC2\xB7",
      "nul\0inside"s,
  };
  for (const std::string& text : texts)
    log->append(text, 3);
  std::vector<std::string> expected;
  for (const std::string& text : texts)
    expected.push_back("[12:34:56] " + text);
  EXPECT_EQ(shown(), expected);
  log->refresh_choices({{3, "Stream 3 · {odd} [name]"}});
  log->set_filter(3);
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(log->filter_var().text(), "Stream 3 · {odd} [name]");
  EXPECT_FALSE(app().call({"info", "exists", "::injected"}).to_bool());
}

// Appends `count` lines whose streams cycle through `streams`, writing the Text
// every `flush_every` lines (0: only at the end).
struct TrimCase {
  const char* name;
  Stream filter;
  std::vector<Stream> streams;
  std::size_t count;
  std::size_t flush_every;
  bool multi_line;  // every seventh line holds a line break
};

void PrintTo(const TrimCase& c, std::ostream* os) {
  *os << c.name;
}

class RunLogTrimTest : public RunLogTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(RunLogTrimTest, HistoryAndTextKeepTheNewestLines) {
  const TrimCase& c = GetParam();
  log->refresh_choices({{1, "Stream 1"}, {2, "Stream 2"}});
  log->set_filter(c.filter);
  const auto line_text = [&c](std::size_t i) {
    std::string line = "line " + std::to_string(i);
    if (c.multi_line && i % 7 == 0) line += "\n  continued";
    return line;
  };
  for (std::size_t i = 0; i < c.count; ++i) {
    log->append(line_text(i), c.streams[i % c.streams.size()]);
    if (c.flush_every != 0 && (i + 1) % c.flush_every == 0) app().update();
  }
  const auto history = log->history();
  ASSERT_EQ(history.size(), std::min<std::size_t>(c.count, RunLog::kMaxLines));
  EXPECT_EQ(history.front().first, "[12:34:56] " + line_text(c.count - history.size()));
  EXPECT_EQ(history.back().first, "[12:34:56] " + line_text(c.count - 1));
  const std::vector<std::string> lines = shown();
  EXPECT_EQ(lines, expected_shown());
  // Drawing the log again gives the same Text.
  log->redraw();
  EXPECT_EQ(shown(), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunLogTrimTest,
    ::testing::Values(
        TrimCase{"all_streams_in_bursts", std::nullopt, {std::nullopt, 1, 2}, 23500, 3000, false},
        TrimCase{"all_streams_one_burst", std::nullopt, {1}, 20005, 0, false},
        TrimCase{"more_than_the_limit_before_a_flush", std::nullopt, {1}, 45001, 30000, false},
        TrimCase{"filtered_stream", Stream(2), {std::nullopt, 1, 2}, 26000, 2500, false},
        TrimCase{"filtered_one_burst", Stream(1), {1, 2}, 41000, 0, false},
        TrimCase{"lines_with_line_breaks", std::nullopt, {1, 2}, 21000, 1700, true},
        TrimCase{"filtered_lines_with_line_breaks", Stream(1), {1, 2}, 22000, 900, true}),
    [](const ::testing::TestParamInfo<TrimCase>& p) { return std::string(p.param.name); });

// refresh_choices, step by step from the log's first state.
struct ChoiceStep {
  Streams streams;
  Stream filter_before;  // set with set_filter before the refresh, when given
  std::vector<std::string> values;
  std::string shown_label;
  Stream filter_after;
};

TEST_F(RunLogTest, RefreshChoicesKeepsOrFallsBackToAllStreams) {
  log->append("general");
  log->append("one", 1);
  log->append("two", 2);
  const std::vector<ChoiceStep> steps = {
      // Streams appear in the order given, after "All streams".
      {{{1, "Stream 1 · A"}, {2, "Stream 2 · B"}},
       std::nullopt,
       {"All streams", "Stream 1 · A", "Stream 2 · B"},
       "All streams",
       std::nullopt},
      // The filtered stream stays, under its label.
      {{{1, "Stream 1 · A"}, {2, "Stream 2 · B"}},
       Stream(2),
       {"All streams", "Stream 1 · A", "Stream 2 · B"},
       "Stream 2 · B",
       Stream(2)},
      // Renamed and moved: the variable follows the stream, not the old label.
      {{{2, "Stream 1 · Bee"}, {1, "Stream 2 · A"}},
       std::nullopt,
       {"All streams", "Stream 1 · Bee", "Stream 2 · A"},
       "Stream 1 · Bee",
       Stream(2)},
      // The filtered stream is gone: all streams again.
      {{{1, "Stream 1 · A"}},
       std::nullopt,
       {"All streams", "Stream 1 · A"},
       "All streams",
       std::nullopt},
      // No streams at all.
      {{}, Stream(1), {"All streams"}, "All streams", std::nullopt},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const ChoiceStep& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (step.filter_before) log->set_filter(step.filter_before);
    log->refresh_choices(step.streams);
    EXPECT_EQ(combo_values(), step.values);
    EXPECT_EQ(log->filter_var().text(), step.shown_label);
    EXPECT_EQ(log->filter(), step.filter_after);
    EXPECT_EQ(shown(), expected_shown());
    ASSERT_EQ(log->choices().size(), step.values.size());
    EXPECT_EQ(log->choices().front(), (LogFilterChoice{"All streams", std::nullopt}));
  }
}

TEST_F(RunLogTest, UnchangedChoicesLeaveTheComboboxAlone) {
  log->refresh_choices({{1, "Stream 1"}});
  // Values set behind the log's back survive a refresh with the same choices...
  log->filter_combo().configure({{"-values", TclObj::list({"marker"})}});
  log->refresh_choices({{1, "Stream 1"}});
  EXPECT_EQ(combo_values(), std::vector<std::string>{"marker"});
  // ...and are replaced when the choices change.
  log->refresh_choices({{1, "Stream 1"}, {2, "Stream 2"}});
  EXPECT_EQ(combo_values(), (std::vector<std::string>{"All streams", "Stream 1", "Stream 2"}));
}

TEST_F(RunLogTest, AnUnknownLabelInTheComboboxChangesNothing) {
  log->refresh_choices({{1, "Stream 1"}});
  log->set_filter(1);
  log->filter_var().set("Stream 9");
  app().call({"event", "generate", log->filter_combo().path(), "<<ComboboxSelected>>"});
  app().update();
  EXPECT_EQ(log->filter(), Stream(1));
}

TEST_F(RunLogTest, LinesPendingWhenTheWindowGoesAreDropped) {
  // The log object goes first: its frame goes with it.
  log->append("pending", 1);
  const std::string text = log->text_widget().path();
  log.reset();
  app().update();
  EXPECT_FALSE(app().call({"winfo", "exists", text}).to_bool());

  // The window goes first (the main window's close): the object outlives its Text.
  log = std::make_unique<RunLog>(root(), [] { return "00:00:00"; });
  log->append("pending", 1);
  log->frame().destroy();
  log->append("after the window", 2);
  app().update();
  EXPECT_EQ(log->history().size(), 2U);
  // TearDown checks that neither left a background error.
}

TEST_F(RunLogTest, DefaultStateScreenshot) {
  log.reset();
  const GuiTheme theme(app());
  log = std::make_unique<RunLog>(root());
  log->frame().pack({{"-fill", "both"}, {"-expand", true}});
  app().call({"wm", "geometry", ".", "720x260"});
  show_and_focus(log->frame());
  EXPECT_EQ(log->filter_var().text(), "All streams");
  EXPECT_EQ(log->text_widget().cget("-state").str(), "disabled");
  screenshot(root(), "default");
}

}  // namespace
}  // namespace zuv
