#include "ldplayer/startup_binding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/command_budget.hpp"
#include "ldplayer/recovery_fakes.hpp"

namespace zuv::startup_binding_test {
namespace {

using testing::RecoveryFixture;

const std::string kWaiting = "Waiting for Android and a verified ADB device on this LDPlayer (";

struct Wait : RecoveryFixture {
  ProvenBinding wait(StartupWaitOptions options) {
    return await_startup_binding(manager, 0, control, report(), options);
  }
  std::function<void(const std::string&, const std::string&)> report() {
    return [this](const std::string& kind, const std::string& message) {
      EXPECT_EQ(kind, "log");
      logs.push_back(message);
    };
  }
  // The proof fails with `error` every time, at a known worker time each.
  template <typename E>
  void proof_fails(const E& error) {
    manager.proof = {[this, error]() -> ProvenBinding {
      check_times.push_back(control.active_monotonic() - start);
      throw error;
    }};
  }
  template <typename E>
  std::string raised(StartupWaitOptions options) {
    try {
      (void)wait(options);
    } catch (const E& error) {
      return error.what();
    }
    ADD_FAILURE() << "no error of the expected type";
    return "";
  }
  double start = control.active_monotonic();
  std::vector<double> check_times;
};

TEST(StartupBindingTest, FirstCheckPasses) {
  Wait f;
  EXPECT_EQ(f.wait({.require_root = true}), (ProvenBinding{ADBAddress{"emulator-5554", "7"}}));
  EXPECT_EQ(f.manager.fake_adb.calls, (std::vector<std::string>{"startup_status emulator-5554"}));
  EXPECT_EQ(f.clock.waits_begun(), 0);
  EXPECT_TRUE(f.logs.empty());
  // Without root the boot flag is read; without an ADB client even that is skipped.
  Wait g;
  (void)g.wait({});
  EXPECT_EQ(g.manager.fake_adb.calls, (std::vector<std::string>{"boot_completed emulator-5554"}));
  Wait h;
  h.manager.has_adb = false;
  EXPECT_EQ(h.wait({}).address.serial, "emulator-5554");
}

TEST(StartupBindingTest, BootNeverCompletesWithoutRecovery) {
  Wait f;
  f.manager.fake_adb.status = {StartupStatus{false, std::nullopt, ""}};
  try {
    (void)f.wait({.timeout = 8, .require_root = true});
    FAIL() << "no error";
  } catch (const AndroidNotReady& error) {
    EXPECT_EQ(error.fault(), Fault::BOOT);
    EXPECT_STREQ(error.what(), "LDPlayer 0: shell answered before Android boot completed");
  }
  EXPECT_EQ(f.manager.proofs, 4);  // at 0, 2, 4 and 6 s
  EXPECT_EQ(f.logs, (std::vector<std::string>{
                        kWaiting + "LDPlayer 0: shell answered before Android boot completed)"}));
}

TEST(StartupBindingTest, ImmediateEndsAndWaitedOutFailures) {
  struct Case {
    std::string name;
    std::function<void(Wait&)> arrange;
    int proofs;  // in an 8 s window without recovery
    bool raises_at_once;
  };
  const std::vector<Case> cases = {
      {"no root",
       [](Wait& f) {
         f.manager.fake_adb.status = {StartupStatus{true, false, "uid=2000"}};
       },
       1, true},
      {"collision", [](Wait& f) { f.proof_fails(MappingError("Collision: x")); }, 1, true},
      {"list failure", [](Wait& f) { f.proof_fails(ADBDeviceListError("adb: boom", false)); }, 1,
       true},
      {"server starting",
       [](Wait& f) { f.proof_fails(ADBDeviceListError("adb: cannot connect to daemon", true)); }, 4,
       false},
      {"unproven",
       [](Wait& f) { f.proof_fails(MappingError("Target 0 unresolved: exact marker matches=0")); },
       4, false},
      {"shell",
       [](Wait& f) {
         f.manager.fake_adb.status = {};
         f.proof_fails(ADBError("x"));
       },
       4, false},
  };
  for (const Case& c : cases) {
    Wait f;
    c.arrange(f);
    EXPECT_ANY_THROW((void)f.wait({.timeout = 8, .require_root = true})) << c.name;
    EXPECT_EQ(f.manager.proofs, c.proofs) << c.name;
    EXPECT_EQ(f.logs.size(), 1u) << c.name;
  }
  Wait f;
  f.manager.fake_adb.status = {StartupStatus{true, false, "uid=2000"}};
  EXPECT_EQ(f.raised<AndroidNotReady>({.require_root = true}),
            "LDPlayer 0: su did not return UID 0 (uid=2000)");
}

TEST(StartupBindingTest, RepairSeesEveryFailure) {
  // Root: repaired (no action), then raised.
  {
    Wait f;
    f.recovery.begin_boot(false);
    f.manager.fake_adb.status = {StartupStatus{true, false, "uid=2000"}};
    EXPECT_THROW((void)f.wait({.timeout = 75, .recovery = &f.recovery, .require_root = true}),
                 AndroidNotReady);
    EXPECT_EQ(f.logs.back(),
              "LDPlayer 0: Readiness check failed (Android root unavailable): "
              "LDPlayer 0: su did not return UID 0 (uid=2000)");
  }
  // A repair that answers true repeats at once, without a pause, even after a terminal fault.
  {
    Wait f;
    f.recovery.begin_boot(false);
    f.manager.proof = {[]() -> ProvenBinding { throw ADBDeviceListError("adb: exit 1"); },
                       [] {
                         return ProvenBinding{ADBAddress{"emulator-5554", "9"}};
                       }};
    EXPECT_EQ(f.wait({.timeout = 75, .recovery = &f.recovery}).address.transport_id, "9");
    EXPECT_EQ(f.clock.waits_begun(), 0);
  }
}

TEST(StartupBindingTest, WindowExtension) {
  // Boot progress recorded after 60 s of a 75 s window: the window closes at 180 s.
  {
    Wait f;
    f.recovery.begin_boot(false);
    f.manager.proof = {[&f]() -> ProvenBinding {
      f.check_times.push_back(f.control.active_monotonic() - f.start);
      if (f.check_times.back() < 60) throw MappingError("unproven: exact marker matches=0");
      throw AndroidNotReady(Fault::BOOT, "pending");
    }};
    EXPECT_THROW((void)f.wait({.timeout = 75, .recovery = &f.recovery}), AndroidNotReady);
    EXPECT_NEAR(f.check_times.back(), 178, 1e-6);
    EXPECT_EQ(std::count(f.logs.begin(), f.logs.end(),
                         "LDPlayer 0: Readiness window extended to 180s: verified shell responds "
                         "and sys.boot_completed is still pending"),
              1);
  }
  // A longer window is kept, without a line.
  {
    Wait f;
    f.recovery.begin_boot(false);
    f.proof_fails(AndroidNotReady(Fault::BOOT, "pending"));
    EXPECT_THROW((void)f.wait({.timeout = 200, .recovery = &f.recovery}), AndroidNotReady);
    EXPECT_NEAR(f.check_times.back(), 198, 1e-6);
    for (const std::string& line : f.logs)
      EXPECT_EQ(line.find("extended"), std::string::npos) << line;
  }
}

// The extension on the manual clock: 180 s of worker time from the start, once,
// never shortening a longer window; paused time uses none of it; the caller's
// budget still ends the wait.
TEST(StartupBindingTest, WindowExtensionCountsWorkerTimeFromTheStart) {
  const std::string kLine =
      "LDPlayer 0: Readiness window extended to 180s: verified shell responds and "
      "sys.boot_completed is still pending";
  struct Case {
    std::string name;
    double timeout;
    double boot_from;                // worker time from which boot is pending
    std::optional<double> pause_at;  // a minute paused in the first check from then
    std::optional<double> budget;    // the caller's budget, monotonic seconds
    double last_check;               // worker time of the last check
    double last_check_monotonic;
    int lines;
  };
  const std::vector<Case> cases = {
      {"boot pending at once", 75, 0, {}, {}, 178, 178, 1},
      {"boot pending late in the window", 75, 60, {}, {}, 178, 178, 1},
      {"shorter window is lengthened to 180, not by 180", 100, 0, {}, {}, 178, 178, 1},
      {"180 s window unchanged", 180, 0, {}, {}, 178, 178, 0},
      {"longer window unchanged", 200, 0, {}, {}, 198, 198, 0},
      {"pause before the extension", 75, 60, 30, {}, 178, 238, 1},
      {"pause after the extension", 75, 0, 100, {}, 178, 238, 1},
      {"caller's budget ends it first", 75, 0, {}, 120, 118, 118, 1},
      {"pause counts against the caller's budget", 75, 0, 60, 150, 88, 148, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wait f;
    f.recovery.begin_boot(false);
    const double monotonic_start = f.clock.monotonic();
    const auto budget =
        command_budget(c.budget ? std::optional<double>(monotonic_start + *c.budget) : std::nullopt,
                       nullptr, f.clock);
    bool paused = false;
    double last_monotonic = 0;
    f.manager.proof = {[&]() -> ProvenBinding {
      const double worker = f.control.active_monotonic() - f.start;
      f.check_times.push_back(worker);
      last_monotonic = f.clock.monotonic() - monotonic_start;
      if (c.pause_at && worker >= *c.pause_at && !paused) {
        paused = true;
        f.control.set_paused(true);
        f.clock.advance(60);
        f.control.set_paused(false);
      }
      if (worker < c.boot_from) throw MappingError("unproven: exact marker matches=0");
      throw AndroidNotReady(Fault::BOOT, "pending");
    }};
    EXPECT_THROW((void)f.wait({.timeout = c.timeout, .recovery = &f.recovery}), AndroidNotReady);
    EXPECT_NEAR(f.check_times.back(), c.last_check, 1e-6);
    EXPECT_NEAR(last_monotonic, c.last_check_monotonic, 1e-6);
    EXPECT_EQ(std::count(f.logs.begin(), f.logs.end(), kLine), c.lines);
  }
}

TEST(StartupBindingTest, PausedTimeAndTheCallersBudget) {
  // A minute paused inside a check does not count against the window.
  {
    Wait f;
    f.manager.proof = {[&f]() -> ProvenBinding {
      f.check_times.push_back(f.control.active_monotonic() - f.start);
      if (f.check_times.size() == 1) {
        f.control.set_paused(true);
        f.clock.advance(60);
        f.control.set_paused(false);
      }
      throw MappingError("unproven");
    }};
    EXPECT_THROW((void)f.wait({.timeout = 8}), MappingError);
    EXPECT_EQ(f.manager.proofs, 4);
  }
  // The caller's budget still ends it, and each check runs under the time left.
  {
    Wait f;
    const double budget_end = f.clock.monotonic() + 30;
    const auto budget = command_budget(budget_end, nullptr, f.clock);
    std::vector<double> check_deadlines;
    f.manager.proof = {[&]() -> ProvenBinding {
      check_deadlines.push_back(*command_limits().deadline);
      EXPECT_EQ(command_limits().control, &f.control);
      if (check_deadlines.size() == 1) {
        f.control.set_paused(true);
        f.clock.advance(25);
        f.control.set_paused(false);
      }
      throw MappingError("unproven");
    }};
    EXPECT_EQ(f.raised<MappingError>({.timeout = 75}), "unproven");
    EXPECT_EQ(check_deadlines.size(), 3u);  // at 0, 27 and 29 s of the monotonic clock
    EXPECT_DOUBLE_EQ(check_deadlines.front(), budget_end);
  }
  // No time at all: no check.
  Wait f;
  EXPECT_EQ(f.raised<MappingError>({.timeout = 0}),
            "LDPlayer 0: deadline reached before ADB verification");
  EXPECT_EQ(f.manager.proofs, 0);
  const auto spent = command_budget(f.clock.monotonic(), nullptr, f.clock);
  EXPECT_EQ(f.raised<MappingError>({}), "LDPlayer 0: deadline reached before ADB verification");
  EXPECT_EQ(f.manager.proofs, 0);
}

TEST(StartupBindingTest, StopPassesUnchanged) {
  Wait f;
  f.manager.proof = {[&f]() -> ProvenBinding {
    f.control.set_stopped();
    throw MappingError("unproven");
  }};
  EXPECT_THROW((void)f.wait({}), StopRequested);
  EXPECT_EQ(f.manager.proofs, 1);
}

}  // namespace
}  // namespace zuv::startup_binding_test
