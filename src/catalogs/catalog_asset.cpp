/*
 * Loads a catalog file in a fixed sequence (bytes, strict decoding, line ends, JSON) and checks
 * the length of array rows for callers that unpack them.
 */
#include "catalogs/catalog_asset.hpp"

#include <string>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"

namespace zuv {
namespace {

// Text files are read with universal line ends: CRLF and CR become LF.
std::string universal_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a CRLF pair, so "a\r\nb" yields one line end and not two. The bound is
      // tested first because a CR may be the last character.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

Json read_catalog_asset(const std::filesystem::path& path) {
  const std::string bytes = platform::read_file(path);
  return json_loads(universal_newlines(decode_utf8_strict(bytes)));
}

// Hands back its own argument and no copy, so the result lives only as long as the row passed in.
const Json& unpack_row(const Json& row, std::size_t count) {
  if (!row.is_array())
    throw TypeError(std::string("cannot unpack non-iterable ") + json_type_name(row) + " object");
  if (row.size() < count) {
    throw ValueError("not enough values to unpack (expected " + std::to_string(count) + ", got " +
                     std::to_string(row.size()) + ")");
  }
  if (row.size() > count)
    throw ValueError("too many values to unpack (expected " + std::to_string(count) + ")");
  return row;
}

}  // namespace zuv
