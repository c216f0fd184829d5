// Scripted stand-ins for the emulator manager, its ADB client and the lifecycle helper,
// driven by a manual clock so that every window and boot age passes in no time.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/manual_clock.hpp"
#include "core/run_control.hpp"
#include "ldplayer/instance_list.hpp"
#include "ldplayer/recovery.hpp"
#include "ldplayer/target_proof.hpp"
#include "support/test_env.hpp"

namespace zuv::testing {

// "extended10" list2 lines.
inline std::string running_line(int index, const std::string& name = "LDPlayer") {
  // Index 0 gives "0,LDPlayer,11,22,1,100,200,720,1280,320". The fifth field is the running state:
  // 1 here, 0 in the stopped line and 2 in the unknown one.
  return std::to_string(index) + "," + name + ",11,22,1,100,200,720,1280,320\r\n";
}
inline std::string stopped_line(int index, const std::string& name = "LDPlayer",
                                int vbox_pid = -1) {
  // Only the second process field can be set; by default both are -1, as for an instance with no
  // processes left.
  return std::to_string(index) + "," + name + ",0,0,0,-1," + std::to_string(vbox_pid) +
         ",720,1280,320\r\n";
}
inline std::string unknown_line(int index, const std::string& name = "LDPlayer") {
  return std::to_string(index) + "," + name + ",11,22,2,100,200,720,1280,320\r\n";
}

// Records each call as text before acting on it, so a call that then throws is still in the list.
// With nothing scripted it plays a healthy device: booted, with a working shell and root.
class FakeADB : public ReadinessADB {
 public:
  bool boot_completed(const ADBAddress& address) override {
    calls.push_back("boot_completed " + address.serial);
    return next(boot, true);
  }
  StartupStatus startup_status(const ADBAddress& address) override {
    calls.push_back("startup_status " + address.serial);
    return next(status, StartupStatus{true, true, "0"});
  }
  std::vector<ADBDevice> devices() override {
    calls.push_back("devices");
    // Runs before the rows are returned and is expected to throw; if it returns normally, the
    // listed rows are still given.
    if (devices_error) devices_error();
    return listed;
  }
  std::string connect(const std::string& endpoint, bool invalidate_all) override {
    calls.push_back("connect " + endpoint + (invalidate_all ? " all" : ""));
    // Runs before the reply is returned, so a test can change the device rows here to show what
    // connecting did, or throw to make the connection fail.
    if (on_connect) on_connect();
    return "connected to " + endpoint;
  }
  std::string disconnect(const std::string& endpoint) override {
    calls.push_back("disconnect " + endpoint);
    if (on_disconnect) on_disconnect();
    return "disconnected " + endpoint;
  }
  std::string reconnect_target(const ADBAddress& address) override {
    calls.push_back("reconnect_target " + address.serial);
    // Without a transport ID the call fails, so a test notices a reconnect that was asked for on
    // an unpinned address.
    if (!address.transport_id)
      throw ADBError("Cannot reconnect a target without a pinned transport ID");
    return "reconnecting";
  }
  void recover_server(const std::set<std::string>& serials, const RecoveryReport& report,
                      const std::function<bool()>& can_reset, bool restart) override {
    std::string text = restart ? "restart_server" : "recover_server";
    // A std::set iterates in sorted order, so the recorded text does not depend on the order in
    // which serials were added.
    for (const std::string& serial : serials)
      text += " " + serial;
    calls.push_back(text);
    // Asks the caller's isolation check once and keeps the answer, but resets nothing whatever it
    // says; tests read the answer afterwards.
    isolation_answers.push_back(can_reset());
    report("server step");
  }
  void server_lease(const std::function<void()>& block, const LeaseNotice& notice) override {
    calls.push_back("lease");
    // The order matters: first the wait, which may give notice or throw, then the lease error,
    // then the block. If either hook throws, the block never runs, which is how a test shows that
    // no work is done without the lease.
    if (lease_wait) lease_wait(notice);
    if (lease_error) lease_error();
    block();
  }
  // What happens while the lease is waited for, given the wait's notice.
  std::function<void(const LeaseNotice&)> lease_wait;
  std::optional<ServerEndpoint> _server_endpoint() override { return server; }

  // Adds a device row.
  void list(const std::string& serial, const std::string& state) {
    listed.push_back(ADBDevice{serial, state, {}});
  }

  std::vector<std::string> calls;
  std::deque<bool> boot;
  std::deque<StartupStatus> status;
  std::vector<ADBDevice> listed;
  std::function<void()> devices_error;
  std::function<void()> lease_error;
  std::function<void()> on_connect;
  std::function<void()> on_disconnect;
  // The default endpoint; a test that expects the lease's path in a log line must build it from
  // this same host and port.
  std::optional<ServerEndpoint> server = ServerEndpoint{"localhost", 5037};
  std::vector<bool> isolation_answers;

 private:
  template <typename T>
  static T next(std::deque<T>& queue, T fallback) {
    // An empty queue means not scripted, so the healthy fallback is used.
    if (queue.empty()) return fallback;
    T value = queue.front();
    // The last value is never removed and so repeats for ever: {false, true} answers false, true,
    // true and so on. A single entry is a permanent state.
    if (queue.size() > 1) queue.pop_front();
    return value;
  }
};

// Serves proofs and instance listings from scripts and counts both, so that a test can tell how
// often the recovery asked.
class FakeManager : public TargetProofService {
 public:
  ProvenBinding _verified(int index, bool fresh) override {
    ++proofs;
    // A cached proof could name a device that has since changed, so any request that is not fresh
    // fails the test.
    EXPECT_TRUE(fresh);
    if (!proof.empty()) {
      // The step is copied out before the pop, which would otherwise destroy the function about to
      // be called. As in the ADB queues, the last step stays and repeats.
      std::function<ProvenBinding()> step = proof.front();
      if (proof.size() > 1) proof.pop_front();
      return step();
    }
    // Unscripted, the proof succeeds: index 0 gives emulator-5554 and index 1 emulator-5556, both
    // with transport ID 7.
    return ProvenBinding{ADBAddress{"emulator-" + std::to_string(5554 + 2 * index), "7"}};
  }
  void invalidate(std::optional<int> index) override { invalidated.push_back(index); }
  std::filesystem::path console_executable() const override {
    return "/opt/LDPlayer/ldconsole.exe";
  }
  std::vector<LDInstance> instances() override {
    ++listings;
    if (!list2_sequence.empty()) {
      // The entry taken becomes list2, so once the sequence has run out its last listing keeps
      // being returned. A value set in list2 beforehand is overwritten by the first entry.
      list2 = list2_sequence.front();
      list2_sequence.pop_front();
    }
    return parse_list2(list2);
  }
  // Null stands for a manager without an ADB client; otherwise the pointer is to a member and
  // lives as long as the manager.
  ReadinessADB* adb() override { return has_adb ? &fake_adb : nullptr; }

  FakeADB fake_adb;
  bool has_adb = true;
  std::string list2 = running_line(0);
  std::deque<std::string> list2_sequence;
  std::deque<std::function<ProvenBinding()>> proof;
  std::vector<std::optional<int>> invalidated;
  int proofs = 0;
  int listings = 0;
};

// One recovery on fakes, its report lines and a scripted helper.
struct RecoveryFixture {
  // The callbacks capture this, so the fixture has to stay where it was built: in a copy they
  // would still write to the first object's logs.
  explicit RecoveryFixture(int index = 0)
      : recovery(
            manager, index, control,
            [this](const std::string& kind, const std::string& message) {
              (kind == "log" ? logs : statuses).push_back(message);
            },
            [this](const std::filesystem::path& folder, std::int64_t which,
                   const SetupReport& report, const SetupRequest& request) -> SetupResult {
              EXPECT_EQ(folder, "/opt/LDPlayer");
              // Recorded before the scripted step runs, so a step that throws still counts as a
              // run and can count its own request.
              helper_requests.push_back(request);
              report("LDPlayer " + std::to_string(which) + ": helper line");
              if (helper_step) helper_step(request);
              // One helper serves two kinds of request: an inspection is answered with the
              // listener text, any other with whether it changed the configuration.
              if (request.inspect) return listener;
              return configured;
            }) {}

  TempDir tmp;
  // Declared after the folder it points into and before the recovery, so the variable is already
  // redirected when the recovery is built.
  ScopedEnv local{"LOCALAPPDATA", (tmp.path() / "local").string()};
  ManualClock clock;
  RunControl control{false, false, clock};
  FakeManager manager;
  std::vector<std::string> logs;
  std::vector<std::string> statuses;
  std::vector<SetupRequest> helper_requests;
  std::function<void(const SetupRequest&)> helper_step;
  std::string listener;
  bool configured = false;
  // Must stay the last member: members are built in order of declaration and destroyed in reverse,
  // so the manager, control and logs it uses exist before it and outlive it.
  LDPlayerRecovery recovery;
};

}  // namespace zuv::testing
