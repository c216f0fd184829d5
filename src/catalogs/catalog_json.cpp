/*
 * Classifies JSON numbers and parses text, turning the library's parse errors into ValueError.
 */
#include "catalogs/catalog_json.hpp"

#include <limits>

#include "core/exceptions.hpp"

namespace zuv::catalog_json {

bool is_whole(const Json& value) {
  return value.is_number_integer();
}

std::optional<std::int64_t> whole_value(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Checked before the cast: 9223372036854775808 gives none here, where a cast would turn it
    // negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  // Must follow the unsigned branch, because the library's is_number_integer() is true for
  // unsigned values too.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

Json loads(std::string_view text) {
  // The library's parser skips a leading mark silently, so it has to be refused before parsing.
  if (text.rfind("\xef\xbb\xbf", 0) == 0) {
    throw ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  }
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw ValueError(e.what());
  }
}

}  // namespace zuv::catalog_json
