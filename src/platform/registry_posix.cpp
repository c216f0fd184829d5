/*
 * Answers both registry reads with nothing, whatever root, key or name is asked for, so callers
 * can ask without testing the platform first.
 */
#include "platform/registry.hpp"

namespace zuv::platform {

std::optional<std::vector<std::string>> registry_subkeys(RegistryRoot /*root*/,
                                                         const std::string& /*key*/) {
  return std::nullopt;
}

std::optional<std::string> registry_value_text(RegistryRoot /*root*/, const std::string& /*key*/,
                                               const std::string& /*name*/) {
  return std::nullopt;
}

}  // namespace zuv::platform
