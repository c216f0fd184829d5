#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/exceptions.hpp"
#include "platform/files.hpp"

namespace zuv::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void raise_for(const fs::path& path) {
  raise_os_error(errno, path.string());
}

FileHandle open_checked(const fs::path& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) raise_for(path);
  return FileHandle(fd, path);
}

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void FileHandle::write_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_for(path_);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FileHandle::sync() {
  if (::fsync(fd_) != 0) raise_for(path_);
}

void FileHandle::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error, so no retry.
  if (::close(fd) != 0 && errno != EINTR) raise_for(path_);
}

FileHandle create_new_file(const fs::path& path, unsigned mode) {
  return open_checked(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

FileHandle open_for_writing(const fs::path& path, unsigned mode, bool append) {
  return open_checked(path, O_WRONLY | O_CREAT | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), mode);
}

namespace {

std::string read_open_file(const FileHandle& file, const fs::path& path, std::size_t max_bytes) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_for(path);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) raise_os_error(EFBIG, path.string());
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string read_file(const fs::path& path) {
  const FileHandle file = open_checked(path, O_RDONLY, 0);
  return read_open_file(file, path, std::string().max_size());
}

std::string read_file_limited(const fs::path& path, std::size_t max_bytes) {
  const FileHandle file = open_checked(path, O_RDONLY, 0);
  return read_open_file(file, path, max_bytes);
}

void rename_replace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) raise_for(from);
}

namespace {

int error_of(int rc) {
  return rc == 0 ? 0 : errno;
}

// What a file system without hard links answers a link with (Linux gives EPERM where
// the file system has no link operation; FUSE file systems ENOSYS or EOPNOTSUPP).
// Taking another EPERM for it costs nothing: the caller's own making of the name is
// just as exclusive. EXDEV is not among them: a rename never crosses file systems.
bool is_link_unsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

}  // namespace

const NoReplaceCalls& system_no_replace_calls() {
  static const NoReplaceCalls calls{
      [](const fs::path& from, const fs::path& to) {
        return error_of(
            ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
      },
      [](const fs::path& from, const fs::path& to) {
        return error_of(::link(from.c_str(), to.c_str()));
      },
      [](const fs::path& path) { return error_of(::unlink(path.c_str())); },
  };
  return calls;
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
  return rename_no_replace(from, to, system_no_replace_calls());
}

bool rename_no_replace(const fs::path& from, const fs::path& to, const NoReplaceCalls& calls) {
  // Every error names `to`: the name the caller wanted is what the user knows.
  const int renamed = calls.rename(from, to);
  if (renamed == 0) return true;
  if (renamed != EINVAL && renamed != ENOSYS) raise_os_error(renamed, to.string());
  // A file system without the flag: a hard link is just as exclusive.
  const int linked = calls.link(from, to);
  if (linked == 0) {
    // The file is whole under its new name; an old name left behind only takes space.
    (void)calls.unlink(from);
    return true;
  }
  if (is_link_unsupported(linked)) return false;
  raise_os_error(linked, to.string());
}

void sync_folder(const fs::path& folder) {
  const FileHandle handle = open_checked(folder, O_RDONLY | O_DIRECTORY, 0);
  if (::fsync(handle.fd()) == 0) return;
  // The answers of a file system without a folder sync (fsync(2)), not of a failed one.
  if (errno == EINVAL || errno == EROFS) return;
  raise_for(folder);
}

bool remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  raise_for(path);
}

void make_dirs(const fs::path& path, unsigned mode) {
  if (path.empty()) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    raise_os_error(EEXIST, path.string());
  }
  if (errno != ENOENT) raise_for(path);
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) make_dirs(parent, mode);
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    // Another thread or process may have made it meanwhile.
    if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    raise_for(path);
  }
}

namespace {

[[noreturn]] void refuse_folder(const fs::path& path) {
  throw PermissionError(EACCES, "Folder is a link or belongs to another user", path.string());
}

// The folder made and checked as ensure_private_dir says; `repaired` are the mode
// bits that make our own folder private again when any of them is set.
void ensure_own_dir(const fs::path& path, mode_t repaired) {
  // The folder itself is made without following a link in its place, a dangling
  // one included: whatever is there is then examined below.
  make_dirs(path.parent_path(), 0700);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) raise_for(path);
  // Judged by the entry itself first, which needs no access to the folder: another
  // user's folder of mode 0700 is refused as theirs, not reported as unreadable.
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) raise_for(path);
  if (S_ISLNK(entry.st_mode) || (S_ISDIR(entry.st_mode) && entry.st_uid != ::geteuid())) {
    refuse_folder(path);
  }
  // A file in the folder's place, as make_dirs reports it.
  if (!S_ISDIR(entry.st_mode)) raise_os_error(EEXIST, path.string());
  // Opened without following a link, so that the checks and the repair apply to
  // the very folder found, not to one swapped in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) refuse_folder(path);  // swapped meanwhile
    raise_for(path);
  }
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) raise_for(path);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) refuse_folder(path);
  if ((st.st_mode & repaired) != 0 && ::fchmod(fd, 0700) != 0) raise_for(path);
}

}  // namespace

void ensure_private_dir(const fs::path& path) {
  // Others who may write here could plant or remove lock files: our own folder
  // is made private again.
  ensure_own_dir(path, S_IWGRP | S_IWOTH);
}

void ensure_owner_only_dir(const fs::path& path) {
  ensure_own_dir(path, S_IRWXG | S_IRWXO);
}

FileStat stat_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) raise_for(path);
  FileStat out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.is_regular = S_ISREG(st.st_mode);
  return out;
}

FileStat lstat_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) raise_for(path);
  FileStat out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.is_regular = S_ISREG(st.st_mode);
  return out;
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const fs::path& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) raise_for(path);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) raise_for(path);
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

fs::path resolved_path(const fs::path& path) {
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) raise_for(path);
  return fs::path(resolved.get());
}

}  // namespace zuv::platform
