// Stand-in `zuv.packet_account_login`: opens the game through the system's checked
// adb command, builds castle profiles and supplies a client constant of its own.
#include "modules/game_login.hpp"
#include "modules/module_library.hpp"
#include "standin.hpp"

namespace zuv::sim {
namespace {

const char* const kModule = "zuv.packet_account_login";
const char* const kGamePackage = "com.camelgames.superking";
// Made up for the stand-ins; the game's own constant is the delivered module's.
const char* const kStandInConstant = "ZuvStandInClientConstantForTests";

Json pair(const char* name, Json value) {
  return Json::array({name, std::move(value)});
}

// The field name goes into the error, as in "castle nickname must be text", so the caller can tell
// which argument was wrong.
std::string text_value(const Json& value, const char* name) {
  if (!value.is_string()) throw TypeError(std::string("castle ") + name + " must be text");
  return value.get<std::string>();
}

// An immutable profile: the values are set once in the constructor, and the getters return copies.
class StandInCastleLogin : public CastleLogin {
 public:
  StandInCastleLogin(std::string email, Json user_id, Json realm, std::string nickname,
                     std::string key)
      : email_(std::move(email)),
        user_id_(std::move(user_id)),
        realm_(std::move(realm)),
        nickname_(std::move(nickname)),
        key_(std::move(key)) {}
  std::string email() const override { return email_; }
  std::string nickname() const override { return nickname_; }
  // The email is lowercased, so spellings that differ only in letter case give the same identity.
  // User id and realm stay as JSON, so the number 7 and the text "7" remain different.
  Json identity() const override { return Json::array({ascii_lower(email_), user_id_, realm_}); }
  Json user_id() const override { return user_id_; }
  Json realm() const override { return realm_; }
  std::string key() const override { return key_; }

 private:
  // Changes A to Z only, whatever the locale; bytes of non-ASCII characters pass through
  // unchanged.
  static std::string ascii_lower(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
  std::string email_;
  Json user_id_;
  Json realm_;
  std::string nickname_;
  std::string key_;
};

class StandInLoginModule : public LoginModule {
 public:
  std::string resolve_game_activity(const CheckedCommand& command) override {
    call("login.resolve_game_activity", kModule, "resolve_game_activity",
         Json::array({pair("command", bool(command))}));
    const std::string output =
        command({"shell", "cmd", "package", "resolve-activity", "--brief", kGamePackage});
    // Only the text after the last line break is the activity: "priority=0\npkg/.Main" gives
    // "pkg/.Main". Single-line output is used whole. The command has to deliver its output without
    // a trailing line break, or the result is empty.
    const std::size_t last_line = output.rfind('\n');
    return last_line == std::string::npos ? output : output.substr(last_line + 1);
  }
  // Expects the activity in the form resolve_game_activity returns. The command's output is
  // dropped, so a failed start is noticed only if the command itself throws.
  void launch_game(const CheckedCommand& command, const std::string& activity) override {
    call("login.launch_game", kModule, "launch_game",
         Json::array({pair("command", bool(command)), pair("activity", activity)}));
    (void)command({"shell", "am", "start", "-n", activity});
  }
  // Email, nickname and key must be text, or a TypeError is thrown before any profile exists. User
  // id and realm are accepted as any JSON value. This call is not recorded.
  std::shared_ptr<const CastleLogin> castle_login(const Json& email, const Json& user_id,
                                                  const Json& realm, const Json& nickname,
                                                  const Json& key) override {
    return std::make_shared<StandInCastleLogin>(text_value(email, "email"), user_id, realm,
                                                text_value(nickname, "nickname"),
                                                text_value(key, "key"));
  }
  std::optional<std::string> client_constant() const override {
    // Without a script entry the built-in constant is used. A null or any other non-text entry
    // gives nothing, which lets a script play a login module that has no constant.
    const Json constant = setting("login", "client_constant", kStandInConstant);
    if (!constant.is_string()) return std::nullopt;
    return constant.get<std::string>();
  }
};

}  // namespace
}  // namespace zuv::sim

ZUV_MODULE_ENTRY(zuv::sim::StandInLoginModule)
