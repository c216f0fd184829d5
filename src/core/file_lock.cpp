#include "core/file_lock.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "core/clock.hpp"
#include "core/command_budget.hpp"
#include "core/exceptions.hpp"
#include "core/run_control.hpp"
#include "platform/file_lock.hpp"
#include "platform/folders.hpp"

namespace zuv {
namespace {

constexpr double kRetrySeconds = 0.05;

// Whether `path` lies in `folder`, by their components.
bool lies_in(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto [stop, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  (void)rest;
  return stop == folder.end();
}

void sleep_on(const Clock& clock, double seconds) {
  std::mutex mutex;
  std::condition_variable never_notified;
  std::unique_lock lock(mutex);
  clock.wait_for(never_notified, lock, seconds, [] { return false; });
}

}  // namespace

LockUnsupportedError::LockUnsupportedError(const OSError& error,
                                           const std::filesystem::path& folder)
    : OSError(error.error_number(), error.filename()) {
  text_ = std::string(OSError::what()) + ". The file system of " + folder.string() +
          " gives no file locks.";
  const std::filesystem::path temp = platform::system_temp_dir();
  if (lies_in(folder.lexically_normal(), temp.lexically_normal())) {
    // The lock folder follows TMPDIR, which may name another file system than /tmp.
    text_ += " That folder lies in the temporary folder " + temp.string() +
             " (TMPDIR when set, else /tmp): point TMPDIR to a folder on a file system "
             "with locks.";
  }
}

void file_lock(const std::filesystem::path& path, double timeout, const FileLockOptions& options,
               const std::function<void()>& block) {
  // Whoever may write the folder could remove a held lock file and take a new
  // one of the same name.
  platform::ensure_private_dir(path.parent_path());
  platform::LockFile file(
      path, options.lock_calls != nullptr ? *options.lock_calls : platform::system_lock_calls());
  const Clock& clock = options.clock != nullptr ? *options.clock : real_clock();
  const double start = clock.monotonic();
  double deadline = start + timeout;
  bool noted = false;
  const bool shared = options.shared.value_or(false);
  // Without a control of its own the wait still ends at a Stop of the thread's
  // budget (a terminal's Ctrl-C in the command line), but never holds for a pause.
  RunControl* control = options.control;
  RunControl* budget_control = control == nullptr ? command_limits().control : nullptr;
  // Whether the end of a stop grace is the deadline: that end cuts the wait as a Stop.
  bool grace_deadline = false;
  for (;;) {
    try {
      if (control != nullptr) control->checkpoint();
      if (budget_control != nullptr && budget_control->stopped()) throw StopRequested();
    } catch (const StopRequested&) {
      // A Stop that starts the block's stop grace only cuts the wait to the grace.
      const auto grace = stop_grace_left(control != nullptr ? control : budget_control);
      if (!grace) throw;
      const double end = clock.monotonic() + *grace;
      if (end <= deadline) {
        deadline = end;
        grace_deadline = command_limits().grace_deadline;
      }
      control = budget_control = nullptr;
    }
    try {
      file.try_lock(shared);
      break;
    } catch (const OSError& error) {
      // A file system without the lock never gives it, however long the wait.
      if (!platform::held_elsewhere(error)) {
        if (platform::lock_failure(error, path, platform::LockStep::lock) ==
            platform::LockFailure::unsupported) {
          std::throw_with_nested(LockUnsupportedError(error, path.parent_path()));
        }
        throw;
      }
      const double now = clock.monotonic();
      if (now >= deadline) {
        if (grace_deadline) std::throw_with_nested(StopGraceEnded("the wait for " + path.string()));
        std::throw_with_nested(TimeoutError("Lock is busy"));
      }
      if (!noted && options.on_long_wait && now - start >= options.long_wait) {
        noted = true;
        options.on_long_wait();
      }
    }
    sleep_on(clock, kRetrySeconds);
  }

  try {
    block();
  } catch (const StopRequested&) {
    // A stopped worker must end as stopped; the close drops the lock anyway.
    try {
      file.unlock();
    } catch (const OSError&) {
    }
    throw;
  } catch (...) {
    file.unlock();
    throw;
  }
  file.unlock();
}

std::filesystem::path lock_dir() {
  auto folder = platform::lock_folder();
  platform::ensure_private_dir(folder);
  return folder;
}

}  // namespace zuv
