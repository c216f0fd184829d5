// Small helpers over JSON values shared by the construction catalog, planner and
// store: kind tests, truth and equality as the game data's rules read them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zuv {

using Json = nlohmann::ordered_json;

namespace construction {

// A whole number proper: an integer, never true/false, never 2.0.
inline bool is_whole(const Json& v) {
  return v.is_number_integer();
}

// A number of any kind; true and false count as 1 and 0 here.
inline bool is_number_or_bool(const Json& v) {
  return v.is_number() || v.is_boolean();
}

// Truth of a value: null, false, zero, empty text, list or mapping are false.
bool truthy(const Json& v);

// Plain equality of data values: numbers compare by value whatever their kind
// (true and false as 1 and 0), texts by content, lists element by element,
// mappings by their members whatever their order.
bool values_equal(const Json& a, const Json& b);

// Numeric order of two numbers (true/false as 1/0); raises TypeError otherwise.
bool number_less(const Json& a, const Json& b);

// The value as a double; raises TypeError when it is not a number (or bool).
double as_double(const Json& v);

// The value as a 64-bit whole number; raises TypeError when it is not an integer.
int64_t as_int(const Json& v);

// The member, or null when `object` lacks it. `object` must be a mapping.
const Json& member_or_null(const Json& object, std::string_view key);

// The member; raises KeyError naming it when absent. `object` must be a mapping.
const Json& required(const Json& object, std::string_view key);

// The plain text form of a scalar: integers in decimal, null as "None", texts as
// they are, true/false as "True"/"False".
std::string plain_text(const Json& v);

}  // namespace construction
}  // namespace zuv

namespace zuv::construction {

// The text without leading and trailing white space (the 29 code points of the
// system's white-space set).
std::string strip_text(std::string_view text);

}  // namespace zuv::construction

namespace zuv::construction {

// The list position of the `n`-th element (counted from 1) of a list of `size`
// elements when the list holds at least `n`; nothing otherwise. A position below
// 1 counts from the end, as list indexing does; IndexError when out of range.
std::optional<size_t> nth_position(int64_t n, size_t size);

}  // namespace zuv::construction
