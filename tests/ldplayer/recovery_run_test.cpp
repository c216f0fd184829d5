/*
 * Runs whole recoveries on the scripted fakes and checks their outcome through what they leave
 * behind: log lines, helper requests, invalidated proofs and the journal. A test first scripts the
 * fixture, then calls run() once; a proof step decides whether an attempt passes and may also move
 * the clock or set the stop flag midway. From a failed first attempt the run either gives up or
 * restarts the instance through the helper and tries once more. Because scripted steps repeat
 * their last entry, a single failing step lasts through both attempts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/command_budget.hpp"
#include "ldplayer/recovery.hpp"
#include "ldplayer/recovery_fakes.hpp"

namespace zuv {
namespace {

using testing::RecoveryFixture;
using testing::running_line;
using testing::stopped_line;

// Compared in full with the list of statuses, so a second status or a changed word fails the test.
const std::string kConnecting = "CONNECTING · verifying LDPlayer ADB";

struct RunFixture : RecoveryFixture {
  // Proof results in order; the last one repeats.
  void proofs(std::deque<std::function<ProvenBinding()>> steps) {
    manager.proof = std::move(steps);
  }
  // Drops the line the fake helper reports on each request, so that back() and whole-list
  // comparisons see only what the recovery itself wrote.
  std::vector<std::string> ours() const {
    std::vector<std::string> lines;
    for (const std::string& line : logs) {
      if (line.find("helper line") == std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  // The helper's lifecycle runs, without its listener inspections.
  std::vector<SetupRequest> lifecycle() const {
    // Inspections come at times set by the boot gates, so counting them would make the number of
    // runs depend on timing; what is left is one request for each start or restart.
    std::vector<SetupRequest> runs;
    for (const SetupRequest& request : helper_requests) {
      if (!request.inspect) runs.push_back(request);
    }
    return runs;
  }
  bool logged(const std::string& line) const {
    // The prefix is fixed to index 0, so this works only for a fixture made with the default
    // index.
    return std::find(logs.begin(), logs.end(), "LDPlayer 0: " + line) != logs.end();
  }
};

// Turns a function that throws into a proof step. The return after it is there for the return
// type; if the function came back normally, the step would yield an empty binding instead of a
// failure.
std::function<ProvenBinding()> fails(std::function<void()> raise) {
  return [raise]() -> ProvenBinding {
    raise();
    return {};
  };
}

TEST(RecoveryRunTest, FirstCheckPasses) {
  RunFixture f;
  EXPECT_EQ(f.recovery.run().address.serial, "emulator-5554");
  EXPECT_EQ(f.ours(),
            (std::vector<std::string>{
                "LDPlayer 0: Android boot, shell, root and target verified (emulator-5554)"}));
  EXPECT_EQ(f.statuses, (std::vector<std::string>{kConnecting}));
  // ASSERT, because the next check reads the first request and would index an empty vector if the
  // helper had not run.
  ASSERT_EQ(f.lifecycle().size(), 1u);
  EXPECT_FALSE(f.helper_requests[0].recover || f.helper_requests[0].stop ||
               f.helper_requests[0].inspect);
  // The lease comes before any other ADB call, so the whole attempt runs under it.
  EXPECT_EQ(f.manager.fake_adb.calls.front(), "lease");
  // The old proof is dropped exactly once, and only for this index, before the instance is
  // verified.
  EXPECT_EQ(f.manager.invalidated, (std::vector<std::optional<int>>{0}));
  // No recovery action was needed, so no journal is made.
  EXPECT_FALSE(f.recovery.journal());
}

TEST(RecoveryRunTest, SuccessAfterAnAction) {
  RunFixture f;
  // The first proof fails as a server fault and the second succeeds, so the run has to repair the
  // server within the attempt and then name that action in its final line.
  f.proofs({fails([] { throw ADBDeviceListError("adb: exit 1"); }), [] {
              return ProvenBinding{ADBAddress{"emulator-5554", "3"}};
            }});
  (void)f.recovery.run();
  EXPECT_EQ(f.ours().back(),
            "LDPlayer 0: Android boot, shell, root and target verified after "
            "start or refresh the local ADB server (emulator-5554)");
  EXPECT_TRUE(f.recovery.journal());
}

TEST(RecoveryRunTest, DecisionAfterAFailedAttempt) {
  struct Case {
    std::string name;
    std::function<void(RunFixture&)> arrange;
    // An exact match: a missing, extra or reordered attempt line fails the case, so "1/2" alone
    // also proves that there was no second attempt.
    std::string attempt_lines;  // the "Readiness attempt" lines, joined by '|'
    std::size_t helper_runs;
    bool succeeds;
  };
  // The step never runs out, so the fault holds however often the recovery asks for a proof.
  const auto always = [](std::function<void()> raise) {
    return [raise](RunFixture& f) { f.proofs({fails(raise)}); };
  };
  const std::vector<Case> cases = {
      {"terminal", always([] { throw MappingError("Collision: x"); }),
       "1/2 failed (configuration or ambiguous identity): Collision: x", 1, false},
      {"server", always([] { throw ADBDeviceListError("adb: exit 1"); }),
       "1/2 failed (ADB server): adb: exit 1", 1, false},
      {"transport twice", always([] { throw MappingError("unproven"); }),
       "1/2 failed (ADB transport or target proof): unproven|2/2 failed (ADB transport or target "
       "proof): unproven",
       2, false},
      {"root twice: accepted without root",
       [](RunFixture& f) {
         // The shell works but root does not. The one entry repeats, so the restart does not help
         // either, and the run is then accepted without root rather than failed.
         f.manager.fake_adb.status = {StartupStatus{true, false, "uid=2000"}};
       },
       "1/2 failed (Android root unavailable): LDPlayer 0: su did not return UID 0 "
       "(uid=2000)|2/2 failed (Android root unavailable): LDPlayer 0: su did not return UID 0 "
       "(uid=2000)",
       2, true},
      {"lease busy",
       [](RunFixture& f) {
         // Thrown before the leased block starts, so both attempts fail without the helper being
         // run once.
         f.manager.fake_adb.lease_error = [] {
           throw ADBError("Timed out waiting for the shared ADB server lease");
         };
       },
       "1/2 failed (Android shell or command): Timed out waiting for the shared ADB server "
       "lease|2/2 failed (Android shell or command): Timed out waiting for the shared ADB "
       "server lease",
       0, false},
      {"helper timed out",
       [](RunFixture& f) {
         // Throws after the request was recorded, so the two runs still count although neither
         // finished.
         f.helper_step = [](const SetupRequest&) {
           throw TimeoutError("LDPlayer lifecycle timed out: x");
         };
       },
       "1/2 failed (LDPlayer launch or lifecycle): LDPlayer lifecycle timed out: x|2/2 failed "
       "(LDPlayer launch or lifecycle): LDPlayer lifecycle timed out: x",
       2, false},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, since the clock, logs and scripts keep their state after a run.
    RunFixture f;
    c.arrange(f);
    bool succeeded = false;
    try {
      (void)f.recovery.run();
      // Reached only if run() returns. An exception outside the two families below is not caught
      // and fails the whole test.
      succeeded = true;
    } catch (const ZuvError&) {
    } catch (const OSError&) {
    }
    EXPECT_EQ(succeeded, c.succeeds) << c.name;
    EXPECT_EQ(f.lifecycle().size(), c.helper_runs) << c.name;
    std::string lines;
    for (const std::string& line : f.logs) {
      // rfind from position 0 matches only at the start of the line, so the marker is a prefix
      // test and the rest can be cut off by its length.
      const std::string marker = "LDPlayer 0: Readiness attempt ";
      if (line.rfind(marker, 0) == 0)
        lines += (lines.empty() ? "" : "|") + line.substr(marker.size());
    }
    EXPECT_EQ(lines, c.attempt_lines) << c.name;
    // Two runs mean that the first attempt was followed by a restart, so the second request must
    // carry the recover flag and the action must be in the log.
    if (c.helper_runs == 2) {
      EXPECT_TRUE(f.lifecycle()[1].recover) << c.name;
      EXPECT_TRUE(f.logged("Recovery action: restart selected VM; observed state=True")) << c.name;
    }
    if (c.succeeds) {
      EXPECT_EQ(f.ours().back(),
                "LDPlayer 0: Android boot and shell verified without root; "
                "Windows packet capture can use Npcap");
    }
  }
}

TEST(RecoveryRunTest, NoRestartOnceTheBudgetIsSpent) {
  RunFixture f;
  f.proofs({fails([&f] {
    // The deadline is 50 after the start, so this step puts the clock at least 50 past it during
    // the first attempt. The fault is one that would otherwise earn a restart.
    f.clock.advance(100);  // past the budget below
    throw MappingError("unproven");
  })});
  // Set before the run and held in a local until the test ends, so that the limit covers the whole
  // recovery.
  const auto budget = command_budget(f.clock.monotonic() + 50, nullptr, f.clock);
  EXPECT_THROW((void)f.recovery.run(), MappingError);
  // One run only: the restart was not begun, and the caller gets the original proof error instead
  // of a timeout.
  EXPECT_EQ(f.lifecycle().size(), 1u);
}

TEST(RecoveryRunTest, ColdStartLengthensTheBootGates) {
  // The first inspection of the listener comes 6 s into a warm boot, 18 s into a cold one
  // (an instance whose running state the console did not give counts as stopped).
  struct Case {
    std::string list2;
    // The helper reporting a changed configuration makes a running instance count as a cold start,
    // which moves the first inspection from 6 to 18.
    bool configured;
    double first_inspection;
  };
  const std::vector<Case> cases = {
      {running_line(0), false, 6},
      {running_line(0), true, 18},
      {testing::unknown_line(0), false, 28},  // still not reported running
      {stopped_line(0), false, 28},
  };
  for (const Case& c : cases) {
    RunFixture f;
    // The listing never changes, so an instance listed as stopped is still listed so after its
    // launch.
    f.manager.list2 = c.list2;
    f.configured = c.configured;
    double boot_start = 0;
    std::optional<double> first;
    f.helper_step = [&](const SetupRequest& request) {
      // Each start resets the origin, but only the first inspection is kept, so the restart later
      // in the same run does not change the result.
      if (!request.inspect) boot_start = f.clock.monotonic();
      if (request.inspect && !first) first = f.clock.monotonic() - boot_start;
    };
    f.proofs({fails([] { throw MappingError("unproven"); })});
    EXPECT_THROW((void)f.recovery.run(), MappingError);
    // Must be an ASSERT: the line below dereferences the optional.
    ASSERT_TRUE(first) << c.list2;
    // The tolerance of 2 allows for the recovery's polling steps, yet is far smaller than the gaps
    // between 6, 18 and 28.
    EXPECT_NEAR(*first, c.first_inspection, 2.0) << c.list2;
  }
}

// A Stop during an attempt names what it stopped: the wait for the ADB lease, the
// lifecycle helper or the verification, of the first attempt's preparation or of the
// restart's recovery.
TEST(RecoveryRunTest, AStopNamesWhatItStopped) {
  struct Case {
    const char* name;
    std::function<void(RunFixture&)> arrange;
    std::string line;
    std::size_t lifecycles;
  };
  // Built from the fake client's default endpoint, so the log line has to name the very file that
  // is waited for.
  const std::string lease =
      ADBClient::_server_path("operations", ServerEndpoint{"localhost", 5037})->string();
  // Sets the flag before throwing, as a real stop does, so that later checks of the control agree
  // with the exception.
  const auto stop = [](RunFixture& f) {
    f.control.set_stopped();
    throw StopRequested();
  };
  const std::vector<Case> cases = {
      {"in the lease wait",
       [&](RunFixture& f) { f.manager.fake_adb.lease_wait = [&](const LeaseNotice&) { stop(f); }; },
       "Preparation stopped by cancellation while waiting for the shared ADB server lease (" +
           lease + ")",
       0},
      {"in the helper",
       [&](RunFixture& f) {
         f.helper_step = [&](const SetupRequest& request) {
           // Inspections pass untouched; only a lifecycle run is interrupted.
           if (!request.inspect) stop(f);
         };
       },
       "Preparation stopped by cancellation while the lifecycle helper ran", 1},
      {"while the first attempt verifies",
       [](RunFixture& f) {
         f.proofs({fails([&f] {
           // Only the flag tells of the stop here, as the step throws an ordinary proof error. The
           // run must still end in StopRequested and not count this as a failed attempt.
           f.control.set_stopped();
           throw MappingError("unproven");
         })});
       },
       "Preparation stopped by cancellation while verifying Android boot, shell and root", 1},
      {"while the restart verifies",
       [](RunFixture& f) {
         f.proofs({fails([&f] {
           // The helper's request is recorded before verification starts, so the count is 1
           // throughout the first attempt and 2 once the restart has run. The first attempt
           // therefore fails normally and the stop falls in the second.
           if (f.lifecycle().size() == 2) f.control.set_stopped();
           throw MappingError("unproven");
         })});
       },
       "Recovery stopped by cancellation while verifying Android boot, shell and root", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    c.arrange(f);
    EXPECT_THROW((void)f.recovery.run(), StopRequested);
    EXPECT_EQ(f.ours().back(), "LDPlayer 0: " + c.line);
    // A stopped attempt may have left the instance half changed, so the last act on the proof must
    // be to drop it.
    EXPECT_EQ(f.manager.invalidated.back(), std::optional<int>(0));
    EXPECT_EQ(f.lifecycle().size(), c.lifecycles);
  }
  // Stop before the first attempt: no line at all.
  RunFixture g;
  // Nothing has begun, so there is nothing to name: the exception alone reports the stop.
  g.control.set_stopped();
  EXPECT_THROW((void)g.recovery.run(), StopRequested);
  EXPECT_TRUE(g.logs.empty());
}

// What the lease wait says of itself goes to the recovery's log.
TEST(RecoveryRunTest, TheLeaseWaitsNoticeIsLogged) {
  RunFixture f;
  f.manager.fake_adb.lease_wait = [](const LeaseNotice& notice) {
    notice("Waiting for the lease");
  };
  (void)f.recovery.run();
  EXPECT_TRUE(f.logged("Waiting for the lease"));
}

TEST(RecoveryRunTest, IdentityAndListing) {
  RunFixture f;
  // The first listing says Main and the next one Renamed, under the same index. An index alone
  // does not identify an instance, so the restart must be refused.
  f.manager.list2_sequence = {running_line(0, "Main"), running_line(0, "Renamed")};
  f.manager.list2 = running_line(0, "Renamed");
  f.proofs({fails([] { throw MappingError("unproven"); })});
  EXPECT_EQ(testing::error_text<MappingError>([&] { (void)f.recovery.run(); }),
            "LDPlayer identity changed before recovery");
  // Only the first attempt's run: the changed name was noticed before the helper could restart the
  // wrong instance.
  EXPECT_EQ(f.lifecycle().size(), 1u);

  RunFixture g;
  // Only index 1 is listed while the recovery is for index 0, so it fails before the first log
  // line and before the helper is asked for anything.
  g.manager.list2 = running_line(1);
  EXPECT_EQ(testing::error_text<MappingError>([&] { (void)g.recovery.run(); }),
            "LDPlayer index 0 not found");
  EXPECT_TRUE(g.logs.empty());
  EXPECT_TRUE(g.lifecycle().empty());
}

}  // namespace
}  // namespace zuv
