#include <fcntl.h>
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

LockFailure lock_failure(const OSError& error, const std::filesystem::path& folder) {
  switch (error.error_number()) {
    case EROFS:
      return LockFailure::read_only;
    case EACCES:
    case EPERM:
      // The effective rights, as the open had them (the real ones may differ).
      return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0
                 ? LockFailure::unwritable_file
                 : LockFailure::read_only;
    // ENOLCK: NFS without a lock manager; EINVAL: a kernel without OFD locks.
    case ENOLCK:
    case ENOSYS:
    case EINVAL:
    case EOPNOTSUPP:
      return LockFailure::unsupported;
    // O_NOFOLLOW's answer for a link.
    case ELOOP:
      return LockFailure::link;
    default:
      return LockFailure::other;
  }
}

}  // namespace zuv::platform
