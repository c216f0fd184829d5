#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/exceptions.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace zuv::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  auto value = get_env_nonempty(name);
  if (!value) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The per-user runtime folder, where the system gives one that is ours alone: an
// absolute XDG_RUNTIME_DIR that is no link, a folder of this user, mode 0700.
std::optional<fs::path> runtime_dir() {
  auto dir = absolute_env("XDG_RUNTIME_DIR");
  if (!dir) return std::nullopt;
  struct stat st {};
  if (::lstat(dir->c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    return std::nullopt;
  }
  return dir;
}

}  // namespace

fs::path home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr) {
    fs::path path(found->pw_dir);
    if (path.is_absolute()) return path;
  }
  throw OSError("Could not determine the home folder");
}

fs::path user_data_dir() {
  if (auto base = absolute_env("LOCALAPPDATA")) return *base / "ZuvBot";
  return home_dir() / "ZuvBot";
}

fs::path system_temp_dir() {
  if (auto tmp = absolute_env("TMPDIR")) return *tmp;
  return fs::path("/tmp");
}

fs::path user_temp_dir() {
  // The runtime folder wins: every process of the user finds the same lock folder
  // there, whatever TMPDIR it was started with, and no other user can take it.
  if (auto runtime = runtime_dir()) return *runtime;
  // The temporary folder may be shared: it holds one folder per user, which must be
  // this user's alone.
  fs::path folder = system_temp_dir() / ("zuv-bot-" + std::to_string(::geteuid()));
  ensure_owner_only_dir(folder);
  return folder;
}

fs::path lock_folder() {
  return user_temp_dir() / "zuv-bot-locks";
}

}  // namespace zuv::platform
