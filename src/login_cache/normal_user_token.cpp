#include "login_cache/normal_user_token.hpp"

#include "core/digest.hpp"
#include "core/json.hpp"
#include "modules/game_login.hpp"

namespace zuv {
namespace {

bool is_token_text(const Json& raw) {
  return is_json_text(raw) && !raw.get_ref<const std::string&>().empty();
}

}  // namespace

std::optional<std::string> normal_user_token(const Json& raw, std::string_view client_constant) {
  if (!is_token_text(raw)) return std::nullopt;
  std::string input = raw.get<std::string>();
  input.append(client_constant);
  return md5_hex(input);
}

std::optional<std::string> normal_user_token(const Json& raw, ModuleRegistry& modules) {
  if (!is_token_text(raw)) return std::nullopt;
  return normal_user_token(raw, login_client_constant(modules));
}

}  // namespace zuv
