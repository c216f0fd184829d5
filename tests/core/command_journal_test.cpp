/*
 * Runs EvidenceJournal against real folders and checks what it leaves there: a commands.jsonl with
 * one JSON line per command, and a capture file for each output stream that saved bytes. A test
 * builds a journal with chosen limits, calls record() and reads the folder back through the
 * helpers below, often comparing totals() with the bytes on disk. The helpers rely on the record
 * being the same at each call, so that whole lines can be compared and limits can be set from a
 * line's measured length.
 */
#include "core/command_journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "scoped_temp_dir.hpp"

namespace zuv {
namespace {
namespace fs = std::filesystem;
using testing::ScopedTempDir;
using testing::slurp;
using testing::spit;

// The fraction .25 is exact in binary, so the logged text is 1765950000.25 to the digit; the
// expected lines below spell it out.
constexpr double kTimestamp = 1765950000.25;

// Two calls with the same argv give the same log line as long as no capture is saved, since only a
// saved capture adds a path. The elapsed time is left at its default, which is logged as 0.0.
EvidenceRecord command_record(const std::vector<std::string>& argv = {"adb", "devices"}) {
  EvidenceRecord record;
  record.argv = argv;
  record.timestamp = kTimestamp;
  record.returncode = 0;
  return record;
}

// The newest line of the command log, read back.
Json last_line(const fs::path& folder) {
  const std::string log = slurp(folder / "commands.jsonl");
  // The search starts one character before the final LF, so it finds the end of the previous line
  // instead. For "a\nbc\n" (5 bytes) it starts at 3, finds 1 and returns "bc"; with a single line
  // nothing is found and the text is taken from 0. The log must end in LF.
  const auto start = log.rfind('\n', log.size() - 2);
  return json_loads(log.substr(start == std::string::npos ? 0 : start + 1));
}

// The capture file a logged line names for a stream.
fs::path capture_of(const Json& line, const std::string& stream) {
  // Use it only for a stream that saved bytes, because the line has no such key otherwise. The
  // logged path is absolute, so it opens without joining the folder.
  return line[stream].get<std::string>();
}

std::vector<std::string> captures_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (is_capture_file_name(name)) names.push_back(name);
  }
  // A directory is listed in no fixed order; sorting lets the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The stem of the only command whose captures are in the folder.
std::string only_stem(const fs::path& folder) {
  const auto names = captures_in(folder);
  EXPECT_FALSE(names.empty());
  // A failed EXPECT does not end the function, so the empty case still needs its own answer before
  // front() is called.
  return names.empty() ? "" : names.front().substr(0, 32);
}

// A log line of exactly `size` bytes, LF included.
std::string line_of(std::size_t size, char fill, std::string_view end = "\n") {
  // `size` must be at least the length of `end`, or the unsigned subtraction wraps around. Size 30
  // with CR LF gives 28 fill characters and the two end bytes.
  return std::string(size - end.size(), fill) + std::string(end);
}

// Puts the modification time in the past, so that the order of trimming does not hang on how
// finely the file system tells apart files written moments apart.
void set_age(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(CommandJournal, WritesTheExactLineAndPrivateCaptures) {
  ScopedTempDir dir;
  // Neither level exists yet, so the journal has to create the parent as well.
  const fs::path folder = dir / "multi-emulator" / "run-1";
  EvidenceJournal journal(folder, {});
  // One argument holds all the escaping cases: the two-byte é goes to the log as plain UTF-8,
  // while the quote, tab and backslash are escaped.
  const auto record = command_record({"adb", "shell", "echo", "caf\xC3\xA9 \"q\"\t\\"});
  journal.record(record, "hello\n", "", false);

  const std::string stem = only_stem(folder);
  // The log names the resolved path, which differs from `folder` if the temporary directory is
  // reached through a symbolic link.
  const std::string capture = (fs::canonical(folder) / (stem + ".stdout.bin")).string();
  const std::string expected =
      "{\"argv\": [\"adb\", \"shell\", \"echo\", \"caf\xC3\xA9 \\\"q\\\"\\t\\\\\"], "
      "\"timestamp\": 1765950000.25, \"returncode\": 0, \"elapsed_seconds\": 0.0, "
      "\"stdout.bin_bytes\": 6, \"stdout.bin_saved_bytes\": 6, \"stdout.bin_suppressed\": false, "
      "\"stdout.bin_truncated\": false, \"stdout.bin\": \"" +
      capture +
      "\", \"stderr.bin_bytes\": 0, \"stderr.bin_saved_bytes\": 0, "
      "\"stderr.bin_suppressed\": false, \"stderr.bin_truncated\": false}\n";
  EXPECT_EQ(slurp(folder / "commands.jsonl"), expected);
  EXPECT_EQ(slurp(capture), "hello\n");
  EXPECT_EQ(captures_in(folder), std::vector<std::string>{stem + ".stdout.bin"});

  struct stat st {};
  ::stat(folder.c_str(), &st);
  // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
  // folder or read the files.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat(capture.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat((folder / "commands.jsonl").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto totals = journal.totals();
  EXPECT_TRUE(totals.initialized);
  EXPECT_EQ(totals.log_bytes, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(totals.capture_bytes, 6);
  EXPECT_EQ(totals.capture_count, 1);
}

TEST(CommandJournal, KeepsTheHeadOfEachStreamWithinItsLimits) {
  struct Stream {
    std::int64_t bytes;
    std::int64_t saved;
    bool suppressed;
    bool truncated;
  };
  // `binary` concerns stdout alone: in the first case the 4 bytes of stderr are still saved.
  // Suppressed output also counts as truncated, while its full size is still reported.
  struct Case {
    const char* name;
    JournalLimits limits;
    std::string out;
    std::string err;
    bool binary;
    Stream expect_out;
    Stream expect_err;
  };
  JournalLimits keep_binary;
  keep_binary.capture_binary = true;
  JournalLimits small;
  // Stdout is served first: its 120 bytes are cut to the 100 allowed per stream, and stderr gets
  // the 150 - 100 = 50 that remain of its 80.
  small.max_capture_bytes = 100;
  small.max_log_bytes = 1000;
  small.max_evidence_bytes = 1150;  // 150 bytes of captures per command
  // clang-format off
  const Case cases[] = {
      {"binary output suppressed", {}, std::string(5000, 'P'), "warn", true,
       {5000, 0, true, true}, {4, 4, false, false}},
      {"binary output kept", keep_binary, std::string(5000, 'P'), "", true,
       {5000, 5000, false, false}, {0, 0, false, false}},
      {"empty streams", {}, "", "", false,
       {0, 0, false, false}, {0, 0, false, false}},
      {"long output", {}, std::string(100000, 'o'), "", false,
       {100000, 65536, false, true}, {0, 0, false, false}},
      {"shared capture budget", small, std::string(120, 'o'), std::string(80, 'e'), false,
       {120, 100, false, true}, {80, 50, false, true}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    EvidenceJournal journal(dir.path(), c.limits);
    journal.record(command_record(), c.out, c.err, c.binary);
    const Json line = last_line(dir.path());
    const std::pair<std::string, const Stream*> streams[] = {{"stdout.bin", &c.expect_out},
                                                             {"stderr.bin", &c.expect_err}};
    for (const auto& [name, expect] : streams) {
      SCOPED_TRACE(name);
      EXPECT_EQ(line[name + "_bytes"], expect->bytes);
      EXPECT_EQ(line[name + "_saved_bytes"], expect->saved);
      EXPECT_EQ(line[name + "_suppressed"], expect->suppressed);
      EXPECT_EQ(line[name + "_truncated"], expect->truncated);
      EXPECT_EQ(line.contains(name), expect->saved > 0);
      if (expect->saved > 0) {
        const std::string kept = slurp(capture_of(line, name));
        EXPECT_EQ(static_cast<std::int64_t>(kept.size()), expect->saved);
        // Comparing with a prefix of the input proves that the start of the stream was kept, not
        // its end.
        EXPECT_EQ(kept, (name == "stdout.bin" ? c.out : c.err).substr(0, kept.size()));
      }
    }
  }
}

TEST(CommandJournal, EachCommandHasItsOwnStem) {
  ScopedTempDir dir;
  EvidenceJournal journal(dir.path(), {});
  std::set<std::string> stems;
  // The three records are identical, so a stem made from the record's content alone would repeat.
  // Both streams of one command must share the stem.
  for (int i = 0; i < 3; ++i) {
    journal.record(command_record(), "out", "err", false);
    const Json line = last_line(dir.path());
    const auto out = capture_of(line, "stdout.bin").filename().string();
    const auto err = capture_of(line, "stderr.bin").filename().string();
    EXPECT_EQ(out.substr(0, 32), err.substr(0, 32));
    stems.insert(out.substr(0, 32));
  }
  EXPECT_EQ(stems.size(), 3u);
}

// The line a command with empty streams leaves.
std::string plain_line() {
  // Measured with a real journal rather than written out, so the limits in the next test follow
  // any change to the line's format. Empty streams keep paths out of it, which makes its length
  // independent of the folder.
  ScopedTempDir dir;
  EvidenceJournal journal(dir.path(), {});
  journal.record(command_record(), "", "", false);
  return slurp(dir / "commands.jsonl");
}

TEST(CommandJournal, RewriteKeepsTheNewestUnbrokenRunThatFits) {
  const std::string plain = plain_line();
  const auto line = static_cast<std::int64_t>(plain.size());
  const std::string short_line =
      "{\"error\": \"journal record exceeded limit\", \"timestamp\": 1765950000.25}\n";
  struct Case {
    const char* name;
    std::int64_t max_log;
    std::vector<std::string> old_lines;  // oldest first
    std::vector<std::size_t> kept;       // indexes into old_lines
    bool expect_short;                   // the short line replaces the record's
  };
  // The room for old lines is the limit minus the new line, filled from the newest backwards. In
  // the first case 75 - 20 - 30 leaves 25, the 40-byte line stops the walk, and the 10-byte line
  // is lost although it would fit. LF, CR LF and CR each end a line and are kept as they were. In
  // the last case the 71-byte short line leaves ample room for the old 40 bytes.
  const Case cases[] = {
      // Room 75: the 20- and 30-byte lines fit, the 40-byte one does not, and the
      // 10-byte line before it goes too.
      {"newest run",
       line + 75,
       {line_of(10, 'w'), line_of(40, 'x'), line_of(30, 'y', "\r\n"), line_of(20, 'z', "\r")},
       {2, 3},
       false},
      {"a line exactly as long as the room is kept",
       line + 50,
       {line_of(40, 'x'), line_of(30, 'y'), line_of(20, 'z')},
       {1, 2},
       false},
      {"a last line without an end counts",
       line + 30,
       {line_of(40, 'x'), std::string(25, 'u')},
       {1},
       false},
      {"a line of exactly the limit replaces the log", line, {line_of(40, 'x')}, {}, false},
      {"one byte over the limit gives the short line", line - 1, {line_of(40, 'x')}, {0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string old;
    for (const auto& l : c.old_lines)
      old += l;
    // Written before the journal exists, so these lines count as left by an earlier run.
    spit(dir / "commands.jsonl", old);
    JournalLimits limits;
    limits.max_log_bytes = c.max_log;
    EvidenceJournal journal(dir.path(), limits);
    journal.record(command_record(), "", "", false);

    std::string expected;
    for (const auto i : c.kept)
      expected += c.old_lines[i];
    expected += c.expect_short ? short_line : plain;
    EXPECT_EQ(slurp(dir / "commands.jsonl"), expected);
    EXPECT_EQ(journal.totals().log_bytes, static_cast<std::int64_t>(expected.size()));
  }
}

TEST(CommandJournal, TooSmallALogLimitLeavesNoLineButKeepsCaptures) {
  ScopedTempDir dir;
  JournalLimits limits;
  limits.max_log_bytes = 20;  // below even the short line
  limits.max_evidence_bytes = 200;
  limits.max_capture_files = 2;
  EvidenceJournal journal(dir.path(), limits);
  for (int i = 0; i < 3; ++i) {
    journal.record(command_record(), "out-" + std::to_string(i), "", false);
    for (const auto& name : captures_in(dir.path())) {
      // No log line names the capture here, so it is found by its 5 bytes of content. Ages of 100,
      // 99 and 98 seconds make each round's file newer than the one before.
      if (fs::file_size(dir / name) == 5 && slurp(dir / name) == "out-" + std::to_string(i)) {
        set_age(dir / name, std::chrono::seconds(100 - i));
      }
    }
  }
  EXPECT_EQ(slurp(dir / "commands.jsonl"), "");
  EXPECT_EQ(captures_in(dir.path()).size(), 2u);
  EXPECT_EQ(journal.totals().capture_count, 2);
  EXPECT_EQ(journal.totals().log_bytes, 0);
}

TEST(CommandJournal, TrimsTheOldestCapturesFirst) {
  ScopedTempDir dir;
  JournalLimits limits;
  limits.max_capture_files = 2;
  EvidenceJournal journal(dir.path(), limits);
  journal.record(command_record(), "a", "b", false);
  const Json first = last_line(dir.path());
  // Ages both files of the first command, so that they are plainly the oldest when the second
  // command brings the count to four against a limit of two.
  for (const char* name : {"stdout.bin", "stderr.bin"}) {
    set_age(capture_of(first, name), std::chrono::seconds(60));
  }
  journal.record(command_record(), "c", "d", false);

  const std::string stem = capture_of(last_line(dir.path()), "stdout.bin").filename().string();
  // "stderr" sorts before "stdout", hence this order.
  EXPECT_EQ(captures_in(dir.path()),
            (std::vector<std::string>{stem.substr(0, 32) + ".stderr.bin",
                                      stem.substr(0, 32) + ".stdout.bin"}));
  EXPECT_EQ(journal.totals().capture_count, 2);
  EXPECT_EQ(journal.totals().capture_bytes, 2);
}

// Four captures meet a limit of three, so exactly one must go. The files starting with a and b tie
// as the oldest at 300 seconds, and the smaller name, a, is removed.
TEST(CommandJournal, CountsAnEarlierRunAndLeavesForeignFilesAlone) {
  ScopedTempDir dir;
  const std::string a(32, 'a');
  const std::string b(32, 'b');
  const std::string c(32, 'c');
  spit(dir / "commands.jsonl", std::string(499, 'l') + "\n");
  spit(dir / (b + ".stdout.bin"), std::string(20, '2'));
  spit(dir / (a + ".stdout.bin"), std::string(10, '1'));  // same age as b: name decides
  spit(dir / (c + ".stderr.bin"), std::string(30, '3'));
  // Each foreign name misses the capture pattern in one way: an upper-case letter, an unknown
  // stream, a stem of 33 characters, or no stem at all. At 1000 seconds old they would be the
  // first to go if they were counted.
  const std::string upper = std::string(31, 'a') + "A.stdout.bin";
  for (const auto& foreign :
       {std::string("notes.txt"), upper, a + ".stdin.bin", a + "0.stdout.bin"}) {
    spit(dir / foreign, "foreign");
    set_age(dir / foreign, std::chrono::seconds(1000));
  }
  // Taken once and used for both files; two readings of the clock could differ and break the tie.
  const auto same_time = fs::file_time_type::clock::now() - std::chrono::seconds(300);
  fs::last_write_time(dir / (a + ".stdout.bin"), same_time);
  fs::last_write_time(dir / (b + ".stdout.bin"), same_time);
  set_age(dir / (c + ".stderr.bin"), std::chrono::seconds(200));

  JournalLimits limits;
  limits.max_capture_files = 3;
  EvidenceJournal journal(dir.path(), limits);
  journal.record(command_record(), "x", "", false);

  const std::string log = slurp(dir / "commands.jsonl");
  const std::string mine = capture_of(last_line(dir.path()), "stdout.bin").filename().string();
  std::vector<std::string> expected = {b + ".stdout.bin", c + ".stderr.bin", mine};
  // The new capture's stem is not known beforehand, so its place among the others is not either.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(captures_in(dir.path()), expected);
  for (const auto& foreign :
       {std::string("notes.txt"), upper, a + ".stdin.bin", a + "0.stdout.bin"}) {
    EXPECT_EQ(slurp(dir / foreign), "foreign") << foreign;
  }
  const auto totals = journal.totals();
  EXPECT_EQ(totals.capture_count, 3);
  EXPECT_EQ(totals.capture_bytes, 20 + 30 + 1);
  EXPECT_EQ(log.substr(0, 500), std::string(499, 'l') + "\n");
  EXPECT_EQ(totals.log_bytes, static_cast<std::int64_t>(log.size()));
}

TEST(CommandJournal, FolderThatCannotBeMadeFailsTheStepOnly) {
  ScopedTempDir dir;
  spit(dir / "file", "x");
  // A regular file stands where a parent folder is needed, which fails whatever the user's rights.
  // The constructor must not throw: the folder is first needed by record().
  EvidenceJournal journal(dir / "file" / "evidence", {});
  EXPECT_THROW(journal.record(command_record(), "out", "", false), OSError);
  EXPECT_FALSE(journal.totals().initialized);
}

TEST(CommandJournal, RecordWithoutUtf8FormFailsTheStepAndLeavesTheLogUtf8) {
  ScopedTempDir dir;
  EvidenceJournal journal(dir.path(), {});
  journal.record(command_record(), "", "", false);
  const std::string before = slurp(dir / "commands.jsonl");
  // A lone surrogate, as the JSON escape "\udc00" is read.
  const auto lone = json_loads(R"("name\udc00")").get<std::string>();
  try {
    journal.record(command_record({"adb", lone}), "", "", false);
    ADD_FAILURE() << "recorded";
  } catch (const UnicodeEncodeError& e) {
    // The position counts characters in the JSON line, not in the argument: {"argv": ["adb", "name
    // takes up 0 to 21, so the surrogate is at 22.
    EXPECT_STREQ(e.what(),
                 "'utf-8' codec can't encode character '\\udc00' in position 22: surrogates "
                 "not allowed");
  }
  EXPECT_EQ(slurp(dir / "commands.jsonl"), before);
  // The journal stays usable after the failed record, and the next line follows the first with
  // nothing in between.
  journal.record(command_record(), "", "", false);
  EXPECT_EQ(slurp(dir / "commands.jsonl"), before + before);
}

TEST(CommandJournal, StepsOfManyThreadsNeverInterleave) {
  ScopedTempDir dir;
  EvidenceJournal journal(dir.path(), {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&journal, t] {
      for (int i = 0; i < 20; ++i) {
        // Output sizes run from 0 to 719 bytes; only the very first, for t = 0 and i = 0, is empty
        // and leaves no capture.
        journal.record(command_record({"cmd", std::to_string(t), std::to_string(i)}),
                       std::string(100 * t + i, 'o'), "", false);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  const std::string log = slurp(dir / "commands.jsonl");
  std::istringstream lines(log);
  std::string line;
  int count = 0;
  // Lines mixed from two threads would fail to parse or change the count of 8 * 20 = 160.
  while (std::getline(lines, line)) {
    EXPECT_NO_THROW(json_loads(line));
    ++count;
  }
  EXPECT_EQ(count, 160);
  // The totals are shared by the threads too; an update lost between them would show as a
  // difference from what is on disk.
  EXPECT_EQ(journal.totals().log_bytes, static_cast<std::int64_t>(log.size()));
  EXPECT_EQ(journal.totals().capture_count,
            static_cast<std::int64_t>(captures_in(dir.path()).size()));
}

}  // namespace
}  // namespace zuv
