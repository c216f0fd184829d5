// Cross-process file locks: the threads and processes of the program on one PC
// coordinate through the first byte of small lock files, never their content.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/exceptions.hpp"

namespace zuv {

class Clock;
class RunControl;
namespace platform {
struct LockCalls;
}  // namespace platform

struct FileLockOptions {
  // Its checkpoint runs before every try: a paused worker waits, a stopped one
  // gives up with StopRequested. Without one, a stopped control of the thread's
  // command budget ends the wait with StopRequested too (a paused one does not hold it).
  RunControl* control = nullptr;
  // true: shared; false: exclusive; none: the exclusive lock of the C-runtime
  // mode, which here is the same exclusive lock.
  std::optional<bool> shared;
  // The clock the wait is measured and slept on; the real one when none.
  const Clock* clock = nullptr;
  // The lock call of every try and the release; the system's when none.
  const platform::LockCalls* lock_calls = nullptr;
  // Called once, on the waiting thread, when the lock is still held elsewhere after
  // `long_wait` seconds of waiting on the clock; what it raises ends the wait.
  std::function<void()> on_long_wait;
  double long_wait = 3.0;
};

// A lock that the file system of the lock file's folder does not give (ENOLCK, ENOSYS,
// EOPNOTSUPP, EINVAL): the try's errno and file name, its text followed by which
// folder's file system refuses the lock, and, for a folder in the temporary folder,
// that TMPDIR chooses it.
class LockUnsupportedError : public OSError {
 public:
  LockUnsupportedError(const OSError& error, const std::filesystem::path& folder);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Holds a lock of byte 0 of the file at `path` while `block` runs. Creates the
// file's folder (missing folders mode 0700; an existing one must be ours and no
// link, and loses the write rights of group and others) and the file (mode 0600, empty,
// never truncated, never deleted, links refused). Tries at once, then every
// 0.05 s until `timeout` seconds have passed on the monotonic clock (at least one
// try, also for a timeout of 0 or below), with the control's checkpoint before
// every try; time spent paused counts against the timeout. Not re-entrant: a
// second use on the same file conflicts with the first, in this thread or any
// other, in this process or another, unless both are shared.
//
// Only a lock that another open holds is waited for.
//
// Raises: the OSError of the folder or the open, at once; the OSError of a try that
// failed for another reason, at once (a file system without the lock:
// LockUnsupportedError "[Errno 37] No locks available: '<path>'. The file system of
// <folder> gives no file locks. ..."); TimeoutError "Lock is busy" (the last try's
// OSError nested as its cause) when every try met a lock held elsewhere;
// StopRequested from the checkpoint (where that Stop only starts the stop grace of
// the budget in force, the wait goes on for what is left of the grace, without the
// control: stop_grace_left, and StopGraceEnded "the wait for <path>" ends it where the
// grace's end comes before the lock, the last try's OSError nested); the block's error
// after the release and the close. A failed release raises its OSError in place of
// the block's error, except StopRequested, which always reaches the caller. Blocks the
// calling thread; call it under no lock that a Stop or Resume needs.
void file_lock(const std::filesystem::path& path, double timeout, const FileLockOptions& options,
               const std::function<void()>& block);

// The lock folder in the system temporary folder (platform::lock_folder, named for
// the user where that folder is shared by all users), shared by every process of
// the program the user runs: created with mode 0700 when missing, made 0700 again
// when group or others may write to it; raises PermissionError when it is a
// symbolic link or belongs to another user, OSError when it cannot be created.
std::filesystem::path lock_dir();

}  // namespace zuv
