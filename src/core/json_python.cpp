// Python's bool(), repr() and str() of values read from JSON.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "core/py_repr.hpp"

namespace zuv {

// Gives JSON values the truth, repr and str they would have in Python. json_str returns a text
// unquoted and leaves the rest to json_repr, which recurses through lists and objects and joins
// the finished pieces with the repr helpers.
bool json_truth(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Both 0.0 and -0.0 are false, while NaN is true.
    return d != 0.0 || std::isnan(d);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (is_json_big_int(value)) return true;  // never zero
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

std::string json_repr(const Json& value) {
  if (value.is_null()) return repr_none();
  if (is_json_bool(value)) return repr_bool(value.get<bool>());
  // This covers big whole numbers too, which are binary values inside and print as their plain
  // digits.
  if (is_json_int(value)) return json_int_text(value);
  if (value.is_number_float()) return repr_float(value.get<double>());
  if (value.is_string()) return repr_str(value.get_ref<const std::string&>());
  if (value.is_array()) {
    std::vector<std::string> items;
    for (const auto& item : value)
      items.push_back(json_repr(item));
    return repr_list(items);
  }
  std::vector<std::pair<std::string, std::string>> items;
  // Members keep their stored order, and keys are quoted like text values.
  for (const auto& [key, item] : value.items())
    items.emplace_back(repr_str(key), json_repr(item));
  return repr_dict(items);
}

std::string json_str(const Json& value) {
  // Only the outermost text loses its quotes: "a" gives a, but ["a"] gives ['a'].
  return value.is_string() ? value.get<std::string>() : json_repr(value);
}

}  // namespace zuv
