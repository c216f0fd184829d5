/*
 * Tests the console client by scripting the answers of a fake console program and reading back the
 * command lines it recorded. The checks centre on state the client keeps between calls: the
 * lifecycle and topology counters, the raw bytes of the last listing and the name of the codec
 * that decoded the last output. Counters rise before the program starts, so a run that fails or is
 * stopped has still moved them. Waits are measured on the fixture's clock, which allows exact
 * comparison of elapsed seconds.
 */
#include "ldplayer/ldconsole_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console_fixture.hpp"
#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/file_lock.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "support/error_text.hpp"

namespace zuv {
namespace {

using testing::ConsoleFixture;
using testing::error_text;

const std::string kStopped = "0,LDPlayer,0,0,0,-1,-1\r\n5,Farm,0,0,0,-1,-1\r\n";
// Differs from kStopped in index 5 alone, so a wait on that index ends when the answer changes
// from one to the other.
const std::string kRunning = "0,LDPlayer,0,0,0,-1,-1\r\n5,Farm,10,20,1,300,400\r\n";
// Start state 2 leaves the running flag empty, so this row satisfies neither a wait for running
// nor one for stopped.
const std::string kBooting = "5,Farm,10,20,2,300,400,720,1280,320\r\n";

class ConsoleClientTest : public ::testing::Test, public ConsoleFixture {};

// Each verb is run while it cannot succeed, and the error text shows which obstacle it met first.
// Counters are compared before and after, which proves that they move ahead of the lease and the
// deadline check.
TEST_F(ConsoleClientTest, EpochsAndLeasePerVerb) {
  struct Case {
    std::vector<std::string> args;
    bool lease;
    // Expected rise of the first number of lifecycle_epoch, which is shared by the indexes; the
    // list below concerns the second number.
    int global;                // rise of the changes that name no index
    std::vector<int> indexes;  // indexes whose counter rises by one
  };
  // A lifecycle verb whose index cannot be read, such as "x", "3.0" or nothing after "--index",
  // raises the shared number instead. With "--index" given twice, as in the copy case, the first
  // one counts.
  const std::vector<Case> cases = {
      {{}, false, 0, {}},
      {{"launch", "--index", "3"}, true, 0, {3}},
      {{"quit", "--index", "0"}, true, 0, {0}},
      {{"quitall"}, true, 1, {}},
      {{"reboot", "--index", "2"}, true, 0, {2}},
      {{"runapp", "--index", "4", "--packagename", "p"}, true, 0, {4}},
      // The index is read as int() reads it.
      {{"killapp", "--index", " +4_0 ", "--packagename", "p"}, true, 0, {40}},
      {{"add", "--name", "New"}, false, 1, {}},
      {{"remove", "--index", "1"}, false, 0, {1}},
      {{"copy", "--index", "1", "--index", "2"}, false, 0, {1}},
      {{"rename", "--index", "9", "--title", "x"}, false, 0, {9}},
      {{"modify", "--index", "x", "--cpu", "2"}, false, 1, {}},
      {{"modify", "--index", "3.0"}, false, 1, {}},
      {{"restore", "--index"}, false, 1, {}},
      {{"restore", "--file", "f", "5"}, false, 1, {}},
      // Counted, though no valid index can read it.
      {{"remove", "--index", "99999999999999999999999"}, false, 0, {}},
      {{"adb", "--index", "3", "--command", "shell id"}, true, 0, {}},
      {{"push", "--index", "3"}, true, 0, {}},
      {{"pull", "--index", "3"}, true, 0, {}},
      {{"getprop", "--index", "3"}, true, 0, {}},
      {{"setprop", "--index", "3"}, true, 0, {}},
      {{"list2"}, false, 0, {}},
      {{"help"}, false, 0, {}},
      {{"Launch", "--index", "3"}, false, 0, {}},
  };
  const auto lease = ADBClient::_server_path("operations");
  // The path is dereferenced below, so the test has to end here if there is none.
  ASSERT_TRUE(lease);
  // With the lease held exclusively and no time left, a lease verb fails on the lease
  // and any other verb on the deadline, and nothing starts.
  file_lock(*lease, 1, FileLockOptions{.shared = false}, [&] {
    for (const auto& c : cases) {
      std::string label;
      for (const auto& a : c.args)
        label += a + " ";
      // One client serves the whole table and its counters add up, so each case is judged by the
      // rise since this snapshot.
      const auto before_topology = client.topology_epoch();
      std::vector<std::pair<std::int64_t, std::int64_t>> before;
      for (int index = 0; index <= 40; ++index)
        before.push_back(client.lifecycle_epoch(index));
      // A deadline one second in the past stops a command that does not wait for the lease.
      const auto budget = command_budget(real_clock().monotonic() - 1, nullptr);
      EXPECT_EQ(error_text<CommandError>([&] { client.command(c.args); }),
                c.lease
                    ? "Timed out waiting for the shared ADB server lease (" + lease->string() + ")"
                    : "ldconsole.exe: command deadline reached")
          << label;
      // The test for empty arguments must come first, as args[0] is read right after it.
      const bool lifecycle = !c.args.empty() && c.args[0] != "Launch" &&
                             std::find(LDConsoleClient::LIFECYCLE_VERBS.begin(),
                                       LDConsoleClient::LIFECYCLE_VERBS.end(),
                                       c.args[0]) != LDConsoleClient::LIFECYCLE_VERBS.end();
      // Topology rises by one for each lifecycle verb, even when the index is unreadable or too
      // large to be counted under an instance.
      EXPECT_EQ(client.topology_epoch(), before_topology + (lifecycle ? 1 : 0)) << label;
      for (int index = 0; index <= 40; ++index) {
        const bool named = std::find(c.indexes.begin(), c.indexes.end(), index) != c.indexes.end();
        // For "quitall" the first number rises at each index from 0 to 40; for "launch --index 3"
        // the second rises at index 3 and the others stay put. The range ends at 40 because " +4_0
        // " is the highest index in the table.
        EXPECT_EQ(
            client.lifecycle_epoch(index),
            std::make_pair(before[index].first + c.global, before[index].second + (named ? 1 : 0)))
            << label << index;
      }
    }
  });
  // Counters moved in many of the cases, yet no console process was started.
  EXPECT_TRUE(program.calls().empty());
}

TEST_F(ConsoleClientTest, RunsTheConsoleAndStripsItsOutput) {
  EXPECT_EQ(client.lifecycle_epoch(0), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(client.last_encoding(), std::nullopt);
  // Blanks and breaks are stripped at both ends, while the CR LF between the two lines survives.
  program.answer(" \r\n LDPlayer console 9.0\r\nusage \r\n");
  EXPECT_EQ(client.command({"help"}), "LDPlayer console 9.0\r\nusage");
  // The codec name is "utf-8-sig" although this answer carries no byte order mark.
  EXPECT_EQ(client.last_encoding(), "utf-8-sig");
  // An answer stays in force until another replaces it, so this call and the next get the same
  // text.
  EXPECT_EQ(client.command({}), "LDPlayer console 9.0\r\nusage");
  EXPECT_EQ(client.indexed_adb(7, "shell getprop ro.product.model"),
            "LDPlayer console 9.0\r\nusage");
  // An empty argument list is still a run, recorded as an empty command line.
  EXPECT_EQ(program.calls(),
            (std::vector<std::string>{"help", "",
                                      "adb --index 7 --command shell getprop ro.product.model"}));
  // "list2" neither takes the lease nor moves an epoch; last_raw is the listing's only.
  EXPECT_EQ(client.last_raw(), "");
  // Neither "help", an empty command nor "adb" is a lifecycle verb, so the counter is untouched
  // after three runs.
  EXPECT_EQ(client.topology_epoch(), 0);
}

TEST_F(ConsoleClientTest, FailedLifecycleVerbHasStillMovedTheEpochs) {
  // This successful run sets the codec name that the last check of the test expects to find
  // unchanged.
  program.answer("ok\r\n");
  (void)client.command({"list2"});
  program.answer("", 1, "Error: busy\r\n");
  EXPECT_EQ(error_text<CommandError>([&] {
              client.command({"launch", "--index", "3"});
            }),
            "ldconsole.exe: exit 1: Error: busy");
  // Index 3 was named, so its own number rose although the console exited with 1.
  EXPECT_EQ(client.lifecycle_epoch(3), std::make_pair(std::int64_t{0}, std::int64_t{1}));
  EXPECT_EQ(client.topology_epoch(), 1);
  // Stopped before the start: the epochs moved all the same.
  RunControl stopped(false, true);
  {
    // Sets no deadline, only the stop control; the budget ends with the block so that the "help"
    // call below is not stopped too.
    const auto budget = command_budget(std::nullopt, &stopped);
    EXPECT_THROW(client.command({"quitall"}), StopRequested);
  }
  // "quitall" raised the shared number and left the 1 from the earlier launch in place.
  EXPECT_EQ(client.lifecycle_epoch(3), std::make_pair(std::int64_t{1}, std::int64_t{1}));
  EXPECT_EQ(client.topology_epoch(), 2);
  // A failed run or decoding leaves the previous codec name.
  program.answer("\x01");
  EXPECT_THROW(client.command({"help"}), ParseError);
  EXPECT_EQ(client.last_encoding(), "utf-8-sig");
}

TEST_F(ConsoleClientTest, ThreadsShareOneClient) {
  program.answer(kStopped);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 5; ++n) {
        (void)client.command({"quit", "--index", std::to_string(t)});
        EXPECT_EQ(client.instances().size(), 2u);
        // The program gives the same answer to each run, so this holds no matter which thread
        // listed last.
        EXPECT_EQ(client.last_raw(), kStopped);
      }
    });
  }
  // The counters are read only after the joins, when no thread can still change them.
  for (auto& thread : threads)
    thread.join();
  // Four threads times five quits make 20, with no rise lost to a race; each thread used its own
  // index, hence 5 for each below.
  EXPECT_EQ(client.topology_epoch(), 20);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(client.lifecycle_epoch(t), std::make_pair(std::int64_t{0}, std::int64_t{5}));
  }
}

TEST(ValidateIndex, AcceptsWholeNumbersFromZeroTo99998) {
  EXPECT_NO_THROW(LDConsoleClient::validate_index(0));
  EXPECT_NO_THROW(LDConsoleClient::validate_index(99998));
  EXPECT_NO_THROW(LDConsoleClient::validate_index(std::uint64_t{5}));
  EXPECT_NO_THROW(LDConsoleClient::validate_index(Json(99998)));
  const auto refused = [](auto value) {
    return error_text<ValueError>([&] { LDConsoleClient::validate_index(value); });
  };
  // Flags and 3.0 are refused although they would convert to a whole number. The wide values guard
  // against cutting to 32 bits before the check: 2 to the power of 40 would become 0, a valid
  // index.
  for (const std::string& text :
       {refused(99999), refused(-1), refused(std::int64_t{1} << 40), refused(true), refused(false),
        refused(3.0), refused(std::string("3")), refused("3"),
        refused(std::uint64_t{18446744073709551615ULL}), refused(Json(true)), refused(Json(3.0)),
        refused(Json("3")), refused(Json(99999)), refused(Json(-1)), refused(Json(nullptr))}) {
    EXPECT_EQ(text, "Invalid LDPlayer index");
  }
  // Index checks come before any console run.
  ConsoleFixture f;
  EXPECT_THROW(f.client.lifecycle_epoch(99999), ValueError);
  EXPECT_THROW(f.client.indexed_adb(-1, "shell id"), ValueError);
  EXPECT_THROW(f.client.launch(99999), ValueError);
  EXPECT_THROW(f.client.quit(-1), ValueError);
  EXPECT_THROW(f.client.run_app(99999, "com.a"), ValueError);
  EXPECT_THROW(f.client.wait_for_state(99999, true, 0), ValueError);
  EXPECT_TRUE(f.program.calls().empty());
  // The refused launch, quit and run_app calls moved no counter, so the index check precedes the
  // counting as well.
  EXPECT_EQ(f.client.topology_epoch(), 0);
}

TEST_F(ConsoleClientTest, WaitForStatePollsUntilTheWantedFlag) {
  // A timeout of zero is refused outright and does not mean a single try.
  EXPECT_EQ(error_text<ValueError>([&] { client.wait_for_state(5, true, 0); }),
            "Lifecycle wait timeout must be positive");
  // Already there: one listing, no sleep.
  program.answer(kRunning);
  EXPECT_EQ(client.wait_for_state(5, true, 10).name(), "Farm");
  EXPECT_EQ(program.calls().size(), 1u);
  EXPECT_EQ(clock.waits_begun(), 0);
  EXPECT_EQ(client.last_raw(), kRunning);
  // Seen on the third listing, after two sleeps of one second.
  program.answer(kStopped, 0, "", 2);
  // The last argument is the number of the call from which the answer applies, counted over the
  // whole test. One listing has been made, so these three waits see calls 2, 3 and 4.
  program.answer(kStopped, 0, "", 3);
  program.answer(kRunning, 0, "", 4);
  const auto row = client.wait_for_state(5, true, 10);
  EXPECT_EQ(row.is_running(), true);
  EXPECT_EQ(program.calls().size(), 4u);
  EXPECT_EQ(clock.waits_begun(), 2);
  EXPECT_EQ(clock.last_wait_seconds(), 1.0);
}

TEST_F(ConsoleClientTest, WaitForStateFailures) {
  // No flag while Android boots: polled until the deadline, the last sleep cut short.
  program.answer(kBooting);
  EXPECT_EQ(error_text<CommandError>([&] { client.wait_for_state(5, true, 2.5); }),
            "LDPlayer 5: timeout waiting for running=True after 2.5s");
  // Listings fall at 0, 1, 2 and 2.5 seconds, so there is one more look after the shortened sleep.
  EXPECT_EQ(program.calls().size(), 4u);
  EXPECT_EQ(clock.last_wait_seconds(), 0.5);
  // An index missing from the list fails at once.
  EXPECT_EQ(error_text<CommandError>([&] { client.wait_for_state(9, false, 30); }),
            "LDPlayer index 9 not found during lifecycle wait");
  // One listing was enough to refuse index 9; a missing row is not waited for.
  EXPECT_EQ(program.calls().size(), 5u);
  // A failing listing ends the wait with its own error.
  program.answer("5,Farm", 0, "", 6);
  // A line of two fields is too short for any layout, so the parser's error comes through
  // unchanged.
  EXPECT_EQ(error_text<ParseError>([&] { client.wait_for_state(5, false, 30); }),
            "Unknown or ambiguous list2 format at line 1; raw output retained");
}

TEST_F(ConsoleClientTest, QuitThatNeverStopsTimesOutAfterSixtySeconds) {
  program.answer(kRunning);
  const double start = clock.monotonic();
  EXPECT_EQ(error_text<CommandError>([&] { client.quit(5); }),
            "LDPlayer 5: timeout waiting for running=False after 60s");
  EXPECT_EQ(clock.monotonic() - start, 60.0);
  const auto calls = program.calls();
  // One quit, then a listing at each second from 0 to 60, which makes 61 listings and 62 calls.
  ASSERT_EQ(calls.size(), 62u);
  EXPECT_EQ(calls[0], "quit --index 5");
  EXPECT_EQ(calls[1], "list2");
  EXPECT_EQ(client.lifecycle_epoch(5), std::make_pair(std::int64_t{0}, std::int64_t{1}));
}

TEST_F(ConsoleClientTest, LaunchWaitsForTheRunningRow) {
  program.answer("", 0, "", 1);
  program.answer(kStopped, 0, "", 2);
  program.answer(kRunning, 0, "", 3);
  // The row returned comes from the listing that ended the wait, so it holds the process ids of
  // the started instance. Call 1 is the launch, call 2 still shows it stopped and call 3 shows it
  // running.
  EXPECT_EQ(client.launch(5).metadata_int("vbox_pid", -1), 400);
  EXPECT_EQ(program.calls(), (std::vector<std::string>{"launch --index 5", "list2", "list2"}));
}

TEST_F(ConsoleClientTest, RunAppChecksThePackageName) {
  program.answer(" started \r\n");
  for (const std::string name : {"com.camelgames.superking", "a", "A_9.x"}) {
    EXPECT_EQ(client.run_app(2, name), "started") << name;
  }
  const auto calls = program.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "runapp --index 2 --packagename com.camelgames.superking");
  // A name starts with an ASCII letter and must match to its very end, so a trailing blank or line
  // break is refused too.
  for (const std::string name : {"", "1abc", ".abc", "_abc", "com-x", "com.x ", "com.x\n", "é"}) {
    EXPECT_EQ(error_text<ValueError>([&] { client.run_app(2, name); }),
              "Invalid Android package name")
        << name;
  }
  EXPECT_EQ(program.calls().size(), 3u);
  // The three accepted names moved the counter of index 2; the refused ones neither ran nor
  // counted.
  EXPECT_EQ(client.lifecycle_epoch(2), std::make_pair(std::int64_t{0}, std::int64_t{3}));
}

// The steps of a listing show in what each failure leaves behind: raw bytes are stored first, then
// the codec name after decoding, and parsing comes last.
TEST_F(ConsoleClientTest, InstancesKeepTheRawOutputWhenDecodingOrParsingFails) {
  // The control byte makes decoding fail, so the raw bytes are kept but no codec name is set.
  program.answer("0,A\x01,0,0,0,-1,-1\r\n");
  EXPECT_EQ(error_text<ParseError>([&] { client.instances(); }),
            "Cannot decode console output; specify --encoding (raw bytes are retained).");
  EXPECT_EQ(client.last_raw(), "0,A\x01,0,0,0,-1,-1\r\n");
  EXPECT_EQ(client.last_encoding(), std::nullopt);
  // Decoding succeeds here and the parser fails, so the codec name is set although no rows come
  // back; the raw bytes still include the byte order mark.
  program.answer("\xEF\xBB\xBFjunk\r\n");
  EXPECT_THROW(client.instances(), ParseError);
  EXPECT_EQ(client.last_raw(), "\xEF\xBB\xBFjunk\r\n");
  EXPECT_EQ(client.last_encoding(), "utf-8-sig");
  // A failed run keeps the previous diagnostics.
  program.answer("", 2);
  EXPECT_THROW(client.instances(), CommandError);
  EXPECT_EQ(client.last_raw(), "\xEF\xBB\xBFjunk\r\n");
}

TEST(ConsoleEncoding, AForcedCodecIsTheOnlyOneTried) {
  ConsoleFixture f;
  // An unknown codec name is accepted by the constructor and shows up as a decoding error at the
  // first listing, even for plain ASCII output.
  LDConsoleClient unknown(f.console, f.runner, "no-such-codec");
  f.program.answer("0,A,0,0,0,-1,-1\r\n");
  EXPECT_EQ(error_text<ParseError>([&] { unknown.instances(); }),
            "Cannot decode console output; specify --encoding (raw bytes are retained).");
  LDConsoleClient latin(f.console, f.runner, "cp1252");
  // A lone E9 byte before a comma is not valid UTF-8, so the name can be right only if the forced
  // codec was used.
  f.program.answer("0,Caf\xE9,0,0,0,-1,-1\r\n");
  EXPECT_EQ(latin.instances()[0].name(), "Caf\u00e9");
  EXPECT_EQ(latin.last_encoding(), "cp1252");
}

}  // namespace
}  // namespace zuv
