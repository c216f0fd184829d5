#include "catalogs/construction_values.hpp"

#include "core/exceptions.hpp"

namespace zuv::construction {

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    default:
      return !v.empty();
  }
}

namespace {

bool numeric(const Json& v) {
  return v.is_number() || v.is_boolean();
}

// Compares two numbers exactly where both are integers, else as doubles.
int compare_numbers(const Json& a, const Json& b) {
  auto as_json_number = [](const Json& v) -> Json {
    return v.is_boolean() ? Json(v.get<bool>() ? 1 : 0) : v;
  };
  const Json x = as_json_number(a);
  const Json y = as_json_number(b);
  if (x.is_number_integer() && y.is_number_integer()) {
    // nlohmann compares signed and unsigned integers exactly.
    if (x < y) return -1;
    return y < x ? 1 : 0;
  }
  const double dx = x.get<double>();
  const double dy = y.get<double>();
  if (dx < dy) return -1;
  return dy < dx ? 1 : 0;
}

}  // namespace

bool values_equal(const Json& a, const Json& b) {
  if (numeric(a) && numeric(b)) return compare_numbers(a, b) == 0;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto it = b.find(key);
      if (it == b.end() || !values_equal(value, *it)) return false;
    }
    return true;
  }
  return a == b;
}

bool number_less(const Json& a, const Json& b) {
  if (!numeric(a) || !numeric(b)) {
    throw TypeError(std::string("'<' not supported between instances of '") + a.type_name() +
                    "' and '" + b.type_name() + "'");
  }
  return compare_numbers(a, b) < 0;
}

double as_double(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (!v.is_number()) throw TypeError(std::string("expected a number, got ") + v.type_name());
  return v.get<double>();
}

int64_t as_int(const Json& v) {
  if (!v.is_number_integer()) {
    throw TypeError(std::string("expected an integer, got ") + v.type_name());
  }
  return v.get<int64_t>();
}

const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json null_value;
  if (!object.is_object()) {
    throw TypeError(std::string("expected a mapping, got ") + object.type_name());
  }
  const auto it = object.find(std::string(key));
  return it == object.end() ? null_value : *it;
}

const Json& required(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    throw TypeError(std::string("expected a mapping, got ") + object.type_name());
  }
  const auto it = object.find(std::string(key));
  if (it == object.end()) throw KeyError("'" + std::string(key) + "'");
  return *it;
}

std::string plain_text(const Json& v) {
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace zuv::construction

namespace zuv::construction {

namespace {

bool is_space_code_point(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point at `i` (valid UTF-8 assumed) and returns its length.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + n > s.size()) n = 1;
  out = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k)
    out = (out << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

}  // namespace

std::string strip_text(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t n = decode_at(text, i, c);
    if (!is_space_code_point(c)) {
      if (!seen) begin = i;
      seen = true;
      end = i + n;
    }
    i += n;
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace zuv::construction

namespace zuv::construction {

std::optional<size_t> nth_position(int64_t n, size_t size) {
  const auto count = static_cast<int64_t>(size);
  if (count < n) return std::nullopt;
  int64_t index = n - 1;
  if (index < 0) index += count;
  if (index < 0) throw IndexError("list index out of range");
  return static_cast<size_t>(index);
}

}  // namespace zuv::construction
