// Byte-range locks on the first byte of a lock file, shared by the threads and
// processes of the program on one PC.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/files.hpp"

namespace zuv {
class OSError;
}  // namespace zuv

namespace zuv::platform {

enum class LockRequest { shared, exclusive, release };

// The one system call behind a lock file's tries and releases: a lock or release of
// byte 0 of the open `file` that never waits, answering 0 or the error number of its
// failure. Tests put their own in place to fail it as a file system without locks
// does; everything else uses system_lock_calls().
struct LockCalls {
  std::function<int(const FileHandle& file, LockRequest request)> set_lock;
};
const LockCalls& system_lock_calls();

// An open lock file. The lock belongs to this open (not to the process), so two
// opens exclude each other also within one process and one thread, and the system
// drops the lock when the file is closed or the process ends.
class LockFile {
 public:
  // Opens `path` for reading and appending, created empty with mode 0600 when
  // missing, never truncated; a symbolic link is refused. Other threads and
  // processes may open it at the same time. Every lock and release goes through
  // `calls`, which must outlive this. Raises OSError.
  explicit LockFile(const std::filesystem::path& path,
                    const LockCalls& calls = system_lock_calls());

  // One try for a shared or exclusive lock of byte 0; never waits. Raises OSError
  // naming the file when another open holds a conflicting lock (held_elsewhere
  // tells that case) or the call fails.
  void try_lock(bool shared);
  // The same try, answering false (instead of raising) when another open holds a
  // conflicting lock. Raises OSError when the call fails for any other reason.
  [[nodiscard]] bool lock_if_free(bool shared);
  // Releases the lock of byte 0. Raises OSError.
  void unlock();

 private:
  FileHandle file_;
  const LockCalls* calls_;
};

// Whether an OSError of try_lock says that another open holds a conflicting lock,
// the one failure that waiting can end; any other (a file system without the lock)
// stays until something changes on the disk.
[[nodiscard]] bool held_elsewhere(const OSError& error);

// Which call of a lock file's try an OSError came from.
enum class LockStep {
  open,  // making the lock file's folder, or opening the file
  lock,  // the lock call on the file that did open
};

// What an OSError of a try at `lock_file`'s lock says about the lock.
enum class LockFailure {
  read_only,         // the folder cannot be written: a read-only disk, no rights to it
  unwritable_file,   // the folder can be written, not the lock file there; this process may
                     // remove the file
  unremovable_file,  // the same, but only the file's owner, the folder's owner or an
                     // administrator may remove it (another user's file in a sticky folder)
  marked_file,       // the same, but the file (or the folder) is marked immutable or
                     // append-only: no one may remove it until an administrator clears that
  lock_call,         // the file opened, but the lock call on it failed
  unsupported,       // the file system gives no such lock (a network share without a lock service)
  link,              // the lock file is a symbolic link, which the open refuses
  other,
};
// A refused open is sorted by the folder, with this process's effective rights now:
// whether it may write the folder (a missing folder cannot be written), and then
// whether it may remove the file there. A refused lock call is never the file's
// rights: the file did open.
LockFailure lock_failure(const OSError& error, const std::filesystem::path& lock_file,
                         LockStep step);

}  // namespace zuv::platform
