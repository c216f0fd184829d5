/*
 * Checks how `target_lock` runs a block under two layers, a lock inside the process and a lock
 * file per index, and what a failure in or before the block does to the resolver's binding and the
 * cached geometry. Further managers over the same fake world each change the options: no lock
 * folder leaves the in-process layer alone, a manual clock lets the wait for the file pass without
 * real time, and substituted lock calls make locking fail. Latches and a clock that reports a
 * refused waiter put the threads in order, so the tests need no sleeps.
 */
#include <atomic>
#include <cerrno>
#include <latch>
#include <thread>

#include "core/digest.hpp"
#include "core/file_lock.hpp"
#include "core/manual_clock.hpp"
#include "core/run_control.hpp"
#include "core/text.hpp"
#include "platform/file_lock.hpp"
#include "targets/manager_fixture.hpp"

namespace zuv::testing {
namespace {

std::vector<std::filesystem::path> lock_files(const std::filesystem::path& dir) {
  // The folder may be absent while no lock has been taken, and iterating over an absent folder
  // would throw, so absent counts as empty.
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files.push_back(entry.path());
  return files;
}

// With a wait of zero this is a probe: `file_lock` either runs the empty block and gives the lock
// back, or throws `TimeoutError` because someone holds the file. Any other error passes through
// instead of counting as locked. It also sees a lock that a manager in this same process holds.
bool file_is_locked(const std::filesystem::path& path) {
  try {
    file_lock(path, 0, {}, [] {});
    return false;
  } catch (const TimeoutError&) {
    return true;
  }
}

TEST_F(ManagerTest, IndicesOutsideTheRangeTouchNothing) {
  // These are the nearest invalid values on either side: 0 to 99998 are accepted, as the second
  // loop shows.
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{99999}}) {
    EXPECT_EQ(error_text<ValueError>([&] { manager.target_lock(bad, [] {}); }),
              "Invalid LDPlayer index");
  }
  // This has to come before the valid indices, because an accepted entry creates its lock file.
  EXPECT_TRUE(lock_files(temp.path() / "locks").empty());
  for (std::int64_t ok : {std::int64_t{0}, std::int64_t{99998}})
    EXPECT_NO_THROW(manager.target_lock(ok, [] {}));
}

TEST_F(ManagerTest, NestedEntriesHoldOneLockFileNamedByTheConsoleAndIndex) {
  // The file name is built from the first 16 hex digits of the SHA-256 of the case-folded console
  // path, then the index. Spellings of the path that differ only in case therefore give the same
  // file.
  const auto key = sha256_hex(casefold("/opt/ld/ldconsole.exe")).substr(0, 16);
  const auto file = temp.path() / "locks" / (key + "-4.lock");
  manager.target_lock(4, [&] {
    // The same thread enters again without waiting for the file it already holds.
    manager.target_lock(4, [&] { EXPECT_TRUE(file_is_locked(file)); });
    // Leaving the inner entry must not release the file, since the outer block is still running.
    EXPECT_TRUE(file_is_locked(file));
  });
  EXPECT_FALSE(file_is_locked(file));
  // The file stays in the folder after its release; only the lock on it is gone.
  EXPECT_EQ(lock_files(temp.path() / "locks"), std::vector<std::filesystem::path>(1, file));
}

TEST_F(ManagerTest, FaultsInsideTheLockRevokeTheProofButKeepACollision) {
  const auto binding = manager.resolver().resolve(0);
  (void)manager.screenshot_memory(0);
  // The screenshot fills the geometry cache, which has to fall together with the binding.
  ASSERT_TRUE(manager.cached_geometry(0).has_value());

  struct Case {
    std::string name;
    std::function<void()> raise;
    // True when the error thrown in the block must drop both the binding and the geometry; false
    // when both must survive it.
    bool revokes;
  };
  const std::vector<Case> cases = {
      {"mapping", [] { throw MappingError("no"); }, true},
      {"parse", [] { throw ParseError("no"); }, true},
      {"hierarchy", [] { throw AndroidHierarchyError("no"); }, false},
      {"timeout", [] { throw TimeoutError("Lock is busy"); }, false},
      {"stop", [] { throw StopRequested(); }, false},
  };
  // Each round starts with a screenshot, which restores the binding and geometry that an earlier
  // round may have revoked.
  for (const auto& c : cases) {
    (void)manager.screenshot_memory(0);
    const auto held = manager.resolver().binding(0);
    EXPECT_ANY_THROW(manager.target_lock(0, c.raise)) << c.name;
    EXPECT_EQ(manager.resolver().binding(0) == nullptr, c.revokes) << c.name;
    EXPECT_EQ(!manager.cached_geometry(0).has_value(), c.revokes) << c.name;
  }
  // Index 1's console channel now reaches the device that index 0 is bound to, while its own
  // device is offline. Resolving 1 thus proves an address already taken, and the collision blocks
  // both indices.
  world.instance(1).reaches = {"emulator-5554"};
  world.device("emulator-5556").state = "offline";
  EXPECT_ANY_THROW(manager.resolver().resolve(1));
  ASSERT_TRUE(manager.resolver().blocked(0));
  // A mapping error revokes a binding but must not lift a block, or the next call could use the
  // disputed address.
  EXPECT_ANY_THROW(manager.target_lock(0, [] { throw MappingError("no"); }));
  EXPECT_TRUE(manager.resolver().blocked(0));
  // Through the manager, invalidating one index also lifts that index's block, unlike `invalidate`
  // on the resolver, which keeps it. The other index stays blocked until everything is
  // invalidated.
  manager.invalidate(0);
  EXPECT_FALSE(manager.resolver().blocked(0));
  EXPECT_TRUE(manager.resolver().blocked(1));
  manager.invalidate();
  EXPECT_FALSE(manager.resolver().blocked(1));
}

TEST_F(ManagerTest, AFileHeldElsewhereFor30SecondsIsBusyAndRevokesTheProof) {
  ManualClock clock;  // the 30 s pass at once
  auto o = options();
  o.lock_clock = &clock;
  // A second manager has an in-process lock of its own, so only the shared file can refuse it.
  // Entering twice through one manager on this thread would count as re-entry and succeed.
  EmulatorManager waiting(std::make_shared<FakeConsole>(world), std::make_shared<FakeAdb>(world),
                          o);
  (void)waiting.screenshot_memory(1);
  // Another holder of the same lock file: open-file-description locks exclude it even here.
  manager.target_lock(1, [&] {
    // The outer error names the target, and the file lock's `TimeoutError` is nested in it, so
    // both texts are checked.
    try {
      waiting.target_lock(1, [] {});
      ADD_FAILURE() << "entered";
    } catch (const ZuvError& error) {
      EXPECT_STREQ(error.what(), "Target 1 is busy (lock timeout)");
      EXPECT_EQ(error_text<TimeoutError>([&] { std::rethrow_if_nested(error); }), "Lock is busy");
    }
  });
  // A timeout on the way in revokes the proof, whereas a `TimeoutError` thrown by the block itself
  // leaves it in place.
  EXPECT_EQ(waiting.resolver().binding(1), nullptr);
  EXPECT_FALSE(waiting.cached_geometry(1).has_value());
  EXPECT_GE(clock.monotonic(), 30.0);
}

// A file system that gives no lock fails the target at once with the system's own
// text, never as busy after the 30 s.
TEST_F(ManagerTest, ALockFileSystemWithoutTheLockFailsAtOnceWithItsOwnError) {
  ManualClock clock;
  const platform::LockCalls no_locks{
      [](const platform::FileHandle&, platform::LockRequest request) {
        // Each request to take a lock fails with ENOLCK; a release succeeds.
        return request == platform::LockRequest::release ? 0 : ENOLCK;
      }};
  auto o = options();
  o.lock_clock = &clock;
  // The options keep plain pointers, so the clock and the call table must outlive the manager
  // built from them.
  o.lock_calls = &no_locks;
  EmulatorManager unlockable(std::make_shared<FakeConsole>(world), std::make_shared<FakeAdb>(world),
                             o);
  const auto key = sha256_hex(casefold("/opt/ld/ldconsole.exe")).substr(0, 16);
  const auto file = temp.path() / "locks" / (key + "-1.lock");
  bool ran = false;
  const std::string error =
      error_text<OSError>([&] { unlockable.target_lock(1, [&] { ran = true; }); });
  // 37 is the number of ENOLCK on Linux.
  EXPECT_TRUE(error.starts_with("[Errno 37] No locks available: '" + file.string() +
                                "'. The file system of " + file.parent_path().string() +
                                " gives no file locks."))
      << error;
  EXPECT_FALSE(ran);
  // No wait was begun on the clock, so the error was neither retried nor mistaken for a busy lock.
  EXPECT_EQ(clock.waits_begun(), 0);
}

TEST_F(ManagerTest, AStoppedControlStillTakesAFreeInProcessLockButNotTheFile) {
  RunControl control;
  control.set_stopped();
  bool ran = false;
  EXPECT_THROW(manager.target_lock(
                   2, [&] { ran = true; }, &control),
               StopRequested);
  EXPECT_FALSE(ran);
  // Re-entry and a manager without lock folder make no checkpoint.
  manager.target_lock(2, [&] {
    // The outer entry has no control and already holds the lock, so the stopped control passed
    // here is not consulted and the block runs.
    manager.target_lock(
        2, [&] { ran = true; }, &control);
  });
  EXPECT_TRUE(ran);
  auto o = options();
  o.lock_dir.reset();
  EmulatorManager unlocked(std::make_shared<FakeConsole>(world), std::make_shared<FakeAdb>(world),
                           o);
  ran = false;
  unlocked.target_lock(
      2, [&] { ran = true; }, &control);
  EXPECT_TRUE(ran);
}

TEST_F(ManagerTest, StopEndsAWaitForAnotherThreadsLock) {
  // `held` tells that the owner is inside its block, and `release` keeps it there until the
  // stopped waiter has given up.
  std::latch held(1);
  std::latch release(1);
  std::thread owner([&] {
    manager.target_lock(3, [&] {
      held.count_down();
      release.wait();
    });
  });
  // Without this wait the main thread could reach the lock before the owner does.
  held.wait();
  RunControl control;
  control.set_stopped();
  std::atomic<bool> opened{false};
  EXPECT_THROW(manager.target_lock(
                   3, [&] { opened = true; }, &control),
               StopRequested);
  EXPECT_FALSE(opened);
  // The owner sits in its block until this count, so joining it first would hang.
  release.count_down();
  owner.join();
}

// Tells the test when the waiting thread has been refused the lock: a paused control's
// checkpoint, which a refused try makes, begins a wait on this clock.
class RefusalClock : public Clock {
 public:
  double monotonic() const override { return 0.0; }
  double wall() const override { return 0.0; }
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double,
                const std::function<bool()>& ready) const override {
    {
      // The guard ends before the wait below. If it were kept, `await_refused_or_inside` could not
      // take the mutex again and would never return.
      const std::lock_guard guard(mutex_);
      refused_ = true;
      changed_.notify_all();
    }
    // Until Resume: nothing else wakes a paused control.
    cv.wait(lock, ready);
    return true;
  }
  // Called by the block of a thread that got in beside the holder.
  void mark_second_inside() const {
    const std::lock_guard guard(mutex_);
    second_inside_ = true;
    changed_.notify_all();
  }
  // Returns once the second thread was refused the lock or got in after all.
  void await_refused_or_inside() const {
    std::unique_lock lock(mutex_);
    // Both flags are set under the same mutex and stay set, so a signal given before this wait
    // begins is not lost.
    changed_.wait(lock, [&] { return refused_ || second_inside_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool refused_ = false;
  mutable bool second_inside_ = false;
};

// Without a lock folder only the in-process lock keeps a second thread out: the
// file lock, which alone would also keep it out, is not there to hide its loss.
TEST_F(ManagerTest, TheInProcessLockAloneSerialisesTwoThreadsOnOneIndex) {
  auto o = options();
  o.lock_dir.reset();
  EmulatorManager unlocked(std::make_shared<FakeConsole>(world), std::make_shared<FakeAdb>(world),
                           o);
  RefusalClock clock;
  RunControl second_control(true, false, clock);  // paused: a refusal waits to be seen
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  const auto enter = [&] {
    const int now_inside = ++inside;
    // Raises the maximum without losing a higher count: a failed exchange reloads `seen`, and the
    // loop ends once the stored value is at least this thread's. With both threads inside, the
    // counts 1 and 2 leave 2.
    for (int seen = most.load();
         seen < now_inside && !most.compare_exchange_weak(seen, now_inside);) {
    }
  };
  std::latch first_inside(1);
  std::jthread first([&] {
    unlocked.target_lock(3, [&] {
      enter();
      first_inside.count_down();
      // The first thread stays inside until the second has been tested against the lock. If the
      // lock failed to exclude it, `mark_second_inside` would end this wait, and the test would
      // report 2 instead of hanging.
      clock.await_refused_or_inside();
      --inside;
    });
  });
  first_inside.wait();
  std::jthread second([&] {
    unlocked.target_lock(
        3,
        [&] {
          enter();
          clock.mark_second_inside();
          --inside;
        },
        &second_control);
  });
  // The first thread can finish while the second is still paused, because the refusal alone lets
  // it go on.
  first.join();
  second_control.set_paused(false);  // Resume: the second thread takes the freed lock
  second.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(ManagerTest, TwoThreadsOnOneIndexAreSerialisedOnTwoIndicesParallel) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  // The hook runs within the fake's calls, so it counts the taps that are under way at the same
  // moment.
  world.hook = [&](const std::string& call) {
    if (call.find("input tap") == std::string::npos) return;
    const int now_inside = ++inside;
    // Raised atomically: a plain read-then-write could lose a higher count.
    for (int seen = most.load();
         seen < now_inside && !most.compare_exchange_weak(seen, now_inside);) {
    }
    // Gives another thread the chance to overlap with this tap if the lock would let it.
    std::this_thread::yield();
    --inside;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int n = 0; n < 3; ++n)
        (void)manager.act(0, "tap", Json{{"x", 1}, {"y", 2}});
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(most.load(), 1);
  // 4 threads with 3 taps each make 12, so no tap was dropped to achieve the serial order.
  EXPECT_EQ(input("emulator-5554").size(), 12U);

  // Two indices: each tap waits until the other index's tap is under way too.
  std::latch both(2);
  // If the two indices shared one lock, the first tap would wait here for a second that could
  // never start, and the test would hang rather than fail.
  world.hook = [&](const std::string& call) {
    if (call.find("input tap") != std::string::npos) both.arrive_and_wait();
  };
  std::thread a([&] { (void)manager.act(0, "tap", Json{{"x", 1}, {"y", 2}}); });
  std::thread b([&] { (void)manager.act(1, "tap", Json{{"x", 1}, {"y", 2}}); });
  a.join();
  b.join();
  EXPECT_EQ(input("emulator-5556").size(), 1U);
}

}  // namespace
}  // namespace zuv::testing
