/*
 * Turns raw console bytes into UTF-8 text, either under one named encoding or by trying likely
 * ones in turn. Names go through resolve_codec, which yields a supported codec or nothing, and
 * decode_strict then picks the decoder for that codec. decode_output builds a list of candidate
 * names and returns the first result that decodes without error and holds no unexpected control
 * characters. Errors from single attempts are absorbed there, while direct callers of
 * decode_strict receive them.
 */
#include "core/console_decoding.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/code_page_tables.hpp"
#include "core/converter_decoding.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "core/utf8.hpp"
#include "platform/code_pages.hpp"

namespace zuv {
namespace {

constexpr std::string_view kUtf8 = "utf_8";
constexpr std::string_view kUtf8Sig = "utf_8_sig";
constexpr std::string_view kAscii = "ascii";
constexpr std::string_view kLatin1 = "latin_1";

const CodePageTable* find_code_page(std::string_view codec) {
  for (const auto& table : code_page_tables()) {
    if (table.codec == codec) return &table;
  }
  return nullptr;
}

bool is_supported(std::string_view codec) {
  // Must agree with the branches of decode_strict, which passes any codec it does not handle
  // itself to the converter.
  return codec == kUtf8 || codec == kUtf8Sig || codec == kAscii || codec == kLatin1 ||
         find_code_page(codec) != nullptr || is_converter_codec(codec);
}

// The alias table is generated in sorted order.
std::optional<std::string_view> find_alias(std::string_view name) {
  const auto& aliases = codec_aliases();
  const auto it = std::lower_bound(
      aliases.begin(), aliases.end(), name,
      [](const CodecAlias& entry, std::string_view key) { return entry.alias < key; });
  // lower_bound gives the first alias not below the name, which may be a different one, so
  // equality still has to be checked.
  if (it != aliases.end() && it->alias == name) return it->codec;
  return std::nullopt;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The codec a name leads to, resolved the way Python's codec registry does it:
// lower case, every run of punctuation one "_" (none at the ends), then the
// alias table, then the name itself as a codec's module name.
std::optional<std::string> resolve_codec(std::string_view name) {
  std::string normal;
  bool punctuation = false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;  // never a codec name
    if (is_ascii_alnum(c) || c == '.') {
      // The "_" is added only when another letter, digit or dot follows, and not at the start:
      // "-UTF 8--Sig-" becomes "utf_8_sig".
      if (punctuation && !normal.empty()) normal += '_';
      normal += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      punctuation = false;
    } else {
      punctuation = true;
    }
  }
  std::string dotless = normal;
  std::replace(dotless.begin(), dotless.end(), '.', '_');
  std::vector<std::string> modules;
  if (auto alias = find_alias(normal)) {
    modules.emplace_back(*alias);
  } else if (auto dotted_alias = find_alias(dotless)) {
    modules.emplace_back(*dotted_alias);
  }
  // The name itself comes after its alias target, so it is used only when there is no alias or the
  // target is unsupported. An empty name resolves to nothing.
  modules.push_back(normal);
  for (const auto& module : modules) {
    if (module.empty() || module.find('.') != std::string::npos) continue;
    if (is_supported(module)) return module;
  }
  return std::nullopt;
}

[[noreturn]] void undecodable(std::string_view codec, std::string_view raw, std::size_t position,
                              std::string_view reason) {
  char byte[8];
  // Without the cast, a byte from 0x80 up could be a negative char and print as eight hex digits,
  // cut short by the buffer.
  std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(raw[position]));
  throw UnicodeDecodeError("'" + std::string(codec) + "' codec can't decode byte " + byte +
                           " in position " + std::to_string(position) + ": " + std::string(reason));
}

std::string decode_single_byte(std::string_view raw, const CodePageTable& table) {
  std::string out;
  out.reserve(raw.size() * 2);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char16_t c = table.chars[static_cast<unsigned char>(raw[i])];
    if (c == kUndefinedByte) undecodable("charmap", raw, i, "character maps to <undefined>");
    append_utf8(out, c);
  }
  return out;
}

// A control character other than TAB, LF and CR makes a decoding implausible.
bool has_rejected_control(std::string_view text) {
  // Testing single bytes of UTF-8 is enough, since every byte of a multi-byte character is 0x80 or
  // above. The cast keeps those bytes from comparing as negative where char is signed.
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
}

}  // namespace

void check_encoding(std::string_view encoding) {
  // Uses the same lookup as decode_strict, so a name that passes here is not refused there as
  // unknown.
  if (!resolve_codec(encoding)) throw LookupError("unknown encoding: " + std::string(encoding));
}

std::string decode_strict(std::string_view raw, std::string_view encoding) {
  const auto codec = resolve_codec(encoding);
  if (!codec) throw LookupError("unknown encoding: " + std::string(encoding));
  if (*codec == kUtf8) return decode_utf8_strict(raw);
  if (*codec == kUtf8Sig) return decode_utf8_sig_strict(raw);
  // In both codecs the byte value is the code point. Byte 0xE9 becomes U+00E9 under Latin-1,
  // written as two UTF-8 bytes, but raises under ASCII.
  if (*codec == kAscii || *codec == kLatin1) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const auto c = static_cast<unsigned char>(raw[i]);
      if (c >= 0x80 && *codec == kAscii) undecodable("ascii", raw, i, "ordinal not in range(128)");
      append_utf8(out, c);
    }
    return out;
  }
  if (const CodePageTable* table = find_code_page(*codec)) return decode_single_byte(raw, *table);
  return decode_with_converter(raw, *codec);
}

DecodedOutput decode_output(std::string_view raw, const std::optional<std::string>& encoding) {
  return decode_output(raw, encoding, platform::oem_code_page(), platform::ansi_code_page());
}

DecodedOutput decode_output(std::string_view raw, const std::optional<std::string>& encoding,
                            unsigned oem_code_page, unsigned ansi_code_page) {
  std::vector<std::string> candidates;
  // An encoding that was given is the only candidate, with no fallback if it fails. An empty
  // string counts as not given.
  if (encoding && !encoding->empty()) {
    candidates.push_back(*encoding);
  } else {
    // UTF-8 goes first because text in another code page seldom passes as valid UTF-8, while a
    // single-byte page accepts nearly anything. With pages 437 and 1252, "caf" followed by byte
    // 0x82 fails as UTF-8 and is returned as "café" from cp437. Equal OEM and ANSI pages are tried
    // once.
    for (std::string name : {std::string("utf-8-sig"), "cp" + std::to_string(oem_code_page),
                             "cp" + std::to_string(ansi_code_page)}) {
      if (std::find(candidates.begin(), candidates.end(), name) == candidates.end()) {
        candidates.push_back(std::move(name));
      }
    }
  }
  for (const auto& name : candidates) {
    std::string text;
    try {
      text = decode_strict(raw, name);
    } catch (const LookupError&) {
      // A system code page without a decoder is passed over like a failed decoding. An unknown
      // encoding given by the caller therefore ends in the ParseError below, not a LookupError.
      continue;
    } catch (const UnicodeDecodeError&) {
      continue;
    }
    if (has_rejected_control(text)) continue;
    // Reports the candidate as it was spelled, such as "utf-8-sig", not the resolved codec name.
    return {std::move(text), name};
  }
  throw ParseError("Cannot decode console output; specify --encoding (raw bytes are retained).");
}

}  // namespace zuv
