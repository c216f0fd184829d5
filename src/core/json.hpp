// The JSON codec with the full JSON library: json_loads / json_dumps (declared
// in core/json_fwd.hpp), equality that ignores member order, and exact-kind
// tests in Python's terms (a bool is not an int, 2.0 is not an int).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_fwd.hpp"

namespace zuv {

// Python's == on the values read: objects equal when they hold the same keys
// with equal values, in any order; lists element by element; numbers by exact
// value across kinds (1 == 1.0, 2**53 + 1 != 2.0**53), and, as in Python,
// true == 1 and false == 0 (test the kind first where that matters). NaN
// equals NaN, as two documents read by Python compare (json.loads gives the
// same NaN object each time).
bool json_equal(const Json& a, const Json& b);

// The same document: the same kinds (1 is not 1.0, -0.0 is not 0.0), members in
// the same order, equal texts. What a reader of the value cannot tell apart.
bool json_identical(const Json& a, const Json& b);

// Exact kinds, as Python's isinstance sees the values read.
bool is_json_null(const Json& value);
bool is_json_bool(const Json& value);
// `value is True`: the bool true, never 1 or another true value.
bool is_json_true(const Json& value);
// A whole number of any size; never a bool, never a float such as 2.0.
bool is_json_int(const Json& value);
// A whole number outside [-2**63, 2**64), kept as its decimal digits.
bool is_json_big_int(const Json& value);
bool is_json_float(const Json& value);
// is_json_int or is_json_float (never a bool).
bool is_json_number(const Json& value);
bool is_json_text(const Json& value);
bool is_json_list(const Json& value);
bool is_json_dict(const Json& value);

// Python's type name of the value: "NoneType", "bool", "int", "float", "str",
// "list", "dict" (for messages such as "expected int, got str").
std::string json_type_name(const Json& value);

// The value of a whole number that fits 64 bits signed; nullopt for any other
// value (bool, float, a larger number).
std::optional<std::int64_t> json_int64(const Json& value);

// The decimal text of a whole number of any size. Raises TypeError when the
// value is not is_json_int.
std::string json_int_text(const Json& value);

// Python's bool() of the value: null, false, 0, 0.0, "" and empty containers are
// false; NaN and every other value true.
bool json_truth(const Json& value);

// Python's repr() of the value as it shows inside a list or dict ("None", "True",
// "'text'", "[1, 'a']", "{'k': 1.0}").
std::string json_repr(const Json& value);

// Python's str() of the value: a text as it is, anything else as json_repr.
std::string json_str(const Json& value);

}  // namespace zuv
