#include "core/atomic_write.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "core/exceptions.hpp"
#include "generation_content.hpp"
#include "platform/files.hpp"
#include "scoped_temp_dir.hpp"
#include "support/without_access_override.hpp"

namespace zuv {
namespace {
namespace fs = std::filesystem;
using testing::ScopedTempDir;
using testing::slurp;
using testing::spit;

// Whether a name is one of the temporary names made for `target`.
bool is_temporary_of(const std::string& name, const std::string& target) {
  return name.size() > target.size() + 5 && name.rfind(target + ".", 0) == 0 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(AtomicWrite, ReplacesWholeAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    const char* subpath;             // below the test folder
    std::optional<std::string> old;  // content before, none: no file
    std::string data;
  };
  const Case cases[] = {
      {"new file in missing folders", "a/b/c/vezer31-settings.json", std::nullopt, "{\n}\n"},
      {"existing file replaced", "x.json", std::string(5000, 'o'), "short"},
      {"empty data", "empty.json", "old", ""},
      {"binary bytes", "bin.dat", std::nullopt, std::string("\0\xff\r\n\x1b", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const fs::path target = dir / c.subpath;
    if (c.old) spit(target, *c.old);

    atomic_write(target, c.data);

    EXPECT_EQ(slurp(target), c.data);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{target.filename()});
  }
}

// Sets an entry's modification time `age` in the past, a link's own time for a link.
void make_old(const fs::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  const timespec stamp{static_cast<time_t>(ns.count() / 1000000000),
                       static_cast<long>(ns.count() % 1000000000)};
  const timespec times[2] = {stamp, stamp};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(AtomicWrite, RemovesOnlyOldLeftoverTemporariesOfItsOwnForm) {
  using std::chrono::minutes;
  ScopedTempDir dir;
  ScopedTempDir elsewhere;
  const fs::path outside = elsewhere / "precious.json";
  spit(outside, "keep");
  make_old(outside, minutes(600));
  enum Kind { kFile, kFolder, kLink };
  const struct {
    const char* name;
    Kind kind;
    minutes age;
    bool removed;
  } cases[] = {
      {"s.json.0123456789abcdef.tmp", kFile, minutes(61), true},
      {"other.txt.fedcba9876543210.tmp", kFile, minutes(600), true},  // any target's
      {"s.json.0123456789abcdef.tmp.x", kFile, minutes(600), false},
      {"s.json.0123456789ABCDEF.tmp", kFile, minutes(600), false},
      {"s.json.0123456789abcde.tmp", kFile, minutes(600), false},
      {"s.json.0123456789abcdef0.tmp", kFile, minutes(600), false},
      {"s.json-0123456789abcdef.tmp", kFile, minutes(600), false},
      {".0123456789abcdef.tmp", kFile, minutes(600), false},
      {"notes.tmp", kFile, minutes(600), false},
      {"young.json.0123456789abcdef.tmp", kFile, minutes(50), false},  // a live writer's
      {"dir.0123456789abcdef.tmp", kFolder, minutes(600), false},
      {"link.0123456789abcdef.tmp", kLink, minutes(600), false},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    if (c.kind == kFile) spit(path, "partial");
    if (c.kind == kFolder) fs::create_directory(path);
    if (c.kind == kLink) fs::create_symlink(outside, path);
    make_old(path, c.age);
  }

  atomic_write(dir / "s.json", "new");

  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.name;
  EXPECT_EQ(slurp(outside), "keep");
  EXPECT_EQ(slurp(dir / "s.json"), "new");
}

TEST(AtomicWrite, FailuresLeaveTargetUnchangedAndNoTemporary) {
  ScopedTempDir dir;

  // A plain file where the folder should be: nothing is created.
  spit(dir / "plain", "p");
  EXPECT_THROW(atomic_write(dir / "plain" / "t.json", "x"), FileExistsError);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain"});

  // The rename is refused (a folder holds the target's name).
  fs::create_directory(dir / "taken");
  EXPECT_THROW(atomic_write(dir / "taken", "x"), OSError);
  EXPECT_TRUE(fs::is_directory(dir / "taken"));

  // The write fails as on a full device: the file size limit refuses the bytes.
  spit(dir / "t.json", "old content");
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 1000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::optional<int> error_number;
  try {
    atomic_write(dir / "t.json", std::string(5000, 'n'));
  } catch (const OSError& e) {
    error_number = e.error_number();
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(error_number, EFBIG);
  EXPECT_EQ(slurp(dir / "t.json"), "old content");

  auto names = names_in(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plain", "t.json", "taken"}));
}

// Every step done for real, watched: the new content is forced to the device while
// the target still holds the old one, and only then takes its name; the folder is
// synced after the rename, and so is the parent of each folder the write made.
TEST(AtomicWrite, TheNewContentIsOnTheDeviceBeforeItTakesTheName) {
  const struct {
    const char* name;
    fs::path below;  // the target's folder below the test's folder, made by the write
    std::vector<std::string> folder_syncs;
  } cases[] = {
      {"an existing folder", "", {"sync ."}},
      {"a folder made", "data", {"sync data", "sync ."}},
      {"two folders made", "data/ZuvBot", {"sync data/ZuvBot", "sync data", "sync ."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const fs::path folder = c.below.empty() ? dir.path() : dir / c.below;
    const fs::path target = folder / "s.json";
    if (c.below.empty()) spit(target, "old");
    const AtomicWriteOps& durable = durable_write_ops();
    std::vector<std::string> steps;
    fs::path synced;
    const AtomicWriteOps watched{
        [&](platform::FileHandle& file, std::string_view data) {
          steps.push_back("write");
          durable.write(file, data);
        },
        [&](platform::FileHandle& file) {
          steps.push_back("sync");
          synced = file.path();
          if (c.below.empty()) EXPECT_EQ(slurp(target), "old");
          durable.sync(file);
        },
        [&](platform::FileHandle& file) {
          steps.push_back("close");
          durable.close(file);
        },
        [&](const fs::path& from, const fs::path& to) {
          steps.push_back("rename");
          EXPECT_EQ(from, synced);  // the very file that was synced
          EXPECT_EQ(to, target);
          durable.rename(from, to);
        },
        [&](const fs::path& at) {
          steps.push_back("sync " + fs::relative(at, dir.path()).string());
          EXPECT_EQ(slurp(target), "new");
          durable.sync_folder(at);
        },
        durable.rename_no_replace,
    };
    atomic_write(target, "new", watched);
    std::vector<std::string> expected{"write", "sync", "close", "rename"};
    expected.insert(expected.end(), c.folder_syncs.begin(), c.folder_syncs.end());
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(slurp(target), "new");
  }
}

// A write that fails at its Nth step leaves the old target and no temporary file.
TEST(AtomicWrite, AFailureAtAnyStepLeavesTheOldTarget) {
  const AtomicWriteOps& durable = durable_write_ops();
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE(failing);
    ScopedTempDir dir;
    const fs::path target = dir / "s.json";
    spit(target, "old");
    int step = 0;
    const auto next = [&] {
      if (step++ == failing) throw OSError(EIO);
    };
    const AtomicWriteOps failing_ops{
        [&](platform::FileHandle& file, std::string_view data) {
          next();
          durable.write(file, data);
        },
        [&](platform::FileHandle& file) {
          next();
          durable.sync(file);
        },
        [&](platform::FileHandle& file) {
          next();
          durable.close(file);
        },
        [&](const fs::path& from, const fs::path& to) {
          next();
          durable.rename(from, to);
        },
        durable.sync_folder,
        durable.rename_no_replace,
    };
    EXPECT_THROW(atomic_write(target, "new", failing_ops), OSError);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"s.json"});
  }
}

// Whatever step fails, the error names the file being saved, never the temporary
// file beside it; the errno, the system's text and the error's family stay. Each
// step fails for real, or through the seam as the real step does (naming the file
// it was given).
TEST(AtomicWrite, TheErrorOfEveryStepNamesTheTarget) {
  enum Step { kNone = -1, kWrite, kSync, kClose, kRename, kSyncFolder };
  enum Real { kSeam, kReadOnlyFolder, kDeviceFull, kFolderHoldsTheName };
  const struct {
    const char* name;
    Real real;
    Step failing;
    int error_number;
  } cases[] = {
      {"create: a read-only folder", kReadOnlyFolder, kNone, EACCES},
      {"write: the device full", kDeviceFull, kNone, EFBIG},
      {"write", kSeam, kWrite, EIO},
      {"sync", kSeam, kSync, EIO},
      {"close", kSeam, kClose, ENOSPC},
      {"rename: a folder holds the name", kFolderHoldsTheName, kNone, EISDIR},
      {"rename", kSeam, kRename, EACCES},
      {"folder sync", kSeam, kSyncFolder, EIO},
  };
  const AtomicWriteOps& durable = durable_write_ops();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const fs::path target = dir / "vezer31-settings.json";
    if (c.real == kFolderHoldsTheName) {
      fs::create_directory(target);
    } else {
      spit(target, "old");
    }
    const auto fail_at = [&](Step step, const fs::path& file) {
      if (step == c.failing) raise_os_error(c.error_number, file.string());
    };
    AtomicWriteOps ops = durable;
    ops.write = [&](platform::FileHandle& file, std::string_view data) {
      fail_at(kWrite, file.path());
      if (c.real != kDeviceFull) return durable.write(file, data);
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit old_limit{};
      ::getrlimit(RLIMIT_FSIZE, &old_limit);
      rlimit small = old_limit;
      small.rlim_cur = 1;
      ::setrlimit(RLIMIT_FSIZE, &small);
      try {
        durable.write(file, data);
      } catch (...) {
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        throw;
      }
      ::setrlimit(RLIMIT_FSIZE, &old_limit);
    };
    ops.sync = [&](platform::FileHandle& file) {
      fail_at(kSync, file.path());
      durable.sync(file);
    };
    ops.close = [&](platform::FileHandle& file) {
      fail_at(kClose, file.path());
      durable.close(file);
    };
    ops.rename = [&](const fs::path& from, const fs::path& to) {
      fail_at(kRename, from);
      durable.rename(from, to);
    };
    ops.sync_folder = [&](const fs::path& folder) {
      fail_at(kSyncFolder, folder);
      durable.sync_folder(folder);
    };

    std::string error = "<no error>";
    std::vector<std::string> notes;
    bool same_family = false;
    bool not_synced = false;
    {
      std::optional<testing::WithoutAccessOverride> plain_user;
      if (c.real == kReadOnlyFolder) {
        fs::permissions(dir.path(), fs::perms(0555));
        plain_user.emplace();
        ASSERT_TRUE(plain_user->active());
      }
      try {
        atomic_write(target, "new", ops);
      } catch (const OSError& e) {
        error = e.what();
        notes = e.notes();
        same_family =
            (c.error_number == EACCES) == (dynamic_cast<const PermissionError*>(&e) != nullptr);
        not_synced = dynamic_cast<const NotSyncedError*>(&e) != nullptr;
        EXPECT_EQ(e.filename(), target.string());
        EXPECT_EQ(e.error_number(), c.error_number);
      }
      plain_user.reset();
      fs::permissions(dir.path(), fs::perms(0700));
    }
    EXPECT_EQ(error, "[Errno " + std::to_string(c.error_number) + "] " +
                         std::strerror(c.error_number) + ": '" + target.string() + "'");
    EXPECT_TRUE(same_family);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{target.filename()});
    // Only a failed folder sync comes after the new content took the name, and says so.
    EXPECT_EQ(not_synced, c.failing == kSyncFolder);
    if (c.failing == kSyncFolder) {
      EXPECT_EQ(slurp(target), "new");
      EXPECT_EQ(notes, std::vector<std::string>{
                           "The new content is under the name, but a power cut may bring back "
                           "the old."});
    } else {
      if (c.real != kFolderHoldsTheName) EXPECT_EQ(slurp(target), "old");
      EXPECT_TRUE(notes.empty());
    }
  }
}

// A temporary file that cannot be removed after a failed step does not hide the
// step's error: the caller sees that, naming the target, and the left-over file
// in a note (the next write's clean-up removes it once it is old).
TEST(AtomicWrite, ATemporaryFileThatStaysIsOnlyNoted) {
  ScopedTempDir dir;
  const fs::path target = dir / "vezer31-settings.json";
  spit(target, "old");
  AtomicWriteOps ops = durable_write_ops();
  std::optional<testing::WithoutAccessOverride> plain_user;
  ops.write = [&](platform::FileHandle& file, std::string_view) {
    // The folder turns read-only under the writer: the removal is refused too.
    fs::permissions(dir.path(), fs::perms(0555));
    plain_user.emplace();
    raise_os_error(EIO, file.path().string());
  };
  std::string error = "<no error>";
  std::vector<std::string> notes;
  try {
    atomic_write(target, "new", ops);
  } catch (const OSError& e) {
    error = e.what();
    notes = e.notes();
  }
  ASSERT_TRUE(plain_user && plain_user->active());
  plain_user.reset();
  fs::permissions(dir.path(), fs::perms(0700));
  EXPECT_EQ(error, "[Errno 5] Input/output error: '" + target.string() + "'");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("The temporary file was not removed: [Errno 13] Permission denied: '" +
                               target.string() + ".",
                           0),
            0u)
      << notes[0];
  EXPECT_EQ(slurp(target), "old");
}

// A file that must not exist yet: created whole, and never over any entry of its
// name (a dangling link included), which stays as it was.
TEST(AtomicCreate, CreatesOnlyWhereNothingIsAndLeavesNoTemporary) {
  ScopedTempDir dir;
  atomic_create(dir / "new.bak", "whole");
  EXPECT_EQ(slurp(dir / "new.bak"), "whole");

  spit(dir / "kept.bak", "old");
  fs::create_symlink(dir / "nowhere", dir / "link.bak");
  for (const char* name : {"kept.bak", "link.bak", "new.bak"}) {
    SCOPED_TRACE(name);
    std::optional<std::string> refused;
    try {
      atomic_create(dir / name, "other");
    } catch (const FileExistsError& e) {
      refused = e.filename();
    }
    EXPECT_EQ(refused, (dir / name).string());
  }
  EXPECT_EQ(slurp(dir / "kept.bak"), "old");
  EXPECT_EQ(slurp(dir / "new.bak"), "whole");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  auto names = names_in(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.bak", "link.bak", "new.bak"}));
}

// A created file whose folder's sync fails is whole under its name, however it got
// the name: the error says it was made without its sync.
TEST(AtomicCreate, AFolderSyncThatFailsLeavesTheFileWholeUnderItsName) {
  for (const bool made_anew : {false, true}) {
    SCOPED_TRACE(made_anew ? "made anew" : "renamed exclusively");
    ScopedTempDir dir;
    const fs::path target = dir / "accounts.v1.bak";
    AtomicWriteOps ops = durable_write_ops();
    if (made_anew) ops.rename_no_replace = [](const fs::path&, const fs::path&) { return false; };
    ops.sync_folder = [](const fs::path& folder) { raise_os_error(EIO, folder.string()); };
    std::string error = "<no error>";
    try {
      atomic_create(target, "whole", ops);
    } catch (const NotSyncedError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "[Errno 5] Input/output error: '" + target.string() + "'");
    EXPECT_EQ(slurp(target), "whole");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{target.filename()});
  }
}

// What a file system answers the calls of the no-replace rename: an error number, or
// 0 for the real call.
struct FileSystemCase {
  const char* name;
  int rename = 0;
  int link = 0;
  int unlink = 0;
  std::vector<std::string> calls;  // made, in order, then the steps on a file made anew
                                   // (and the folder's sync where the file is whole)
  // Empty: the target is created whole. Else the start of the error's text, which
  // must go on to name the target.
  std::string refusal;
  bool existing = false;            // a file of the target's name is there already
  bool backup_write_fails = false;  // the device takes only part of the file made anew
  bool temporary_left = false;      // its name, beside the whole target
};

// Where the file system has no rename that refuses an existing name (renameat2 with
// RENAME_NOREPLACE) and no hard links (VirtualBox shared folders, sshfs without its
// link extension), the file is made anew under its name: whole or absent, never over
// an existing entry, and every error names the file, not the temporary one.
TEST(AtomicCreate, FileSystemsWithoutExclusiveRenameOrHardLinks) {
  const std::vector<std::string> renamed{"rename"};
  const std::vector<std::string> linked{"rename", "link", "unlink"};
  const std::vector<std::string> link_refused{"rename", "link"};
  const std::vector<std::string> made_anew{"rename", "link", "write", "sync", "close"};
  const FileSystemCase cases[] = {
      {"renamed exclusively", 0, 0, 0, renamed},
      {"no RENAME_NOREPLACE: hard-linked", EINVAL, 0, 0, linked},
      {"no renameat2: hard-linked", ENOSYS, 0, 0, linked},
      {"hard-linked, the temporary name cannot be removed", EINVAL, 0, EIO, linked, "", false,
       false, true},
      {"no hard links (EPERM): made anew", EINVAL, EPERM, 0, made_anew},
      {"no hard links (EOPNOTSUPP): made anew", EINVAL, EOPNOTSUPP, 0, made_anew},
      {"no hard links (ENOSYS): made anew", EINVAL, ENOSYS, 0, made_anew},
      {"made anew where a file is already", EINVAL, EPERM, 0, link_refused,
       "[Errno 17] File exists", true},
      {"made anew, the device full halfway",
       EINVAL,
       EPERM,
       0,
       {"rename", "link", "write"},
       "[Errno 27] File too large",
       false,
       true},
      {"the link refused for another reason", EINVAL, EACCES, 0, link_refused,
       "[Errno 13] Permission denied"},
      {"the link across file systems", EINVAL, EXDEV, 0, link_refused,
       "[Errno 18] Invalid cross-device link"},
      {"the rename refused", EACCES, 0, 0, renamed, "[Errno 13] Permission denied"},
  };
  const std::string data(10000, 'b');
  const AtomicWriteOps& durable = durable_write_ops();
  const platform::NoReplaceCalls& system = platform::system_no_replace_calls();
  for (const FileSystemCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const fs::path target = dir / "accounts.json.v1.bak";
    if (c.existing) spit(target, "older");
    std::vector<std::string> calls;
    const platform::NoReplaceCalls answers{
        [&](const fs::path& from, const fs::path& to) {
          calls.push_back("rename");
          return c.rename != 0 ? c.rename : system.rename(from, to);
        },
        [&](const fs::path& from, const fs::path& to) {
          calls.push_back("link");
          return c.link != 0 ? c.link : system.link(from, to);
        },
        [&](const fs::path& path) {
          calls.push_back("unlink");
          return c.unlink != 0 ? c.unlink : system.unlink(path);
        },
    };
    AtomicWriteOps ops = durable;
    ops.rename_no_replace = [&](const fs::path& from, const fs::path& to) {
      return platform::rename_no_replace(from, to, answers);
    };
    // The steps on the file made anew are recorded: written, synced and closed.
    ops.write = [&](platform::FileHandle& file, std::string_view bytes) {
      if (file.path() == target) calls.push_back("write");
      if (!c.backup_write_fails || file.path() != target) return durable.write(file, bytes);
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit old_limit{};
      ::getrlimit(RLIMIT_FSIZE, &old_limit);
      rlimit half = old_limit;
      half.rlim_cur = bytes.size() / 2;
      ::setrlimit(RLIMIT_FSIZE, &half);
      try {
        durable.write(file, bytes);
      } catch (...) {
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        throw;
      }
      ::setrlimit(RLIMIT_FSIZE, &old_limit);
    };
    ops.sync = [&](platform::FileHandle& file) {
      if (file.path() == target) calls.push_back("sync");
      durable.sync(file);
    };
    ops.close = [&](platform::FileHandle& file) {
      if (file.path() == target) calls.push_back("close");
      durable.close(file);
    };
    ops.sync_folder = [&](const fs::path& folder) {
      EXPECT_EQ(folder, dir.path());
      calls.push_back("sync folder");
      durable.sync_folder(folder);
    };

    std::string error = "<no error>";
    try {
      atomic_create(target, data, ops);
    } catch (const OSError& e) {
      error = e.what();
    }
    // The new name, however it was given, is synced in its folder.
    std::vector<std::string> expected = c.calls;
    if (c.refusal.empty()) expected.push_back("sync folder");
    EXPECT_EQ(calls, expected);
    auto names = names_in(dir.path());
    std::sort(names.begin(), names.end());
    if (c.refusal.empty()) {
      EXPECT_EQ(error, "<no error>");
      EXPECT_TRUE(slurp(target) == data);
      struct stat st {};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      ASSERT_EQ(names.size(), c.temporary_left ? 2u : 1u);
      EXPECT_EQ(names[0], target.filename());
      if (c.temporary_left) EXPECT_TRUE(is_temporary_of(names[1], target.filename()));
    } else {
      EXPECT_EQ(error, c.refusal + ": '" + target.string() + "'");
      EXPECT_EQ(names, c.existing ? std::vector<std::string>{target.filename()}
                                  : std::vector<std::string>{});
      if (c.existing) EXPECT_EQ(slurp(target), "older");
    }
  }
}

// A writer killed at random moments never leaves a torn target: it always holds
// one generation whole. A killed writer cannot clean up, so a temporary file of
// the exact temporary-name form may remain; nothing else may.
TEST(AtomicWrite, KilledWriterNeverTearsTheTarget) {
  ScopedTempDir dir;
  const fs::path target = dir / "state.json";
  atomic_write(target, testing::generation_content(0));
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  int leftovers = 0;
  for (int round = 0; round < 200; ++round) {
    testing::ChildProcess writer({testing::helper_program(), "rewrite", target.string()});
    ASSERT_EQ(writer.read_line(), "ready");
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    writer.kill(SIGKILL);
    ASSERT_EQ(writer.wait(), -SIGKILL);

    ASSERT_TRUE(testing::parse_generation(slurp(target)).has_value()) << "round " << round;
    for (const auto& name : names_in(dir.path())) {
      if (name == "state.json") continue;
      ASSERT_TRUE(is_temporary_of(name, "state.json")) << name;
      fs::remove(dir / name);
      ++leftovers;
    }
  }
  // Most kills land in a write (each leaves its temporary file); the check above
  // is only meaningful when some did.
  RecordProperty("leftover_temporaries", leftovers);
  EXPECT_GT(leftovers, 0);
}

}  // namespace
}  // namespace zuv
