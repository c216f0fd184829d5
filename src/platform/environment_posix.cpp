/*
 * Reads environment variables with getenv and returns copies, because a later change to the
 * environment may invalidate the pointer getenv gives.
 */
#include <cstdlib>

#include "platform/environment.hpp"

namespace zuv::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> get_env_nonempty(const std::string& name) {
  auto value = get_env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace zuv::platform
