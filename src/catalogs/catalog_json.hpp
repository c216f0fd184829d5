// What the catalogs need of JSON and text: one place, so that every catalog
// reads its asset and judges values the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuv {

using Json = nlohmann::ordered_json;

namespace catalog_json {

// True for a JSON integer; a boolean or a float (even 2.0) is not one.
bool is_whole(const Json& value);

// The value of a whole number that fits 64 bits; none for anything else.
std::optional<std::int64_t> whole_value(const Json& value);

// The text in its quoted form for messages ('abc').
std::string repr_text(std::string_view text);

// Checks that bytes are strict UTF-8; raises UnicodeDecodeError otherwise.
void check_utf8(std::string_view bytes);

// One JSON document as json.loads reads it; raises the codec's decode error (a
// leading byte-order mark included).
Json loads(std::string_view text);

// Decimal whole number of a text as int() reads it; raises ValueError
// "invalid literal for int() with base 10: '...'" otherwise, and ValueError when the
// value does not fit 64 bits.
std::int64_t parse_int(std::string_view text);

}  // namespace catalog_json
}  // namespace zuv
