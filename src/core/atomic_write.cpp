#include "core/atomic_write.hpp"

#include <exception>
#include <string>

#include "core/digest.hpp"
#include "core/exceptions.hpp"
#include "platform/files.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kFolderMode = 0777;  // narrowed by the umask, as for any folder
constexpr unsigned kFileMode = 0600;
constexpr int kNameTries = 100;

// A fresh temporary file beside the target; retries when the random name is taken.
platform::FileHandle create_temporary(const fs::path& folder, const std::string& name) {
  for (int attempt = 1;; ++attempt) {
    const fs::path candidate = folder / (name + "." + hex_lower(random_bytes(8)) + ".tmp");
    try {
      return platform::create_new_file(candidate, kFileMode);
    } catch (const FileExistsError&) {
      if (attempt >= kNameTries) throw;
    }
  }
}

}  // namespace

void atomic_write(const fs::path& target, std::string_view data) {
  const fs::path folder = target.parent_path();
  platform::make_dirs(folder, kFolderMode);
  platform::FileHandle temp = create_temporary(folder, target.filename().string());
  const fs::path temp_path = temp.path();
  try {
    temp.write_all(data);
    temp.sync();
    temp.close();
    platform::rename_replace(temp_path, target);
  } catch (...) {
    // The step's own error is what the caller sees, unless the clean-up fails too.
    temp = platform::FileHandle();
    platform::remove_file(temp_path);
    throw;
  }
}

}  // namespace zuv
