// Durable replacement of a local file with already serialized bytes.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "core/exceptions.hpp"

namespace zuv {

namespace platform {
class FileHandle;
}

// The file steps of a replacement, in the order taken: write the bytes to the
// temporary file, force them to the device, close it, rename it over the target,
// then force the folder's entries to the device (and those of each folder's parent
// that the write made).
// Tests put their own in place to watch the order or to fail a step; everything
// else uses durable_write_ops().
struct AtomicWriteOps {
  std::function<void(platform::FileHandle&, std::string_view)> write;
  std::function<void(platform::FileHandle&)> sync;
  std::function<void(platform::FileHandle&)> close;
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<void(const std::filesystem::path& folder)> sync_folder;
  // atomic_create's rename, which never replaces: false, nothing changed, where the
  // file system can give a file a new name only by making it anew.
  std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename_no_replace;
};
const AtomicWriteOps& durable_write_ops();

// Replaces `target` with exactly `data`, so that a reader sees the old file or
// the new one whole, never a mixture, and the new content is on the device
// before it takes the target's name. Creates the target's folder (and missing
// parents) when needed. The bytes go to a new file named "<name>.<random>.tmp"
// beside the target (created exclusively, mode 0600), which is synced and then
// renamed over the target, and the folder is synced after the rename (with the
// parent of each folder made), so that the new name survives a power cut once
// this returns (platform::sync_folder). The temporary name is removed on every way
// out.
// Temporary files of that exact form in the folder (of any target) that were
// left by a writer that died and are older than an hour are removed first;
// links are never followed, and that clean-up never fails the write.
//
// Raises the OSError of the step that failed, naming the target, never the
// temporary file (its errno, system text and family kept, the step's own error
// nested); the target is then unchanged (the old file, or none). A failed folder
// sync comes after the rename: it raises NotSyncedError instead (errno and system
// text kept), as the new content is then under the name but may not survive a power
// cut, which a note on the error also says. Takes no lock and keeps no state:
// serialising writers of one file is the owner's task; of two concurrent writers the later rename
// wins. Blocks on disk I/O.
void atomic_write(const std::filesystem::path& target, std::string_view data);
// The same through the given steps.
void atomic_write(const std::filesystem::path& target, std::string_view data,
                  const AtomicWriteOps& ops);

// atomic_write for a file that must not exist yet: the new file takes the name
// only when no entry of that name is there (a dangling link included), else
// FileExistsError naming the target, and the entry stays as it was. The file
// is whole under its name or absent, never part-written. Where the file system
// has neither a rename that refuses an existing name nor hard links, the target
// is created exclusively (mode 0600), written and synced instead; one that cannot
// be written whole is removed again, and a crash meanwhile may leave it
// part-written. The folder is synced after, as atomic_write does, and its failure
// raises NotSyncedError. Every error names the target.
void atomic_create(const std::filesystem::path& target, std::string_view data);
// The same through the given steps; the target made anew goes through the same
// write, sync and close.
void atomic_create(const std::filesystem::path& target, std::string_view data,
                   const AtomicWriteOps& ops);

// The NotSyncedError of writes whose content is in place, kept so that the steps
// after them still run: a later step's own failure passes at once, else rethrow()
// raises the first one kept once every step is done. Not thread-safe.
class NotSyncedWrites {
 public:
  // Runs `step`; its NotSyncedError is kept, anything else passes.
  template <typename Step>
  void run(Step&& step) {
    try {
      std::forward<Step>(step)();
    } catch (const NotSyncedError&) {
      if (!first_) first_ = std::current_exception();
    }
  }
  // Raises the first error kept; returns when none was.
  void rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

}  // namespace zuv
