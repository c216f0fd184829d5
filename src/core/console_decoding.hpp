// Decoding the console output of host programs into text, strictly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuv {

struct DecodedOutput {
  std::string text;      // UTF-8
  std::string encoding;  // the candidate that produced it, as it stood in the list
};

// Decodes `raw` with `encoding` alone when it is given and not empty; otherwise
// tries "utf-8-sig" (one leading byte-order mark dropped), then "cp" + the OEM
// code page, then "cp" + the ANSI code page, each once. A candidate fails when
// its name names no codec we decode, when a byte is undefined in it (nothing is
// ever replaced), or when the text holds a character below U+0020 other than
// CR, LF and TAB. Returns the first acceptable decoding; raises ParseError
// "Cannot decode console output; specify --encoding (raw bytes are retained)."
// when none is. Keeps no state.
DecodedOutput decode_output(std::string_view raw,
                            const std::optional<std::string>& encoding = std::nullopt);

// The same with the OEM and ANSI code pages given instead of asked of the platform.
DecodedOutput decode_output(std::string_view raw, const std::optional<std::string>& encoding,
                            unsigned oem_code_page, unsigned ansi_code_page);

// Decodes `raw` strictly with the named codec, as bytes.decode(encoding) does.
// Names are resolved as Python resolves them (case, punctuation and aliases:
// "UTF8", "windows-1252", "ibm437", "cp936" for "gbk"). Decoded are UTF-8 (also
// "utf-8-sig"), ASCII, Latin-1, the single-byte "cpNNN" code pages, the
// double-byte code pages 932, 936 ("gbk"), 949 and 950, KOI8-R, KOI8-U and
// UTF-16 (with or without a byte-order mark, and "utf-16-le"/"-be"). Raises LookupError
// ("unknown encoding: NAME") for any other name and UnicodeDecodeError for bytes
// the codec does not define.
std::string decode_strict(std::string_view raw, std::string_view encoding);

// Raises LookupError ("unknown encoding: NAME") when `encoding` names no codec
// that decode_strict decodes; returns otherwise.
void check_encoding(std::string_view encoding);

}  // namespace zuv
