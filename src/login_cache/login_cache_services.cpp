#include "login_cache/login_cache_services.hpp"

#include "core/text.hpp"

#include <chrono>

#include "core/json.hpp"
#include "modules/game_login.hpp"

namespace zuv {

CastleRowFactory delivered_castle_rows(ModuleRegistry& modules) {
  return [&modules](const Json& email, const Json& user_id, const Json& realm, const Json& nickname,
                    const Json& key) {
    return modules.import_as<LoginModule>().castle_login(email, user_id, realm, nickname, key);
  };
}

double system_wall_clock() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since_epoch).count();
}

std::shared_ptr<const LoginCacheServices> login_cache_services(ModuleRegistry& modules,
                                                               NameIdentity identity) {
  return std::make_shared<const LoginCacheServices>(
      LoginCacheServices{std::move(identity), delivered_castle_rows(modules), system_wall_clock});
}

std::shared_ptr<const LoginCacheServices> login_cache_services(ModuleRegistry& modules) {
  return login_cache_services(modules, [](std::string_view text) { return name_identity(text); });
}

}  // namespace zuv
