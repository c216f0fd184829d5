// Stream numbers from the decimal keys of the stored tables. Internal to the
// controller.
#pragma once

#include <cstdint>
#include <string>

namespace zuv {

// int() of a key of "bindings", "overrides" or "emulators", which their
// validators accepted as decimal text. Raises ValueError for any other text.
std::int64_t stream_key_number(const std::string& key);

}  // namespace zuv
