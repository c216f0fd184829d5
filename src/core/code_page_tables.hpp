// Decoding tables of the single-byte code pages and the codec names that lead
// to them, taken from Python's codecs (scripts/gen-code-page-tables).
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace zuv {

// Marks a byte that the code page leaves undefined.
inline constexpr char16_t kUndefinedByte = 0xFFFE;

struct CodePageTable {
  std::string_view codec;  // "cp437"
  std::array<char16_t, 256> chars;
};

// An alternative name of a codec ("ibm437" for "cp437", "utf8" for "utf_8").
struct CodecAlias {
  std::string_view alias;
  std::string_view codec;
};

const std::vector<CodePageTable>& code_page_tables();
const std::vector<CodecAlias>& codec_aliases();

}  // namespace zuv
