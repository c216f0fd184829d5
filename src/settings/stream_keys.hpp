// Stream numbers as the store's operations take them: exact ints, or ints and
// their decimal text, turned into the canonical key of the overlay map ("0",
// "12"). Internal to the settings area; pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace zuv {

// An int (never a bool or a float) of at least 0, of any size.
bool is_non_negative_int(const Json& value);

// The key of an index that must be an int of at least 0; raises
// ValueError(`message`) otherwise.
std::string checked_stream_key(const Json& index, std::string_view message);

// str(index) where that can name an overlay: the decimal text of an int, a text
// as it is; none for every other kind (their text is never a key).
std::optional<std::string> loose_stream_key(const Json& index);

// int(index) for an int or a text, as canonical decimal text ("-1" for a
// negative number). Raises int()'s ValueError for other texts and TypeError for
// other kinds (bools and floats included).
std::string converted_stream_number(const Json& index);

}  // namespace zuv
