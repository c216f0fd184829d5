// Fakes of the Android sessions' services: every call and emitted line in one trace.
#pragma once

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
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "support/error_text.hpp"
#include "support/test_env.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/target_fakes.hpp"
#include "workers/android_turns.hpp"

namespace zuv::testing {

// Calls and events in one order. Thread-safe.
class Trace {
 public:
  // Holder threads and the test's own thread write here at once, so the lock keeps each line whole
  // and the vector sound.
  void add(std::string line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy taken under the lock, so that a caller can walk it while other threads go on
  // adding lines.
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines of one stream's events ("<stream> <kind>: <message>"), without the prefix.
  std::vector<std::string> of(std::int64_t stream) const {
    // The trailing space keeps stream 5 from matching stream 50. Lines of the instance services
    // such as "stop 3 for 5" begin with a word and so are not found.
    const std::string prefix = std::to_string(stream) + " ";
    std::vector<std::string> found;
    for (const auto& line : lines())
      if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    return found;
  }
  // Compares whole lines, prefix included: count("stop 3 for 5") does not see "stop 3 for 50".
  std::size_t count(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : lines())
      n += l == line ? 1 : 0;
    return n;
  }
  // The returned function holds a pointer to this trace, which must outlive whatever emits through
  // it. A call with 5, "log" and "x" adds "5 log: x".
  WorkerEmit emit() {
    return [this](std::int64_t index, const std::string& kind, const std::string& message) {
      add(std::to_string(index) + " " + kind + ": " + message);
    };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The instance services over a real emulator manager (fake console and adb), so that
// the target lock is the manager's own.
class FakeInstances final : public AndroidInstanceServices {
 public:
  // The lock folder is a temporary one of this object's own, so that its target locks never meet
  // those of another test or process.
  explicit FakeInstances(Trace& trace) : trace_(trace) {
    world_.add_pair(3);
    EmulatorManagerOptions options;
    options.lock_dir = locks_.path();
    manager_ = std::make_unique<EmulatorManager>(std::make_shared<FakeConsole>(world_),
                                                 std::make_shared<FakeAdb>(world_), options);
  }

  // The answer of instance_running: true for an instance that runs at entry, false for one the
  // session has to start, nullopt for an unknown state.
  std::optional<bool> running = true;
  bool unavailable = false;
  std::function<void(RunControl&)> on_prepare;
  std::function<void()> on_stop;
  std::function<void()> on_read;

  EmulatorManager* manager() override { return unavailable ? nullptr : manager_.get(); }
  void target_lock(std::int64_t ldplayer_index, RunControl& control,
                   const std::function<void()>& block) override {
    // The base class takes the real lock and only the block is wrapped, so "lock" is written once
    // the lock is held and "unlock" while it still is.
    AndroidInstanceServices::target_lock(ldplayer_index, control, [&] {
      trace_.add("lock " + std::to_string(ldplayer_index));
      try {
        block();
      } catch (...) {
        // A failing block leaves its "unlock" line too, and the exception goes on unchanged to the
        // session, which decides by it.
        trace_.add("unlock " + std::to_string(ldplayer_index));
        throw;
      }
      trace_.add("unlock " + std::to_string(ldplayer_index));
    });
  }
  std::optional<bool> instance_running(std::int64_t ldplayer_index) override {
    trace_.add("read " + std::to_string(ldplayer_index));
    // The hook runs after the trace line, so a read that throws is still on record.
    if (on_read) on_read();
    return running;
  }
  void prepare_instance(std::int64_t ldplayer_index, std::int64_t stream_index,
                        RunControl& control) override {
    // Written straight to the trace in the emitter's format, so that Trace::of finds it among the
    // stream's events.
    trace_.add(std::to_string(stream_index) + " status: PREPARING · root and local ADB");
    trace_.add("prepare " + std::to_string(ldplayer_index));
    if (on_prepare) on_prepare(control);
  }
  void stop_instance(std::int64_t ldplayer_index, std::int64_t report_index) override {
    trace_.add("stop " + std::to_string(ldplayer_index) + " for " + std::to_string(report_index));
    // A hook that throws plays a stop that failed; "stop" is in the trace by then.
    if (on_stop) on_stop();
  }

 private:
  Trace& trace_;
  TempDir locks_;
  World world_;
  std::unique_ptr<EmulatorManager> manager_;
};

// One case's own instances and sessions, so that nothing carries over between cases.
struct SessionRig {
  // `grace_clock`, the clock of the instance stop's stop grace, must outlive the rig.
  SessionRig(std::optional<bool> running, std::function<void(RunControl&)> prepare,
             std::function<void()> stop, const Clock& grace_clock = real_clock())
      : sessions{instances, trace.emit(), nullptr, 0.15, grace_clock} {
    // Set after the sessions are built, which is early enough because they are consulted when a
    // session runs. A test may replace a hook on `instances` until then.
    instances.running = running;
    instances.on_prepare = std::move(prepare);
    instances.on_stop = std::move(stop);
  }
  // The order of these members matters: instances refer to the trace and sessions to both, so each
  // is built after what it uses and destroyed before it.
  Trace trace;
  FakeInstances instances{trace};
  AndroidSessions sessions;
  RunControl control;
};

// What a session raised, as "<kind>: <text>".
inline std::string outcome(const std::function<void()>& f) {
  // The first matching handler wins, so a CommandError comes out as "zuv: ...". An exception no
  // handler matches, such as ValueError, passes through to the caller.
  try {
    f();
  } catch (const StopRequested&) {
    return "stop";
  } catch (const AndroidSystemActionRequired& e) {
    return std::string("action: ") + e.what();
  } catch (const AndroidHierarchyError& e) {
    return std::string("hierarchy: ") + e.what();
  } catch (const ZuvError& e) {
    return std::string("zuv: ") + e.what();
  } catch (const TimeoutError& e) {
    return std::string("timeout: ") + e.what();
  } catch (const RuntimeError& e) {
    return std::string("runtime: ") + e.what();
  }
  return "ok";
}

template <typename E>
inline std::function<void(RunControl&)> raises(std::string text) {
  // The text is captured by value, as the function is called long after raises() has returned.
  return [text](RunControl&) { throw E(text); };
}
// Sets the flag and returns normally, so the session has to notice the Stop itself; stop_raised()
// throws and leaves the flag unset.
inline std::function<void(RunControl&)> stops() {
  return [](RunControl& control) { control.set_stopped(); };
}
inline std::function<void(RunControl&)> stop_raised() {
  return [](RunControl&) { throw StopRequested(); };
}

class AndroidSessionTest : public ::testing::Test {
 protected:
  Trace trace_;
  FakeInstances instances_{trace_};
  AndroidSessions sessions_{instances_, trace_.emit(), [](std::int64_t stream) {
                              // Only stream 0 has an LDPlayer; for another stream the empty result
                              // leads to the refusal for a missing authorization.
                              return stream == 0 ? std::optional<std::int64_t>(1)
                                                 : std::optional<std::int64_t>();
                            }};
  RunControl control_;
};

// Waits for a condition another thread makes true; a test that never sees it fails.
template <typename F>
void wait_until(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    // A failed ASSERT returns from this function only, which is why it must return void; the
    // calling test carries on with the failure recorded.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never met";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zuv::testing
