/*
 * Reads stream numbers out of JSON values at three levels of strictness: non-negative ints only,
 * ints or text taken as it stands, and ints or text parsed as a number.
 */
#include "settings/stream_keys.hpp"

#include "core/exceptions.hpp"
#include "core/text.hpp"

namespace zuv {

bool is_non_negative_int(const Json& value) {
  return is_json_int(value) && json_int_text(value).front() != '-';
}

std::string checked_stream_key(const Json& index, std::string_view message) {
  if (!is_non_negative_int(index)) throw ValueError(std::string(message));
  return json_int_text(index);
}

std::optional<std::string> loose_stream_key(const Json& index) {
  if (is_json_int(index)) return json_int_text(index);
  if (index.is_string()) return index.get<std::string>();
  return std::nullopt;
}

std::string converted_stream_number(const Json& index) {
  if (is_json_int(index)) return json_int_text(index);
  // Parsing and rewriting the text gives one key for every spelling of a number, unlike
  // loose_stream_key.
  if (index.is_string()) return parse_int(index.get_ref<const std::string&>()).decimal();
  throw TypeError("Stream numbers must be integers or decimal text, not '" + json_type_name(index) +
                  "'");
}

}  // namespace zuv
