#include "workers/controller_keys.hpp"

#include <charconv>

#include "core/json.hpp"
#include "settings/stream_keys.hpp"

namespace zuv {

std::int64_t stream_key_number(const std::string& key) {
  const std::string canonical = converted_stream_number(Json(key));
  std::int64_t number = 0;
  const char* end = canonical.data() + canonical.size();
  const auto [ptr, ec] = std::from_chars(canonical.data(), end, number);
  if (ec != std::errc() || ptr != end) throw ValueError("Stream number is out of range: " + key);
  return number;
}

}  // namespace zuv
