// A login cache over a private folder: the name identity rule, a castle record of
// the shape the delivered login module makes, and a clock the test sets.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "core/text.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "modules/game_sessions.hpp"
#include "support/test_env.hpp"

namespace zuv::testing {

using zuv::name_identity;

class TestCastle : public CastleLogin {
 public:
  TestCastle(std::string email, Json user_id, Json realm, std::string nickname, std::string key)
      : email_(std::move(email)),
        user_id_(std::move(user_id)),
        realm_(std::move(realm)),
        nickname_(std::move(nickname)),
        key_(std::move(key)) {}
  std::string email() const override { return email_; }
  std::string nickname() const override { return nickname_; }
  Json identity() const override { return Json::array({name_identity(email_), user_id_, realm_}); }
  Json user_id() const override { return user_id_; }
  Json realm() const override { return realm_; }
  std::string key() const override { return key_; }

 private:
  std::string email_;
  Json user_id_;
  Json realm_;
  std::string nickname_;
  std::string key_;
};

inline std::shared_ptr<const CastleLogin> castle(std::string email, Json user_id, Json realm,
                                                 std::string nickname, std::string key) {
  return std::make_shared<TestCastle>(std::move(email), std::move(user_id), std::move(realm),
                                      std::move(nickname), std::move(key));
}

// Refuses as a login module would: texts only for e-mail, nickname and key, and
// an empty nickname is no castle name.
inline std::shared_ptr<const CastleLogin> test_castle_row(const Json& email, const Json& user_id,
                                                          const Json& realm, const Json& nickname,
                                                          const Json& key) {
  if (!email.is_string() || !nickname.is_string() || !key.is_string()) {
    throw TypeError("castle values must be text");
  }
  if (nickname.get<std::string>().empty()) throw ValueError("castle name is empty");
  return castle(email.get<std::string>(), user_id, realm, nickname.get<std::string>(),
                key.get<std::string>());
}

class LoginCacheTest : public ::testing::Test {
 protected:
  LoginCacheTest()
      : local_("LOCALAPPDATA", (dir_.path() / "local").string()),
        folder_(dir_.path() / "local" / "ZuvBot" / "packet-auth"),
        clock_(std::make_shared<double>(1'700'000'000.0)) {
    auto clock = clock_;
    services_ = std::make_shared<const LoginCacheServices>(
        LoginCacheServices{name_identity, test_castle_row, [clock] { return *clock; }});
  }

  std::shared_ptr<PacketAuthStore> open(const std::string& file) {
    return std::make_shared<PacketAuthStore>(services_, 1, folder_ / file, true);
  }

  std::shared_ptr<PacketAuthStore> named(const std::string& name, std::optional<int> index = 1) {
    return PacketAuthStore::for_stream(services_, folder_, index, name);
  }

  std::filesystem::path named_file(const std::string& name) const {
    return _named_path(name_identity, folder_, name);
  }

  void write(const std::filesystem::path& file, const std::string& text) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  void write_json(const std::filesystem::path& file, const Json& document) const {
    write(file, json_dumps(document, DumpOptions{2, std::nullopt, false}) + "\n");
  }

  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  static Json read_json(const std::filesystem::path& file) { return json_loads(read(file)); }

  static unsigned mode_of(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
  }

  // The names in the folder, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  ScopedEnv local_;
  std::filesystem::path folder_;
  std::shared_ptr<double> clock_;
  std::shared_ptr<const LoginCacheServices> services_;
};

}  // namespace zuv::testing
