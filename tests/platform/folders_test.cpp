/*
 * Checks which folders the environment variables lead to, and what happens when something already
 * stands where the user's temporary folder belongs. The environment is shared by the whole
 * process, so each test changes it through ScopedEnv, which puts the old value back at the end of
 * its scope. The folder cases prepare an entry on disk, drop the access override in the second
 * round, and leave the checks to expect_outcome.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/exceptions.hpp"
#include "support/test_env.hpp"
#include "support/without_access_override.hpp"

namespace zuv::platform::folders_test {
namespace {

// Sets or clears an environment variable for one test and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string at once, since the setenv or unsetenv below may invalidate the pointer
    // that getenv returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was missing is removed again rather than set to an empty string, because
    // code can tell the two apart.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps over a newer value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserDataDir, FollowsLocalAppDataOrFallsBackToHome) {
  struct Case {
    std::optional<std::string> local_app_data;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/appdata", "/srv/appdata/ZuvBot"},
      {std::nullopt, "/home/tester/ZuvBot"},
      {"", "/home/tester/ZuvBot"},              // empty counts as missing
      {"relative/dir", "/home/tester/ZuvBot"},  // never relative to the working folder
  };
  ScopedEnv home("HOME", "/home/tester");
  for (const auto& c : cases) {
    // Lives for one pass of the loop, while HOME stays set for all of them.
    ScopedEnv lad("LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(user_data_dir(), c.expected) << c.local_app_data.value_or("<unset>");
  }
}

TEST(SystemTempDir, UsesAbsoluteTmpdirElseTmp) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(system_temp_dir(), "/var/tmp/x");
  }
  for (std::optional<std::string> v : {std::optional<std::string>{}, std::optional<std::string>{""},
                                       std::optional<std::string>{"rel"}}) {
    ScopedEnv tmp("TMPDIR", v);
    EXPECT_EQ(system_temp_dir(), "/tmp");
  }
}

namespace fs = std::filesystem;

// The kind and permission bits of the entry itself, and 0 unless it is ours.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // lstat reports on a link itself, so a link can never pass for the folder it points to.
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return 0;
  return st.st_mode & (S_IFMT | 07777);
}

// The error text of a call expected to raise E, or "<no error>".
template <typename E>
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& error) {
    // An exception of another type comes back with a prefix instead of ending the test, so the
    // comparison in the caller shows what was thrown.
    return error.what();
  } catch (const std::exception& error) {
    return std::string("<other error> ") + error.what();
  }
  return "<no error>";
}

constexpr uid_t kOtherUser = 65534;

using zuv::testing::WithoutAccessOverride;

// kPrivate expects the folder back with mode 0700, kRefused a PermissionError with a fixed text,
// and kInTheWay an OSError that names the folder.
enum class Outcome { kPrivate, kRefused, kInTheWay };

void expect_outcome(Outcome outcome, const fs::path& folder) {
  switch (outcome) {
    case Outcome::kPrivate:
      EXPECT_EQ(user_temp_dir(), folder);
      // 040700 is the directory type 040000 plus 0700. A sticky bit left over from 01777 would
      // give 041700 and fail.
      EXPECT_EQ(mode_of(folder), 040700u);
      EXPECT_EQ(lock_folder(), folder / "zuv-bot-locks");
      break;
    case Outcome::kRefused:
      EXPECT_EQ(
          refusal<PermissionError>([] { (void)user_temp_dir(); }),
          "[Errno 13] Folder is a link or belongs to another user: '" + folder.string() + "'");
      // The lock folder lies inside the temporary folder, so it has to be refused with the very
      // same text.
      EXPECT_EQ(refusal<PermissionError>([] { (void)lock_folder(); }),
                refusal<PermissionError>([] { (void)user_temp_dir(); }));
      break;
    case Outcome::kInTheWay:
      // A call that succeeds yields "<no error>", which holds no path and so fails here as well.
      EXPECT_NE(refusal<OSError>([] { (void)user_temp_dir(); }).find(folder.string()),
                std::string::npos);
      break;
  }
}

// The user's own folder in the temporary folder: made 0700, made private again when
// open to others, refused with its name when it is a link or another user's, also
// where the folder cannot be opened, and whatever runtime folder the session has.
TEST(UserTempDir, TheOwnFolderInTheTemporaryFolderIsThisUsersAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& base)> prepare;
    Outcome outcome;
    // Set for cases that give the folder to another user, which takes root.
    bool root_only = false;
  };
  const auto with_mode = [](unsigned mode) {
    return [mode](const fs::path& folder, const fs::path&) {
      fs::create_directory(folder);
      // The umask cuts the mode at creation, for example 0777 to 0755 under 022, so the wanted
      // bits are set separately.
      ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    };
  };
  const Case cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}, Outcome::kPrivate},
      {"ours, 0700", with_mode(0700), Outcome::kPrivate},
      {"ours, readable by others", with_mode(0755), Outcome::kPrivate},
      {"ours, writable by all", with_mode(0777), Outcome::kPrivate},
      {"ours, sticky and writable by all", with_mode(01777), Outcome::kPrivate},
      {"ours, open to the group", with_mode(0770), Outcome::kPrivate},
      {"a link to a folder of ours",
       [](const fs::path& folder, const fs::path& base) {
         // The target is ours, private and a real folder, so the link alone must cause the
         // refusal.
         fs::create_directory(base / "planted", base);
         ASSERT_EQ(::chmod((base / "planted").c_str(), 0700), 0);
         fs::create_directory_symlink(base / "planted", folder);
       },
       Outcome::kRefused},
      {"a dangling link",
       [](const fs::path& folder, const fs::path& base) {
         fs::create_directory_symlink(base / "nowhere", folder);
       },
       Outcome::kRefused},
      {"another user's, 0700",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
         ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
       },
       Outcome::kRefused, true},
      {"another user's, writable by all",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
       },
       Outcome::kRefused, true},
      {"a file in its place",
       [](const fs::path& folder, const fs::path&) { std::ofstream(folder) << "x"; },
       Outcome::kInTheWay},
  };
  const testing::TempDir runtime_base;
  ASSERT_EQ(::chmod(runtime_base.path().c_str(), 0700), 0);
  // A private runtime folder is on offer, so a result taken from it would differ from the expected
  // folder and be noticed.
  ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_base.path().string());
  for (const bool as_administrator : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (as_administrator ? "" : ", without the access override"));
      if (c.root_only && ::geteuid() != 0) continue;
      const testing::TempDir base;
      ScopedEnv tmp("TMPDIR", base.path().string());
      const fs::path folder = testing::user_temp_in(base.path());
      c.prepare(folder, base.path());
      // An optional lets the restriction start after prepare, whose chown needs root's rights.
      std::optional<WithoutAccessOverride> plain;
      if (!as_administrator) plain.emplace();
      expect_outcome(c.outcome, folder);
      // Ended here so that the check below and the removal of base run with the usual rights.
      plain.reset();
      // Nothing is followed into: a planted folder stays as it was, and empty.
      if (fs::exists(base.path() / "planted")) EXPECT_TRUE(fs::is_empty(base.path() / "planted"));
    }
  }
}

}  // namespace
}  // namespace zuv::platform::folders_test
