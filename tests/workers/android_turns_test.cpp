/*
 * Checks when an Android session stops its LDPlayer instance or leaves it running, and how streams
 * take turns on one instance. The first test runs each case on its own SessionRig and compares the
 * complete trace with the expected one. The next tests stay on the test's thread and cover
 * refusals, the stream hook and nested sessions. The queue tests put sessions on Holder threads,
 * whose blocks can stay open until released, and watch the queue length to know that one stream is
 * in line before the next step. Several tests finish by asking that no queue is left for the
 * index.
 */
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
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "support/error_text.hpp"
#include "support/test_env.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/target_fakes.hpp"
#include "workers/android_session_fakes.hpp"

namespace zuv::testing {
namespace {

// The outcomes of one session on LDPlayer 3 for stream 5, by where it fails and
// whether the instance ran at entry.
TEST_F(AndroidSessionTest, TheInstanceIsStoppedOrLeftRunningByTheRules) {
  // The pieces of the expected traces. "block" is added by the test itself, the others by
  // FakeInstances or through the emitter. RUNNING stands after "unlock 3" in the cases that
  // succeed: the status returns once the target lock has been given back.
  const std::string lock = "lock 3", read = "read 3", prepare = "prepare 3", block = "block",
                    stop = "stop 3 for 5", unlock = "unlock 3",
                    preparing = "5 status: PREPARING · root and local ADB",
                    starting = "5 log: Starting LDPlayer 3 for Zuv / Google authorization",
                    running = "5 status: RUNNING";
  struct Case {
    const char* name;
    // False makes the session the one that started the instance, which the "Starting LDPlayer 3"
    // line shows; much of what follows a failure depends on it.
    std::optional<bool> running;
    // A null hook here, in `block` or in `stop` does nothing, so that step succeeds.
    std::function<void(RunControl&)> prepare;
    std::function<void(RunControl&)> block;
    // Throws to play a failed stop. A CommandError or TimeoutError is logged and the earlier
    // failure or Stop goes on; after plain success there is none, so the error itself comes out. A
    // ValueError takes the earlier failure's place, and StopGraceEnded turns it into a Stop.
    std::function<void()> stop;
    // The whole trace in order, so a surplus, missing or misplaced event fails the case.
    std::vector<std::string> trace;
    std::string outcome;
  };
  // Success stops the instance, also when it ran at entry or its state was unknown. After a Stop
  // or a failed preparation it is stopped if `running` was false and left alone if it was true; a
  // failed preparation on an unknown state leaves it alone as well. A required Android action, an
  // unreadable Google window or a failure in the block leaves even a started instance running,
  // with a log line that says so.
  const std::vector<Case> cases = {
      {"success on a running instance still stops it",
       true,
       nullptr,
       nullptr,
       nullptr,
       {lock, read, preparing, prepare, block, stop,
        "5 log: LDPlayer stopped after Zuv / Google authorization", unlock, running},
       "ok"},
      {"success on an instance of unknown state stops it",
       std::nullopt,
       nullptr,
       nullptr,
       nullptr,
       {lock, read, preparing, prepare, block, stop,
        "5 log: LDPlayer stopped after Zuv / Google authorization", unlock, running},
       "ok"},
      {"an Android action for a person leaves even a started instance running",
       false,
       nullptr,
       raises<AndroidSystemActionRequired>("Confirm the Google account"),
       nullptr,
       {lock, read, starting, preparing, prepare, block,
        "5 log: LDPlayer left running for the required Android action", unlock},
       "action: Confirm the Google account"},
      {"an unreadable Google window leaves it running",
       false,
       raises<AndroidHierarchyError>("no hierarchy"),
       nullptr,
       nullptr,
       {lock, read, starting, preparing, prepare,
        "5 log: LDPlayer left running after Android could not read the Google window", unlock},
       "hierarchy: no hierarchy"},
      {"Stop in the block stops an instance the session started",
       false,
       nullptr,
       stop_raised(),
       nullptr,
       {lock, read, starting, preparing, prepare, block, stop, unlock},
       "stop"},
      {"Stop in the block leaves an instance that ran alone",
       true,
       nullptr,
       stop_raised(),
       nullptr,
       {lock, read, preparing, prepare, block, unlock},
       "stop"},
      {"Stop during the preparation is seen right after it",
       false,
       stops(),
       nullptr,
       nullptr,
       {lock, read, starting, preparing, prepare, stop, unlock},
       "stop"},
      {"a failed preparation of a started instance stops it",
       false,
       raises<CommandError>("LDPlayer lifecycle failed: boot"),
       nullptr,
       nullptr,
       {lock, read, starting, preparing, prepare, stop, unlock},
       "zuv: LDPlayer lifecycle failed: boot"},
      {"a failure after readiness leaves a started instance running",
       false,
       nullptr,
       raises<RuntimeError>("login refused"),
       nullptr,
       {lock, read, starting, preparing, prepare, block,
        "5 log: LDPlayer left running after authorization failed", unlock},
       "runtime: login refused"},
      {"a failure after readiness leaves a running instance running",
       true,
       nullptr,
       raises<RuntimeError>("login refused"),
       nullptr,
       {lock, read, preparing, prepare, block,
        "5 log: LDPlayer left running after authorization failed", unlock},
       "runtime: login refused"},
      {"a failed preparation of a running instance touches nothing",
       true,
       raises<RuntimeError>("no root"),
       nullptr,
       nullptr,
       {lock, read, preparing, prepare, unlock},
       "runtime: no root"},
      {"an instance of unknown state is never stopped after a failure",
       std::nullopt,
       raises<RuntimeError>("no root"),
       nullptr,
       nullptr,
       {lock, read, preparing, prepare, unlock},
       "runtime: no root"},
      {"a stop that times out after Stop is logged and Stop goes on",
       false,
       nullptr,
       stop_raised(),
       [] { throw TimeoutError("LDPlayer lifecycle timed out: 105 s"); },
       {lock, read, starting, preparing, prepare, block, stop,
        "5 log: Could not stop LDPlayer 3 (LDPlayer lifecycle timed out: 105 s)", unlock},
       "stop"},
      {"a stop refused by the console is logged and the first failure goes on",
       false,
       raises<RuntimeError>("no root"),
       nullptr,
       [] { throw CommandError("LDPlayer lifecycle failed: quit"); },
       {lock, read, starting, preparing, prepare, stop,
        "5 log: Could not stop LDPlayer 3 (LDPlayer lifecycle failed: quit)", unlock},
       "runtime: no root"},
      {"a stop failure of another kind takes the first failure's place",
       false,
       raises<RuntimeError>("no root"),
       nullptr,
       [] { throw ValueError("Invalid LDPlayer index"); },
       {lock, read, starting, preparing, prepare, stop, unlock},
       "<other>"},
      {"a stop the grace's end cut takes the first failure's place as a Stop",
       false,
       raises<RuntimeError>("no root"),
       nullptr,
       [] { throw StopGraceEnded("the command ldconsole"); },
       {lock, read, starting, preparing, prepare, stop,
        "5 log: The stop of LDPlayer 3 was cut at the end of the 20 s stop grace, in the "
        "command ldconsole; LDPlayer 3 is left running",
        unlock},
       "stop"},
      {"a failing stop after a Stop as the block returned is logged and ends as stopped",
       false,
       nullptr,
       stops(),
       [] { throw CommandError("LDPlayer lifecycle failed: quit"); },
       {lock, read, starting, preparing, prepare, block, stop,
        "5 log: Could not stop LDPlayer 3 (LDPlayer lifecycle failed: quit)", unlock},
       "stop"},
      {"a failing stop after success passes unhandled",
       true,
       nullptr,
       nullptr,
       [] { throw CommandError("LDPlayer lifecycle failed: quit"); },
       {lock, read, preparing, prepare, block, stop, unlock},
       "zuv: LDPlayer lifecycle failed: quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig(c.running, c.prepare, c.stop);
    std::string result;
    try {
      result = outcome([&] {
        rig.sessions.session(3, rig.control, 5, [&] {
          // Added before the case's own block runs, so that a block that throws still shows it was
          // reached.
          rig.trace.add("block");
          if (c.block) c.block(rig.control);
        });
      });
    } catch (const ValueError&) {
      // outcome() has no handler for ValueError, so it arrives here; without this catch it would
      // end the loop and the remaining cases would not run.
      result = "<other>";
    }
    EXPECT_EQ(rig.trace.lines(), c.trace);
    EXPECT_EQ(result, c.outcome);
    // The queue has to go after failures and Stops as well as after success, or a later session on
    // the index would wait behind a turn nobody holds.
    EXPECT_FALSE(rig.sessions.turns().has_queue(3));
  }
}

TEST_F(AndroidSessionTest, RefusalsBeforeTheQueueLeaveNothingBehind) {
  // No LDPlayer index at all: refused before the instance services are asked to lock or read
  // anything.
  EXPECT_EQ(error_text<RuntimeError>([&] { sessions_.session(std::nullopt, control_, 5, [] {}); }),
            "This stream needs Zuv authorization. Assign an LDPlayer and start it again.");
  // The fixture's lookup knows stream 0 only, so stream 7 ends in the same refusal as a missing
  // index.
  EXPECT_EQ(error_text<RuntimeError>([&] { sessions_.stream_session(7, control_, {}); }),
            "This stream needs Zuv authorization. Assign an LDPlayer and start it again.");
  // Makes manager() return null, which the session reports with the index it needed.
  instances_.unavailable = true;
  EXPECT_EQ(error_text<RuntimeError>([&] { sessions_.session(3, control_, 5, [] {}); }),
            "LDPlayer 3 is required for authorization but LDPlayer is unavailable");
  instances_.unavailable = false;
  // This failure comes later than the others, inside the target lock, so it also shows that the
  // lock is given back when the read throws.
  instances_.on_read = [] { throw RuntimeError("LDPlayer 3 was not found"); };
  EXPECT_EQ(error_text<RuntimeError>([&] { sessions_.session(3, control_, 5, [] {}); }),
            "LDPlayer 3 was not found");
  // The trace has been collecting since the start of the test. One lock, read and unlock belong to
  // the failed read, so the three earlier refusals added nothing.
  EXPECT_EQ(trace_.lines(), (std::vector<std::string>{"lock 3", "read 3", "unlock 3"}));
  EXPECT_FALSE(sessions_.turns().has_queue(3));

  // Stop before the turn: nothing is touched.
  RunControl stopped;
  // A control of its own, as control_ must stay unstopped for the calls above. on_read still
  // throws here, so getting StopRequested shows that the Stop was seen before the read.
  stopped.set_stopped();
  EXPECT_THROW(sessions_.session(3, stopped, 5, [] {}), StopRequested);
  // Still the three lines of the failed read: the stopped session added none.
  EXPECT_EQ(trace_.lines().size(), 3U);
  EXPECT_FALSE(sessions_.turns().has_queue(3));
}

TEST_F(AndroidSessionTest, AStreamSessionFindsItsLDPlayerAndTheBlockRunsUnderItsControl) {
  // Stream 0 is bound to LDPlayer 1; every call of the hook is a session of its own.
  std::vector<std::int64_t> indices;
  // The hook carries the stream and its control; the caller passes only the block and is given the
  // manager and the LDPlayer index.
  const AndroidSessionHook hook = sessions_.hook(0, control_);
  for (int i = 0; i < 2; ++i) {
    hook([&](EmulatorManager* manager, std::int64_t ldplayer_index) {
      EXPECT_EQ(manager, instances_.manager());
      // Commands started in the block pick up the stream's control from the thread's limits, which
      // is how a Stop reaches them. The check after the loop shows that the limits end with the
      // session.
      EXPECT_EQ(command_limits().control, &control_);
      indices.push_back(ldplayer_index);
    });
  }
  EXPECT_EQ(indices, (std::vector<std::int64_t>{1, 1}));
  EXPECT_EQ(command_limits().control, nullptr);
  EXPECT_EQ(trace_.count("0 status: RUNNING"), 2U);
  // Instances run at entry by default, and success stops them all the same, once for each call of
  // the hook.
  EXPECT_EQ(trace_.count("stop 1 for 0"), 2U);
  EXPECT_EQ(trace_.count("lock 1"), 2U);
}

TEST_F(AndroidSessionTest, ANestedTurnOfTheSameIndexFailsAtOnce) {
  std::string nested;
  sessions_.session(3, control_, 5, [&] {
    // Waiting here would never end, because the turn ahead belongs to this very thread. The error
    // is caught inside the outer block, so the outer session still ends as a success.
    nested = error_text<RuntimeError>([&] { sessions_.session(3, control_, 5, [] {}); });
    // Another index is another queue.
    sessions_.session(4, control_, 5, [] {});
  });
  EXPECT_EQ(nested, "Android work on LDPlayer 3 is already in progress on this thread");
  // The refused nested call must not leave a place in the queue behind once the outer turn is
  // over.
  EXPECT_FALSE(sessions_.turns().has_queue(3));
  EXPECT_FALSE(sessions_.turns().has_queue(4));
}

// A session on its own thread whose block waits until the test lets it go.
class Holder {
 public:
  // With `hold` false the block passes straight through when its turn comes. The thread keeps
  // `this` and references to the sessions and the trace, so a Holder must not move and those two
  // must outlive it.
  Holder(AndroidSessions& sessions, std::int64_t ldplayer_index, std::int64_t stream, Trace& trace,
         bool hold = true)
      : released_(release_.get_future().share()) {
    // Done before the thread starts, so that the block finds the future ready and never waits.
    if (!hold) release();
    // Started last, once the members the thread uses have been built.
    thread_ = std::thread([&sessions, &trace, ldplayer_index, stream, this] {
      result_ = outcome([&] {
        sessions.session(ldplayer_index, control, stream, [&] {
          trace.add("block " + std::to_string(stream));
          // Set after the trace line, so a test that has seen `entered` can count on finding the
          // "block" line.
          entered = true;
          // The limit keeps a test that forgot to release from hanging for good; the extra trace
          // line tells what happened.
          if (released_.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            trace.add("never released");
        });
      });
    });
  }
  ~Holder() {
    // The thread is still joinable when the test left without joining, for example after a failed
    // assertion. Release frees a thread inside its block, and the Stop with its notify wakes one
    // still in the queue. Destroying a joinable std::thread would terminate the program.
    if (thread_.joinable()) {
      release();
      control.set_stopped();
      control.notify();
      thread_.join();
    }
  }
  void release() {
    // A promise takes its value once and throws on a second try. The exchange lets join(), the
    // destructor and the test call this in any number and order.
    if (!released_set_.exchange(true)) release_.set_value();
  }
  std::string join() {
    release();
    thread_.join();
    // Read after the thread was joined, which makes its write visible here; result_ needs no lock
    // for that reason.
    return result_;
  }
  // For a session that has to end by itself, such as one stopped in the queue. It must not be used
  // on a block that is still held, which would sit out its 20 s limit.
  std::string join_unreleased() {
    thread_.join();
    return result_;
  }

  // Public so that a test can stop or pause this stream without touching the others.
  RunControl control;
  std::atomic<bool> entered{false};

 private:
  // Must be declared before released_, which the constructor initialises from this promise's
  // future.
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::atomic<bool> released_set_{false};
  std::string result_;
  std::thread thread_;
};

TEST_F(AndroidSessionTest, ASecondStreamWaitsWithItsStatusAndFollowsTheFirst) {
  Holder first(sessions_, 3, 5, trace_);
  wait_until([&] { return first.entered.load(); });
  Holder second(sessions_, 3, 6, trace_, false);
  // The length counts the stream that holds the turn as well as those waiting, so two means that
  // the second is in line.
  wait_until([&] { return sessions_.turns().queue_length(3) == 2; });
  wait_until([&] { return trace_.count("6 status: WAITING · LDPlayer 3 authorization") == 1; });
  EXPECT_FALSE(second.entered.load());
  EXPECT_EQ(first.join(), "ok");
  EXPECT_EQ(second.join(), "ok");

  // The first stream found the queue empty and has no WAITING status. Neither stream logs a start,
  // since the fake instance is reported as running at entry.
  EXPECT_EQ(trace_.of(5), (std::vector<std::string>{"status: PREPARING · root and local ADB",
                                                    "log: LDPlayer stopped after Zuv / Google "
                                                    "authorization",
                                                    "status: RUNNING"}));
  EXPECT_EQ(trace_.of(6), (std::vector<std::string>{"status: WAITING · LDPlayer 3 authorization",
                                                    "status: PREPARING · root and local ADB",
                                                    "log: LDPlayer stopped after Zuv / Google "
                                                    "authorization",
                                                    "status: RUNNING"}));
  // Trace::of drops the other stream's lines, so the order between the two blocks has to be read
  // from the whole trace.
  const auto lines = trace_.lines();
  EXPECT_LT(std::find(lines.begin(), lines.end(), "block 5"),
            std::find(lines.begin(), lines.end(), "block 6"));
  EXPECT_FALSE(sessions_.turns().has_queue(3));
}

TEST_F(AndroidSessionTest, TurnsAreGrantedInArrivalOrder) {
  Holder a(sessions_, 3, 10, trace_);
  wait_until([&] { return a.entered.load(); });
  // Held by pointer because each Holder's thread keeps its address, which a growing vector would
  // otherwise change.
  std::vector<std::unique_ptr<Holder>> queued;
  for (int stream = 11; stream <= 14; ++stream) {
    queued.push_back(std::make_unique<Holder>(sessions_, 3, stream, trace_, false));
    // Each stream must be in line before the next thread starts, or the scheduler would decide the
    // arrival order. The extra one is the holder: the length is 2 after stream 11 and 5 after
    // stream 14.
    wait_until([&] { return sessions_.turns().queue_length(3) == queued.size() + 1; });
  }
  // Released only now, with four streams in line, so that the grants follow from the queue and not
  // from when the threads started.
  EXPECT_EQ(a.join(), "ok");
  for (auto& holder : queued)
    EXPECT_EQ(holder->join(), "ok");
  std::vector<std::string> blocks;
  for (const auto& line : trace_.lines())
    if (line.starts_with("block ")) blocks.push_back(line);
  EXPECT_EQ(blocks,
            (std::vector<std::string>{"block 10", "block 11", "block 12", "block 13", "block 14"}));
}

TEST_F(AndroidSessionTest, AStreamStoppedInTheQueueLeavesItAndTheNextMovesUp) {
  Holder a(sessions_, 3, 5, trace_);
  wait_until([&] { return a.entered.load(); });
  Holder b(sessions_, 3, 6, trace_, false);
  wait_until([&] { return sessions_.turns().queue_length(3) == 2; });
  Holder c(sessions_, 3, 7, trace_, false);
  wait_until([&] { return sessions_.turns().queue_length(3) == 3; });

  // B stands between the holder and C, so this takes a stream out of the middle of the queue. The
  // notify wakes its wait.
  b.control.set_stopped();
  b.control.notify();
  EXPECT_EQ(b.join_unreleased(), "stop");  // while A still holds the turn
  EXPECT_TRUE(a.entered.load());
  // A and C remain of the three, so B gave up its place at once and not when its turn would have
  // come.
  EXPECT_EQ(sessions_.turns().queue_length(3), 2U);
  EXPECT_EQ(a.join(), "ok");
  EXPECT_EQ(c.join(), "ok");
  // B was created already released, so its block would have run and left this line had the turn
  // ever reached it.
  EXPECT_EQ(trace_.count("block 6"), 0U);
  // WAITING is its one event: the stopped stream neither prepared the instance nor returned to
  // RUNNING.
  EXPECT_EQ(trace_.of(6), (std::vector<std::string>{"status: WAITING · LDPlayer 3 authorization"}));
  EXPECT_FALSE(sessions_.turns().has_queue(3));
}

TEST_F(AndroidSessionTest, APausedStreamKeepsItsPlaceAndHoldsUpThoseBehind) {
  Holder a(sessions_, 3, 5, trace_);
  wait_until([&] { return a.entered.load(); });
  auto b = std::make_unique<Holder>(sessions_, 3, 6, trace_, false);
  // A still holds the turn, so the pause is in place before B could be granted it.
  b->control.set_paused(true);
  wait_until([&] { return sessions_.turns().queue_length(3) == 2; });
  Holder c(sessions_, 3, 7, trace_, false);
  wait_until([&] { return sessions_.turns().queue_length(3) == 3; });

  EXPECT_EQ(a.join(), "ok");
  // A has left and B and C remain, which puts the paused B at the head.
  wait_until([&] { return sessions_.turns().queue_length(3) == 2; });
  // B is at the head but paused: C may not pass it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(b->entered.load());
  EXPECT_FALSE(c.entered.load());
  b->control.set_paused(false);
  EXPECT_EQ(b->join(), "ok");
  EXPECT_EQ(c.join(), "ok");
  const auto lines = trace_.lines();
  EXPECT_LT(std::find(lines.begin(), lines.end(), "block 6"),
            std::find(lines.begin(), lines.end(), "block 7"));
}

TEST_F(AndroidSessionTest, DifferentLDPlayersDoNotWaitForEachOther) {
  Holder a(sessions_, 3, 5, trace_);
  wait_until([&] { return a.entered.load(); });
  // Created released, so it runs through without help, unless it wrongly queues behind stream 5,
  // whose block is still held.
  Holder other(sessions_, 4, 6, trace_, false);
  EXPECT_EQ(other.join(), "ok");  // while LDPlayer 3's turn is held
  // No WAITING status either: LDPlayer 4 has a queue of its own, and it was empty.
  EXPECT_EQ(trace_.count("6 status: WAITING · LDPlayer 4 authorization"), 0U);
  EXPECT_EQ(a.join(), "ok");
}

TEST_F(AndroidSessionTest, ManyStreamsOnTwoLDPlayersNeverShareAnInstance) {
  constexpr int kStreams = 8;
  constexpr int kTurns = 15;
  // How many sessions are inside the block of LDPlayer 3 and of LDPlayer 4 at the moment; neither
  // may pass one.
  std::atomic<int> holders[2] = {0, 0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < kStreams; ++s) {
    // `s` is captured by value because the loop changes it while the threads run; the shared
    // counters are captured by reference and outlive the joins below.
    threads.emplace_back([&, s] {
      RunControl control;
      for (int t = 0; t < kTurns; ++t) {
        // Each stream alternates between the two instances, and neighbouring streams begin on
        // different ones: stream 0 goes 3, 4, 3 and stream 1 goes 4, 3, 4. Both queues stay
        // contested that way.
        const int which = (s + t) % 2;
        try {
          sessions_.session(3 + which, control, s, [&] {
            // fetch_add returns the count before the addition, so anything but 0 means that
            // another session was already inside. The yield then gives other threads a chance to
            // run into it.
            if (holders[which].fetch_add(1) != 0) ++overlaps;
            std::this_thread::yield();
            holders[which].fetch_sub(1);
          });
          ++done;
        } catch (const std::exception&) {
          // No session here has a reason to fail, so an exception counts as a fault too. Letting
          // it escape the thread would terminate the whole test program.
          ++overlaps;
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // 8 streams with 15 turns each make 120 sessions, so no turn was lost or refused.
  EXPECT_EQ(done.load(), kStreams * kTurns);
  EXPECT_FALSE(sessions_.turns().has_queue(3));
  EXPECT_FALSE(sessions_.turns().has_queue(4));
}

}  // namespace
}  // namespace zuv::testing
