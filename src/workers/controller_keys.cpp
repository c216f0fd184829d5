#include "workers/controller_keys.hpp"

#include <algorithm>
#include <charconv>

#include "core/json.hpp"
#include "settings/stream_keys.hpp"

namespace zuv {

std::int64_t stream_key_number(const std::string& key) {
  // Plain ASCII digits, as the program writes every key, read the same as int() reads
  // them (leading zeros included); eighteen digits cannot leave the type.
  constexpr std::size_t kSafeDigits = 18;
  if (!key.empty() && key.size() <= kSafeDigits &&
      std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t number = 0;
    std::from_chars(key.data(), key.data() + key.size(), number);
    return number;
  }
  const std::string canonical = converted_stream_number(Json(key));
  std::int64_t number = 0;
  const char* end = canonical.data() + canonical.size();
  const auto [ptr, ec] = std::from_chars(canonical.data(), end, number);
  if (ec != std::errc() || ptr != end) throw ValueError("Stream number is out of range: " + key);
  return number;
}

}  // namespace zuv
