// What the catalogs need of JSON and text: one place, so that every catalog
// reads its asset and judges values the same way.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Reads a catalog asset: the whole file as strict UTF-8 text with universal line
// ends, parsed as one JSON document. Raises the OSError family when the file cannot
// be read, UnicodeDecodeError for bytes that are not UTF-8 and the codec's decode
// error for text that is not JSON (a leading byte-order mark included).
Json read_json_text_file(const std::filesystem::path& path);

// Decimal whole number of a text as int() reads it; raises ValueError
// "invalid literal for int() with base 10: '...'" otherwise, and ValueError when the
// value does not fit 64 bits.
std::int64_t parse_int(std::string_view text);

}  // namespace catalog_json
}  // namespace zuv
