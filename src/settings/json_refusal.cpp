#include "settings/json_refusal.hpp"

#include "core/json_fwd.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

// The JSON reader's nesting limit: a bracket this deep is refused.
constexpr std::size_t kMaxNesting = 1000;
// The reader's limit on the digits of a whole number.
constexpr std::size_t kMaxIntDigits = 4300;

std::string message_at(std::string_view text, std::size_t offset, const std::string& reason) {
  // As the JSON reader counts: lines by line feed, columns in characters from 1.
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = code_point_length(text.substr(line_start, offset - line_start)) + 1;
  return "Invalid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": " + reason + ".";
}

// Calls `found(i)` for the offset of every byte outside JSON strings until it
// returns true; returns that offset, or 0.
template <typename F>
std::size_t first_outside_strings(std::string_view text, F&& found) {
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (found(i)) {
      return i;
    }
  }
  return 0;
}

// The first bracket past the reader's nesting limit.
std::size_t too_deep_offset(std::string_view text) {
  std::size_t depth = 0;
  return first_outside_strings(text, [&](std::size_t i) {
    const char c = text[i];
    if (c == '[' || c == '{') return ++depth > kMaxNesting;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    return false;
  });
}

// The first whole number too long for the reader: a run of digits past the
// limit that no fraction or exponent makes a float.
std::size_t long_number_offset(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  return first_outside_strings(text, [&](std::size_t i) {
    if (!is_digit(text[i]) || (i > 0 && is_digit(text[i - 1]))) return false;
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end]))
      ++end;
    const bool is_float =
        end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E');
    return end - i > kMaxIntDigits && !is_float;
  });
}

// The byte offset of the first byte that is not strict UTF-8.
std::size_t invalid_utf8_offset(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = at;
    (void)next_code_point(text, next);
    if (!is_valid_utf8(text.substr(at, next - at))) return at;
    at = next;
  }
  return 0;
}

}  // namespace

std::string invalid_json_message(std::string_view text, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const JsonDecodeError& e) {
    return "Invalid JSON at line " + std::to_string(e.lineno()) + ", column " +
           std::to_string(e.colno()) + ": " + e.msg() + ".";
  } catch (const UnicodeDecodeError& e) {
    return message_at(text, invalid_utf8_offset(text), e.what());
  } catch (const RuntimeError&) {
    return message_at(text, too_deep_offset(text), "nested too deeply");
  } catch (const ValueError& e) {  // a whole number too long to read
    return message_at(text, long_number_offset(text), e.what());
  }
}

}  // namespace zuv
