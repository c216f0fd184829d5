// Native libraries opened at run time (the delivered game modules), and the
// ownership test that decides whether a file may be opened as one at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zuv::platform {

// One opened library, closed when its owner goes. Move-only. Objects and
// functions that came out of the library must be gone before it closes.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  bool is_open() const noexcept { return handle_ != nullptr; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // The address of an exported symbol, or nullptr when the library has none.
  void* symbol(const std::string& name) const;

 private:
  friend SharedLibrary open_shared_library(const std::filesystem::path& path);
  SharedLibrary(void* handle, std::filesystem::path path) noexcept
      : handle_(handle), path_(std::move(path)) {}

  void* handle_ = nullptr;
  std::filesystem::path path_;
};

// Opens the library at an absolute path with every symbol bound at once, so a
// library the program cannot serve fails here and not in the middle of a call.
// The library's own references to the program's symbols bind to the program's
// copies. Raises OSError with the system loader's own text (ENOENT as
// FileNotFoundError when the file is missing).
SharedLibrary open_shared_library(const std::filesystem::path& path);

// The file name ending of a library here: ".so" (".dll" on Windows).
std::string_view shared_library_suffix();

// Refuses a file that someone other than this user or the administrator could
// replace: `path` must be absolute; it, and every folder above it, must be owned by
// this user or the administrator and writable by no group and no other user. Only
// folders above the file's own folder may be writable by others, and then only
// with the sticky bit (as /tmp), which keeps others from renaming what they do not
// own. Links are resolved first; the resolved path is checked and answered. Raises
// PermissionError "'<part>' is unsafe: <reason>" (or "Refusing a relative path:
// '<path>'"), and OSError when a part is missing.
std::filesystem::path require_owner_only_path(const std::filesystem::path& path);

}  // namespace zuv::platform
