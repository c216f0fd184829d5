/*
 * Applies Python's rules for truth, order, text form and list indexing to JSON values, so that
 * callers needn't deal with the parser's separate number kinds. The scalar helpers raise TypeError
 * for a kind they don't take instead of converting it. The member lookups return references, not
 * copies. RowsByType is an index over a building list that reports when it can't answer, so its
 * caller can fall back to a scan.
 */
#include "catalogs/construction_values.hpp"

#include "core/exceptions.hpp"
#include "core/numbers.hpp"
#include "core/py_repr.hpp"

namespace zuv::construction {

// Each number kind is read in its own type, so large values aren't narrowed before the test. The
// text "0" is true because only emptiness counts for texts, and NaN is true because it differs
// from zero.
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
  // Booleans become the integers 1 and 0, so they take the exact integer path too.
  auto as_json_number = [](const Json& v) -> Json {
    return v.is_boolean() ? Json(v.get<bool>() ? 1 : 0) : v;
  };
  const Json x = as_json_number(a);
  const Json y = as_json_number(b);
  // Integers must not go through double: 9007199254740993 and 9007199254740992 would round to the
  // same value and compare equal.
  if (x.is_number_integer() && y.is_number_integer()) {
    if (x < y) return -1;  // nlohmann compares signed and unsigned exactly
    return y < x ? 1 : 0;
  }
  const double dx = x.get<double>();
  const double dy = y.get<double>();
  if (dx < dy) return -1;
  // With NaN on either side both comparisons fail and the result is 0, so number_less answers
  // false in both directions.
  return dy < dx ? 1 : 0;
}

}  // namespace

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
  // Refuses true and 2.0 as well: neither is stored as an integer, and no conversion is tried.
  if (!v.is_number_integer()) {
    throw TypeError(std::string("expected an integer, got ") + v.type_name());
  }
  return v.get<int64_t>();
}

const Json& member_or_null(const Json& object, std::string_view key) {
  // Static so that the returned reference outlives the call. When the member exists, the reference
  // points into the object and lasts only as long as that member does.
  static const Json null_value;
  if (!object.is_object()) {
    throw TypeError(std::string("expected a mapping, got ") + object.type_name());
  }
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

const Json& required(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    throw TypeError(std::string("expected a mapping, got ") + object.type_name());
  }
  const auto it = object.find(key);
  if (it == object.end()) throw KeyError(repr_str(key));
  return *it;
}

std::string plain_text(const Json& v) {
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return v.get<std::string>();
  if (is_json_int(v)) return json_int_text(v);
  if (v.is_number_float()) return float_repr(v.get<double>());
  // Lists and mappings end here and come out as JSON text.
  return json_dumps(v);
}

}  // namespace zuv::construction

namespace zuv::construction {

// For a list of 5, n = 1 gives 0, n = 5 gives 4 and n = 6 gives nothing. Below 1 it wraps: n = 0
// gives 4, n = -4 gives 0, and n = -5 raises. An empty list raises for n = 0 and gives nothing for
// n = 1.
std::optional<size_t> nth_position(int64_t n, size_t size) {
  const auto count = static_cast<int64_t>(size);
  if (count < n) return std::nullopt;
  if (n >= 1) return static_cast<size_t>(n - 1);
  // n - 1 counts from the end; compared first so that no n can overflow.
  if (n <= -count) throw IndexError("list index out of range");
  return static_cast<size_t>(count + n - 1);
}

std::optional<size_t> nth_position(const Json& n, size_t size) {
  if (!is_json_int(n)) return nth_position(as_int(n), size);  // as_int raises
  if (const auto small = json_int64(n)) return nth_position(*small, size);
  // Past 64 bits: more than any list holds, or an index before its start.
  if (json_int_text(n).starts_with('-')) throw IndexError("list index out of range");
  return std::nullopt;
}

RowsByType::RowsByType(const Json& rows) {
  for (const Json& row : rows) {
    const Json& gid = required(row, "gid");
    // Comes after the required lookup, so a row without "gid" raises even when an earlier row has
    // already ended the grouping.
    if (!plain_) continue;
    // A gid such as 5.0 equals 5 as a value but has no integer key here. One such row gives up the
    // whole grouping, since a partial index would silently miss it.
    if (const auto number = is_whole(gid) ? json_int64(gid) : std::nullopt) {
      rows_[*number].push_back(&row);
    } else {
      plain_ = false;
      rows_.clear();
    }
  }
}

const std::vector<const Json*>* RowsByType::find(const Json& gid) const {
  if (!plain_ || !is_whole(gid)) return nullptr;
  const auto it = rows_.find(*json_int64(gid));
  // The two empty answers differ: nullptr means "compare every row yourself", while a pointer to
  // the empty list means that no row has this gid. The pointer refers to this object and must not
  // outlive it.
  return it == rows_.end() ? &none_ : &it->second;
}

}  // namespace zuv::construction
