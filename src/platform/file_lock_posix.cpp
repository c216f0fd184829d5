#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/exceptions.hpp"
#include "platform/file_lock.hpp"

namespace zuv::platform {
namespace {

short lock_type(LockRequest request) {
  switch (request) {
    case LockRequest::shared:
      return F_RDLCK;
    case LockRequest::exclusive:
      return F_WRLCK;
    case LockRequest::release:
      break;
  }
  return F_UNLCK;
}

// Open-file-description locks: unlike classic fcntl locks they belong to the open,
// so a second open in the same process conflicts, as Windows byte-range locks do.
// Answers 0, or the errno of the failed call.
int set_lock_errno(const FileHandle& file, LockRequest request) {
  struct flock lock {};
  lock.l_type = lock_type(request);
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(file.fd(), F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

LockRequest lock_request(bool shared) {
  return shared ? LockRequest::shared : LockRequest::exclusive;
}

// POSIX lets the lock call report a conflicting lock as either, by system.
bool is_conflict(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EACCES;
}

}  // namespace

const LockCalls& system_lock_calls() {
  static const LockCalls calls{set_lock_errno};
  return calls;
}

LockFile::LockFile(const std::filesystem::path& path, const LockCalls& calls) : calls_(&calls) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) raise_os_error(errno, path.string());
  file_ = FileHandle(fd, path);
}

void LockFile::try_lock(bool shared) {
  const int error = calls_->set_lock(file_, lock_request(shared));
  if (error != 0) raise_os_error(error, file_.path().string());
}

bool LockFile::lock_if_free(bool shared) {
  const int error = calls_->set_lock(file_, lock_request(shared));
  if (is_conflict(error)) return false;
  if (error != 0) raise_os_error(error, file_.path().string());
  return true;
}

void LockFile::unlock() {
  const int error = calls_->set_lock(file_, LockRequest::release);
  if (error != 0) raise_os_error(error, file_.path().string());
}

bool held_elsewhere(const OSError& error) {
  return is_conflict(error.error_number());
}

namespace {

bool has_effective_capability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  // The raw call answers for this thread, whose rights the open had.
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Whether the entry is marked immutable or append-only (chattr +i, +a): then no one
// removes the file (or, for a folder, a name in it) until an administrator clears
// the mark. Unknown counts as unmarked.
bool marked_unremovable(const std::filesystem::path& path) {
  struct statx entry {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &entry) != 0) return false;
  return (entry.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
}

// Whether this process may remove `file` from `folder`, which it may write: in a
// sticky folder (/tmp's mode 1777) only the file's owner, the folder's owner or a
// process with CAP_FOWNER may, as unlink(2) decides.
bool may_remove(const std::filesystem::path& file, const std::filesystem::path& folder) {
  struct stat dir {};
  struct stat entry {};
  if (::stat(folder.c_str(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0) return true;
  // Gone meanwhile: nothing is in the way of the next start.
  if (::lstat(file.c_str(), &entry) != 0) return true;
  const uid_t me = ::geteuid();
  return entry.st_uid == me || dir.st_uid == me || has_effective_capability(CAP_FOWNER);
}

}  // namespace

LockFailure lock_failure(const OSError& error, const std::filesystem::path& lock_file,
                         LockStep step) {
  const std::filesystem::path folder = lock_file.parent_path();
  switch (error.error_number()) {
    case EROFS:
      return LockFailure::read_only;
    case EACCES:
    case EPERM:
      if (step == LockStep::lock) return LockFailure::lock_call;
      // The effective rights, as the open had them (the real ones may differ).
      if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return LockFailure::read_only;
      }
      if (marked_unremovable(lock_file) || marked_unremovable(folder)) {
        return LockFailure::marked_file;
      }
      return may_remove(lock_file, folder) ? LockFailure::unwritable_file
                                           : LockFailure::unremovable_file;
    // ENOLCK: NFS without a lock manager; EINVAL: a kernel without OFD locks.
    case ENOLCK:
    case ENOSYS:
    case EINVAL:
    case EOPNOTSUPP:
      return LockFailure::unsupported;
    // O_NOFOLLOW's answer for a link.
    case ELOOP:
      return step == LockStep::open ? LockFailure::link : LockFailure::lock_call;
    default:
      return step == LockStep::open ? LockFailure::other : LockFailure::lock_call;
  }
}

}  // namespace zuv::platform
