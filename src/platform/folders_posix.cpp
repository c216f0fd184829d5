#include <pwd.h>
#include <unistd.h>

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
  // Chosen from TMPDIR alone, never from a session's variables: a cron job, `su` or a
  // service finds the same lock folder as the desktop session of the same user. The
  // temporary folder may be shared: the folder in it must be this user's alone.
  fs::path folder = system_temp_dir() / ("zuv-bot-" + std::to_string(::geteuid()));
  ensure_owner_only_dir(folder);
  return folder;
}

fs::path lock_folder() {
  return user_temp_dir() / "zuv-bot-locks";
}

}  // namespace zuv::platform
