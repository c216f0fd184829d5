// The states a diagnostics folder may be found in, for the tests of the files the
// lifecycle helper and the recovery write there: theirs must be this user's alone.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zuv::testing {

// Umask 0 for a block, so that a file gets exactly the mode its creator asks for.
class NoUmask {
 public:
  NoUmask() : saved_(::umask(0)) {}
  ~NoUmask() { ::umask(saved_); }
  NoUmask(const NoUmask&) = delete;
  NoUmask& operator=(const NoUmask&) = delete;

 private:
  mode_t saved_;
};

// The kind and permission bits of the entry itself, and 0 unless it is ours.
inline unsigned owned_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return 0;
  return st.st_mode & (S_IFMT | 07777);
}

struct FolderState {
  const char* name;
  std::function<void(const std::filesystem::path& folder)> prepare;
  bool refused;            // a link or another user's: no file is made there
  bool root_only = false;  // needs another user's id
};

inline std::vector<FolderState> diagnostics_folder_states() {
  namespace fs = std::filesystem;
  const auto with_mode = [](unsigned mode) {
    return [mode](const fs::path& folder) {
      fs::create_directories(folder);
      fs::permissions(folder, static_cast<fs::perms>(mode));
    };
  };
  return {
      {"missing", [](const fs::path&) {}, false},
      {"ours, 0777", with_mode(0777), false},
      {"ours, 0755", with_mode(0755), false},
      {"a link to a folder of ours",
       [](const fs::path& folder) {
         fs::create_directories(folder.parent_path() / "elsewhere");
         fs::create_directory_symlink(folder.parent_path() / "elsewhere", folder);
       },
       true},
      {"another user's, writable by all",
       [with_mode](const fs::path& folder) {
         with_mode(0777)(folder);
         if (::chown(folder.c_str(), 65534, 65534) != 0) throw fs::filesystem_error("chown", {});
       },
       true, true},
  };
}

}  // namespace zuv::testing
