#include "login_cache/cache_records.hpp"

#include <exception>
#include <string>

#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "login_cache/store_internals.hpp"
#include "platform/folders.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

const char* const kTemplateRefused = "Invalid cached Zuv login template";
const char* const kTokenMismatch = "Google ID token does not match the selected Gmail";

bool is_int_or_text(const Json& value) {
  return is_json_int(value) || is_json_text(value);
}

Json decode_claims(const NameIdentity& identity, const Json& email, const Json& token) {
  if (!is_json_text(token)) throw TypeError("ID token must be text");
  const std::vector<std::string> parts = split(token.get_ref<const std::string&>(), ".");
  if (parts.size() != 3) throw ValueError("ID token must have three parts");
  std::string payload = parts[1];
  for (unsigned char c : payload) {
    if (c >= 0x80) throw ValueError("string argument should contain only ASCII characters");
  }
  payload.append((4 - payload.size() % 4) % 4, '=');
  for (char& c : payload) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  Json claims = json_loads(decode_utf8_sig_strict(base64_decode(payload)));
  if (!is_json_dict(claims)) throw ValueError("claims must be an object");
  const Json verified = member_or_null(claims, "email_verified");
  if (!(is_json_bool(verified) && verified.get<bool>())) throw ValueError("e-mail not verified");
  const Json claimed = member_or_null(claims, "email");
  if (!is_json_text(claimed) || !is_json_text(email)) throw TypeError("e-mail must be text");
  if (identity(claimed.get_ref<const std::string&>()) !=
      identity(email.get_ref<const std::string&>())) {
    throw ValueError("another Gmail");
  }
  return claims;
}

}  // namespace

Json member_or_null(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? Json(nullptr) : *it;
}

fs::path auth_store_path(std::int64_t index) {
  return platform::user_data_dir() / "packet-auth" /
         ("ldplayer-" + std::to_string(index) + ".json");
}

fs::path stream_index_path(const fs::path& directory, std::int64_t index) {
  return directory / ("stream-" + std::to_string(index) + ".json");
}

fs::path _named_path(const NameIdentity& identity, const fs::path& directory,
                     std::string_view name) {
  return directory / ("stream-name-" + sha256_hex(identity(name)) + ".json");
}

std::string _profile_key(const NameIdentity& identity, std::string_view email, const Json& user_id,
                         const Json& realm) {
  DumpOptions options;
  options.separators = std::make_pair(std::string(","), std::string(":"));
  options.ensure_ascii = false;
  return json_dumps(Json::array({identity(email), user_id, realm}), options);
}

Json _validate_template(const Json& login_template) {
  if (is_json_null(login_template)) return nullptr;
  if (!is_json_dict(login_template)) throw ValueError(kTemplateRefused);
  if (!json_equal(member_or_null(login_template, "action"), 10000)) {
    throw ValueError(kTemplateRefused);
  }
  const Json request = member_or_null(login_template, "commReq");
  if (!is_json_dict(request) || !is_int_or_text(member_or_null(request, "cv")) ||
      !is_json_int(member_or_null(request, "sid")) || request.contains("token")) {
    throw ValueError(kTemplateRefused);
  }
  Json stored = login_template;
  stored.erase("aksc");
  stored["au_k"] = "";
  return stored;
}

Json google_id_token_claims(const NameIdentity& identity, const Json& email, const Json& token) {
  try {
    return decode_claims(identity, email, token);
  } catch (const std::exception&) {
    std::throw_with_nested(ValueError(kTokenMismatch));
  }
}

Json _google_id_token_row(const NameIdentity& identity, const Json& email, const Json& token) {
  const Json claims = google_id_token_claims(identity, email, token);
  const Json expires = member_or_null(claims, "exp");
  if (!is_json_int(expires)) throw ValueError("Google ID token is missing its expiration");
  return Json{{"id_token", token}, {"expires_at", expires}};
}

}  // namespace zuv
