// Strict decoding of the console code pages that need more than a byte table:
// the double-byte code pages of Japanese, Chinese and Korean Windows, KOI8 and
// UTF-16. ICU's converters do the work; where ICU's mapping differs from
// Python's codec of the same name, Python's is kept, so a byte sequence decodes
// here exactly when and as it decodes in Python.
#pragma once

#include <string>
#include <string_view>

namespace zuv {

// Whether `codec` (a Python codec name: "cp932", "gbk", "cp949", "cp950",
// "koi8_r", "koi8_u", "utf_16", "utf_16_le", "utf_16_be") is decoded here.
bool is_converter_codec(std::string_view codec);

// Decodes `raw` with the named codec into UTF-8, as bytes.decode(codec) does in
// Python: nothing is replaced. Raises UnicodeDecodeError with Python's message at
// the first sequence the codec refuses. `codec` must be one is_converter_codec
// accepts. Keeps no state; any thread.
std::string decode_with_converter(std::string_view raw, std::string_view codec);

}  // namespace zuv
