// A runner made with an evidence folder keeps the journal there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "manual_clock.hpp"
#include "scoped_temp_dir.hpp"

namespace zuv {
namespace {
namespace fs = std::filesystem;
using testing::ManualClock;
using testing::ScopedTempDir;
using testing::slurp;

// Parses the log back in written order. Without a commands.jsonl the stream never opens, getline
// fails at once and the result is empty, so callers check the size or use at() before they read a
// line.
std::vector<Json> logged(const fs::path& folder) {
  std::ifstream in(folder / "commands.jsonl", std::ios::binary);
  std::vector<Json> lines;
  std::string line;
  while (std::getline(in, line))
    lines.push_back(json_loads(line));
  return lines;
}

// Returns the keys in the object's own order, so a comparison with a vector checks order as well
// as presence. The expected lists are not alphabetical, which needs a Json that keeps insertion
// order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items())
    keys.push_back(item.key());
  return keys;
}

// These counters stand in the line even when no output file was saved for the stream; the program
// that cannot start has them without "stdout.bin" or "stderr.bin".
const std::vector<std::string> kStreamKeys = {
    "stdout.bin_bytes", "stdout.bin_saved_bytes", "stdout.bin_suppressed", "stdout.bin_truncated",
    "stderr.bin_bytes", "stderr.bin_saved_bytes", "stderr.bin_suppressed", "stderr.bin_truncated"};

TEST(RunnerJournal, EveryStartedCommandLeavesOneLine) {
  ScopedTempDir dir;
  // Neither level is created here, so the journal has to make the whole path itself.
  const fs::path evidence = dir / "multi-emulator" / "run";
  const Runner runner({.evidence_dir = evidence});

  EXPECT_EQ(runner.run({"sh", "-c", "printf out; printf warn >&2"}), "out");
  EXPECT_THROW((void)runner.run({"sh", "-c", "printf bad >&2; exit 3"}), CommandError);
  EXPECT_THROW((void)runner.run({"/nonexistent/adb", "devices"}), CommandError);
  EXPECT_THROW((void)runner.run({}), TypeError);  // refused before starting: no line

  const auto lines = logged(evidence);
  ASSERT_EQ(lines.size(), 3u);

  const auto& ok = lines[0];
  EXPECT_EQ(keys_of(ok),
            (std::vector<std::string>{
                "argv", "timestamp", "returncode", "elapsed_seconds", "stdout.bin_bytes",
                "stdout.bin_saved_bytes", "stdout.bin_suppressed", "stdout.bin_truncated",
                "stdout.bin", "stderr.bin_bytes", "stderr.bin_saved_bytes", "stderr.bin_suppressed",
                "stderr.bin_truncated", "stderr.bin"}));
  EXPECT_EQ(ok["argv"], Json::array({"sh", "-c", "printf out; printf warn >&2"}));
  EXPECT_TRUE(ok["timestamp"].is_number_float());
  EXPECT_TRUE(ok["elapsed_seconds"].is_number_float());
  EXPECT_EQ(ok["returncode"], 0);
  // The value under "stdout.bin" is the path of a saved file, not the output itself.
  EXPECT_EQ(slurp(ok["stdout.bin"].get<std::string>()), "out");
  EXPECT_EQ(slurp(ok["stderr.bin"].get<std::string>()), "warn");

  const auto& failed = lines[1];
  // A nonzero exit is a result like any other: it goes under "returncode", and the "error" key is
  // left out.
  EXPECT_EQ(failed["returncode"], 3);
  EXPECT_FALSE(failed.contains("error"));
  EXPECT_EQ(slurp(failed["stderr.bin"].get<std::string>()), "bad");

  const auto& missing = lines[2];
  // With no process there is no exit status, so "error" takes the place of "returncode".
  std::vector<std::string> expected = {"argv", "timestamp", "error", "elapsed_seconds"};
  expected.insert(expected.end(), kStreamKeys.begin(), kStreamKeys.end());
  EXPECT_EQ(keys_of(missing), expected);
  EXPECT_EQ(missing["error"], "[Errno 2] No such file or directory: '/nonexistent/adb'");
}

TEST(RunnerJournal, ScreenCaptureOutputIsSuppressedUnlessKept) {
  struct Case {
    std::vector<std::string> args;
    bool binary_output;
    bool capture_binary;
    bool suppressed;
  };
  // "screencap" counts only as a whole argument: here it is the script's $0, which changes nothing
  // in what is printed, and "no-screencap" does not match. The binary_output flag suppresses
  // output without the word.
  const Case cases[] = {
      {{"sh", "-c", "printf PNG", "screencap"}, false, false, true},
      {{"sh", "-c", "printf PNG", "screencap"}, false, true, false},
      {{"sh", "-c", "printf PNG", "no-screencap"}, false, false, false},
      {{"sh", "-c", "printf PNG"}, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScopedTempDir dir;
    const Runner runner({.evidence_dir = dir.path(), .capture_binary = c.capture_binary});
    // The caller gets the full output whether or not the journal keeps it.
    EXPECT_EQ(runner.run(c.args, {.binary_output = c.binary_output}), "PNG");
    const auto line = logged(dir.path()).at(0);
    EXPECT_EQ(line["stdout.bin_suppressed"], c.suppressed);
    // Suppressed output is also marked truncated, since the bytes saved are fewer than the bytes
    // read.
    EXPECT_EQ(line["stdout.bin_truncated"], c.suppressed);
    EXPECT_EQ(line.contains("stdout.bin"), !c.suppressed);
  }
}

TEST(RunnerJournal, UnwritableEvidenceFolderChangesNoOutcome) {
  ScopedTempDir dir;
  // A regular file stands where the parent folder should be, so the evidence folder cannot be
  // created, whatever the user's permissions.
  std::ofstream(dir / "plain") << "x";
  const Runner runner({.evidence_dir = dir / "plain" / "evidence"});
  EXPECT_EQ(runner.run({"sh", "-c", "printf fine"}), "fine");
  try {
    (void)runner.run({"sh", "-c", "printf nope >&2; exit 1"});
    FAIL() << "no CommandError";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "sh: exit 1: nope");
  }
}

TEST(RunnerJournal, StoppedCommandIsLoggedWithEmptyOutput) {
  ScopedTempDir dir;
  ManualClock clock(false);
  // No journal is passed; the evidence folder alone makes the runner write one.
  const Runner runner({.evidence_dir = dir.path()}, nullptr, clock);
  RunControl control(false, false, clock);
  // Counted after the control is built, so that reads made by its construction are not taken for
  // the runner's.
  const int reads = clock.reads();
  auto running = std::async(std::launch::async, [&] {
    // The budget must be made in the thread that calls run, because a budget holds for its own
    // thread.
    const auto budget = command_budget(std::nullopt, &control);
    (void)runner.run({"sh", "-c", "echo started; exec sleep 600"});
  });
  clock.await_reads(reads + 3);  // the command runs its rounds
  control.set_stopped();
  EXPECT_THROW(running.get(), StopRequested);
  const auto lines = logged(dir.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "stopped");
  EXPECT_FALSE(lines[0].contains("returncode"));
  // The script prints before it sleeps, yet a command killed at once on Stop is logged with zero
  // bytes and no output file.
  EXPECT_EQ(lines[0]["stdout.bin_bytes"], 0);
  EXPECT_FALSE(lines[0].contains("stdout.bin"));
}

}  // namespace
}  // namespace zuv
