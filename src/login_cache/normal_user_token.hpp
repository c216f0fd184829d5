// The normal-user token of a re-login: the transformation the game's official
// client applies to its normal-user token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace zuv {

class ModuleRegistry;

// MD5 of the UTF-8 bytes of `raw` followed directly by `client_constant`, as 32
// lower-case hexadecimal digits; none when `raw` is not a text or is empty.
// Raises nothing.
std::optional<std::string> normal_user_token(const Json& raw, std::string_view client_constant);

// The same with the client constant of the delivered login module in `modules`,
// imported only when `raw` is a non-empty text. Raises what login_client_constant
// raises.
std::optional<std::string> normal_user_token(const Json& raw, ModuleRegistry& modules);

}  // namespace zuv
