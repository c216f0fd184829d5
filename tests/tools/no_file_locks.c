// Preloaded into ferolin-dev, it stands in for a file system whose locks fail (NFS
// without a lock manager): every open-file-description lock fails with the error
// number in ZUV_LOCK_ERRNO, while releases and every other fcntl call reach the
// system.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>

typedef int (*fcntl_call)(int, int, ...);

static int is_failed_lock(int cmd, const void* arg) {
  if (cmd != F_OFD_SETLK && cmd != F_OFD_SETLKW) return 0;
  const char* error = getenv("ZUV_LOCK_ERRNO");
  if (error == NULL || ((const struct flock*)arg)->l_type == F_UNLCK) return 0;
  errno = atoi(error);
  return 1;
}

static int forward(const char* name, int fd, int cmd, void* arg) {
  const fcntl_call real = (fcntl_call)dlsym(RTLD_NEXT, name);
  return real(fd, cmd, arg);
}

// Every command this program uses takes at most one argument, an int or a pointer.
int fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (is_failed_lock(cmd, arg)) return -1;
  return forward("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (is_failed_lock(cmd, arg)) return -1;
  return forward("fcntl64", fd, cmd, arg);
}
