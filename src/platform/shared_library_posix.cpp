/*
 * Wraps dlopen, dlsym and dlclose in an object that owns one handle, and checks file ownership
 * separately. Opening does not run the ownership check: a caller who wants it calls
 * require_owner_only_path first and opens the path it returns. A null handle marks an object that
 * owns nothing, which is how moves hand over the duty to close.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "platform/files.hpp"
#include "platform/owner_only_posix.hpp"
#include "platform/shared_library.hpp"

namespace zuv::platform {
namespace fs = std::filesystem;

namespace {

// dlerror() is per thread but not re-entrant across dlopen calls of one thread;
// the lock keeps the text of one failure from being replaced by another's.
std::mutex& loader_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string owner_only_reason(const struct stat& st, bool is_file, bool sticky_ok) {
  const uid_t self = ::geteuid();
  if (st.st_uid != self && st.st_uid != 0) return "it belongs to another user";
  if (is_file && !S_ISREG(st.st_mode)) return "it is not a regular file";
  // With the file in /tmp/mods, a sticky world-writable /tmp is level 2 and passes; with the file
  // directly in /tmp it is level 1 and is refused.
  const bool sticky = sticky_ok && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & S_IWGRP) != 0 && !sticky) return "its group can write to it";
  if ((st.st_mode & S_IWOTH) != 0 && !sticky) return "other users can write to it";
  return {};
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = nullptr;
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    // The library held so far closes here, so whatever came out of it must already be gone before
    // the assignment.
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const std::string& name) const {
  // On Linux a null handle means RTLD_DEFAULT to dlsym, so without this test an empty object would
  // search the whole program's symbols.
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, name.c_str());
}

SharedLibrary open_shared_library(const fs::path& path) {
  if (!path.is_absolute()) {
    throw ValueError("A library path must be absolute: " + repr_str(path.string()));
  }
  struct stat st {};
  // dlopen reports failure only as text; stat supplies the errno that selects the exception type.
  if (::stat(path.c_str(), &st) != 0) raise_os_error(errno, path.string());
  std::lock_guard<std::mutex> guard(loader_lock());
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    throw OSError(text != nullptr ? std::string(text) : "cannot open " + path.string());
  }
  return SharedLibrary(handle, path);
}

std::string_view shared_library_suffix() {
  return ".so";
}

fs::path require_owner_only_path(const fs::path& path) {
  if (!path.is_absolute()) {
    throw PermissionError("Refusing a relative path: " + repr_str(path.string()));
  }
  fs::path resolved = resolved_path(path);
  int level = 0;  // 0: the file, 1: its folder, 2 and up: the folders above
  for (fs::path part = resolved;; part = part.parent_path(), ++level) {
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) raise_os_error(errno, part.string());
    const std::string reason = owner_only_reason(st, level == 0, level >= 2);
    if (!reason.empty()) {
      throw PermissionError(repr_str(part.string()) + " is unsafe: " + reason);
    }
    // The parent of the root is the root itself, so without this break the walk would never end.
    if (part == part.root_path()) break;
  }
  return resolved;
}

}  // namespace zuv::platform
