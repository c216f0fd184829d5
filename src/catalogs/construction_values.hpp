// Small helpers over JSON values shared by the construction catalog, planner and
// store: kind tests, truth and equality as the game data's rules read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"

namespace zuv {
namespace construction {

// A whole number proper that fits 64 bits: never true/false, never 2.0.
inline bool is_whole(const Json& v) {
  return json_int64(v).has_value();
}

// Truth of a value: null, false, zero, empty text, list or mapping are false.
bool truthy(const Json& v);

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

// The plain text form (str()) of a scalar: whole numbers in decimal, floats as
// repr, null as "None", texts as they are, true/false as "True"/"False".
std::string plain_text(const Json& v);

// The list position of the `n`-th element (counted from 1) of a list of `size`
// elements when the list holds at least `n`; nothing otherwise. A position below
// 1 counts from the end, as list indexing does; IndexError when out of range.
// The Json form takes a whole number of any size (TypeError for anything else).
std::optional<size_t> nth_position(int64_t n, size_t size);
std::optional<size_t> nth_position(const Json& n, size_t size);

// The rows of a building list grouped by type, so that finding a type's rows
// needs no scan of the whole list. It answers only when every row's "gid" is a
// plain whole number, where grouping by value is the same as comparing values.
class RowsByType {
 public:
  // Reads the "gid" of every row of `rows` (a list); raises KeyError for a row
  // without one. Holds pointers into `rows`, which must not change meanwhile.
  explicit RowsByType(const Json& rows);

  // The rows whose "gid" equals `gid`, in list order; nothing when the grouping
  // cannot tell (`gid` or some row's "gid" is not a plain whole number), and
  // the caller compares every row instead.
  const std::vector<const Json*>* find(const Json& gid) const;

 private:
  bool plain_ = true;
  std::unordered_map<int64_t, std::vector<const Json*>> rows_;
  std::vector<const Json*> none_;
};

}  // namespace construction
}  // namespace zuv
