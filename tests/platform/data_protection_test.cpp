#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/exceptions.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"
#include "support/test_env.hpp"
#include "support/without_access_override.hpp"

namespace zuv::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(DataProtection, RoundTripsUnderTheUsersKeyAndHidesThePlainBytes) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  const std::string secret = "castle-key-\xc3\xa9-0123456789";
  const std::string envelope = protect(secret);
  EXPECT_EQ(envelope.find("castle-key"), std::string::npos);
  EXPECT_EQ(unprotect(envelope), secret);
  // A fresh nonce each time: the same value never gives the same bytes.
  EXPECT_NE(protect(secret), envelope);
  EXPECT_EQ(unprotect(protect("")), "");

  const auto key_file = dir.path() / "ZuvBot" / "data-protection.key";
  EXPECT_EQ(DataProtection::default_key_file(), key_file);
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(read_file(key_file).size(), 32u);
}

TEST(DataProtection, AnExistingKeyIsNeverReplaced) {
  TempDir dir;
  const auto key_file = dir.path() / "k" / "data-protection.key";
  std::string first;
  {
    DataProtection protection(key_file);
    first = protection.protect("x");
  }
  const std::string key = read_file(key_file);
  DataProtection again(key_file);
  EXPECT_EQ(again.unprotect(first), "x");
  (void)again.protect("y");
  EXPECT_EQ(read_file(key_file), key);
  // Nothing but the key is left in its folder.
  EXPECT_EQ(list_dir(key_file.parent_path()), std::vector<std::string>{"data-protection.key"});
}

TEST(DataProtection, EverythingButTheOwnEnvelopeCannotBeTurnedBack) {
  TempDir dir;
  DataProtection mine(dir.path() / "mine.key");
  DataProtection other(dir.path() / "other.key");
  const std::string envelope = mine.protect("token-text");
  std::string flipped = envelope;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
  std::string newer = envelope;
  newer[0] = 2;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"another key", other.protect("token-text")},
      {"a changed byte", flipped},
      {"a newer envelope version", newer},
      {"cut short", envelope.substr(0, 20)},
      {"empty", ""},
      {"plain text", "token-text-that-is-long-enough-to-look-like-one"},
  };
  for (const auto& [what, bytes] : cases) {
    try {
      (void)mine.unprotect(bytes);
      ADD_FAILURE() << what << ": turned back";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Protected data cannot be turned back") << what;
    }
  }
}

TEST(DataProtection, NoKeyOrADamagedKeyRefusesWithoutTouchingTheFile) {
  TempDir dir;
  const auto key_file = dir.path() / "data-protection.key";
  const std::string envelope = DataProtection(dir.path() / "first.key").protect("v");
  DataProtection missing(key_file);
  EXPECT_THROW((void)missing.unprotect(envelope), ValueError);
  // Turning back never makes a key.
  EXPECT_FALSE(std::filesystem::exists(key_file));

  FileHandle file = create_new_file(key_file, 0600);
  file.write_all("short");
  file.close();
  DataProtection damaged(key_file);
  EXPECT_THROW((void)damaged.unprotect(envelope), ValueError);
  EXPECT_THROW((void)damaged.protect("v"), RuntimeError);
  EXPECT_EQ(read_file(key_file), "short");
}

// A key that cannot be made names the key file, never the temporary file beside it,
// and leaves nothing behind.
TEST(DataProtection, AKeyThatCannotBeWrittenNamesTheKeyFile) {
  TempDir dir;
  const auto folder = dir.path() / "ZuvBot";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const auto key_file = folder / "data-protection.key";
  {
    const zuv::testing::WithoutAccessOverride plain_user;
    ASSERT_TRUE(plain_user.active());
    DataProtection protection(key_file);
    std::string error = "<no error>";
    std::string cause = "<no cause>";
    try {
      (void)protection.protect("v");
    } catch (const PermissionError& e) {
      error = e.what();
      // The system's own error on the temporary file beside it stays as the cause.
      try {
        std::rethrow_if_nested(e);
      } catch (const PermissionError& nested) {
        cause = nested.what();
      }
    }
    EXPECT_EQ(error, "[Errno 13] Permission denied: '" + key_file.string() + "'");
    EXPECT_TRUE(cause.starts_with("[Errno 13] Permission denied: '" + key_file.string() + "."))
        << cause;
    EXPECT_TRUE(cause.ends_with(".tmp'")) << cause;
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_TRUE(list_dir(folder).empty());
}

// The steps of the system, each written down as it is taken.
struct WatchedKeySteps {
  std::vector<std::string> taken;
  KeyFileSteps steps() {
    const KeyFileSteps& system = system_key_file_steps();
    return {
        [this, &system](FileHandle& file, std::string_view bytes) {
          taken.push_back("write " + file.path().filename().string());
          system.write(file, bytes);
        },
        [this, &system](FileHandle& file) {
          taken.push_back("sync " + file.path().filename().string());
          system.sync(file);
        },
        [this, &system](FileHandle& file) {
          taken.push_back("close " + file.path().filename().string());
          system.close(file);
        },
        [this, &system](const std::filesystem::path& from, const std::filesystem::path& to) {
          taken.push_back("link " + from.filename().string() + " " + to.string());
          return system.link(from, to);
        },
        [this, &system](const std::filesystem::path& folder) {
          taken.push_back("sync folder " + folder.string());
          system.sync_folder(folder);
        },
    };
  }
};

// The key is on the device before it takes its name, and the name is on the device
// before the key protects anything: a key whose name a power cut took would leave
// every value protected under it unreadable.
TEST(DataProtection, ANewKeyIsSyncedThenLinkedThenItsFolderSynced) {
  TempDir dir;
  const auto folder = dir.path() / "ZuvBot";
  const auto key_file = folder / "data-protection.key";
  WatchedKeySteps watched;
  DataProtection protection(key_file, watched.steps());
  const std::string envelope = protection.protect("v");
  ASSERT_EQ(watched.taken.size(), 5u) << ::testing::PrintToString(watched.taken);
  // One temporary file beside the key, the same through every step.
  const std::string temporary = watched.taken[0].substr(std::string("write ").size());
  EXPECT_TRUE(temporary.starts_with("data-protection.key.")) << temporary;
  EXPECT_TRUE(temporary.ends_with(".tmp")) << temporary;
  EXPECT_EQ(watched.taken,
            (std::vector<std::string>{
                "write " + temporary, "sync " + temporary, "close " + temporary,
                "link " + temporary + " " + key_file.string(), "sync folder " + folder.string()}));
  EXPECT_EQ(list_dir(folder), std::vector<std::string>{"data-protection.key"});
  // A key already there is read, never made again.
  DataProtection again(key_file, watched.steps());
  EXPECT_EQ(again.unprotect(protection.protect("w")), "w");
  EXPECT_EQ(watched.taken.size(), 5u);
  EXPECT_EQ(DataProtection(key_file).unprotect(envelope), "v");
}

// Only a key file of exactly the key's 32 bytes is used; one that holds a good key
// with anything after it is as damaged as one cut short, and is left as it is.
TEST(DataProtection, OnlyAKeyFileOfExactlyTheKeySizeIsAKey) {
  TempDir dir;
  const auto good = dir.path() / "good.key";
  const std::string envelope = DataProtection(good).protect("v");
  const std::string key = read_file(good);
  ASSERT_EQ(key.size(), 32u);
  for (const std::size_t size : {0u, 1u, 16u, 31u, 32u, 33u, 34u, 64u, 65536u}) {
    SCOPED_TRACE(size);
    // The good key's first bytes, then filler past them.
    const std::string content =
        key.substr(0, size) + std::string(size - std::min(size, key.size()), 'k');
    const auto key_file = dir.path() / ("size-" + std::to_string(size) + ".key");
    FileHandle file = create_new_file(key_file, 0600);
    file.write_all(content);
    file.close();
    if (size == key.size()) {
      EXPECT_EQ(DataProtection(key_file).unprotect(envelope), "v");
      EXPECT_EQ(DataProtection(key_file).unprotect(DataProtection(key_file).protect("w")), "w");
      continue;
    }
    EXPECT_EQ(testing::error_text<ValueError>(
                  [&] { (void)DataProtection(key_file).unprotect(envelope); }),
              "Protected data cannot be turned back");
    EXPECT_EQ(
        testing::error_text<RuntimeError>([&] { (void)DataProtection(key_file).protect("v"); }),
        "The data protection key is damaged: " + key_file.string());
    EXPECT_EQ(read_file(key_file), content);
  }
}

// A key that is not plainly this user's is never used, and every refusal names
// the key file so that the user can find it.
TEST(DataProtection, AKeyFileThatIsNotPlainlyOursIsRefusedByName) {
  TempDir dir;
  const auto good = dir.path() / "good.key";
  const std::string envelope = DataProtection(good).protect("v");
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;  // empty: a damaged key
  };
  const std::vector<Case> cases = {
      {"cut to 16 bytes",
       [&](const auto& key) {
         FileHandle file = create_new_file(key, 0600);
         file.write_all(read_file(good).substr(0, 16));
       },
       ""},
      {"a link to a good key", [&](const auto& key) { std::filesystem::create_symlink(good, key); },
       "it is a symbolic link"},
      {"a folder", [](const auto& key) { std::filesystem::create_directory(key); },
       "it is not a regular file"},
      {"another user's",
       [&](const auto& key) {
         std::filesystem::copy_file(good, key);
         ASSERT_EQ(::chown(key.c_str(), 4242, 4242), 0);
       },
       "it belongs to another user"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Only the administrator can give a file away.
    if (std::string(c.reason) == "it belongs to another user" && ::geteuid() != 0) continue;
    const auto key = dir.path() / ("case-" + std::to_string(i) + ".key");
    c.make(key);
    DataProtection protection(key);
    try {
      (void)protection.protect("v");
      ADD_FAILURE() << "a key was used";
    } catch (const std::exception& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(key.string()), std::string::npos) << text;
      if (*c.reason == '\0') {
        EXPECT_NE(dynamic_cast<const RuntimeError*>(&e), nullptr) << text;
        EXPECT_EQ(text.rfind("The data protection key is damaged", 0), 0u) << text;
      } else {
        EXPECT_NE(dynamic_cast<const PermissionError*>(&e), nullptr) << text;
        EXPECT_EQ(text, "'" + key.string() + "' is unsafe: " + c.reason);
        // Turning back refuses alike rather than reading the key.
        EXPECT_THROW((void)DataProtection(key).unprotect(envelope), PermissionError);
      }
    }
  }
  EXPECT_EQ(DataProtection(good).unprotect(envelope), "v");
}

TEST(DataProtection, OurKeyOpenToOthersIsMadePrivateAgainAndUsed) {
  TempDir dir;
  const auto key_file = dir.path() / "data-protection.key";
  const std::string envelope = DataProtection(key_file).protect("v");
  for (const unsigned mode : {0644u, 0660u, 0604u, 0666u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(key_file.c_str(), mode), 0);
    EXPECT_EQ(DataProtection(key_file).unprotect(envelope), "v");
    EXPECT_EQ(mode_of(key_file), 0600u);
  }
}

TEST(DataProtection, ThreadsCreatingTheKeyAtOnceShareOne) {
  TempDir dir;
  const auto key_file = dir.path() / "data-protection.key";
  std::vector<std::string> envelopes(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < envelopes.size(); ++i) {
    threads.emplace_back([&, i] { envelopes[i] = DataProtection(key_file).protect("same"); });
  }
  for (auto& t : threads)
    t.join();
  DataProtection reader(key_file);
  for (const std::string& envelope : envelopes)
    EXPECT_EQ(reader.unprotect(envelope), "same");
}

}  // namespace
}  // namespace zuv::platform
