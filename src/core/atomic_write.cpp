#include "core/atomic_write.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/exceptions.hpp"
#include "platform/files.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kFolderMode = 0777;  // narrowed by the umask, as for any folder
constexpr unsigned kFileMode = 0600;
constexpr int kNameTries = 100;
constexpr std::size_t kRandomDigits = 16;  // hex of 8 random bytes
constexpr std::int64_t kLeftoverAgeNs = 3600LL * 1000000000;

// "<name>.<16 lower-case hex digits>.tmp" with a non-empty name: the temporary
// names this function makes, and nothing else.
bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < 1 + 1 + kRandomDigits + kSuffix.size()) return false;
  if (!name.ends_with(kSuffix)) return false;
  const std::size_t dot = name.size() - kSuffix.size() - kRandomDigits - 1;
  if (name[dot] != '.') return false;
  for (std::size_t i = dot + 1; i < dot + 1 + kRandomDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A writer killed between creating its temporary file and renaming it leaves
// the file behind; without this, repeated crashes would fill the disk. Only
// regular files of the exact temporary form, untouched for an hour (no live
// writer takes that long), are removed; links are never followed. Best effort:
// the write itself does not depend on it.
void remove_leftover_temporaries(const fs::path& folder) {
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  try {
    for (const std::string& name : platform::list_dir(folder)) {
      if (!is_temporary_name(name)) continue;
      try {
        const platform::FileStat st = platform::lstat_file(folder / name);
        if (st.is_regular && now_ns - st.mtime_ns > kLeftoverAgeNs) {
          (void)platform::remove_file(folder / name);
        }
      } catch (const OSError&) {
        // Gone meanwhile, or not ours to remove: leave it.
      }
    }
  } catch (const OSError&) {
    // An unlistable folder fails the write itself below if it matters.
  }
}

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

// `data` under `target`, created exclusively, written and synced through `ops`; on any
// failure the file is removed again, so that no part-written file keeps the name.
void create_whole(const fs::path& target, std::string_view data, const AtomicWriteOps& ops) {
  platform::FileHandle file = platform::create_new_file(target, kFileMode);
  try {
    ops.write(file, data);
    ops.sync(file);
    ops.close(file);
  } catch (...) {
    // The step's own error, which names the target, is what the caller sees.
    file = platform::FileHandle();
    try {
      (void)platform::remove_file(target);
    } catch (const OSError&) {
    }
    throw;
  }
}

// The folders whose entries a write into `folder` changes: the folder itself, then,
// for each folder the write is about to make, the parent that takes its name.
std::vector<fs::path> folders_to_sync(const fs::path& folder) {
  const auto named = [](const fs::path& path) { return path.empty() ? fs::path(".") : path; };
  std::vector<fs::path> folders{named(folder)};
  for (fs::path made = folder; !platform::entry_exists(named(made));) {
    const fs::path parent = made.parent_path();
    if (parent == made || made.empty()) break;
    folders.push_back(named(parent));
    made = parent;
  }
  return folders;
}

}  // namespace

const AtomicWriteOps& durable_write_ops() {
  static const AtomicWriteOps ops{
      [](platform::FileHandle& file, std::string_view data) { file.write_all(data); },
      [](platform::FileHandle& file) { file.sync(); },
      [](platform::FileHandle& file) { file.close(); },
      [](const fs::path& from, const fs::path& to) { platform::rename_replace(from, to); },
      [](const fs::path& folder) { platform::sync_folder(folder); },
      [](const fs::path& from, const fs::path& to) {
        return platform::rename_no_replace(from, to);
      },
  };
  return ops;
}

void atomic_write(const fs::path& target, std::string_view data) {
  atomic_write(target, data, durable_write_ops());
}

void atomic_write(const fs::path& target, std::string_view data, const AtomicWriteOps& ops) {
  const fs::path folder = target.parent_path();
  const std::vector<fs::path> synced_folders = folders_to_sync(folder);
  platform::make_dirs(folder, kFolderMode);
  // First, so that the space they hold is free for this write.
  remove_leftover_temporaries(folder);
  platform::FileHandle temp;
  try {
    temp = create_temporary(folder, target.filename().string());
  } catch (const OSError&) {
    reraise_os_error_naming(target.string());
  }
  const fs::path temp_path = temp.path();
  bool renamed = false;
  try {
    ops.write(temp, data);
    // On the device before it takes the name: a crash after the rename must not
    // leave an empty or partial file under it.
    ops.sync(temp);
    ops.close(temp);
    ops.rename(temp_path, target);
    renamed = true;
    // The new name is on the device only once its folder is: until then a power cut
    // may bring back the old file, or no file, under it.
    for (const fs::path& synced : synced_folders) {
      ops.sync_folder(synced);
    }
  } catch (...) {
    // The step's own error is what the caller sees; a temporary file that cannot be
    // removed is only noted (the next write's clean-up takes it once it is old).
    temp = platform::FileHandle();
    std::optional<std::string> left;
    try {
      platform::remove_file(temp_path);
    } catch (const OSError& error) {
      left = error.what();
    }
    try {
      if (renamed) reraise_os_error_not_synced(target.string());
      reraise_os_error_naming(target.string());
    } catch (Exception& error) {
      if (renamed) {
        error.add_note(
            "The new content is under the name, but a power cut may bring back the old.");
      }
      if (left) error.add_note("The temporary file was not removed: " + *left);
      throw;
    }
  }
}

void atomic_create(const fs::path& target, std::string_view data) {
  atomic_create(target, data, durable_write_ops());
}

void atomic_create(const fs::path& target, std::string_view data, const AtomicWriteOps& ops) {
  AtomicWriteOps created = ops;
  created.rename = [&](const fs::path& from, const fs::path& to) {
    if (ops.rename_no_replace(from, to)) return;
    // No hard links here (VirtualBox shared folders, sshfs without its link
    // extension): the file is made anew under its name, which is just as exclusive.
    create_whole(to, data, ops);
    // Whole under its name: the temporary file only takes space now.
    try {
      (void)platform::remove_file(from);
    } catch (const OSError&) {
    }
  };
  atomic_write(target, data, created);
}

}  // namespace zuv
