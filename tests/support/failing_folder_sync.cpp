// Stands in for the C library's fsync in the test program that links it: the calls of
// the platform layer reach this one, which refuses folders while a FailingFolderSync
// lives and hands everything else to the kernel.
#include "support/failing_folder_sync.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> failing_scopes{0};

}  // namespace

extern "C" int fsync(int fd) {
  if (failing_scopes.load() > 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace zuv::testing {

FailingFolderSync::FailingFolderSync() {
  failing_scopes.fetch_add(1);
}

FailingFolderSync::~FailingFolderSync() {
  failing_scopes.fetch_sub(1);
}

}  // namespace zuv::testing
