/*
 * Runs real shell commands through Runner and checks three things about each: the output returned,
 * the error raised and the record handed to a journal that keeps its entries in memory. Time
 * limits and Stops are mostly played on a manual clock: the command runs in a second thread, the
 * test waits for clock reads or for a file the command writes, and then advances the clock or
 * stops the control. Budgets and stop graces hold for the thread that makes them until they leave
 * scope, so they are built inside the lambda that calls run. The later tests combine a Stop, a
 * grace and a time limit, and check which of them is named as the end of the command.
 */
#include "core/runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/run_control.hpp"
#include "manual_clock.hpp"
#include "scoped_temp_dir.hpp"
#include "support/grandchild.hpp"
#include "support/wait_until.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using testing::Grandchild;
using testing::ManualClock;

// One call to the journal. The streams arrive as views, so they are copied into strings that
// outlast the call.
struct Entry {
  EvidenceRecord record;
  std::string out;
  std::string err;
  bool binary;
};

// Keeps records in call order for the test to look at. The mutex is there because run, and so
// record, is often called from a second thread while the entries belong to the test's.
class RecordingJournal : public CommandJournal {
 public:
  void record(const EvidenceRecord& record, std::string_view out, std::string_view err,
              bool binary) override {
    const std::lock_guard<std::mutex> guard(mutex_);
    entries_.push_back({record, std::string(out), std::string(err), binary});
  }
  // Hands out a copy made under the lock, so a caller can walk through it without holding the
  // mutex.
  std::vector<Entry> entries() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return entries_;
  }
  // Fails the test unless exactly one record was made, but still returns something: an empty Entry
  // for none, the first for several. It uses EXPECT because ASSERT cannot leave a function that
  // returns a value. It must not lock the mutex itself, since entries() does and the mutex is not
  // recursive.
  Entry only() const {
    const auto all = entries();
    EXPECT_EQ(all.size(), 1U);
    return all.empty() ? Entry{} : all.front();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Throws on each record, to show what a broken journal does to a run.
class FailingJournal : public CommandJournal {
 public:
  void record(const EvidenceRecord&, std::string_view, std::string_view, bool) override {
    throw std::runtime_error("disk full");
  }
};

class RunnerTest : public ::testing::Test {
 protected:
  // Hands over journal_ as it is at this moment. A test that wants a fresh journal for a case has
  // to replace journal_ before it makes the runner, or the records go to the old one.
  Runner make_runner(RunnerOptions options = {}) { return Runner(options, journal_, clock_); }

  // A fresh journal, and a runner over it whose own time limit is far off.
  Runner fresh_runner() {
    // With a new journal per case, only() sees just that case's record.
    journal_ = std::make_shared<RecordingJournal>();
    return make_runner({.timeout = 300});
  }

  // One case of the Stop tests below: a fresh runner, a run control on the test's clock,
  // and a command that touches `started` once it runs and then waits past every limit.
  struct StopJob {
    // The number keeps the marker files of successive cases apart; a leftover file would make the
    // next case believe its command was already running.
    StopJob(RunnerTest& test, int number)
        : runner(test.fresh_runner()),
          control(false, false, test.clock_),
          started(test.dir_ / ("started-" + std::to_string(number))) {}
    // The command's options: its time limit and, when `told_of_stop`, an on_stop that
    // counts its calls.
    RunOptions options(double timeout, bool told_of_stop) {
      // The callback captures this, so the job has to outlive the command that holds these
      // options.
      RunOptions options{.timeout = timeout};
      if (told_of_stop) options.on_stop = [this] { ++calls; };
      return options;
    }
    // The path travels as $1, after "sh" as $0, so it needs no quoting inside the script. With
    // exec the sleep takes over the shell's process, and no separate child is left to wait for.
    std::string run(const RunOptions& options) const {
      return runner.run({"sh", "-c", "touch \"$1\"; exec sleep 600", "sh", started}, options);
    }

    const Runner runner;
    RunControl control;
    const fs::path started;
    // Atomic because the count is raised while run is busy in another thread than the one that
    // checks it.
    std::atomic<int> calls{0};
  };

  // The message of the CommandError `run` raises.
  static std::string failure(const std::function<void()>& run) {
    // Only CommandError is turned into text; any other exception goes through to the caller. A run
    // that raises nothing is marked as a test failure and gives an empty string, with ADD_FAILURE
    // because FAIL would have to return void.
    try {
      run();
    } catch (const CommandError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no CommandError";
    return {};
  }

  // Must stay declared before dir_, which is bound to its path while the fixture is constructed.
  testing::ScopedTempDir temp_;
  const fs::path& dir_ = temp_.path();
  std::shared_ptr<RecordingJournal> journal_ = std::make_shared<RecordingJournal>();
  // Time stands still until a test calls advance, so durations come out exact and limits of
  // minutes pass without waiting.
  ManualClock clock_{false};
};

TEST_F(RunnerTest, ConstructionRefusesBadSettings) {
  struct Case {
    RunnerOptions options;
    const char* message;
  };
  // The edges count: zero is refused as well as negative values, and a total limit equal to the
  // log limit (100 and 100) is already too small, since it has to be greater.
  const Case cases[] = {
      {{.timeout = 0}, "Timeout must be positive"},
      {{.timeout = -1}, "Timeout must be positive"},
      {{.max_capture_bytes = 0}, "Journal limits must be positive integers"},
      {{.max_capture_files = -3}, "Journal limits must be positive integers"},
      {{.max_log_bytes = 100, .max_evidence_bytes = 100},
       "Journal total limit must exceed log limit"},
  };
  for (const auto& c : cases) {
    try {
      // Construction alone has to throw; no command is run here.
      Runner runner(c.options);
      ADD_FAILURE() << c.message;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(RunnerTest, EmptyArgumentListIsATypeErrorAndLeavesNoRecord) {
  const Runner runner = make_runner();
  try {
    (void)runner.run({});
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "Commands require a non-empty list of string arguments");
  }
  // The list is refused before the journal is involved, unlike the argument with a NUL in the next
  // test, which does leave a record.
  EXPECT_TRUE(journal_->entries().empty());
}

TEST_F(RunnerTest, ArgumentWithNulIsAValueErrorWithARecord) {
  const Runner runner = make_runner();
  // The explicit length 3 keeps the NUL and the "b"; from the bare literal the string would end
  // after "a".
  EXPECT_THROW((void)runner.run({"echo", std::string("a\0b", 3)}), ValueError);
  const Entry entry = journal_->only();
  // The record has neither an error text nor an exit status: the attempt is noted, but no process
  // gave a result.
  EXPECT_FALSE(entry.record.error);
  EXPECT_FALSE(entry.record.returncode);
}

TEST_F(RunnerTest, SuccessReturnsStandardOutput) {
  struct Case {
    const char* script;
    bool preserve_stderr;
    std::string expected;
  };
  // Without preserve_stderr the error stream is dropped and a NUL in the output survives. With it,
  // a non-empty error stream is added after one newline: "out" and "err" give "out\nerr", an empty
  // output still gets the newline ("\nerr"), and an empty error stream adds nothing.
  const Case cases[] = {
      {"printf 'a\\0b'; printf err >&2", false, std::string("a\0b", 3)},
      {"printf out", true, "out"},
      {"printf out; printf err >&2", true, "out\nerr"},
      {"printf err >&2", true, "\nerr"},
  };
  const Runner runner(RunnerOptions{}, nullptr, real_clock());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(runner.run({"sh", "-c", c.script}, {.preserve_stderr = c.preserve_stderr}),
              c.expected);
  }
}

TEST_F(RunnerTest, FailingExitNamesProgramStatusAndDetail) {
  struct Case {
    std::vector<std::string> args;
    bool preserve_stderr;
    std::string message;
  };
  // The program is named without its folder, so "/bin/sh" reads "sh". The detail is the trimmed
  // error stream, or with preserve_stderr both streams joined by a newline: "out\n", "\n" and
  // "err\n" trim to "out\n\nerr". Bytes that are not UTF-8 become U+FFFD: octal 377 gives one, and
  // 342 202, a cut three-byte sequence, gives one more. Death by signal 9 reads as exit -9.
  const Case cases[] = {
      {{"sh", "-c", "exit 1"}, false, "sh: exit 1: "},
      {{"/bin/sh", "-c", "echo out; echo '  err ' >&2; exit 2"}, false, "sh: exit 2: err"},
      {{"sh", "-c", "echo out; exit 2"}, true, "sh: exit 2: out"},
      {{"sh", "-c", "echo out; echo err >&2; exit 2"}, true, "sh: exit 2: out\n\nerr"},
      {{"sh", "-c", "printf '\\377x\\342\\202 \\n' >&2; exit 4"},
       false,
       "sh: exit 4: \xEF\xBF\xBDx\xEF\xBF\xBD"},
      {{"sh", "-c", "kill -9 $$"}, false, "sh: exit -9: "},
  };
  const Runner runner(RunnerOptions{}, journal_, real_clock());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(failure([&] { (void)runner.run(c.args, {.preserve_stderr = c.preserve_stderr}); }),
              c.message);
  }
  // One record per case and in the same order, so index 1 is the "/bin/sh" case and index 5 the
  // killed shell.
  const auto entries = journal_->entries();
  ASSERT_EQ(entries.size(), std::size(cases));
  EXPECT_EQ(entries[1].record.returncode, 2);
  EXPECT_FALSE(entries[1].record.error);
  // The journal gets the output as it was read, newline included; trimming is for the message.
  EXPECT_EQ(entries[1].out, "out\n");
  EXPECT_EQ(entries[5].record.returncode, -9);
}

TEST_F(RunnerTest, ProgramThatCannotStartIsToldApart) {
  const Runner runner(RunnerOptions{}, journal_, real_clock());
  // The same text is expected twice: behind "Cannot execute" in the message, and alone as the
  // record's error.
  const std::string system_text = "[Errno 2] No such file or directory: 'zuv-no-such-program'";
  try {
    (void)runner.run({"zuv-no-such-program", "devices"});
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.what(), "Cannot execute zuv-no-such-program: " + system_text);
    // The system's own error travels as the nested exception, so a caller can tell a missing
    // program from one that ran and failed.
    EXPECT_THROW(std::rethrow_if_nested(e), FileNotFoundError);
  }
  const Entry entry = journal_->only();
  EXPECT_EQ(entry.record.error, system_text);
  EXPECT_FALSE(entry.record.returncode);
  EXPECT_EQ(entry.out, "");
}

TEST_F(RunnerTest, RecordCarriesArgumentsAndTimes) {
  const Runner runner = make_runner();
  // Read before the run. As the manual clock does not move by itself, the record's timestamp has
  // to equal it and the elapsed time has to be exactly 0.
  const double wall = clock_.wall();
  (void)runner.run({"echo", "a b"});
  const Entry entry = journal_->only();
  EXPECT_EQ(entry.record.argv, (std::vector<std::string>{"echo", "a b"}));
  EXPECT_DOUBLE_EQ(entry.record.timestamp, wall);
  EXPECT_EQ(entry.record.returncode, 0);
  EXPECT_FALSE(entry.record.error);
  EXPECT_DOUBLE_EQ(entry.record.elapsed_seconds, 0.0);
  EXPECT_EQ(entry.out, "a b\n");
}

TEST_F(RunnerTest, ScreenCaptureMarksTheRecordBinary) {
  struct Case {
    std::vector<std::string> args;
    bool binary_output;
    bool binary;
  };
  // One argument has to be exactly "screencap", at whatever position; "screencap2" and
  // "xscreencap" do not count. The binary_output flag marks the record without it. As echo is the
  // program, no device is needed.
  const Case cases[] = {
      {{"echo", "exec-out", "screencap", "-p"}, false, true},
      {{"echo", "screencap2", "xscreencap"}, false, false},
      {{"echo", "shell"}, true, true},
      {{"echo", "shell"}, false, false},
  };
  const Runner runner = make_runner();
  for (const auto& c : cases)
    (void)runner.run(c.args, {.binary_output = c.binary_output});
  const auto entries = journal_->entries();
  ASSERT_EQ(entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(entries[i].binary, cases[i].binary);
}

TEST_F(RunnerTest, FailingJournalNeverChangesTheOutcome) {
  // Both an evidence folder and a journal are given; the journal throws on each record, and still
  // neither the output nor the exit error may change.
  const Runner runner(RunnerOptions{.evidence_dir = dir_}, std::make_shared<FailingJournal>());
  EXPECT_EQ(runner.run({"echo", "ok"}), "ok\n");
  EXPECT_EQ(failure([&] {
              (void)runner.run({"sh", "-c", "echo bad >&2; exit 3"});
            }),
            "sh: exit 3: bad");
}

// Runs `sleep` and lets the fake clock pass `seconds` once the command is being
// supervised; returns the time-out message.
std::string timeout_message(ManualClock& clock, const Runner& runner, RunOptions options,
                            std::optional<double> budget_seconds, double seconds) {
  std::optional<double> deadline;
  // The budget takes a point in time, not a duration, so the seconds are added to the clock's
  // present reading. Without budget_seconds the budget sets no deadline.
  if (budget_seconds) deadline = clock.monotonic() + *budget_seconds;
  // Taken before the thread starts, so the reads awaited below include the runner's first ones.
  // Advancing the clock before the deadline was fixed would push the deadline back by the same
  // amount, and the command would never time out.
  const int reads = clock.reads();
  // Capturing by reference is sound because get() below waits for the thread before the locals go.
  auto running = std::async(std::launch::async, [&] {
    const auto budget = command_budget(deadline, nullptr, clock);
    (void)runner.run({"sleep", "600"}, options);
  });
  clock.await_reads(reads + 3);  // start, deadline, first round
  clock.advance(seconds);
  try {
    running.get();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "no CommandError";
}

TEST_F(RunnerTest, TimeOutNamesTheEffectiveTimeoutInGeneralForm) {
  struct Case {
    double runner_timeout;
    std::optional<double> call_timeout;
    std::optional<double> budget_seconds;
    double effective;
    const char* message;
  };
  // The effective limit is the smaller of the call's timeout, or the runner's if none is given,
  // and what the budget has left: 20 against 5 gives 5, and 3 against 7 gives 3. The number is
  // printed with up to six significant digits, so 12.3456789 becomes 12.3457, and 3e6 turns to
  // exponent form as 3e+06.
  const Case cases[] = {
      {20, 0, 5, 5, "sleep: timeout after 5s"},  // 0 means the runner's own
      {0.5, std::nullopt, std::nullopt, 0.5, "sleep: timeout after 0.5s"},
      {20, 12.3456789, std::nullopt, 12.3456789, "sleep: timeout after 12.3457s"},
      {20, 3, 7, 3, "sleep: timeout after 3s"},
      {20, 0.00001, std::nullopt, 0.00001, "sleep: timeout after 1e-05s"},
      {3e6, std::nullopt, std::nullopt, 3e6, "sleep: timeout after 3e+06s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Runner runner = make_runner({.timeout = c.runner_timeout});
    // The clock runs on from case to case, and the test advances it by exactly the effective
    // limit, so a limit taken too long would leave the command waiting.
    EXPECT_EQ(
        timeout_message(clock_, runner, {.timeout = c.call_timeout}, c.budget_seconds, c.effective),
        c.message);
  }
  // A time-out is recorded under the fixed word "timeout", without the seconds and without an exit
  // status.
  for (const auto& entry : journal_->entries()) {
    EXPECT_EQ(entry.record.error, "timeout");
    EXPECT_FALSE(entry.record.returncode);
  }
}

TEST_F(RunnerTest, TimeOutSuffixHasTheLastKibibyteOfEachStreamOnlyOnRequest) {
  const Runner runner = make_runner({.timeout = 0.5});
  const fs::path marker = dir_ / "written";
  // Writes both streams, says so through a file, then hangs.
  const std::vector<std::string> args = {
      "sh", "-c", "yes a | head -c 3000; yes b | head -c 3000 >&2; : > \"$1\"; exec sleep 600",
      "sh", marker};
  const auto timed_out = [&](bool preserve_stderr) {
    // The marker of the previous call has to go first, or the wait below would end before this
    // command has written anything.
    fs::remove(marker);
    auto running = std::async(std::launch::async, [&] {
      return failure([&] { (void)runner.run(args, {.preserve_stderr = preserve_stderr}); });
    });
    while (!fs::exists(marker))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clock_.await_reads(clock_.reads() + 2);  // one whole round after the writes
    clock_.advance(0.5);
    return running.get();
  };
  // Without preserve_stderr the message stays bare, although both streams hold 3000 bytes.
  EXPECT_EQ(timed_out(false), "sh: timeout after 0.5s");
  std::string a_tail;
  std::string b_tail;
  // The last 1024 bytes of "a\n" repeated are 512 pairs. The error stream has 512 pairs as well,
  // but the trim takes its final newline, which leaves 511 pairs and a lone "b". Between the two
  // stands the joining newline.
  for (int i = 0; i < 512; ++i)
    a_tail += "a\n";
  for (int i = 0; i < 511; ++i)
    b_tail += "b\n";
  EXPECT_EQ(timed_out(true), "sh: timeout after 0.5s: " + a_tail + "\n" + b_tail + "b");
  // The journal keeps everything read up to the time-out.
  const auto entries = journal_->entries();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].out.size(), 3000U);
  EXPECT_EQ(entries[0].err.size(), 3000U);
}

TEST_F(RunnerTest, ExitedProgramWhoseChildHoldsThePipeTimesOutAtTheDeadline) {
  // The background sleep inherits the shell's output pipe. The shell exits with 0 at once, but the
  // pipe stays open, so the output has no end and the run goes on until its limit.
  const Runner runner = make_runner({.timeout = 5});
  const fs::path pid_file = dir_ / "pid";
  auto running = std::async(std::launch::async, [&] {
    return failure([&] {
      (void)runner.run({"sh", "-c", "sleep 600 & echo $! > \"$1\"; exit 0", "sh", pid_file});
    });
  });
  // The shell creates the file before echo writes to it, so the size is checked too. Once the pid
  // is there the command has started and its deadline is set, and the clock may move.
  while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  clock_.advance(5);
  // The exit status 0 does not count here: a run whose output never closed is a time-out.
  EXPECT_EQ(running.get(), "sh: timeout after 5s");
  // The child has gone with the command's process group (waited for in the test below).
}

TEST_F(RunnerTest, ACommandEndedAtItsTimeLimitOrOnStopTakesWhatItStartedWithIt) {
  enum class End { time_limit, stop, stop_grace };
  struct Case {
    const char* name;
    End end;
    const char* after;  // what the command does once the grandchild runs
  };
  // In the second case the shell is already gone when the limit comes, so ending the shell alone
  // would reach nothing; what it started has to be ended through something that outlives it.
  const Case cases[] = {
      {"time limit", End::time_limit, "wait"},
      {"time limit, the helper gone and its child holding the output", End::time_limit, "exit 0"},
      {"Stop", End::stop, "wait"},
      {"Stop, at the end of the clean-up grace", End::stop_grace, "wait"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Runner runner = make_runner({.timeout = 300});
    RunControl control(false, false, clock_);
    // A folder per case, so that no case sees the files of an earlier grandchild.
    const fs::path held = dir_ / ("held-" + std::to_string(round++));
    fs::create_directories(held);
    Grandchild grandchild(held);
    ASSERT_TRUE(grandchild.ready());
    auto running = std::async(std::launch::async, [&] {
      const auto budget =
          command_budget(std::nullopt, c.end == End::time_limit ? nullptr : &control);
      RunOptions options;
      // An on_stop that does nothing is enough to give the command a grace on Stop instead of an
      // immediate kill.
      if (c.end == End::stop_grace) options.on_stop = [] {};
      (void)runner.run({"sh", "-c", grandchild.start_line() + " " + c.after}, options);
    });
    // Ended below all the same, so that a failure leaves no command running.
    EXPECT_TRUE(grandchild.await_started());
    if (c.end == End::time_limit) {
      // This is the runner's own 300-second limit; no budget deadline or control is involved.
      clock_.advance(300);
      EXPECT_THROW(running.get(), CommandError);
    } else {
      control.set_stopped();
      if (c.end == End::stop_grace) {
        clock_.await_reads(clock_.reads() + 2);  // the grace deadline, then a round
        clock_.advance(20);
      }
      EXPECT_THROW(running.get(), StopRequested);
    }
    // Checked after run has thrown: the grandchild has to go too, not just the shell that was
    // started.
    EXPECT_TRUE(grandchild.await_gone());
  }
}

// What a command leaves running when it ends normally is not ended with it: `adb
// start-server` leaves the server behind, `ldconsole launch` the instance.
TEST_F(RunnerTest, WhatACommandLeavesRunningOnANormalExitLivesOn) {
  struct Case {
    const char* name;
    const char* prefix;  // what starts the grandchild's shell
  };
  // Each prefix gives one way for the process to outlive the shell: in a session of its own, or
  // still in the command's process group. The second shows that a normal exit does not kill the
  // group.
  const Case cases[] = {
      {"detached into a session of its own", "setsid"},
      {"left in the command's group with its output closed", ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path left = dir_ / ("left-" + std::to_string(round++));
    fs::create_directories(left);
    Grandchild grandchild(left);
    ASSERT_TRUE(grandchild.ready());
    const Runner runner = make_runner({.timeout = 300});
    // The grandchild runs with its output closed. If it held the pipe, the run would not return on
    // the shell's exit but wait for its limit, as in the test of the exited program above.
    EXPECT_EQ(runner.run({"sh", "-c",
                          grandchild.start_line(Grandchild::Output::closed, c.prefix) + " exit 0"}),
              "");
    ASSERT_TRUE(grandchild.await_started());
    EXPECT_TRUE(grandchild.alive());
  }
}

TEST_F(RunnerTest, BudgetRefusesBeforeStarting) {
  const Runner runner = make_runner();
  // The second argument makes the control stopped from the start.
  RunControl stopped(false, true, clock_);
  {
    const auto budget = command_budget(std::nullopt, &stopped);
    EXPECT_THROW((void)runner.run({"true"}), StopRequested);
  }
  {
    // A deadline equal to the present time already counts as reached. Each budget has its own
    // block, so the stopped control is out of force by the time this one is made.
    const auto budget = command_budget(clock_.monotonic(), nullptr, clock_);
    // The name is cut after a backslash as well as after a slash. The refusal comes before any
    // attempt to start the program, or the message would say that it cannot be executed.
    EXPECT_EQ(failure([&] {
                (void)runner.run({"C:\\LDPlayer\\adb.exe", "devices"});
              }),
              "adb.exe: command deadline reached");
  }
  // Neither refusal leaves a record, as no command was started.
  EXPECT_TRUE(journal_->entries().empty());
}

TEST_F(RunnerTest, CleanupCommandsRunAfterStopForOneSecond) {
  const Runner runner = make_runner();
  RunControl control(false, true, clock_);
  const auto budget = command_budget(std::nullopt, &control);
  // Laid over a budget whose control is already stopped, this lets commands start all the same,
  // but for one second of its clock.
  const auto cleanup = cleanup_budget(clock_);
  EXPECT_EQ(runner.run({"echo", "removed"}), "removed\n");
  clock_.advance(1.0);
  // After exactly 1.0 second the time is used up. The refusal is an ordinary deadline error, not a
  // StopRequested, and the command is not started.
  EXPECT_EQ(failure([&] {
              (void)runner.run({"rm", "-f", "/data/local/tmp/x"});
            }),
            "rm: command deadline reached");
}

TEST_F(RunnerTest, StopKillsARunningCommandAtOnce) {
  const Runner runner = make_runner();
  RunControl control(false, false, clock_);
  const fs::path pid_file = dir_ / "pid";
  const int reads = clock_.reads();
  auto running = std::async(std::launch::async, [&] {
    const auto budget = command_budget(std::nullopt, &control);
    (void)runner.run(
        {"sh", "-c", "echo $$ > \"$1\"; echo started; exec sleep 600", "sh", pid_file});
  });
  clock_.await_reads(reads + 3);
  control.set_stopped();
  EXPECT_THROW(running.get(), StopRequested);
  // The shell writes its own pid, and exec keeps that pid for the sleep, so the number names the
  // process that was killed.
  std::string pid;
  std::ifstream(pid_file) >> pid;
  EXPECT_FALSE(fs::exists("/proc/" + pid));  // killed and reaped
  const Entry entry = journal_->only();
  EXPECT_EQ(entry.record.error, "stopped");
  EXPECT_FALSE(entry.record.returncode);
  // Output read before the kill is not recorded when the command had no on_stop; the tests with
  // on_stop keep theirs.
  EXPECT_EQ(entry.out, "");
}

TEST_F(RunnerTest, StopWithOnStopLetsTheCommandFinishItsCleanup) {
  const Runner runner = make_runner();
  RunControl control(false, false, clock_);
  const fs::path flag = dir_ / "stop-flag";
  std::atomic<int> calls{0};
  const int reads = clock_.reads();
  auto running = std::async(std::launch::async, [&] {
    const auto budget = command_budget(std::nullopt, &control);
    (void)runner.run(
        {"sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; echo cleaned; exit 0", "sh",
         flag},
        {.on_stop = [&] {
          ++calls;
          std::ofstream(flag) << "stop";
        }});
  });
  clock_.await_reads(reads + 3);
  control.set_stopped();
  // The run still ends as stopped although the command finished with exit status 0; its output
  // goes to the journal and not to the caller.
  EXPECT_THROW(running.get(), StopRequested);
  EXPECT_EQ(calls.load(), 1);
  const Entry entry = journal_->only();
  EXPECT_EQ(entry.record.error, "stopped");
  // The error and the exit status stand side by side here: the Stop is why the run failed, and the
  // status shows that the cleanup went through.
  EXPECT_EQ(entry.record.returncode, 0);
  EXPECT_EQ(entry.out, "cleaned\n");
}

TEST_F(RunnerTest, StopWithOnStopKillsTheCommandAtTheEndOfItsGrace) {
  // The limit of 300 seconds lies far behind the grace of 20, so the grace is what ends the
  // command.
  const Runner runner = make_runner({.timeout = 300});
  RunControl control(false, false, clock_);
  std::atomic<int> calls{0};
  // Carries the number of clock reads at the moment on_stop is called, so the wait below counts
  // from there and not from set_stopped, which the runner may notice later.
  std::promise<int> called;
  const int reads = clock_.reads();
  auto running = std::async(std::launch::async, [&] {
    const auto budget = command_budget(std::nullopt, &control);
    (void)runner.run({"sh", "-c", "echo partial; exec sleep 600"}, {.on_stop = [&] {
                       // A promise takes one value and throws on a second, so later calls are just
                       // counted; the count is checked at the end.
                       if (++calls == 1) called.set_value(clock_.reads());
                     }});
  });
  clock_.await_reads(reads + 3);
  control.set_stopped();
  const int reads_at_stop = called.get_future().get();
  clock_.await_reads(reads_at_stop + 2);  // the grace deadline, then the next round
  // The grace is 20 seconds: at 19.9 the command still runs, and the last 0.1 ends it.
  clock_.advance(19.9);
  clock_.await_reads(clock_.reads() + 2);  // still running: two more rounds
  clock_.advance(0.1);
  try {
    running.get();
    FAIL();
  } catch (const StopGraceEnded& e) {
    EXPECT_EQ(e.during(), "the command sh");
    EXPECT_THROW(std::rethrow_if_nested(e), CommandTimedOut);  // the time-out is the cause
  }
  EXPECT_EQ(calls.load(), 1);
  const Entry entry = journal_->only();
  // This text sets a cut grace apart from a plain "stopped". What was printed until then is kept.
  EXPECT_EQ(entry.record.error, "stopped while waiting for command cleanup");
  EXPECT_FALSE(entry.record.returncode);
  EXPECT_EQ(entry.out, "partial\n");
}

// A budget clock whose readings bring the Stop: it lands just as the runner reads its
// budget, after the control was read.
class StopOnReadClock final : public Clock {
 public:
  StopOnReadClock(const Clock& base, RunControl& control) : base_(base), control_(control) {}
  // Each reading first sets the Stop and then takes the time from the base clock. The control is
  // held by reference, which is why a const method may change it. The other two methods pass
  // straight through and bring no Stop.
  double monotonic() const override {
    control_.set_stopped();
    return base_.monotonic();
  }
  double wall() const override { return base_.wall(); }
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds,
                const std::function<bool()>& ready) const override {
    return base_.wait_for(cv, lock, seconds, ready);
  }

 private:
  // Both are references, so the base clock and the control have to outlive this clock and any
  // budget that reads it.
  const Clock& base_;
  RunControl& control_;
};

// Inside a stop grace a Stop before the start lets the command start, for what is left
// of the grace, and a command told of Stop through its on_stop is not told of that one
// (its clock is its own, so that the test sees when the grace begins).
TEST_F(RunnerTest, InsideAStopGraceAStoppedControlStillLetsACommandStart) {
  struct Case {
    const char* name;
    bool as_the_budget_is_read;
    bool on_stop;
  };
  // The Stop comes either ahead of the run or in the middle of the budget check; both times are
  // tried with and without on_stop.
  const Case cases[] = {
      {"Stop before the run", false, false},
      {"Stop before the run, the command has on_stop", false, true},
      {"Stop as the runner reads its budget", true, false},
      {"Stop as the runner reads its budget, the command has on_stop", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_ = std::make_shared<RecordingJournal>();
    const Runner runner = make_runner();
    ManualClock grace_clock(false);
    RunControl control(false, false, clock_);
    const StopOnReadClock stopping(clock_, control);
    // The deadline 100 seconds ahead is never reached, as clock_ does not move in this test; it
    // makes the runner read the budget's clock, which brings the Stop in the last two cases.
    const auto budget =
        command_budget(clock_.monotonic() + 100, &control,
                       c.as_the_budget_is_read ? static_cast<const Clock&>(stopping) : clock_);
    const auto grace = stop_grace_budget(grace_clock);
    if (!c.as_the_budget_is_read) control.set_stopped();
    int calls = 0;
    RunOptions options;
    if (c.on_stop) options.on_stop = [&] { ++calls; };
    EXPECT_EQ(runner.run({"echo", "stopping"}, options), "stopping\n");
    // Shows for the last two cases that the Stop really came during the run.
    EXPECT_TRUE(control.stopped());
    // The command started after the Stop was in force, so its on_stop has nothing to tell.
    EXPECT_EQ(calls, 0);
    grace_clock.advance(20);
    // The grace is over: the Stop ends the next command before it starts.
    try {
      (void)runner.run({"echo", "late"});
      ADD_FAILURE() << "the late command ran";
    } catch (const StopGraceEnded& e) {
      EXPECT_EQ(e.during(), "the command echo");
    }
    const auto entries = journal_->entries();
    // Just the first command has a record; the late one was refused before it started.
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].record.error, std::nullopt);
  }
}

// What a command run inside a stop grace came to: its output, the wait the grace's end
// cut (with its time-out as the cause), "stop", or the error's text.
std::string grace_outcome(const std::function<std::string()>& command) {
  // StopGraceEnded has to be caught before StopRequested, because a cut grace also passes for a
  // StopRequested and would come out as "stop". Where nothing is nested, rethrow_if_nested does
  // nothing, and the text says that the time-out is missing.
  try {
    return command();
  } catch (const StopGraceEnded& e) {
    try {
      std::rethrow_if_nested(e);
    } catch (const CommandTimedOut&) {
      return "grace ended: " + e.during();
    }
    return "grace ended without its time-out";
  } catch (const StopRequested&) {
    return "stop";
  } catch (const CommandError& e) {
    return e.what();
  }
}

// A Stop while a command runs inside a stop grace: one told of it through its on_stop
// still hears of it and ends as stopped; any other goes on without the control until
// it ends or the grace does.
TEST_F(RunnerTest, InsideAStopGraceAStopDuringACommandLeavesItTheGrace) {
  enum class End { by_itself, at_grace_end, told_of_stop };
  struct Case {
    const char* name;
    End end;
    std::string outcome;
    std::optional<std::string> error;
  };
  // The same script runs in each case; what differs is who creates the flag it polls for: the
  // test, nobody until the grace is over, or on_stop.
  const Case cases[] = {
      {"it ends by itself", End::by_itself, "done\n", std::nullopt},
      {"the grace ends it", End::at_grace_end, "grace ended: the command sh",
       "stopped while waiting for command cleanup"},
      {"on_stop reaches it", End::told_of_stop, "stop", "stopped"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_ = std::make_shared<RecordingJournal>();
    const Runner runner = make_runner({.timeout = 300});
    ManualClock grace_clock(false);
    RunControl control(false, false, clock_);
    const fs::path flag = dir_ / ("flag-" + std::to_string(round++));
    std::atomic<int> calls{0};
    const int reads = clock_.reads();
    auto running = std::async(std::launch::async, [&]() -> std::string {
      // The budget with the control comes first and the grace is laid over it; both last until the
      // lambda returns, so the command runs inside them.
      const auto budget = command_budget(std::nullopt, &control);
      const auto grace = stop_grace_budget(grace_clock);
      RunOptions options;
      if (c.end == End::told_of_stop) {
        options.on_stop = [&] {
          ++calls;
          std::ofstream(flag) << "stop";
        };
      }
      return grace_outcome([&] {
        return runner.run(
            {"sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; echo done", "sh", flag},
            options);
      });
    });
    clock_.await_reads(reads + 3);
    control.set_stopped();
    // The grace begins once the runner sees the Stop: its first look reads the clock.
    const auto ended = [&] {
      return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // Three signs that the Stop was noticed: the grace clock was read a second time, on_stop was
    // called, or the run is over. The last keeps the loop from going on for ever when a run ends
    // early.
    const auto seen = [&] { return grace_clock.reads() >= 2 || calls > 0 || ended(); };
    while (!seen())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (c.end == End::by_itself) std::ofstream(flag) << "go";
    if (c.end == End::at_grace_end) {
      // The target is fixed once, before the loop. Looking at ended() as well lets a run that is
      // already over go on to the checks below instead of hanging.
      const int target = clock_.reads() + 2;  // the grace deadline, then a round
      while (clock_.reads() < target && !ended())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The deadline of the running command is measured on the runner's clock, so that one is
      // moved and not grace_clock.
      clock_.advance(20);
    }
    const std::string outcome = running.get();
    std::ofstream(flag) << "go";  // a command left waiting ends all the same
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(calls.load(), c.end == End::told_of_stop ? 1 : 0);
    EXPECT_EQ(journal_->only().record.error, c.error);
  }
}

// A Stop during a command whose own time limit ends before the grace would: the limit
// stays where it was, and what it ends is no cut grace.
TEST_F(RunnerTest, AStopDuringACommandNeverMovesItsEarlierTimeLimitToTheGracesEnd) {
  struct Case {
    const char* name;
    bool on_stop;  // without it, the command runs inside a stop grace
    std::string outcome;
    std::string error;
  };
  // In both cases the command's own 5 seconds end it. With on_stop the outcome is a plain "stop"
  // and not "grace ended"; without it the run is an ordinary time-out, in message and record
  // alike.
  const Case cases[] = {
      {"told of the Stop through on_stop", true, "stop",
       "stopped while waiting for command cleanup"},
      {"inside a stop grace", false, "sh: timeout after 5s", "timeout"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the future: the future of std::async waits for its thread when destroyed,
    // and it goes first, so the job outlives the command even if an assertion leaves the test
    // early.
    StopJob job(*this, round++);
    auto running = std::async(std::launch::async, [&]() -> std::string {
      const auto budget = command_budget(std::nullopt, &job.control, clock_);
      const RunOptions options = job.options(5, c.on_stop);
      const auto command = [&] { return grace_outcome([&] { return job.run(options); }); };
      if (c.on_stop) return command();
      // Made just for the case without on_stop, and held in this scope until the command has
      // returned.
      const auto grace = stop_grace_budget(clock_);
      return command();
    });
    const auto ended = [&] {
      return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    ASSERT_TRUE(zuv::testing::wait_until([&] { return fs::exists(job.started) || ended(); }));
    const int reads = clock_.reads();
    job.control.set_stopped();
    // Enough rounds for the runner to see the Stop and fix the grace's end at this time.
    ASSERT_TRUE(zuv::testing::wait_until([&] { return clock_.reads() >= reads + 5 || ended(); }));
    // Past the time limit and past the grace's end: the run ends either way.
    clock_.advance(25);
    // The clock has gone past both possible ends, so the outcome tells which one was in force: a
    // limit moved to the grace's end would show up as a cut grace.
    EXPECT_EQ(running.get(), c.outcome);
    EXPECT_EQ(job.calls.load(), c.on_stop ? 1 : 0);
    EXPECT_EQ(journal_->only().record.error, c.error);
  }
}

// A command that starts after the Stop, inside a stop grace, ends as stopped when the
// grace's end cuts it, whether the grace was pending when Stop came or was made after
// it; one that its own shorter time limit ends has timed out.
TEST_F(RunnerTest, ACommandStartedInsideAStopGraceEndsAsStoppedWhereTheGraceCutsIt) {
  enum class Grace { pending, made_after_stop };
  struct Case {
    const char* name;
    Grace grace;
    bool on_stop;
    double timeout;
    std::string outcome;
    std::string error;
    std::optional<double> nested = std::nullopt;  // a block's deadline inside the grace
  };
  // A grace made before or after the Stop, with on_stop or without, gives the same result when its
  // 20 seconds are the first limit to end. The last two cases put a 5-second limit before it, once
  // as the command's own and once as the deadline of an inner budget.
  const Case cases[] = {
      {"grace pending at the Stop", Grace::pending, false, 300, "grace ended: the command sh",
       "stopped while waiting for command cleanup"},
      {"grace pending, the command has on_stop", Grace::pending, true, 300,
       "grace ended: the command sh", "stopped while waiting for command cleanup"},
      {"grace made after the Stop", Grace::made_after_stop, false, 300,
       "grace ended: the command sh", "stopped while waiting for command cleanup"},
      {"its own time limit ends first", Grace::pending, false, 5, "sh: timeout after 5s",
       "timeout"},
      {"a nested block's deadline ends first", Grace::pending, false, 300, "sh: timeout after 5s",
       "timeout", 5.0},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopJob job(*this, round++);
    auto running = std::async(std::launch::async, [&]() -> std::string {
      const auto budget = command_budget(std::nullopt, &job.control, clock_);
      const RunOptions options = job.options(c.timeout, c.on_stop);
      const auto command = [&] {
        // The inner budget has no control and, in most cases, no deadline, so it adds nothing of
        // its own and the grace around it still applies. With nested set it ends 5 seconds after
        // this reading.
        const auto nested = command_budget(
            c.nested ? std::optional<double>(clock_.monotonic() + *c.nested) : std::nullopt,
            nullptr, clock_);
        (void)job.run(options);
      };
      return grace_outcome([&]() -> std::string {
        if (c.grace == Grace::pending) {
          // The grace lives just as long as its block, so the command has to be called inside each
          // branch and not after the two.
          const auto grace = stop_grace_budget(clock_);
          job.control.set_stopped();
          command();
        } else {
          job.control.set_stopped();
          const auto grace = stop_grace_budget(clock_);
          command();
        }
        // No case expects this text; it shows up in the failure message if the command was not
        // cut.
        return "ran to its end";
      });
    });
    // The command runs, so its deadline is set: move the clock to its end.
    while (!fs::exists(job.started) &&
           running.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Moves to the earliest of the three ends, where 20 is the length of the grace: min(300, 20,
    // 20) is 20, min(5, 20, 20) is 5, and with a nested deadline min(300, 5, 20) is 5.
    clock_.advance(std::min({c.timeout, c.nested.value_or(20.0), 20.0}));
    EXPECT_EQ(running.get(), c.outcome);
    EXPECT_EQ(job.calls.load(), 0);  // a command that starts after the Stop is not told of it
    EXPECT_EQ(journal_->only().record.error, c.error);
  }
}

TEST_F(RunnerTest, ThreadsSharingARunnerObeyOnlyTheirOwnBudget) {
  const Runner runner(RunnerOptions{}, journal_, real_clock());
  RunControl stopped(false, true);
  auto other = std::async(std::launch::async, [&] {
    // The stopped control is tied to a budget made in this thread. The test's own thread has none,
    // so the same runner still runs its echo.
    const auto budget = command_budget(std::nullopt, &stopped);
    EXPECT_THROW((void)runner.run({"true"}), StopRequested);
  });
  other.get();
  EXPECT_EQ(runner.run({"echo", "mine"}), "mine\n");
}

}  // namespace
}  // namespace zuv
