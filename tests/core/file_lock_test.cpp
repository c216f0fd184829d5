#include "core/file_lock.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "core/clock.hpp"
#include "core/command_budget.hpp"
#include "core/exceptions.hpp"
#include "core/run_control.hpp"
#include "manual_clock.hpp"
#include "platform/file_lock.hpp"
#include "scoped_temp_dir.hpp"
#include "support/test_env.hpp"

namespace zuv {
namespace {
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ManualClock;
using testing::ScopedTempDir;

// Descriptors of this process open on `path`.
int open_descriptors_on(const fs::path& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == path) ++count;
  }
  return count;
}

bool is_busy(const fs::path& path, std::optional<bool> shared) {
  try {
    file_lock(path, 0.0, {.shared = shared}, [] {});
    return false;
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Lock is busy");
    return true;
  }
}

// Holds a lock on another thread until released.
class ThreadHolder {
 public:
  ThreadHolder(const fs::path& path, std::optional<bool> shared) {
    std::promise<void> locked;
    auto locked_future = locked.get_future();
    thread_ = std::thread([this, path, shared, &locked] {
      file_lock(path, 0.0, {.shared = shared}, [&] {
        locked.set_value();
        release_.get_future().wait();
      });
    });
    locked_future.wait();
  }
  ~ThreadHolder() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

// The error number of the OSError nested in `error`; -1 when none is.
int error_number_of_nested(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const OSError& cause) {
    return cause.error_number();
  } catch (...) {
  }
  return -1;
}

const char* mode_name(std::optional<bool> shared) {
  if (!shared) return "crt";
  return *shared ? "shared" : "exclusive";
}

TEST(FileLock, CreatesFolderAndEmptyFileThatStay) {
  ScopedTempDir dir;
  const fs::path path = dir / "a/b/adb-0123-operations.lock";
  bool ran = false;
  file_lock(path, 1.0, {}, [&] {
    ran = true;
    EXPECT_EQ(open_descriptors_on(path), 1);
  });
  EXPECT_TRUE(ran);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(open_descriptors_on(path), 0);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat((dir / "a").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Every holder (another thread, another process, or an enclosing use on this very
// thread) excludes every request unless both are shared.
TEST(FileLock, SecondHolderConflictsUnlessBothShared) {
  const std::optional<bool> modes[] = {true, false, std::nullopt};
  for (const char* where : {"thread", "process", "same thread"}) {
    for (const auto holder_mode : modes) {
      for (const auto request_mode : modes) {
        SCOPED_TRACE(std::string(where) + " holds " + mode_name(holder_mode) + ", request " +
                     mode_name(request_mode));
        ScopedTempDir dir;
        const fs::path path = dir / "x.lock";
        const bool expect_busy = !(holder_mode == true && request_mode == true);
        if (std::string(where) == "thread") {
          ThreadHolder holder(path, holder_mode);
          EXPECT_EQ(is_busy(path, request_mode), expect_busy);
        } else if (std::string(where) == "process") {
          ChildProcess holder(
              {testing::helper_program(), "hold-lock", path.string(), mode_name(holder_mode)});
          ASSERT_EQ(holder.read_line(), "locked");
          EXPECT_EQ(is_busy(path, request_mode), expect_busy);
        } else {
          file_lock(path, 0.0, {.shared = holder_mode},
                    [&] { EXPECT_EQ(is_busy(path, request_mode), expect_busy); });
        }
      }
    }
  }
}

TEST(FileLock, TwoSharedHoldersInTwoProcessesAndAThreadShutOutAnExclusive) {
  ScopedTempDir dir;
  const fs::path path = dir / "ops.lock";
  ChildProcess other({testing::helper_program(), "hold-lock", path.string(), "shared"});
  ASSERT_EQ(other.read_line(), "locked");
  ThreadHolder thread(path, true);
  file_lock(path, 0.0, {.shared = true}, [&] { EXPECT_TRUE(is_busy(path, false)); });
}

TEST(FileLock, TimeOutCountsTriesAndNamesTheCause) {
  struct Case {
    double timeout;
    int sleeps;
  };
  // Tries 0.05 s apart, the deadline tested only after a failed try: a time-out
  // just short of 0.25 s gives six tries (five sleeps), the last one past it.
  const Case cases[] = {{0.0, 0}, {-1.0, 0}, {0.04, 1}, {0.24, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    ScopedTempDir dir;
    const fs::path path = dir / "x.lock";
    ThreadHolder holder(path, false);
    ManualClock clock;
    try {
      file_lock(path, c.timeout, {.clock = &clock}, [] { ADD_FAILURE() << "lock taken"; });
      ADD_FAILURE() << "no time-out";
    } catch (const TimeoutError& e) {
      EXPECT_STREQ(e.what(), "Lock is busy");
      EXPECT_EQ(e.error_number(), 0);
      const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
      ASSERT_NE(nested, nullptr);
      EXPECT_THROW(nested->rethrow_nested(), OSError);
    }
    EXPECT_EQ(clock.waits_begun(), c.sleeps);
    EXPECT_EQ(open_descriptors_on(path), 1);  // the holder's only
  }
}

// Only a lock held elsewhere is worth the wait: a file system that cannot give the
// lock (NFS without a lock manager, a kernel without the call) fails the first try
// with the system's text, while a held lock still waits out the whole time-out.
// A try that fails for another reason than a lock held elsewhere ends the wait at
// once; where the file system gives no such lock, the error says which folder's, and,
// for a folder in the temporary folder, that TMPDIR chooses it.
TEST(FileLock, OnlyALockHeldElsewhereIsWaitedFor) {
  struct Case {
    int error;
    const char* text;  // the error at once; none: the wait ends as busy
    bool unsupported;  // the file system gives no lock
  };
  const Case cases[] = {
      {ENOLCK, "[Errno 37] No locks available", true},
      {ENOSYS, "[Errno 38] Function not implemented", true},
      {EOPNOTSUPP, "[Errno 95] Operation not supported", true},
      {EINVAL, "[Errno 22] Invalid argument", true},
      {EIO, "[Errno 5] Input/output error", false},
      {EWOULDBLOCK, nullptr, false},
      {EAGAIN, nullptr, false},
      {EACCES, nullptr, false},
  };
  for (const bool in_temp : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.error) + (in_temp ? " in the temporary folder" : " elsewhere"));
      ScopedTempDir dir;
      // The lock's folder lies in the temporary folder, or TMPDIR names another one.
      const fs::path temp = fs::path(dir.path()).parent_path();
      const testing::ScopedEnv tmpdir("TMPDIR",
                                      in_temp ? temp.string() : (dir / "other-temp").string());
      const fs::path path = dir / "x.lock";
      int tries = 0;
      const platform::LockCalls calls{
          [&](const platform::FileHandle&, platform::LockRequest request) {
            if (request == platform::LockRequest::release) return 0;
            ++tries;
            return c.error;
          }};
      ManualClock clock;
      try {
        file_lock(path, 0.24, {.clock = &clock, .lock_calls = &calls},
                  [] { ADD_FAILURE() << "lock taken"; });
        ADD_FAILURE() << "no error";
      } catch (const TimeoutError& e) {
        EXPECT_EQ(c.text, nullptr) << "busy after the time-out";
        EXPECT_STREQ(e.what(), "Lock is busy");
        EXPECT_EQ(error_number_of_nested(e), c.error);
      } catch (const OSError& e) {
        ASSERT_NE(c.text, nullptr) << e.what();
        std::string text = std::string(c.text) + ": '" + path.string() + "'";
        if (c.unsupported) {
          text += ". The file system of " + dir.path().string() + " gives no file locks.";
          if (in_temp) {
            text += " That folder lies in the temporary folder " + temp.string() +
                    " (TMPDIR when set, else /tmp): point TMPDIR to a folder on a file system "
                    "with locks.";
          }
        }
        EXPECT_EQ(e.what(), text);
        EXPECT_EQ(e.error_number(), c.error);
        EXPECT_EQ(e.filename(), path.string());
      }
      EXPECT_EQ(tries, c.text != nullptr ? 1 : 6);
      EXPECT_EQ(clock.waits_begun(), c.text != nullptr ? 0 : 5);
      EXPECT_EQ(open_descriptors_on(path), 0);
    }
  }
}

// A wait that lasts past `long_wait` says so once, on the waiting thread, and only
// then; what the notice raises ends the wait.
TEST(FileLock, AWaitPastItsLongWaitIsNotedOnce) {
  struct Case {
    const char* name;
    int busy_tries;  // tries that meet the lock held elsewhere; then it is free
    double timeout;
    bool stop_in_notice;
    int notices;
    const char* outcome;
  };
  const Case cases[] = {
      {"free at the first try", 0, 10, false, 0, "locked"},
      {"free after two seconds", 40, 10, false, 0, "locked"},
      {"free after five seconds", 100, 10, false, 1, "locked"},
      {"held past the time-out", 1000, 10, false, 1, "busy"},
      {"a time-out before the long wait", 1000, 2, false, 0, "busy"},
      {"the notice raises Stop", 1000, 10, true, 1, "stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const fs::path path = dir / "x.lock";
    int tries = 0;
    const platform::LockCalls calls{
        [&](const platform::FileHandle&, platform::LockRequest request) {
          if (request == platform::LockRequest::release) return 0;
          return tries++ < c.busy_tries ? EWOULDBLOCK : 0;
        }};
    ManualClock clock;
    const double start = clock.monotonic();
    std::vector<double> noted;
    FileLockOptions options{.clock = &clock, .lock_calls = &calls};
    options.on_long_wait = [&] {
      noted.push_back(clock.monotonic() - start);
      if (c.stop_in_notice) throw StopRequested();
    };
    std::string outcome;
    try {
      file_lock(path, c.timeout, options, [] {});
      outcome = "locked";
    } catch (const TimeoutError&) {
      outcome = "busy";
    } catch (const StopRequested&) {
      outcome = "stop";
    }
    EXPECT_EQ(outcome, c.outcome);
    ASSERT_EQ(noted.size(), static_cast<std::size_t>(c.notices));
    if (!noted.empty()) {
      EXPECT_GE(noted[0], 3.0);
      EXPECT_LT(noted[0], 3.1);
    }
    EXPECT_EQ(open_descriptors_on(path), 0);
  }
}

TEST(FileLock, WaiterGetsTheLockAtItsNextTryAfterTheHolderLetsGo) {
  ScopedTempDir dir;
  const fs::path path = dir / "x.lock";
  ChildProcess holder({testing::helper_program(), "hold-lock", path.string(), "exclusive"});
  ASSERT_EQ(holder.read_line(), "locked");
  ManualClock clock;
  clock.on_next_timeout([&] {
    holder.close_input();
    EXPECT_EQ(holder.read_line(), "released");
  });
  bool ran = false;
  file_lock(path, 5.0, {.shared = true, .clock = &clock}, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(clock.waits_begun(), 1);
}

TEST(FileLock, StoppedControlMakesNoTry) {
  ScopedTempDir dir;
  const fs::path path = dir / "x.lock";
  ThreadHolder holder(path, false);
  RunControl control(false, true);
  // With a time-out of 0 a failed try would end in "Lock is busy" instead.
  EXPECT_THROW(file_lock(path, 0.0, {.control = &control}, [] {}), StopRequested);
  EXPECT_EQ(open_descriptors_on(path), 1);
}

TEST(FileLock, WithoutAControlTheBudgetsStopEndsTheWaitButItsPauseDoesNot) {
  struct Case {
    const char* name;
    bool paused;
    bool stopped;
    bool stop_requested;  // else the busy lock times out
  };
  const Case cases[] = {
      {"stopped", false, true, true},
      {"paused", true, false, false},
      {"running", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const fs::path path = dir / "x.lock";
    ThreadHolder holder(path, false);
    RunControl control(c.paused, c.stopped);
    const auto budget = command_budget(std::nullopt, &control);
    // A time-out of 0: a failed try ends in "Lock is busy" at once.
    if (c.stop_requested) {
      EXPECT_THROW(file_lock(path, 0.0, {}, [] {}), StopRequested);
    } else {
      EXPECT_THROW(file_lock(path, 0.0, {}, [] {}), TimeoutError);
    }
  }
}

TEST(FileLock, PausedControlTriesOnlyAfterResume) {
  ScopedTempDir dir;
  const fs::path path = dir / "x.lock";
  ThreadHolder holder(path, false);
  RunControl control(true);
  ManualClock clock;
  std::exception_ptr outcome;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    try {
      file_lock(path, 1.0, {.control = &control, .clock = &clock}, [] {});
    } catch (...) {
      outcome = std::current_exception();
    }
    done = true;
  });
  clock.await_reads(1);  // the deadline is set
  clock.advance(10.0);   // the pause outlasts it
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(clock.reads(), 1);  // no try has failed yet
  control.set_paused(false);
  waiter.join();
  ASSERT_TRUE(outcome);
  EXPECT_THROW(std::rethrow_exception(outcome), TimeoutError);
  EXPECT_EQ(clock.waits_begun(), 0);
}

TEST(FileLock, BlockErrorReleasesBeforeItReachesTheCaller) {
  ScopedTempDir dir;
  const fs::path path = dir / "x.lock";
  try {
    file_lock(path, 0.0, {.shared = false}, [] { throw ValueError("boom"); });
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "boom");
    EXPECT_EQ(open_descriptors_on(path), 0);
    ChildProcess other({testing::helper_program(), "hold-lock", path.string(), "exclusive"});
    EXPECT_EQ(other.read_line(), "locked");
  }
}

TEST(FileLock, KilledHolderLeavesTheFileButNotTheLock) {
  ScopedTempDir dir;
  const fs::path path = dir / "x.lock";
  ChildProcess holder({testing::helper_program(), "hold-lock", path.string(), "exclusive"});
  ASSERT_EQ(holder.read_line(), "locked");
  ASSERT_TRUE(is_busy(path, false));
  holder.kill(SIGKILL);
  ASSERT_EQ(holder.wait(), -SIGKILL);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(is_busy(path, false));
}

// The one-try lock that a program holds for its whole life: a conflict is an answer,
// not an error, whether the holder is another open of this process or another
// process, and a killed holder leaves nothing that blocks.
TEST(LockFile, LockIfFreeAnswersFalseWhileAnotherOpenHoldsIt) {
  ScopedTempDir dir;
  const fs::path path = dir / "x.lock";
  {
    platform::LockFile first(path);
    ASSERT_TRUE(first.lock_if_free(false));
    platform::LockFile second(path);
    EXPECT_FALSE(second.lock_if_free(false));
    EXPECT_FALSE(second.lock_if_free(true));
    first.unlock();
    EXPECT_TRUE(second.lock_if_free(false));
  }
  ChildProcess holder({testing::helper_program(), "hold-lock", path.string(), "exclusive"});
  ASSERT_EQ(holder.read_line(), "locked");
  platform::LockFile mine(path);
  EXPECT_FALSE(mine.lock_if_free(false));
  holder.kill(SIGKILL);
  ASSERT_EQ(holder.wait(), -SIGKILL);
  EXPECT_TRUE(mine.lock_if_free(false));
}

// Closes this process's descriptor on `path`, so that the release fails.
void break_release_of(const fs::path& path) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == path) {
      ::close(std::stoi(entry.path().filename().string()));
      return;
    }
  }
  FAIL() << "lock file not open";
}

TEST(FileLock, FailedReleaseReplacesTheBlockErrorButNeverStop) {
  ScopedTempDir dir;
  const fs::path path = dir / "x.lock";
  const auto run = [&](const std::function<void()>& tail) {
    file_lock(path, 0.0, {}, [&] {
      break_release_of(path);
      tail();
    });
  };
  EXPECT_THROW(run([] {}), OSError);
  EXPECT_THROW(run([] { throw ValueError("block"); }), OSError);
  EXPECT_THROW(run([] { throw StopRequested(); }), StopRequested);
}

TEST(FileLock, RefusesALinkAsLockFile) {
  ScopedTempDir dir;
  fs::create_symlink(dir / "elsewhere", dir / "x.lock");
  EXPECT_THROW(file_lock(dir / "x.lock", 0.0, {}, [] {}), OSError);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// TMPDIR pointed at a folder of the test for the scope.
class TempFolderScope {
 public:
  explicit TempFolderScope(const fs::path& folder) {
    if (const char* old = ::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TempFolderScope() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(LockDir, IsAPrivateFolderOfTheUser) {
  ScopedTempDir dir;
  const TempFolderScope scope(dir.path());
  // In the user's own folder of the temporary folder, which may be shared by all users.
  const fs::path expected = dir / ("zuv-bot-" + std::to_string(::geteuid())) / "zuv-bot-locks";

  EXPECT_EQ(lock_dir(), expected);
  EXPECT_EQ(mode_of(expected), 0700u);
  EXPECT_EQ(lock_dir(), expected);  // an existing own folder is fine

  fs::remove(expected);
  fs::create_directory(dir / "planted");
  fs::create_directory_symlink(dir / "planted", expected);
  EXPECT_THROW(lock_dir(), PermissionError);

  if (::geteuid() == 0) {
    fs::remove(expected);
    fs::create_directory(expected);
    ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
    EXPECT_THROW(lock_dir(), PermissionError);
  }
}

TEST(LockDir, OwnFolderThatOthersMayWriteIsMadePrivateAgain) {
  ScopedTempDir dir;
  const TempFolderScope scope(dir.path());
  const struct {
    unsigned mode;
    unsigned after;
  } cases[] = {{0777, 0700}, {01777, 0700}, {0720, 0700}, {0702, 0700}, {0755, 0755}, {0700, 0700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path folder = dir / ("zuv-bot-" + std::to_string(::geteuid())) / "zuv-bot-locks";
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(lock_dir(), folder);
    EXPECT_EQ(mode_of(folder), c.after);
  }
  // Every lock checks its folder the same way.
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  file_lock(shared / "x.lock", 0.0, {}, [] {});
  EXPECT_EQ(mode_of(shared), 0700u);
  fs::create_directory_symlink(shared, dir / "linked");
  EXPECT_THROW(file_lock(dir / "linked" / "y.lock", 0.0, {}, [] {}), PermissionError);
  EXPECT_FALSE(fs::exists(shared / "y.lock"));
}

// This process's environment with TMPDIR `temp` and XDG_RUNTIME_DIR as given (none:
// unset), as another process of the same user may be started: from a desktop
// session, a cron job, `su` or `env -i`.
std::vector<std::string> environment_with(const fs::path& temp,
                                          const std::optional<std::string>& runtime) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("TMPDIR=") || text.starts_with("XDG_RUNTIME_DIR=")) continue;
    env.emplace_back(text);
  }
  env.push_back("TMPDIR=" + temp.string());
  if (runtime) env.push_back("XDG_RUNTIME_DIR=" + *runtime);
  return env;
}

// A per-user runtime folder a process may be given, made in `base`.
struct RuntimeFolder {
  const char* name;
  std::function<std::optional<std::string>(const fs::path& base)> prepare;
  bool root_only = false;
};

fs::path made_folder(const fs::path& path, unsigned mode) {
  fs::create_directory(path);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

const RuntimeFolder kRuntimeFolders[] = {
    {"unset", [](const fs::path&) -> std::optional<std::string> { return std::nullopt; }},
    {"a private folder of the user",
     [](const fs::path& base) -> std::optional<std::string> {
       return made_folder(base / "run", 0700).string();
     }},
    {"a folder open to others",
     [](const fs::path& base) -> std::optional<std::string> {
       return made_folder(base / "run-open", 0755).string();
     }},
    {"a link to a private folder",
     [](const fs::path& base) -> std::optional<std::string> {
       fs::create_directory_symlink(made_folder(base / "run-linked", 0700), base / "run-link");
       return (base / "run-link").string();
     }},
    {"a missing folder",
     [](const fs::path& base) -> std::optional<std::string> {
       return (base / "run-missing").string();
     }},
    {"another user's private folder",
     [](const fs::path& base) -> std::optional<std::string> {
       const fs::path run = made_folder(base / "run-other", 0700);
       EXPECT_EQ(::chown(run.c_str(), 65534, 65534), 0);
       return run.string();
     },
     true},
};

// Two processes of the user with the same TMPDIR and different runtime folders (set
// and usable, unset, unusable, on either side) find one lock folder, and the lock one
// holds excludes the other, as two target locks of one index must.
TEST(LockDir, EveryProcessOfTheUserFindsOneFolderWhateverItsEnvironment) {
  for (const RuntimeFolder& holder_runtime : kRuntimeFolders) {
    for (const RuntimeFolder& other_runtime : kRuntimeFolders) {
      if (&holder_runtime == &other_runtime) continue;
      if ((holder_runtime.root_only || other_runtime.root_only) && ::geteuid() != 0) continue;
      SCOPED_TRACE(std::string("holder: ") + holder_runtime.name +
                   ", other: " + other_runtime.name);
      ScopedTempDir base;
      const fs::path expected = base / ("zuv-bot-" + std::to_string(::geteuid())) / "zuv-bot-locks";
      ChildProcess holder({testing::helper_program(), "hold-own-lock", "0123456789abcdef-0.lock"},
                          environment_with(base.path(), holder_runtime.prepare(base.path())));
      EXPECT_EQ(holder.read_line(), expected.string());
      ASSERT_EQ(holder.read_line(), "locked");
      ChildProcess other({testing::helper_program(), "hold-own-lock", "0123456789abcdef-0.lock"},
                         environment_with(base.path(), other_runtime.prepare(base.path())));
      EXPECT_EQ(other.read_line(), expected.string());
      EXPECT_EQ(other.read_line(), "error: Lock is busy");
      other.close_input();  // lets it end also where it got the lock
      EXPECT_EQ(other.wait(), 1);
      holder.close_input();
      EXPECT_EQ(holder.read_line(), "released");
    }
  }
}

}  // namespace
}  // namespace zuv
