/*
 * Drives repair() through its sequence of remedies, from reconnecting a transport to restarting
 * the ADB server. Each test sets a boot age, a listener line and a list of transports, calls
 * repair with a fault, and checks the result, the recorded ADB calls and the log. A true result
 * goes with an action taken or a new online candidate; false means nothing was done that merits an
 * immediate retry. Calls on one Ladder build on each other, because spent actions, the last
 * inspection time and the last view are remembered, so their order and the clock steps between
 * them matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ldplayer/recovery.hpp"
#include "ldplayer/recovery_fakes.hpp"

namespace zuv::repair_ladder_test {
namespace {

using testing::RecoveryFixture;

const std::string kOwned = "ADB listener: owned port=5555 owners=4711:dnplayer.exe";
const MappingError kUnproven("Target 0 unresolved: emulator-5554: exact marker matches=0");
const ProvenBinding kBinding{ADBAddress{"emulator-5554", "7"}};

// A boot `age` seconds old, the listener owned, and the given transports listed.
struct Ladder : RecoveryFixture {
  // begin_boot must come before the clock moves, since the age is measured from it; in the other
  // order each boot would be 0 s old.
  Ladder(bool cold, double age, const std::vector<std::pair<std::string, std::string>>& rows = {}) {
    recovery.begin_boot(cold);
    clock.advance(age);
    listener = kOwned;
    for (const auto& [serial, state] : rows)
      manager.fake_adb.list(serial, state);
  }
  bool repair(Fault fault, const std::exception& error,
              const std::optional<ProvenBinding>& binding = std::nullopt) {
    return recovery.repair(fault, error, binding);
  }
  // Counts only helper requests made to inspect, which shows whether a call got past the age and
  // pacing gates.
  int inspections() const {
    return static_cast<int>(std::count_if(helper_requests.begin(), helper_requests.end(),
                                          [](const SetupRequest& r) { return r.inspect; }));
  }
  // Compares whole lines, prefix included, so part of a message does not match.
  bool logged(const std::string& line) const {
    return std::find(logs.begin(), logs.end(), "LDPlayer 0: " + line) != logs.end();
  }
  const std::vector<std::string>& adb_calls() const { return manager.fake_adb.calls; }
};

TEST(RepairLadderTest, ClassesActedOnAtOnce) {
  {
    // An age of 0 s shows that a server fault does not wait for the boot-age gate.
    Ladder f(false, 0);
    const ADBDeviceListError listing("adb: cannot connect to daemon");
    EXPECT_TRUE(f.repair(Fault::SERVER, listing));
    EXPECT_EQ(f.adb_calls(), (std::vector<std::string>{"recover_server"}));
    // The server step asked about isolation once and was told that no other instance is in use.
    EXPECT_EQ(f.manager.fake_adb.isolation_answers, (std::vector<bool>{true}));
    EXPECT_TRUE(f.logged("Recovery action: start or refresh the local ADB server"));
    EXPECT_TRUE(f.logged("server step"));
    EXPECT_FALSE(f.repair(Fault::SERVER, listing));
    f.recovery.begin_boot(true);
    EXPECT_FALSE(f.repair(Fault::SERVER, listing));  // once per run, not per boot
    EXPECT_EQ(f.adb_calls().size(), 1u);
  }
  {
    // At 100 s the age gates are open, so the absence of inspections below is due to the fault
    // class alone.
    Ladder f(false, 100);
    EXPECT_FALSE(f.repair(Fault::BOOT, AndroidNotReady(Fault::BOOT, "pending")));
    EXPECT_EQ(f.recovery.boot_progress(),
              "verified shell responds and sys.boot_completed is still pending");
    EXPECT_FALSE(f.repair(Fault::ROOT, AndroidNotReady(Fault::ROOT, "no root")));
    EXPECT_FALSE(f.repair(Fault::TERMINAL, MappingError("Collision: x")));
    // Two matches lead to no action here because recovery has not connected an alias itself;
    // RedundantAliasIntroducedByRecovery shows the other case.
    EXPECT_FALSE(f.repair(Fault::TERMINAL, MappingError("x: exact marker matches=2")));
    EXPECT_EQ(f.inspections(), 0);
    EXPECT_TRUE(f.adb_calls().empty());
  }
  {
    Ladder f(false, 0);
    const ADBError shell("ADB shell failed: error: closed");
    // The serial to reconnect comes from the binding, not from a device listing, so no "devices"
    // call precedes it.
    EXPECT_TRUE(f.repair(Fault::SHELL, shell, kBinding));
    EXPECT_EQ(f.adb_calls(), (std::vector<std::string>{"reconnect_target emulator-5554"}));
    EXPECT_TRUE(f.logged("reconnecting"));
    // Spent in this boot: on to the boot-age gate, which holds at 0 s.
    EXPECT_FALSE(f.repair(Fault::SHELL, shell, kBinding));
    EXPECT_FALSE(f.repair(Fault::SHELL, shell));
    EXPECT_EQ(f.inspections(), 0);
  }
}

TEST(RepairLadderTest, FailureLinesAreLoggedOnceAndAfterAnAction) {
  // At age 0 s the gate stops inspections, so the log holds only the failure lines under test.
  Ladder f(false, 0);
  EXPECT_FALSE(f.repair(Fault::TRANSPORT, kUnproven));
  EXPECT_FALSE(f.repair(Fault::TRANSPORT, kUnproven));
  ASSERT_TRUE(f.recovery.journal());
  // The first repair also starts the log, whose own line comes before the failure; the second,
  // equal failure adds nothing.
  EXPECT_EQ(f.logs, (std::vector<std::string>{
                        "LDPlayer 0: Recovery log: " + f.recovery.journal()->string(),
                        "LDPlayer 0: Readiness check failed (ADB transport or target proof): " +
                            std::string(kUnproven.what())}));
  EXPECT_TRUE(f.repair(Fault::SHELL, ADBError("shell gone"), kBinding));
  f.logs.clear();
  EXPECT_FALSE(f.repair(Fault::TRANSPORT, kUnproven));
  // After an action the same failure is reported twice: as the outcome of that action, then as a
  // readiness failure again, since the action made the remembered line stale.
  EXPECT_EQ(f.logs, (std::vector<std::string>{
                        "LDPlayer 0: Verification after reconnect the proven transport failed (ADB "
                        "transport or target proof): " +
                            std::string(kUnproven.what()),
                        "LDPlayer 0: Readiness check failed (ADB transport or target proof): " +
                            std::string(kUnproven.what())}));
  // The action's name is used for one verification line and then cleared.
  EXPECT_FALSE(f.recovery.after_action());
}

TEST(RepairLadderTest, BootAgeAndPacingGates) {
  struct Case {
    std::string name;
    bool cold;
    double age;
    std::string list2;
    int inspections;
    int listings;
  };
  using testing::running_line;
  using testing::stopped_line;
  // A warm boot is inspected by 7 s. A cold one is held at 17 s, and at 20 s it passes only if the
  // list says it is running, so an unknown state waits like a stopped one. By 28 s it passes
  // without asking, hence no listing there.
  const std::vector<Case> cases = {
      {"warm at 5 s", false, 5, running_line(0), 0, 0},
      {"warm at 7 s", false, 7, running_line(0), 1, 0},
      {"cold at 17 s", true, 17, running_line(0), 0, 0},
      {"cold at 20 s, not running", true, 20, stopped_line(0), 0, 1},
      {"cold at 20 s, running", true, 20, running_line(0), 1, 1},
      {"cold at 20 s, state unknown", true, 20, testing::unknown_line(0), 0, 1},
      {"cold at 28 s", true, 28, stopped_line(0), 1, 0},
  };
  for (const Case& c : cases) {
    Ladder f(c.cold, c.age, {{"emulator-5554", "device"}});
    f.manager.list2 = c.list2;
    (void)f.repair(Fault::TRANSPORT, kUnproven);
    EXPECT_EQ(f.inspections(), c.inspections) << c.name;
    EXPECT_EQ(f.manager.listings, c.listings) << c.name;
  }
  // Inspections are 6 s apart, also after an inspection that failed.
  Ladder f(false, 10);
  // The device listing fails after the helper has inspected; the error is logged, not thrown, and
  // the inspection still starts the 6 s wait.
  f.manager.fake_adb.devices_error = [] { throw ADBDeviceListError("adb: exit 1: boom"); };
  EXPECT_FALSE(f.repair(Fault::TRANSPORT, kUnproven));
  EXPECT_TRUE(f.logged("Could not inspect ADB recovery scope: adb: exit 1: boom"));
  f.clock.advance(5.9);
  // The wait is shared between fault classes: a VM fault 5.9 s after a transport inspection is
  // held, and at 6.1 s it goes through.
  EXPECT_FALSE(f.repair(Fault::VM, CommandError("x")));
  EXPECT_EQ(f.inspections(), 1);
  f.clock.advance(0.2);
  EXPECT_FALSE(f.repair(Fault::VM, CommandError("x")));
  EXPECT_EQ(f.inspections(), 2);
}

TEST(RepairLadderTest, NoVerifiedLocalListener) {
  struct Case {
    std::string listener;
    std::optional<ServerEndpoint> server;
  };
  // Endpoint repair needs both an owned listener and an ADB server on this machine. A local server
  // does not help when the listener is missing, nor an owned listener when the server is remote or
  // unknown.
  const std::vector<Case> cases = {
      {"ADB listener: missing port=5555 owners=", ServerEndpoint{"localhost", 5037}},
      {kOwned, ServerEndpoint{"192.168.1.5", 5037}},
      {kOwned, std::nullopt},
      {kOwned, ServerEndpoint{"::1", 5037}},  // local: goes on to list the devices
  };
  for (const Case& c : cases) {
    Ladder f(false, 10);
    f.listener = c.listener;
    f.manager.fake_adb.server = c.server;
    const bool local = c.server && c.server->host == "::1";
    EXPECT_EQ(f.repair(Fault::TRANSPORT, kUnproven), local) << c.listener;
    // The local case goes three lines further, as it reaches the endpoint reconnection.
    EXPECT_EQ(f.logs.size(), local ? 6u : 3u) << c.listener;  // journal, failure, helper line
  }
}

TEST(RepairLadderTest, OnlineCandidatesAndBootProgress) {
  Ladder f(false, 10,
           {{"localhost:5555", "device"}, {"emulator-5554", "device"}, {"other", "device"}});
  EXPECT_TRUE(f.repair(Fault::TRANSPORT, kUnproven));
  // "other" is left out because it is not a name of the verified port. This line keeps the listing
  // order, while the progress text below is sorted.
  EXPECT_TRUE(
      f.logged("Verified local listener 127.0.0.1:5555; candidate transport states: "
               "{'localhost:5555': 'device', 'emulator-5554': 'device'}"));
  EXPECT_TRUE(
      f.logged("New online candidate observed; repeating the indexed marker proof immediately"));
  EXPECT_EQ(f.recovery.boot_progress(),
            "online candidate(s) at a verified listener: emulator-5554, localhost:5555");
  // The same view: no line, no retry, the progress stays.
  f.logs.clear();
  // Exactly 6 s is enough for the next inspection.
  f.clock.advance(6);
  // Online candidates earn a retry only when the view is new; otherwise a failing proof would be
  // repeated without end.
  EXPECT_FALSE(f.repair(Fault::TRANSPORT, kUnproven));
  EXPECT_EQ(f.logs.size(), 1u);  // the helper's line only
  EXPECT_EQ(f.recovery.boot_progress(),
            "online candidate(s) at a verified listener: emulator-5554, localhost:5555");
}

TEST(RepairLadderTest, EndpointReconnection) {
  // Nothing listed: connect only, then nothing is left for an empty view.
  {
    Ladder f(false, 10);
    EXPECT_TRUE(f.repair(Fault::TRANSPORT, kUnproven));
    // With nothing listed there is nothing to disconnect, so the connect follows at once.
    EXPECT_EQ(f.adb_calls(), (std::vector<std::string>{"devices", "connect 127.0.0.1:5555"}));
    EXPECT_TRUE(f.logged("Recovery action: reconnect the verified local TCP endpoint"));
    EXPECT_TRUE(f.logged("connected to 127.0.0.1:5555"));
    f.clock.advance(6);
    EXPECT_FALSE(f.repair(Fault::TRANSPORT, kUnproven));
    // Only one call was added by the second inspection: the server remedies are not tried on an
    // empty view.
    EXPECT_EQ(f.adb_calls().size(), 3u);
  }
  // Offline forms are disconnected first; an alias that comes online ends it there.
  {
    Ladder f(false, 10, {{"127.0.0.1:5555", "offline"}, {"localhost:5555", "unauthorized"}});
    f.manager.fake_adb.on_disconnect = [&] {
      auto& listed = f.manager.fake_adb.listed;
      listed = {ADBDevice{"localhost:5555", "unauthorized", {}}};
      // The call is recorded before this runs, so the count is 2 at the first disconnect and 4 at
      // the second. Only the second therefore brings emulator-5554 online.
      if (f.manager.fake_adb.calls.size() > 3) listed = {ADBDevice{"emulator-5554", "device", {}}};
    };
    EXPECT_TRUE(f.repair(Fault::TRANSPORT, kUnproven));
    // No connect follows, because the listing after the second disconnect already shows an online
    // alias.
    EXPECT_EQ(f.adb_calls(),
              (std::vector<std::string>{"devices", "disconnect 127.0.0.1:5555", "devices",
                                        "disconnect localhost:5555", "devices"}));
    EXPECT_TRUE(f.logged("Transports after disconnect: {'localhost:5555': 'unauthorized'}"));
    EXPECT_TRUE(f.logged("Transports after disconnect: {'emulator-5554': 'device'}"));
  }
  // Cold boot with an offline candidate records progress; the connect follows.
  {
    Ladder f(true, 30, {{"127.0.0.1:5555", "offline"}});
    EXPECT_TRUE(f.repair(Fault::TRANSPORT, kUnproven));
    EXPECT_EQ(f.recovery.boot_progress(),
              "cold VM has an owned listener at 127.0.0.1:5555 and an offline ADB candidate");
    EXPECT_EQ(f.adb_calls().back(), "connect 127.0.0.1:5555");
    // The fake's disconnect leaves the listing unchanged here, so the candidate is still offline
    // and the connect is needed.
    EXPECT_TRUE(f.logged("Transports after disconnect: {'127.0.0.1:5555': 'offline'}"));
  }
}

TEST(RepairLadderTest, ServerRemediesThenAuthorizationError) {
  Ladder f(false, 10, {{"emulator-5554", "unauthorized"}});
  const auto step = [&] {
    // Each step waits out the 6 s between inspections; without this the second step would be held
    // and return false.
    f.clock.advance(6);
    return f.repair(Fault::TRANSPORT, kUnproven);
  };
  EXPECT_TRUE(step());  // endpoint reconnection
  EXPECT_TRUE(step());  // refresh
  // The server step receives all three names of the target, sorted, although only one of them is
  // listed.
  EXPECT_EQ(f.adb_calls().back(), "recover_server 127.0.0.1:5555 emulator-5554 localhost:5555");
  EXPECT_TRUE(step());  // restart, which frees the reconnection
  EXPECT_EQ(f.adb_calls().back(), "restart_server 127.0.0.1:5555 emulator-5554 localhost:5555");
  EXPECT_TRUE(step());  // endpoint reconnection once more
  EXPECT_EQ(f.adb_calls().back(), "connect 127.0.0.1:5555");
  try {
    (void)step();
    FAIL() << "no error";
  } catch (const AndroidNotReady& error) {
    // The fifth step finds each remedy spent and the device still unauthorized. That needs a
    // person at the device, so it is raised as TERMINAL instead of returning false.
    EXPECT_EQ(error.fault(), Fault::TERMINAL);
    EXPECT_STREQ(error.what(), "Android ADB authorization is required on the selected LDPlayer");
  }
  // Offline only: the ladder ends quietly.
  Ladder g(false, 10, {{"emulator-5554", "offline"}});
  // Four steps use up the same remedies as above: reconnection, refresh, restart and reconnection
  // again.
  for (int i = 0; i < 4; ++i) {
    g.clock.advance(6);
    (void)g.repair(Fault::TRANSPORT, kUnproven);
  }
  g.clock.advance(6);
  EXPECT_FALSE(g.repair(Fault::TRANSPORT, kUnproven));
}

TEST(RepairLadderTest, RedundantAliasIntroducedByRecovery) {
  Ladder f(false, 10);
  EXPECT_TRUE(f.repair(Fault::TRANSPORT, kUnproven));  // connects 127.0.0.1:5555
  // One device is now online under two serials, so the marker proof finds it twice.
  f.manager.fake_adb.list("127.0.0.1:5555", "device");
  f.manager.fake_adb.list("emulator-5554", "device");
  const MappingError twice("Target 0 unresolved: exact marker matches=2");
  // At once, although the last inspection was just now.
  EXPECT_TRUE(f.repair(Fault::TERMINAL, twice));
  // The TCP name that recovery connected is removed and emulator-5554 stays, leaving one match.
  EXPECT_EQ(f.adb_calls().back(), "disconnect 127.0.0.1:5555");
  EXPECT_TRUE(f.logged("Recovery action: remove the redundant TCP alias introduced by recovery"));
  EXPECT_FALSE(f.repair(Fault::TERMINAL, twice));
  // Without both serials online it declines.
  Ladder g(false, 10);
  EXPECT_TRUE(g.repair(Fault::TRANSPORT, kUnproven));
  g.manager.fake_adb.list("127.0.0.1:5555", "device");
  EXPECT_FALSE(g.repair(Fault::TERMINAL, twice));
  // It looked at the devices and stopped: dropping the TCP name without emulator-5554 online would
  // cut the only connection.
  EXPECT_EQ(g.adb_calls().back(), "devices");
}

}  // namespace
}  // namespace zuv::repair_ladder_test
