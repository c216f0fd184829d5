#include "workers/android_turns.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "android/adb_client.hpp"
#include "core/clock.hpp"
#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/file_lock.hpp"
#include "core/manual_clock.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "support/error_text.hpp"
#include "support/test_env.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/target_fakes.hpp"
#include "workers/android_session_fakes.hpp"

namespace zuv::testing {
namespace {

// The instance's stop runs under the worker's control, so that a Stop reaches the
// lifecycle helper; a stop that follows a Stop runs without it, for the helper's stop
// grace only, also when the Stop came as the block returned.
TEST_F(AndroidSessionTest, TheInstanceStopObeysStopAndAfterStopGetsTheStopGrace) {
  struct Case {
    const char* name;
    std::optional<bool> running;
    std::function<void(RunControl&)> prepare;
    std::function<void(RunControl&)> block;
    bool after_stop;
  };
  const std::vector<Case> cases = {
      {"after success", true, nullptr, nullptr, false},
      {"after a failed preparation", false, raises<CommandError>("LDPlayer lifecycle failed"),
       nullptr, false},
      {"after Stop in the block", false, nullptr,
       [](RunControl& control) {
         control.set_stopped();
         throw StopRequested();
       },
       true},
      {"Stop set as the block returns", false, nullptr,
       [](RunControl& control) { control.set_stopped(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CommandLimits> seen;
    bool ran = false;
    SessionRig rig(c.running, c.prepare, [&] {
      seen = command_limits();
      // The runner refuses to start a command under a stopped control.
      ran = seen->control == nullptr || !seen->control->stopped();
    });
    const double before = real_clock().monotonic();
    (void)outcome([&] {
      rig.sessions.session(3, rig.control, 5, [&] {
        if (c.block) c.block(rig.control);
      });
    });
    const double after = real_clock().monotonic();
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(ran);
    if (c.after_stop) {
      EXPECT_EQ(seen->control, nullptr);
      ASSERT_TRUE(seen->deadline.has_value());
      EXPECT_GE(*seen->deadline, before + 20.0);
      EXPECT_LE(*seen->deadline, after + 20.0);
    } else {
      EXPECT_EQ(seen->control, &rig.control);
      EXPECT_EQ(seen->deadline, std::nullopt);
    }
    EXPECT_EQ(command_limits().control, nullptr);
  }
}

// Another process's recovery of the ADB server: the exclusive lease on the
// operations file, taken on a thread of its own and held until released.
class ExclusiveLease {
 public:
  ExclusiveLease() {
    std::promise<void> taken;
    auto held = taken.get_future();
    thread_ = std::thread([this, &taken] {
      bool held = false;
      try {
        file_lock(*ADBClient::_server_path("operations"), 5, FileLockOptions{.shared = false}, [&] {
          held = true;
          taken.set_value();
          released_.wait();
        });
      } catch (...) {
        // Only a lock never taken is the test's failure; `taken` is gone once it was.
        if (!held) taken.set_exception(std::current_exception());
      }
    });
    held.get();
  }
  ~ExclusiveLease() {
    release();
    thread_.join();
  }
  ExclusiveLease(const ExclusiveLease&) = delete;
  ExclusiveLease& operator=(const ExclusiveLease&) = delete;
  void release() {
    if (!released_set_.exchange(true)) release_.set_value();
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> released_set_{false};
  std::thread thread_;
};

// A temporary folder as TMPDIR and no ADB server address from outside, so that the
// shared ADB server lease lives in the test's own folder.
struct LeaseFolder {
  const std::filesystem::path& path() const { return tmp.path(); }

  TempDir tmp;
  const ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  const ScopedEnv socket{"ADB_SERVER_SOCKET", std::nullopt};
  const ScopedEnv address{"ANDROID_ADB_SERVER_ADDRESS", std::nullopt};
  const ScopedEnv port{"ANDROID_ADB_SERVER_PORT", std::nullopt};
};

// The user's Stop, also ending a pause the test set, and waking the waits.
void press_stop(RunControl& control) {
  control.set_stopped();
  control.set_paused(false);
  control.notify();
}

// A case's preparation: none, or one that reaches the lease as the block would
// (`to_lease`) and then fails as the lifecycle's boot does.
std::function<void(RunControl&)> failing_preparation(
    bool failed, const std::function<void(RunControl&)>& to_lease) {
  if (!failed) return nullptr;
  return [to_lease](RunControl& control) {
    to_lease(control);
    throw CommandError("LDPlayer lifecycle failed: boot");
  };
}

// The session of instance 3 for worker 5 on a thread of its own, to its outcome; its
// block reaches the lease (`to_lease`) unless a failed preparation did.
std::future<std::string> start_session(SessionRig& rig, bool failed_preparation,
                                       const std::function<void(RunControl&)>& to_lease) {
  return std::async(std::launch::async, [&rig, failed_preparation, to_lease] {
    return outcome([&] {
      rig.sessions.session(3, rig.control, 5, [&] {
        if (!failed_preparation) to_lease(rig.control);
      });
    });
  });
}

// The stop of an instance the session started runs to its end whenever Stop comes
// while another process holds the ADB lease: the stop waits for the shared lease and
// runs the lifecycle helper as the controller's stop does (its own 105 s budget, the
// helper told of Stop through on_stop), and the helper starts in every case, within
// twenty seconds of the Stop.
TEST(AndroidInstanceStopTest, TheHelperStartsWithinTheStopGraceWheneverStopComes) {
  enum class Stop { none, as_the_block_returns, in_the_lease_wait, at_the_runner, in_the_helper };
  struct Case {
    const char* name;
    bool failed_preparation;  // the stop after "failed before it was ready"
    Stop stop;
    std::string outcome;
  };
  const std::string failed = "zuv: LDPlayer lifecycle failed: boot";
  const std::vector<Case> cases = {
      {"no Stop", false, Stop::none, "ok"},
      {"Stop as the block returns", false, Stop::as_the_block_returns, "ok"},
      {"Stop while the lease is waited for", false, Stop::in_the_lease_wait, "ok"},
      {"Stop just before the runner starts the helper", false, Stop::at_the_runner, "ok"},
      {"Stop while the helper runs", false, Stop::in_the_helper, "stop"},
      {"failed preparation, no Stop", true, Stop::none, failed},
      {"failed preparation, Stop while the lease is waited for", true, Stop::in_the_lease_wait,
       failed},
      {"failed preparation, Stop just before the runner", true, Stop::at_the_runner, failed},
  };
  const LeaseFolder tmp;
  const Runner runner;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path started = tmp.path() / ("started-" + std::to_string(round));
    const std::filesystem::path cancel = tmp.path() / ("cancel-" + std::to_string(round++));
    // The test's own Stop during the session, either end of it: the moment it was set.
    std::atomic<double> stop_set{0.0};
    const auto stop = [&](RunControl& control) {
      stop_set = real_clock().monotonic();
      press_stop(control);
    };
    // The pause lets the test see the lease wait: its checkpoint holds.
    const auto to_lease = [&](RunControl& control) {
      if (c.stop == Stop::as_the_block_returns) stop(control);
      if (c.stop == Stop::in_the_lease_wait) control.set_paused(true);
    };
    SessionRig rig(false, failing_preparation(c.failed_preparation, to_lease), nullptr);
    std::optional<CommandLimits> helper_budget;
    double helper_at = 0.0;
    std::atomic<bool> lease_wait{false};
    rig.instances.on_stop = [&] {
      const auto budget = command_budget(real_clock().monotonic() + 105, nullptr);
      lease_wait = true;
      ADBClient::shared_server_lease([&] {
        if (c.stop == Stop::at_the_runner) stop(rig.control);
        helper_budget = command_limits();
        helper_at = real_clock().monotonic();
        // Ends at once, or in the last case when its cancel file appears.
        const std::string wait =
            c.stop == Stop::in_the_helper ? "while [ ! -e \"$2\" ]; do sleep 0.01; done" : "true";
        (void)runner.run({"sh", "-c", "touch \"$1\"; " + wait, "sh", started, cancel},
                         RunOptions{.on_stop = [&] { std::ofstream(cancel) << "cancel"; }});
      });
    };
    std::optional<ExclusiveLease> recovery;
    recovery.emplace();
    auto session = start_session(rig, c.failed_preparation, to_lease);
    wait_until([&] { return lease_wait.load(); });
    if (c.stop == Stop::in_the_lease_wait) {
      wait_until([&] { return rig.control.held(); });
      stop(rig.control);
    }
    recovery.reset();
    if (c.stop == Stop::in_the_helper) {
      wait_until([&] { return std::filesystem::exists(started); });
      stop(rig.control);
    }
    const std::string result = session.get();
    EXPECT_EQ(result, c.outcome);
    EXPECT_TRUE(std::filesystem::exists(started));  // the helper ran
    EXPECT_EQ(rig.trace.count("stop 3 for 5"), 1U);
    if (!helper_budget) {
      ADD_FAILURE() << "the helper never ran";
      continue;
    }
    EXPECT_EQ(std::filesystem::exists(cancel), c.stop == Stop::in_the_helper);
    if (c.stop == Stop::none || c.stop == Stop::in_the_helper) {
      EXPECT_EQ(helper_budget->control, &rig.control);
    } else {
      // The grace counts from the moment a wait saw the Stop, set before the helper.
      EXPECT_EQ(helper_budget->control, nullptr);
      ASSERT_TRUE(helper_budget->deadline.has_value());
      EXPECT_GE(*helper_budget->deadline, stop_set.load() + 20.0);
      EXPECT_LE(*helper_budget->deadline, helper_at + 20.0);
    }
    EXPECT_FALSE(rig.sessions.turns().has_queue(3));
  }
}

// A stop that outlives the stop grace, whichever wait the grace's end cuts (the ADB
// lease held past it, the lifecycle helper told of Stop or not, the console's list
// after it): the session ends as stopped, also in place of a failed preparation, and
// its log says that the stop was cut and the instance is left running. One manual
// clock serves the grace, the stop's budget and its commands, so that the test moves
// time past the grace.
TEST(AndroidInstanceStopTest, AStopThatOutlivesTheStopGraceEndsAsStoppedLeavingTheInstanceRunning) {
  enum class Stop {
    as_the_block_returns,
    in_the_lease_wait,
    at_the_runner,
    in_the_helper,
    in_the_list
  };
  struct Case {
    const char* name;
    bool failed_preparation;
    Stop stop;
    bool lease_held;  // another process holds the ADB lease past the grace
  };
  const std::vector<Case> cases = {
      {"Stop as the block returns, the lease held past the grace", false,
       Stop::as_the_block_returns, true},
      {"Stop in the lease wait, the lease held past the grace", false, Stop::in_the_lease_wait,
       true},
      {"Stop just before the runner, the helper runs past the grace", false, Stop::at_the_runner,
       false},
      {"Stop while the helper runs, the helper ignores its cancel file", false, Stop::in_the_helper,
       false},
      {"Stop while the console's list runs past the grace", false, Stop::in_the_list, false},
      {"failed preparation, Stop in the lease wait, the lease held past the grace", true,
       Stop::in_the_lease_wait, true},
  };
  const LeaseFolder tmp;
  const std::string lease = "the wait for the shared ADB server lease (" +
                            ADBClient::_server_path("operations")->string() + ")";
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(false);
    const Runner runner(RunnerOptions{.timeout = 300}, nullptr, clock);
    const std::filesystem::path running = tmp.path() / ("running-" + std::to_string(round++));
    std::atomic<bool> stop_set{false};
    const auto stop = [&](RunControl& control) {
      press_stop(control);
      stop_set = true;
    };
    const auto to_lease = [&](RunControl& control) {
      if (c.stop == Stop::as_the_block_returns) stop(control);
      if (c.stop == Stop::in_the_lease_wait) control.set_paused(true);
    };
    SessionRig rig(false, failing_preparation(c.failed_preparation, to_lease), nullptr, clock);
    std::atomic<bool> lease_wait{false};
    // A command that runs until the test's clock ends it; it says when it runs.
    const auto hangs = [&](RunOptions options) {
      (void)runner.run({"sh", "-c", "touch \"$1\"; exec sleep 600", "sh", running}, options);
    };
    rig.instances.on_stop = [&] {
      const auto budget = command_budget(clock.monotonic() + 105, nullptr, clock);
      lease_wait = true;
      ADBClient::shared_server_lease([&] {
        if (c.stop == Stop::at_the_runner) stop(rig.control);
        const RunOptions helper{.on_stop = [] {}};
        if (c.stop == Stop::in_the_list) {
          (void)runner.run({"true"}, helper);
          hangs({});
        } else {
          hangs(helper);
        }
      });
    };
    std::optional<ExclusiveLease> recovery;
    if (c.lease_held) recovery.emplace();
    auto session = start_session(rig, c.failed_preparation, to_lease);
    wait_until([&] { return lease_wait.load(); });
    if (c.stop == Stop::in_the_lease_wait) {
      wait_until([&] { return rig.control.held(); });
      stop(rig.control);
    }
    if (c.stop == Stop::in_the_helper || c.stop == Stop::in_the_list) {
      wait_until([&] { return std::filesystem::exists(running); });
      stop(rig.control);
    }
    wait_until([&] { return stop_set.load(); });
    // Time moves on from the Stop until the grace's end has cut the stop.
    const auto ended = [&] {
      return session.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
    };
    wait_until([&] {
      clock.advance(0.25);
      return ended();
    });
    const std::string result = session.get();
    EXPECT_EQ(result, "stop");
    const std::string during = c.lease_held ? lease : "the command sh";
    const auto logs = rig.trace.of(5);
    EXPECT_EQ(std::count(logs.begin(), logs.end(),
                         "log: The stop of LDPlayer 3 was cut at the end of the 20 s stop "
                         "grace, in " +
                             during + "; LDPlayer 3 is left running"),
              1)
        << ::testing::PrintToString(logs);
    EXPECT_EQ(std::count(logs.begin(), logs.end(),
                         "log: LDPlayer stopped after Zuv / Google authorization"),
              0);
    EXPECT_EQ(rig.trace.count("stop 3 for 5"), 1U);
    EXPECT_EQ(std::filesystem::exists(running), !c.lease_held);
    EXPECT_FALSE(rig.sessions.turns().has_queue(3));
  }
}

}  // namespace
}  // namespace zuv::testing
