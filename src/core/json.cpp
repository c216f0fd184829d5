// Value helpers of the JSON codec: Python equality and exact kinds.
#include "core/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "core/json_internal.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace json_internal {

// Compares JSON values in a loose and a strict way, names their kinds and turns whole numbers into
// text or 64-bit values. Whole numbers beyond 64 bits are held as tagged binary values, so the
// number tests ask is_big_int besides the library's own kinds. json_equal hands numbers and bools
// to numbers_equal, which picks a comparison by kind, and walks lists and objects recursively;
// json_identical recurses by its own stricter terms. Nothing here keeps state or changes its
// arguments.
void raise_not_utf8(std::string_view text) {
  static_cast<void>(decode_utf8_strict(text));
  // Only reached for a text that is strict UTF-8 after all (the caller's bug).
  throw UnicodeDecodeError("'utf-8' codec can't decode the text");
}

}  // namespace json_internal

namespace {

using json_internal::big_int_digits;
using json_internal::is_big_int;

// Decimal text of a whole float beyond 64 bits, for comparing with digits.
std::string whole_float_digits(double v) {
  // The largest double has 309 digits, so 400 bytes hold it with its sign. Fixed form with
  // precision 0 writes the exact value: 1e23 gives 99999999999999991611392, not a 1 with 23 zeros.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  return std::string(buf, res.ptr);
}

// The float is converted to an integer, not the other way round, because a double rounds large
// integers: 9007199254740993 would become 9007199254740992.0 and match that float.
bool int_equals_float(const Json& i, double d) {
  if (!std::isfinite(d) || d != std::trunc(d)) return false;
  if (is_big_int(i)) return big_int_digits(i) == whole_float_digits(d);
  if (i.is_number_unsigned()) {
    // The range test has to come before the cast, as converting a double outside the target range
    // is undefined. The limit 2**64 is exact as a double and excluded.
    return d >= 0 && d < 18446744073709551616.0 &&
           static_cast<std::uint64_t>(d) == i.get<std::uint64_t>();
  }
  return d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
         static_cast<std::int64_t>(d) == i.get<std::int64_t>();
}

// bool counts as the whole number 0 or 1 here, as in Python's ==.
bool is_numeric(const Json& v) {
  return v.is_boolean() || v.is_number() || is_big_int(v);
}

Json as_int(const Json& v) {
  return v.is_boolean() ? Json(v.get<bool>() ? 1 : 0) : v;
}

bool numbers_equal(const Json& x, const Json& y) {
  const Json a = as_int(x);
  const Json b = as_int(y);
  if (a.is_number_float() && b.is_number_float()) {
    const double p = a.get<double>();
    const double q = b.get<double>();
    // NaN differs from itself under ==, so it needs its own test; 0.0 and -0.0 are equal here.
    return p == q || (std::isnan(p) && std::isnan(q));
  }
  if (a.is_number_float()) return int_equals_float(b, a.get<double>());
  if (b.is_number_float()) return int_equals_float(a, b.get<double>());
  if (is_big_int(a) || is_big_int(b)) {
    // The reader keeps digits only for numbers that do not fit 64 bits, so a big number cannot
    // equal one that fits.
    return is_big_int(a) && is_big_int(b) && big_int_digits(a) == big_int_digits(b);
  }
  // Both fit 64 bits; nlohmann compares signed and unsigned by value.
  return a == b;
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
  // This has to precede the type test: 1, 1.0 and true differ in type and are still equal. A
  // number against a non-number ends here as false.
  if (is_numeric(a) || is_numeric(b)) return is_numeric(a) && is_numeric(b) && numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) return false;
      // Members usually stand in the same order: compare in step while the keys agree.
      auto in_step = std::mismatch(x.begin(), x.end(), y.begin(),
                                   [](const auto& m, const auto& n) { return m.first == n.first; });
      for (auto it = x.begin(), other = y.begin(); it != in_step.first; ++it, ++other) {
        if (!json_equal(it->second, other->second)) return false;
      }
      // The sizes are equal, so reaching the end of x means that y is used up too.
      if (in_step.first == x.end()) return true;
      // Up to 16 members, a linear find per key costs less than building a hash index.
      if (x.size() <= 16) {
        for (const auto& [key, value] : x) {
          const auto it = y.find(key);
          if (it == y.end() || !json_equal(value, it->second)) return false;
        }
        return true;
      }
      // The views and pointers refer into y, which stays unchanged while the map lives. Keys are
      // unique and the sizes equal, so finding each key of x in y is enough; y needs no pass of
      // its own.
      std::unordered_map<std::string_view, const Json*> by_key;
      by_key.reserve(y.size());
      for (const auto& [key, value] : y)
        by_key.emplace(key, &value);
      for (const auto& [key, value] : x) {
        const auto it = by_key.find(key);
        if (it == by_key.end() || !json_equal(value, *it->second)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

bool json_identical(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::number_float:
      // Comparing bits tells -0.0 from 0.0 and lets a NaN match a NaN of the same bits, both of
      // which == would get the other way round.
      return std::bit_cast<std::uint64_t>(a.get<double>()) ==
             std::bit_cast<std::uint64_t>(b.get<double>());
    case Json::value_t::array:
      return std::equal(a.begin(), a.end(), b.begin(), b.end(), json_identical);
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      // Members are compared in step, so the same members in another order are not identical.
      // Given both ends, std::equal also returns false for different lengths.
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& m, const auto& n) {
        return m.first == n.first && json_identical(m.second, n.second);
      });
    }
    default:
      return a == b;
  }
}

bool is_json_null(const Json& value) {
  return value.is_null();
}
bool is_json_bool(const Json& value) {
  return value.is_boolean();
}
bool is_json_true(const Json& value) {
  return value.is_boolean() && value.get<bool>();
}
bool is_json_int(const Json& value) {
  return value.is_number_integer() || is_big_int(value);
}
bool is_json_big_int(const Json& value) {
  return is_big_int(value);
}
bool is_json_float(const Json& value) {
  return value.is_number_float();
}
bool is_json_number(const Json& value) {
  return value.is_number() || is_big_int(value);
}
bool is_json_text(const Json& value) {
  return value.is_string();
}
bool is_json_list(const Json& value) {
  return value.is_array();
}
bool is_json_dict(const Json& value) {
  return value.is_object();
}

std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    case Json::value_t::binary:
      return is_big_int(value) ? "int" : "bytes";
    case Json::value_t::discarded:
      break;
  }
  return "discarded";
}

std::optional<std::int64_t> json_int64(const Json& value) {
  // The unsigned test comes first because is_number_integer is true for unsigned values as well.
  // Read as signed, 2**63 would turn negative; here it gives nullopt.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string json_int_text(const Json& value) {
  // Big numbers return their stored digits, sign included. Unsigned again goes before signed, so
  // that 2**63 prints as 9223372036854775808.
  if (is_big_int(value)) return std::string(big_int_digits(value));
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  throw TypeError("expected int, got " + json_type_name(value));
}

}  // namespace zuv
