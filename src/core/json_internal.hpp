// Pieces shared by the JSON reader, writer and value helpers; not for callers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace zuv::json_internal {

// Binary subtype that marks a whole number kept as its decimal digits.
inline constexpr std::uint64_t kBigIntSubtype = 0x7a696e74;  // "zint"

inline bool is_big_int(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kBigIntSubtype;
}

inline Json make_big_int(std::string_view digits) {
  return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()), kBigIntSubtype);
}

inline std::string_view big_int_digits(const Json& value) {
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Length of the well-formed UTF-8 sequence at p (1-4), or 0 when the bytes
// there are not one. Encoded surrogates pass only when allow_surrogates is set
// (the texts we hold may carry them; input files may not).
inline int utf8_sequence_length(const unsigned char* p, const unsigned char* end,
                                bool allow_surrogates) {
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  const auto avail = end - p;
  auto cont = [&](int i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = (c == 0xED && !allow_surrogates) ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Raises the UnicodeDecodeError of strict UTF-8 decoding for text that is not
// UTF-8 (a reader's input, a writer's text that failed utf8_sequence_length).
[[noreturn]] void raise_not_utf8(std::string_view text);

}  // namespace zuv::json_internal
