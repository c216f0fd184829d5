// Process environment access.
#pragma once

#include <optional>
#include <string>

namespace zuv::platform {

// The variable's value, or nothing when it is not set. Thread-safe for reads.
std::optional<std::string> get_env(const std::string& name);

// The variable's value when set and not empty.
std::optional<std::string> get_env_nonempty(const std::string& name);

}  // namespace zuv::platform
