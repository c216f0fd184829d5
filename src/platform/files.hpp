// Plain file operations with the guarantees the stores rely on: descriptors
// opened close-on-exec, links never followed at the last component of a file we
// create, and OSError (with the errno and the file name) on every failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::platform {

// An open descriptor, closed when the owner goes. Move-only.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Writes every byte (retrying short writes and EINTR). Raises OSError.
  void write_all(std::string_view data);
  // Forces the file's content to the storage device. Raises OSError.
  void sync();
  // Closes the descriptor; a second call does nothing. Raises OSError when the
  // system reports a failed close (the descriptor is gone all the same).
  void close();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Creates `path` as a new file for writing with the given permission bits;
// never opens an existing file or follows a link (FileExistsError then).
FileHandle create_new_file(const std::filesystem::path& path, unsigned mode);

// Opens `path` for writing, created with `mode` when missing; `append` adds to
// the end, otherwise the file is emptied first. Refuses a symbolic link at the
// last component. Raises OSError.
FileHandle open_for_writing(const std::filesystem::path& path, unsigned mode, bool append);

// The whole content of a file. Raises OSError (FileNotFoundError when missing).
std::string read_file(const std::filesystem::path& path);

// The same, for a file chosen by the user: one holding more than `max_bytes`
// bytes raises OSError EFBIG ("File too large") without being read further.
std::string read_file_limited(const std::filesystem::path& path, std::size_t max_bytes);

// Renames `from` to `to` in one step, replacing an existing `to`. Raises OSError.
void rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The system calls rename_no_replace makes, each returning 0 or the error number of
// its failure: the rename that refuses an existing name (RENAME_NOREPLACE), the hard
// link and the removal of a name. Tests put their own in place to fail a call;
// everything else uses system_no_replace_calls().
struct NoReplaceCalls {
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> link;
  std::function<int(const std::filesystem::path& path)> unlink;
};
const NoReplaceCalls& system_no_replace_calls();

// Gives `from` the name `to` in one step when no entry of that name exists (a
// dangling link counts as one): renamed where the file system can refuse an
// existing name, else hard-linked and the old name removed (when that removal
// fails, the file keeps both names, `to` whole all the same). Returns false and
// changes nothing where the file system can do neither (it has no hard links):
// the caller then makes `to` itself. An entry of that name raises FileExistsError
// naming `to` and changes nothing; every other failure raises OSError naming `to`.
[[nodiscard]] bool rename_no_replace(const std::filesystem::path& from,
                                     const std::filesystem::path& to);
// The same through the given calls.
[[nodiscard]] bool rename_no_replace(const std::filesystem::path& from,
                                     const std::filesystem::path& to, const NoReplaceCalls& calls);

// Forces the folder's entries (the names made, renamed or removed in it) to the
// storage device, so that a rename done before survives a power cut. A file system
// that cannot sync a folder answers the sync with EINVAL (as /proc does) or EROFS:
// its names are then as durable as it makes them, nothing more can be done, and
// that is no error. Raises OSError naming the folder when it cannot be opened for
// reading or the sync fails otherwise (EIO: the names may be lost). Blocks on disk
// I/O.
void sync_folder(const std::filesystem::path& folder);

// Removes the file's name. True when removed, false when it did not exist;
// any other failure raises OSError.
bool remove_file(const std::filesystem::path& path);

// Creates the folder and every missing parent with `mode`; an existing folder
// is fine. Raises OSError (FileExistsError or ENOTDIR when a file is in the way).
void make_dirs(const std::filesystem::path& path, unsigned mode);

// make_dirs(path, 0700), then checks that the folder is no symbolic link and is
// owned by the current user, raising PermissionError when it is not, and sets
// its mode back to 0700 when group or others may write to it. Raises OSError
// when the folder cannot be opened or its mode cannot be set.
void ensure_private_dir(const std::filesystem::path& path);

// The same for a folder that only its user may reach: its mode is set back to 0700
// when group or others have any access to it.
void ensure_owner_only_dir(const std::filesystem::path& path);

// Size and modification time of a file (links followed). Raises OSError.
struct FileStat {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool is_regular = false;
};
FileStat stat_file(const std::filesystem::path& path);

// The same for the entry itself: a symbolic link is described, not followed
// (is_regular is false for it). Raises OSError.
FileStat lstat_file(const std::filesystem::path& path);

// Whether an entry of any kind is at the path, a dangling link included (links are
// not followed); false when it cannot be examined (os.path.lexists).
bool entry_exists(const std::filesystem::path& path);

// The names in a folder (without "." and ".."), in no particular order. Raises OSError.
std::vector<std::string> list_dir(const std::filesystem::path& path);

// The path with every link resolved (realpath). Raises OSError.
std::filesystem::path resolved_path(const std::filesystem::path& path);

}  // namespace zuv::platform
