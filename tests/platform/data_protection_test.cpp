#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/exceptions.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"
#include "support/test_env.hpp"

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
