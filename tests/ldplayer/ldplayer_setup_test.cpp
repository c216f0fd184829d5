/*
 * Tests prepare_instance, which runs a PowerShell helper for one instance and judges the result
 * from its exit status, output and setup log. A fake helper is told what to print, log and return;
 * afterwards the tests compare its arguments, the log file, the reported lines and the error text.
 * The fixture passes its hooks into each run, and its default hook for an elevated rerun throws,
 * so a test that expects elevation has to set its own. Time-out and stop tests act from a second
 * thread once the helper has started. The final test passes no hooks and meets the platform's own
 * elevation.
 */
#include "ldplayer/ldplayer_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/manual_clock.hpp"
#include "core/run_control.hpp"
#include "ldplayer/owner_only_cases.hpp"
#include "ldplayer/setup_fixture.hpp"

namespace zuv::ldplayer_setup_test {
namespace {

namespace fs = std::filesystem;
using testing::FakeHelper;

// First line of the setup log for index 3, the default of run(). It is also the "last phase" in
// error texts when the helper logs nothing more.
const std::string kLine1 = "Ferolin lifecycle helper, LDPlayer 3";

// An index is a whole number; a flag is refused at compile time.
template <typename I>
concept TakesIndex = requires(I index) {
  prepare_instance(fs::path(), index, SetupReport());
};
// Without the refusal a flag would convert silently to index 0 or 1.
static_assert(TakesIndex<int> && TakesIndex<std::int64_t> && !TakesIndex<bool>);

class SetupTest : public ::testing::Test {
 protected:
  // Hooks are read anew at each call, so a test may change them between runs. Reports add up over
  // several runs until the test clears them.
  SetupResult run(const SetupRequest& request = {}, std::int64_t index = 3) {
    return prepare_instance(
        helper.root() / "LDPlayer", index,
        [this](const std::string& line) { reports.push_back(line); }, request, hooks);
  }
  // The error text of a run expected to raise E.
  template <typename E>
  std::string failure(const SetupRequest& request = {}) {
    // An error of another type is not caught here and fails the test by itself; a run that returns
    // normally is reported as a failure below.
    try {
      (void)run(request);
    } catch (const E& error) {
      return error.what();
    }
    ADD_FAILURE() << "no error of the expected type";
    return "";
  }
  std::string log_text() const {
    const auto logs = helper.setup_logs();
    // More or fewer than one log gives a text such as "<0>" or "<2>", so the comparison fails and
    // shows the count.
    return logs.size() == 1 ? FakeHelper::read(logs[0]) : "<" + std::to_string(logs.size()) + ">";
  }
  // Runs `then` on a thread of its own once the helper has started; the thread is
  // stopped and joined on every way out, an unexpected error included.
  std::jthread once_started(std::function<void()> then) const {
    // Callers pass lambdas that refer to their own locals, so the returned thread must be declared
    // after those locals: it is then joined before they are destroyed. When a stop is requested
    // the wait ends and `then` still runs.
    return std::jthread([this, then = std::move(then)](const std::stop_token& done) {
      while (!helper.started() && !done.stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      then();
    });
  }
  // Elevation that appends `lines` to the setup log and ends with `code`.
  void elevate(const std::vector<std::string>& lines, std::uint32_t code) {
    // Lines and code are copied into the hook because it runs long after elevate() has returned.
    hooks.run_elevated = [this, lines, code](const std::vector<std::string>& command,
                                             const std::function<void()>&) {
      elevated_command = command;
      std::string text;
      for (const std::string& line : lines)
        text += line + "\r\n";
      // The path is the argument right after "-LogPath". A command without that switch has no such
      // argument, so this hook suits only runs whose setup log could be created.
      const auto at = std::find(command.begin(), command.end(), "-LogPath");
      // Appending keeps the lines of the first run, as both runs share one log; binary mode leaves
      // the CR LF pairs as written.
      std::ofstream(*(at + 1), std::ios::app | std::ios::binary) << text;
      return code;
    };
  }

  FakeHelper helper;
  SetupHooks hooks = [] {
    SetupHooks h;
    // The return type must be spelled out, since a body that only throws would be deduced as void
    // and would not fit the hook.
    h.run_elevated = [](const std::vector<std::string>&,
                        const std::function<void()>&) -> std::uint32_t {
      throw std::logic_error("elevation not expected");
    };
    return h;
  }();
  std::vector<std::string> reports;
  // Set by the hook that elevate() installs.
  std::vector<std::string> elevated_command;
};

TEST_F(SetupTest, CommandLineSetupLogAndActionSwitch) {
  struct Case {
    SetupRequest request;
    std::string action;
    bool recover;
  };
  // Inspection wins over a stop request. Recovery does not replace the action but adds a switch of
  // its own, to a stop as well as to a start.
  const std::vector<Case> cases = {
      {{}, "-StartInstance", false},
      {{.stop = true}, "-StopInstance", false},
      {{.stop = true, .inspect = true}, "-InspectADB", false},
      {{.stop = true, .recover = true}, "-StopInstance", true},
      {{.recover = true}, "-StartInstance", true},
  };
  // The expected command uses fs::canonical, which fails on a path that does not exist.
  fs::create_directories(helper.root() / "LDPlayer");
  for (const Case& c : cases) {
    (void)run(c.request);
    const auto logs = helper.setup_logs();
    ASSERT_FALSE(logs.empty());
    const fs::path log = logs.back();
    // Removing the log makes the next call's log the only one in the folder, so back() is sure to
    // find it.
    fs::remove(log);  // one log per call
    // The cancel file and the log share one stem, though they lie in different folders.
    const std::string stem = log.stem().string();
    std::vector<std::string> expected = {
        helper.powershell().string(),
        "-NoProfile",
        "-NonInteractive",
        "-ExecutionPolicy",
        "Bypass",
        "-File",
        (fs::path(ZUV_SOURCE_DIR) / "assets" / "configure-ldplayer.ps1").string(),
        "-LDDirectory",
        fs::canonical(helper.root() / "LDPlayer").string(),
        "-InstanceIndex",
        "3",
        c.action,
        "-CancelPath",
        (helper.user_temp() / (stem + ".cancel")).string(),
        "-LogPath",
        log.string()};
    if (c.recover) expected.push_back("-RecoverInstance");
    EXPECT_EQ(helper.argv(), expected) << c.action;
  }
}

TEST_F(SetupTest, SetupLogNameAndFirstLine) {
  testing::ManualClock clock;
  // The wall time is the monotonic reading plus this offset, so subtracting the reading pins the
  // wall time to the number given.
  clock.set_wall_offset(1741939902.046213 - clock.monotonic());  // 2025-03-14T08:11:42
  hooks.clock = &clock;
  // std::get throws if the result holds a text, so this also checks that a start yields a flag;
  // false means no line said that anything was configured.
  EXPECT_EQ(std::get<bool>(run({}, 0)), false);
  const auto logs = helper.setup_logs();
  ASSERT_EQ(logs.size(), 1u);
  const std::string name = logs[0].filename().string();
  // The 37 characters are 17 for the prefix with the index, 15 for date and time, and the
  // underscore with four digits of the fraction. The last two digits are left out because
  // arithmetic on doubles can shift them.
  EXPECT_EQ(name.substr(0, 37), "ldplayer-setup-0-20250314T081142_0462");
  EXPECT_EQ(name.size(),
            std::string("ldplayer-setup-0-20250314T081142_046213Z-0123abcd.log").size());
  // Position 41 follows the "Z-", so eight hexadecimal digits must run from there up to the ".log"
  // ending, which starts four characters before the end.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 41), name.size() - 4);
  // The log opens with a UTF-8 byte order mark and its lines end in CR LF.
  EXPECT_EQ(FakeHelper::read(logs[0]),
            "\xef\xbb\xbf"
            "Ferolin lifecycle helper, LDPlayer 0\r\n");
  EXPECT_EQ(reports,
            (std::vector<std::string>{"LDPlayer 0: Ferolin lifecycle helper, LDPlayer 0"}));
}

TEST_F(SetupTest, RefusedBeforeAnythingIsWritten) {
  try {
    (void)run({}, -1);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Invalid LDPlayer index");
  }
  // The index is valid in the next run, so the missing PowerShell is what it meets.
  fs::remove(helper.powershell());
  EXPECT_EQ(failure<FileNotFoundError>(), "Windows PowerShell was not found");
  // Both checks come before the log is made, so not even its folder exists.
  EXPECT_FALSE(fs::exists(helper.diagnostics()));
  EXPECT_TRUE(reports.empty());
}

TEST_F(SetupTest, MissingScriptKeepsOnlyTheFirstLogLine) {
  // The script is looked up after the log is opened, so this failure leaves a log with its first
  // line, while the helper never starts.
  hooks.setup_script = []() -> fs::path {
    throw FileNotFoundError("LDPlayer setup helper was not included with Ferolin");
  };
  EXPECT_EQ(failure<FileNotFoundError>(), "LDPlayer setup helper was not included with Ferolin");
  EXPECT_EQ(log_text(), "\xef\xbb\xbf" + kLine1 + "\r\n");
  EXPECT_TRUE(helper.argv().empty());
}

// An inspection yields the listener line as text, empty if there is none; other requests yield a
// flag that tells whether the configured line was seen.
TEST_F(SetupTest, Results) {
  struct Case {
    std::string name;
    SetupRequest request;
    std::vector<std::string> log;
    std::string out;
    SetupResult expected;
  };
  // A listener line must begin with its marker: a log line may be indented, an output line may
  // not, and the log is preferred when both have one. The configured marker counts anywhere in a
  // line, in the log or in the output.
  const std::vector<Case> cases = {
      {"listener from trimmed log line",
       {.inspect = true},
       {"   ADB listener: owned port=5555 owners=12:dnplayer"},
       "ADB listener: missing port=1 owners=",
       std::string("ADB listener: owned port=5555 owners=12:dnplayer")},
      {"listener from output",
       {.inspect = true},
       {},
       "x\r\nADB listener: missing port=5555 owners=\r\n",
       std::string("ADB listener: missing port=5555 owners=")},
      {"blank-led output line is no answer",
       {.inspect = true},
       {},
       "  ADB listener: owned port=1 owners=\n",
       std::string()},
      {"marker in the middle is no answer",
       {.inspect = true},
       {"seen ADB listener: owned port=1 owners="},
       "",
       std::string()},
      {"configured in the middle of a line",
       {},
       {"12:00 Enabled root and local ADB: index=3"},
       "",
       true},
      {"configured in the output",
       {.stop = true},
       {},
       "Enabled root and local ADB: index=3\n",
       true},
      {"nothing configured", {}, {"Starting LDPlayer instance 3"}, "done\n", false},
  };
  for (const Case& c : cases) {
    // Logs of earlier cases stay in the folder but do not affect later results: the last case is
    // false although the ones before it were configured.
    helper.log_lines(c.log);
    helper.output(c.out);
    EXPECT_EQ(run(c.request), c.expected) << c.name;
  }
}

TEST_F(SetupTest, SuccessReportsLogLinesAndOutput) {
  helper.log_lines({"Starting LDPlayer instance 3", "", "  ready  "});
  helper.output("one\r\ntwo\n", "warn\n");
  (void)run();
  // Output is reported first, as one message: standard output, a line break, then the error
  // output, trimmed at the end. Log lines follow one by one, trimmed and without the blank one.
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "LDPlayer 3: one\r\ntwo\n\nwarn", "LDPlayer 3: " + kLine1,
                         "LDPlayer 3: Starting LDPlayer instance 3", "LDPlayer 3: ready"}));
}

TEST_F(SetupTest, FailureDetailsAndLogLine) {
  // A failing exit status turns the error output into the detail of the message, and the last log
  // line becomes the phase.
  helper.status(2);
  helper.output("", "boom\n");
  EXPECT_EQ(failure<CommandError>(),
            "LDPlayer lifecycle failed: powershell.exe: exit 2: boom (last phase: " + kLine1 + ")");
  const fs::path log = helper.setup_logs().at(0);
  // On this path the output is not reported by itself, as it is already part of the error; the
  // path of the log comes last.
  EXPECT_EQ(reports, (std::vector<std::string>{"LDPlayer 3: " + kLine1,
                                               "LDPlayer 3: setup log: " + log.string()}));
  // The appended line holds the runner's text alone, without BOM.
  EXPECT_EQ(log_text(), "\xef\xbb\xbf" + kLine1 + "\r\nFerolin: powershell.exe: exit 2: boom\r\n");
}

TEST_F(SetupTest, WithoutDiagnosticsFolder) {
  fs::create_directories(helper.local() / "ZuvBot");
  // A plain file where the folder should be keeps the log from being created, and the helper has
  // to run without one.
  std::ofstream(helper.diagnostics()) << "a file in the way";
  helper.status(1);
  helper.output("Access is denied.\n");
  // With no log there is no last phase to name, and the detail comes from standard output because
  // the error output is empty. The text speaks of denied access, yet no elevated rerun is tried.
  EXPECT_EQ(failure<CommandError>(),
            "LDPlayer lifecycle failed: powershell.exe: exit 1: Access is denied.");
  ASSERT_EQ(reports.size(), 2u);
  // Only the start is compared, because the error number and its text depend on the system.
  EXPECT_EQ(reports[0].rfind("LDPlayer 3: diagnostics file unavailable ([Errno ", 0), 0u)
      << reports[0];
  EXPECT_EQ(reports[1],
            "LDPlayer 3: setup log unavailable; powershell.exe: exit 1: Access is denied.");
  // The switch is left out altogether and not passed with an empty path.
  const auto argv = helper.argv();
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "-LogPath"), argv.end());
}

// The setup log decides the helper's outcome and the cancel file ends the helper:
// both lie in folders only this user can reach, the log made for this user alone.
TEST_F(SetupTest, SetupLogAndCancelFolderAreThisUsersAlone) {
  // With no umask in force, the modes 0700 and 0600 checked below must come from the code that
  // creates the folders and the log.
  const testing::NoUmask no_umask;
  for (const testing::FolderState& state : testing::diagnostics_folder_states()) {
    SCOPED_TRACE(state.name);
    // Some folder states can be set up only by root, so other users skip them.
    if (state.root_only && ::geteuid() != 0) continue;
    // Clears what the previous state left behind, so that each state starts from new folders.
    fs::remove_all(helper.local() / "ZuvBot");
    fs::remove_all(helper.temp());
    fs::create_directories(helper.temp());
    state.prepare(helper.diagnostics());
    reports.clear();
    EXPECT_EQ(std::get<bool>(run()), false);
    // The cancel folder is checked in refused states too, since it does not depend on the
    // diagnostics folder.
    EXPECT_EQ(testing::owned_mode(helper.user_temp()), S_IFDIR | 0700u);
    const auto logs = helper.setup_logs();
    // A refused folder costs the log but not the run, which returned its normal result above.
    if (state.refused) {
      EXPECT_TRUE(logs.empty());
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports[0],
                "LDPlayer 3: diagnostics file unavailable ([Errno 13] Folder is a link or belongs "
                "to another user: '" +
                    helper.diagnostics().string() + "')");
      continue;
    }
    EXPECT_EQ(testing::owned_mode(helper.diagnostics()), S_IFDIR | 0700u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(testing::owned_mode(logs[0]), S_IFREG | 0600u);
  }
}

TEST_F(SetupTest, BudgetSpentIsAFailureNotATimeOut) {
  testing::ManualClock clock;
  hooks.clock = &clock;
  // The deadline lies one second back on the same clock that the run uses, so the helper is never
  // started and the error is a CommandError, not a time-out.
  const auto budget = command_budget(clock.monotonic() - 1, nullptr, clock);
  EXPECT_EQ(failure<CommandError>(),
            "LDPlayer lifecycle failed: powershell.exe: command deadline "
            "reached (last phase: " +
                kLine1 + ")");
}

TEST_F(SetupTest, HelperPastItsLimitTimesOut) {
  testing::ManualClock clock(false);
  hooks.clock = &clock;
  helper.wait_for_cancel();
  // One second beyond the helper's limit of 360, and only after the helper has started, so the
  // wait itself runs out.
  const std::jthread mover = once_started([&] { clock.advance(361); });
  try {
    (void)run();
    ADD_FAILURE() << "no error";
  } catch (const CommandError&) {
    ADD_FAILURE() << "a command error";
  } catch (const TimeoutError& error) {
    EXPECT_EQ(std::string(error.what()),
              "LDPlayer lifecycle timed out: powershell.exe: timeout after 360s (last phase: " +
                  kLine1 + ")");
  }
}

// A budget taken on the system's clock bounds a helper that runs on another clock by
// the time left, wherever the two clocks stand: a hung helper is a time-out, never a
// deadline found spent before it started.
TEST_F(SetupTest, HelperUnderABudgetOfAnotherClockTimesOut) {
  helper.wait_for_cancel();
  // Places the manual clock a million seconds ahead of the system's clock, then as far behind it.
  for (const double offset : {1e6, -1e6}) {
    SCOPED_TRACE(offset);
    // The marker of the previous round would make the second thread move the clock before this
    // round's helper has started.
    fs::remove(helper.dir() / "started");
    testing::ManualClock clock(false);
    // Adding the difference sets the manual clock to the system's reading plus the offset,
    // whatever it showed at first.
    clock.advance(real_clock().monotonic() + offset - clock.monotonic());
    hooks.clock = &clock;
    // The 105 seconds left are shorter than the helper's own limit of 360, so this budget decides;
    // moving the clock by 361 exceeds both.
    const auto budget = command_budget(real_clock().monotonic() + 105, nullptr);
    const std::jthread mover = once_started([&] { clock.advance(361); });
    try {
      (void)run();
      ADD_FAILURE() << "no error";
    } catch (const TimeoutError& error) {
      // A little real time passes before the helper starts, so slightly less than 105 seconds may
      // remain; only the leading "10" is compared.
      EXPECT_EQ(std::string(error.what())
                    .rfind("LDPlayer lifecycle timed out: powershell.exe: "
                           "timeout after 10",
                           0),
                0u)
          << error.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

TEST_F(SetupTest, StopCreatesTheCancelFileAndRemovesItAfterwards) {
  RunControl control;
  // No deadline is set, so the stop request is what ends the run.
  const auto budget = command_budget(std::nullopt, &control);
  helper.wait_for_cancel();
  {
    const std::jthread stopper = once_started([&] {
      // The flag is set before the notification, so that a waiter woken by it already finds the
      // run stopped.
      control.set_stopped();
      control.notify();
    });
    EXPECT_THROW((void)run(), StopRequested);
  }
  // The helper saw the cancel file (its line is in the log), which is gone now.
  EXPECT_EQ(reports,
            (std::vector<std::string>{"LDPlayer 3: " + kLine1, "LDPlayer 3: Cancelled: by request",
                                      "LDPlayer 3: lifecycle cancelled"}));
  // The folder itself stays: is_empty would throw if it were gone.
  EXPECT_TRUE(fs::is_empty(helper.user_temp()));
}

TEST_F(SetupTest, ElevatedRetryOnlyWhenSafe) {
  struct Case {
    std::string name;
    std::vector<std::string> log;
    std::string error_output;
    SetupRequest request;
    bool elevated;
  };
  // A rerun needs a sign of denied access, in any case of letters, and a first run that left
  // nothing half done. A dispatched quit must be followed by its confirmation: the same two lines
  // in the reverse order do not count. A started instance or a stopped DHCP process rules the
  // rerun out, and so do stop and inspect requests.
  const std::vector<Case> cases = {
      {"marker in the log, any case", {"Set-Content : ACCESS IS DENIED"}, "", {}, true},
      {"marker in the error", {}, "UnauthorizedAccessException", {}, true},
      {"registry", {"Requested registry access is not allowed."}, "", {}, true},
      {"quit confirmed",
       {"Dispatching LDPlayer quit: index=3", "LDPlayer backend stopped: index=3",
        "permission denied"},
       "",
       {},
       true},
      {"quit not confirmed",
       {"LDPlayer backend stopped: index=3", "Dispatching LDPlayer quit: index=3", "access denied"},
       "",
       {},
       false},
      {"quit alone", {"Dispatching LDPlayer quit: index=3", "access denied"}, "", {}, false},
      {"instance started", {"Starting LDPlayer instance 3", "access denied"}, "", {}, false},
      {"orphan DHCP", {"Stopping orphaned LDPlayer DHCP", "access denied"}, "", {}, false},
      {"stop request", {"access denied"}, "", {.stop = true}, false},
      {"inspection", {"access denied"}, "", {.inspect = true}, false},
      {"no marker", {"failed"}, "", {}, false},
  };
  // The first run fails in each case; the question is only whether a second one follows.
  helper.status(1);
  for (const Case& c : cases) {
    helper.log_lines(c.log);
    helper.output(c.error_output);
    bool called = false;
    hooks.run_elevated = [&](const std::vector<std::string>& command,
                             const std::function<void()>&) -> std::uint32_t {
      called = true;
      // The elevated run gets exactly the command line of the first, including the same log path.
      EXPECT_EQ(command, helper.argv());
      // A failing code makes the cases with a rerun end in a CommandError just like those without
      // one.
      return 1;
    };
    EXPECT_THROW((void)run(c.request), CommandError) << c.name;
    EXPECT_EQ(called, c.elevated) << c.name;
    for (const auto& log : helper.setup_logs())
      fs::remove(log);
  }
}

TEST_F(SetupTest, ElevatedOutcomes) {
  helper.status(1);
  helper.output("out of the first run\n");
  helper.log_lines({"Editing config: access is denied"});
  const std::string approval =
      "LDPlayer 3: Windows administrator approval is needed to edit this emulator configuration";
  // Success: the result comes from the log of both runs; the first output is not reported.
  elevate({"Enabled root and local ADB: index=3"}, 0);
  // The first run failed, so the flag can only come from the line that the elevated run appended
  // to the shared log.
  EXPECT_EQ(run(), SetupResult(true));
  EXPECT_EQ(reports, (std::vector<std::string>{approval, "LDPlayer 3: " + kLine1,
                                               "LDPlayer 3: Editing config: access is denied",
                                               "LDPlayer 3: Enabled root and local ADB: index=3"}));
  // A failed elevated run keeps the first failure, with the last phase of both runs.
  reports.clear();
  elevate({"Elevated: still failing"}, 5);
  // Exit code 5 of the second run does not appear: the error keeps the text of the first failure
  // and takes just the last phase from the newer log lines.
  EXPECT_EQ(failure<CommandError>(),
            "LDPlayer lifecycle failed: powershell.exe: exit 1: out of the first run (last phase: "
            "Elevated: still failing)");
  EXPECT_EQ(reports.front(), approval);
  EXPECT_EQ(reports.back().rfind("LDPlayer 3: setup log: ", 0), 0u);
  // Declined or failed approval becomes the permission error.
  for (const auto& [raised, name] : std::vector<std::pair<std::function<void()>, std::string>>{
           {[] { throw RuntimeError("Windows administrator approval was cancelled"); },
            "RuntimeError"},
           {[] { throw PermissionError(13); }, "PermissionError"}}) {
    reports.clear();
    // The hook keeps its own copy of the callable instead of referring to the loop's binding.
    hooks.run_elevated = [raised = raised](const std::vector<std::string>&,
                                           const std::function<void()>&) -> std::uint32_t {
      raised();
      // Not reached, as both callables throw, but the hook's return type asks for a value.
      return 0;
    };
    // Both kinds of refusal end in the same message for the user; the report line below names the
    // type that was raised.
    EXPECT_EQ(failure<RuntimeError>(),
              "Could not get permission to configure LDPlayer; approve "
              "the Windows prompt and try again");
    EXPECT_EQ(reports, (std::vector<std::string>{
                           approval, "LDPlayer 3: administrator approval failed (" + name + ")"}));
  }
  // Its time-out and Stop pass unchanged.
  hooks.run_elevated = [](const std::vector<std::string>&,
                          const std::function<void()>&) -> std::uint32_t {
    // A time-out must not be turned into the permission error, which would ask the user to approve
    // a prompt again.
    throw TimeoutError("Elevated LDPlayer setup timed out");
  };
  EXPECT_EQ(failure<TimeoutError>(), "Elevated LDPlayer setup timed out");
  hooks.run_elevated = [](const std::vector<std::string>&,
                          const std::function<void()>&) -> std::uint32_t { throw StopRequested(); };
  EXPECT_THROW((void)run(), StopRequested);
}

}  // namespace
}  // namespace zuv::ldplayer_setup_test

namespace zuv {
namespace {

// Without an injected rerun the platform's elevation is asked, which declines here.
TEST(SetupElevationTest, ThisSystemDeclinesTheElevatedRerun) {
  testing::FakeHelper helper;
  helper.status(1);
  // The failing status together with this denied access line is what leads to the elevated rerun.
  helper.log_lines({"Set-Content : Access is denied."});
  std::vector<std::string> reports;
  try {
    (void)prepare_instance(helper.root(), 2,
                           [&](const std::string& line) { reports.push_back(line); });
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(),
                 "Could not get permission to configure LDPlayer; approve the Windows prompt and "
                 "try again");
    try {
      // The platform's refusal stays attached as the nested cause, while the outer message tells
      // the user what to do.
      std::rethrow_if_nested(error);
    } catch (const RuntimeError& cause) {
      EXPECT_STREQ(cause.what(), "Windows administrator approval was cancelled");
    }
  }
  // After a declined approval neither the log lines nor the path of the setup log are reported.
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "LDPlayer 2: Windows administrator approval is needed to edit this "
                         "emulator configuration",
                         "LDPlayer 2: administrator approval failed (RuntimeError)"}));
}

}  // namespace
}  // namespace zuv
