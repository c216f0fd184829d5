#include "core/converter_decoding.hpp"

#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "core/exceptions.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

constexpr char32_t kRefused = 0xFFFFFFFF;

// A single byte that Python's codec reads otherwise than ICU's converter.
struct ByteMapping {
  unsigned char byte;
  char32_t code_point;  // kRefused: Python leaves the byte undefined
};

// A run of two-byte sequences (lead byte << 8 | trail byte) that Python maps
// to consecutive code points where ICU gives private-use ones.
struct PairRun {
  std::uint16_t first;
  std::uint16_t last;
  char32_t code_point;
};

struct Converter {
  std::string_view codec;  // Python's name
  const char* icu_name;
  std::span<const ByteMapping> bytes;
  // Python leaves the user-defined areas undefined, where ICU maps them to the
  // Private Use Area.
  bool refuse_private_use;
  std::span<const PairRun> pairs;
};

// cp932: ICU's windows-31j swaps 1A/1C/7F as IBM's tables do and leaves the
// single bytes 80, A0 and FD-FF undefined; Python maps them.
constexpr std::array<ByteMapping, 8> kCp932Bytes = {{
    {0x1A, 0x001A},
    {0x1C, 0x001C},
    {0x7F, 0x007F},
    {0x80, 0x0080},
    {0xA0, 0xF8F0},
    {0xFD, 0xF8F1},
    {0xFE, 0xF8F2},
    {0xFF, 0xF8F3},
}};

// gbk, cp949, cp950: ICU maps the single byte 80 (to the euro sign or U+0080);
// Python leaves it undefined. Their FF maps to the Private Use Area in ICU.
constexpr std::array<ByteMapping, 1> kNo80 = {{{0x80, kRefused}}};

// cp950: Python's table carries the ETEN extension (kana, Cyrillic, circled and
// parenthesised numbers) where Windows, and ICU, have private-use characters.
constexpr std::array<PairRun, 15> kCp950Pairs = {{
    {0xC6A1, 0xC6A1, 0x30FE},
    {0xC6A2, 0xC6A3, 0x309D},
    {0xC6A4, 0xC6A4, 0x3005},
    {0xC6A5, 0xC6F7, 0x3041},
    {0xC6F8, 0xC6FE, 0x30A1},
    {0xC740, 0xC77E, 0x30A8},
    {0xC7A1, 0xC7B0, 0x30E7},
    {0xC7B1, 0xC7B2, 0x0414},
    {0xC7B3, 0xC7B3, 0x0401},
    {0xC7B4, 0xC7BA, 0x0416},
    {0xC7BB, 0xC7CD, 0x0423},
    {0xC7CE, 0xC7CE, 0x0451},
    {0xC7CF, 0xC7E8, 0x0436},
    {0xC7E9, 0xC7F2, 0x2460},
    {0xC7F3, 0xC7FC, 0x2474},
}};

// The converter whose mapping is Python's, once the differences above are kept.
constexpr std::array<Converter, 6> kConverters = {{
    {"cp932", "ibm-943_P15A-2003", kCp932Bytes, false, {}},
    {"gbk", "windows-936-2000", kNo80, true, {}},
    {"cp949", "windows-949-2000", kNo80, true, {}},
    {"cp950", "windows-950-2000", kNo80, true, kCp950Pairs},
    {"koi8_r", "ibm-878_P100-1996", {}, false, {}},
    {"koi8_u", "ibm-1168_P100-2002", {}, false, {}},
}};

constexpr std::string_view kUtf16 = "utf_16";
constexpr std::string_view kUtf16Le = "utf_16_le";
constexpr std::string_view kUtf16Be = "utf_16_be";

const Converter* find_converter(std::string_view codec) {
  for (const Converter& c : kConverters) {
    if (c.codec == codec) return &c;
  }
  return nullptr;
}

struct CloseConverter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, CloseConverter>;

// A converter that stops at the first undefined sequence. A converter ICU's
// data lacks counts as a codec this program does not have.
ConverterPtr open_converter(const char* icu_name, std::string_view codec) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(icu_name, &status));
  if (U_SUCCESS(status)) {
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  }
  if (U_FAILURE(status)) throw LookupError("unknown encoding: " + std::string(codec));
  return converter;
}

// Python's UnicodeDecodeError text for the bytes [start, end) of `raw`.
[[noreturn]] void refuse(std::string_view codec, std::string_view raw, std::size_t start,
                         std::size_t end, std::string_view reason) {
  std::string where;
  if (end == start + 1) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(raw[start]));
    where = std::string("byte ") + byte + " in position " + std::to_string(start);
  } else {
    where = "bytes in position " + std::to_string(start) + "-" + std::to_string(end - 1);
  }
  throw UnicodeDecodeError("'" + std::string(codec) + "' codec can't decode " + where + ": " +
                           std::string(reason));
}

bool private_use(UChar32 c) {
  return c >= 0xE000 && c <= 0xF8FF;
}

std::optional<char32_t> byte_mapping(const Converter& c, unsigned char byte) {
  for (const ByteMapping& m : c.bytes) {
    if (m.byte == byte) return m.code_point;
  }
  return std::nullopt;
}

std::optional<char32_t> pair_mapping(const Converter& c, std::uint16_t pair) {
  for (const PairRun& run : c.pairs) {
    if (pair >= run.first && pair <= run.last) return run.code_point + (pair - run.first);
  }
  return std::nullopt;
}

std::string decode_code_page(std::string_view raw, const Converter& c) {
  const ConverterPtr converter = open_converter(c.icu_name, c.codec);
  std::string out;
  out.reserve(raw.size() * 2);
  const char* const begin = raw.data();
  const char* const end = begin + raw.size();
  const char* next = begin;
  while (next < end) {
    const auto start = static_cast<std::size_t>(next - begin);
    // Python's multi-byte codecs report a lone last byte as the start of a
    // sequence cut short, anything else as a sequence they do not define.
    const auto undefined = [&] {
      refuse(
          c.codec, raw, start, start + 1,
          start + 1 == raw.size() ? "incomplete multibyte sequence" : "illegal multibyte sequence");
    };
    // Every converter here starts afresh at a character: it keeps no shift state.
    if (const auto mapped = byte_mapping(c, static_cast<unsigned char>(*next))) {
      if (*mapped == kRefused) undefined();
      append_utf8(out, *mapped);
      ++next;
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    UChar32 code_point = ucnv_getNextUChar(converter.get(), &next, end, &status);
    if (U_FAILURE(status)) undefined();
    if (next - begin == static_cast<std::ptrdiff_t>(start) + 2) {
      const auto pair = static_cast<std::uint16_t>(static_cast<unsigned char>(raw[start]) << 8 |
                                                   static_cast<unsigned char>(raw[start + 1]));
      if (const auto mapped = pair_mapping(c, pair)) code_point = static_cast<UChar32>(*mapped);
    }
    if (c.refuse_private_use && private_use(code_point)) undefined();
    append_utf8(out, static_cast<char32_t>(code_point));
  }
  return out;
}

// UTF-16 in one byte order from `offset` on; positions in messages count from
// the start of `raw`, as Python's do after a byte-order mark.
std::string decode_utf16(std::string_view raw, std::size_t offset, bool big_endian) {
  const std::string_view codec = big_endian ? "utf-16-be" : "utf-16-le";
  const ConverterPtr converter =
      open_converter(big_endian ? "UTF-16BE" : "UTF-16LE", big_endian ? kUtf16Be : kUtf16Le);
  std::string out;
  out.reserve(raw.size());
  const char* const begin = raw.data();
  const char* const end = begin + raw.size();
  const char* next = begin + offset;
  const auto unit_at = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(raw[at]);
    const auto b = static_cast<unsigned char>(raw[at + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  while (next < end) {
    const auto start = static_cast<std::size_t>(next - begin);
    UErrorCode status = U_ZERO_ERROR;
    const UChar32 code_point = ucnv_getNextUChar(converter.get(), &next, end, &status);
    if (U_SUCCESS(status)) {
      append_utf8(out, static_cast<char32_t>(code_point));
      continue;
    }
    // Python's reasons, by what stands at the failing unit.
    const std::size_t left = raw.size() - start;
    if (left < 2) refuse(codec, raw, start, raw.size(), "truncated data");
    const int unit = unit_at(start);
    if (unit >= 0xDC00 && unit <= 0xDFFF) refuse(codec, raw, start, start + 2, "illegal encoding");
    if (left < 4) refuse(codec, raw, start, raw.size(), "unexpected end of data");
    refuse(codec, raw, start, start + 2, "illegal UTF-16 surrogate");
  }
  return out;
}

}  // namespace

bool is_converter_codec(std::string_view codec) {
  return find_converter(codec) != nullptr || codec == kUtf16 || codec == kUtf16Le ||
         codec == kUtf16Be;
}

std::string decode_with_converter(std::string_view raw, std::string_view codec) {
  if (const Converter* c = find_converter(codec)) return decode_code_page(raw, *c);
  if (codec == kUtf16Le) return decode_utf16(raw, 0, false);
  if (codec == kUtf16Be) return decode_utf16(raw, 0, true);
  // A byte-order mark decides the order and is dropped; without one the order
  // is little-endian, that of Windows.
  if (raw.size() >= 2 && raw[0] == '\xFE' && raw[1] == '\xFF') return decode_utf16(raw, 2, true);
  if (raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE') return decode_utf16(raw, 2, false);
  return decode_utf16(raw, 0, false);
}

}  // namespace zuv
