// A disk whose folder syncs fail, for the process that links failing_folder_sync.cpp.
#pragma once

namespace zuv::testing {

// While one lives, every fsync of a folder in this process fails with EIO, as on a
// failing disk: a file takes its new name, but its folder's entries do not reach the
// device. Files still sync. Scopes may nest; any thread may hold one.
class FailingFolderSync {
 public:
  FailingFolderSync();
  ~FailingFolderSync();
  FailingFolderSync(const FailingFolderSync&) = delete;
  FailingFolderSync& operator=(const FailingFolderSync&) = delete;
};

}  // namespace zuv::testing
