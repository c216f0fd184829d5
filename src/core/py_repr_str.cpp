// repr(str) lives with the error families, which show file names by it, and
// so does the printable test it rests on.
#include <unicode/uchar.h>

#include <cstdio>

#include "core/py_repr.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {

bool is_printable(char32_t c) {
  // U+0020 is itself a space separator, which the switch rejects, so it has to be let through
  // first; other spaces such as U+00A0 stay unprintable.
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string repr_str(std::string_view text) {
  // The text it's comes out as "it's", while text holding both kinds of quote keeps single quotes
  // and has each ' escaped below.
  const bool quote_double =
      text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = quote_double ? '"' : '\'';
  std::string out(1, quote);
  out.reserve(text.size() + 2);
  for (std::size_t pos = 0; pos < text.size();) {
    // The loop has no step of its own: next_code_point moves pos on, so begin to pos spans the
    // source bytes of this character.
    const std::size_t begin = pos;
    const char32_t c = next_code_point(text, pos);
    if (c == static_cast<char32_t>(quote) || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 0x7F) {
      out += static_cast<char>(c);
    } else if (is_printable(c)) {
      if (c == kReplacementCharacter) {
        append_utf8(out, c);  // keeps the output valid where the input was not
      } else {
        out.append(text.substr(begin, pos - begin));
      }
    } else {
      char buf[16];
      if (c <= 0xFF) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      } else if (c <= 0xFFFF) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      }
      out += buf;
    }
  }
  out += quote;
  return out;
}

}  // namespace zuv
