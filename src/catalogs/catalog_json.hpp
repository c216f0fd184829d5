// What the catalogs need of JSON values: one place, so that every catalog judges
// values the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuv {

using Json = nlohmann::ordered_json;

namespace catalog_json {

// True for a JSON integer; a boolean or a float (even 2.0) is not one.
bool is_whole(const Json& value);

// The value of a whole number that fits 64 bits; none for anything else.
std::optional<std::int64_t> whole_value(const Json& value);

// One JSON document as json.loads reads it; raises the codec's decode error (a
// leading byte-order mark included).
Json loads(std::string_view text);

}  // namespace catalog_json
}  // namespace zuv
