#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/exceptions.hpp"
#include "platform/file_lock.hpp"

namespace zuv::platform {
namespace {

// Open-file-description locks: unlike classic fcntl locks they belong to the open,
// so a second open in the same process conflicts, as Windows byte-range locks do.
// Answers 0, or the errno of the failed call.
int set_lock_errno(const FileHandle& file, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(file.fd(), F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

void set_lock(const FileHandle& file, short type) {
  const int error = set_lock_errno(file, type);
  if (error != 0) raise_os_error(error, file.path().string());
}

}  // namespace

LockFile::LockFile(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) raise_os_error(errno, path.string());
  file_ = FileHandle(fd, path);
}

void LockFile::try_lock(bool shared) {
  set_lock(file_, shared ? F_RDLCK : F_WRLCK);
}

bool LockFile::lock_if_free(bool shared) {
  const int error = set_lock_errno(file_, shared ? F_RDLCK : F_WRLCK);
  // A conflicting lock is reported as either, depending on the system.
  if (error == EAGAIN || error == EACCES) return false;
  if (error != 0) raise_os_error(error, file_.path().string());
  return true;
}

void LockFile::unlock() {
  set_lock(file_, F_UNLCK);
}

LockFailure lock_failure(const OSError& error) {
  switch (error.error_number()) {
    case EROFS:
    case EACCES:
    case EPERM:
      return LockFailure::unwritable;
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
