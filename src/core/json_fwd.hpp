// The JSON codec's declarations, light enough for any header: the value type,
// the reader, the writer and their errors. Code that builds or inspects values
// includes core/json.hpp, which brings the full JSON library.
//
// Reading: json_loads accepts exactly the documents Python's json.loads accepts
// when given text, and reads them into the same values:
//   - NaN, Infinity and -Infinity are read as floats;
//   - a repeated key keeps its first position and takes the last value;
//   - a whole number in [-2**63, 2**64) is a number_integer (number_unsigned
//     from 2**63 up); one outside that range, up to Python's 4300-digit limit,
//     is kept losslessly as its decimal digits (see is_json_big_int), written
//     back unchanged, never rounded to a float;
//   - "\ud800"-style escapes of a lone surrogate are kept as the surrogate's
//     three-byte form (as Python's "surrogatepass" writes it); the writer
//     turns it back into the escape with ensure_ascii, and writes the three
//     bytes without it (where Python's file write would fail);
//   - a leading byte-order mark is refused with "Unexpected UTF-8 BOM (decode
//     using utf-8-sig)", as json.loads refuses a text starting with U+FEFF.
// The input is UTF-8 text. Callers decode files strictly first; should the
// input still hold invalid UTF-8, the reader raises the UnicodeDecodeError that
// strict decoding would have raised, never a JSON error at a shifted position.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/exceptions.hpp"

namespace zuv {

// Every JSON value of the program. Member order is kept (it is part of every
// file format); compare with json_equal where order must not matter.
using Json = nlohmann::ordered_json;

// A document that is not JSON. msg, lineno, colno and pos are Python's
// JSONDecodeError fields (pos counts characters from 0, colno from 1); what()
// is its text: "Expecting value: line 1 column 1 (char 0)".
class JsonDecodeError : public ValueError {
 public:
  JsonDecodeError(std::string msg, std::size_t pos, std::size_t lineno, std::size_t colno);
  const std::string& msg() const noexcept { return msg_; }
  std::size_t pos() const noexcept { return pos_; }
  std::size_t lineno() const noexcept { return lineno_; }
  std::size_t colno() const noexcept { return colno_; }

 private:
  std::string msg_;
  std::size_t pos_;
  std::size_t lineno_;
  std::size_t colno_;
};

// Reads one JSON document (surrounding JSON white space allowed).
// Raises JsonDecodeError for a malformed document; ValueError with Python's
// text for a whole number of more than 4300 digits; UnicodeDecodeError for
// invalid UTF-8; RuntimeError("maximum recursion depth exceeded while decoding
// a JSON array from a unicode string", or "object") past 1000 levels of
// nesting (Python's own limit depends on its stack and lies a little lower).
Json json_loads(std::string_view text);

// The json.dumps options the file formats use.
struct DumpOptions {
  // None: one line. N: members on their own lines, N spaces a level.
  std::optional<int> indent;
  // (item, key) separators; default (", ", ": ") without indent, (",", ": ") with.
  std::optional<std::pair<std::string, std::string>> separators;
  // Escape everything outside ASCII (\u00e9, surrogate pairs above U+FFFF).
  bool ensure_ascii = true;
  bool sort_keys = false;
  // Write NaN/Infinity/-Infinity; when false such a float raises ValueError
  // ("Out of range float values are not JSON compliant").
  bool allow_nan = true;
};

// Python's json.dumps of the value: floats as repr, no line end at the end.
// Raises ValueError as above, UnicodeDecodeError for a text that is not UTF-8,
// TypeError("Object of type bytes is not JSON serializable") for a binary
// value that is not a big whole number.
std::string json_dumps(const Json& value, const DumpOptions& options = {});

// Pieces of json_dumps for writers that produce a file's text directly, byte for
// byte what json_dumps writes for the same value.
//
// Appends `text` as a quoted JSON string. Returns true when it wrote the bytes of
// a lone surrogate (only without ensure_ascii): such text has no UTF-8 form, and
// a writer of a file must refuse it (encode_utf8_strict names the character).
// Raises UnicodeDecodeError for a text that is not UTF-8.
[[nodiscard]] bool append_json_string(std::string& out, std::string_view text, bool ensure_ascii);
// Appends a float as json_dumps writes it with allow_nan: repr, or NaN/Infinity.
void append_json_float(std::string& out, double value);

}  // namespace zuv
