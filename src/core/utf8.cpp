/*
 * Decodes, checks and encodes UTF-8, with scan as the one place that judges whether bytes are well
 * formed. It reports either a code point or a malformed stretch with its length and reason; the
 * strict functions turn the latter into an exception, while the lenient ones put U+FFFD in its
 * place. Because they share scan, they agree on where a malformed stretch ends. Encoding goes
 * through append_utf8.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/exceptions.hpp"

namespace zuv {
namespace {

// One step of the decoder: a code point, or the maximal malformed subpart that
// starts here with the reason the standard codec gives for it.
struct Step {
  char32_t code_point = 0;
  std::size_t length = 1;
  const char* error = nullptr;
};

// Needs i < s.size(). The length returned is at least 1 even for an error, which is what lets the
// callers' loops move on.
Step scan(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1, nullptr};
  std::size_t need = 0;
  char32_t cp = 0;
  // The allowed range of the second byte excludes overlongs, surrogates and
  // values above U+10FFFF, so each is caught at the earliest byte.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0x80-0xBF are continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and anything
  // above 0xF4 would pass U+10FFFF.
  if (c < 0xC2 || c > 0xF4) return {0, 1, "invalid start byte"};
  if (c < 0xE0) {
    need = 1;
    cp = c & 0x1F;
  } else if (c < 0xF0) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k, "unexpected end of data"};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      // The offending byte is not part of the error, since it may start a character of its own. In
      // E2 82 41 the check fails at k = 2, so two bytes are reported and 41 is read next as "A".
      return {0, k, "invalid continuation byte"};
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, nullptr};
}

[[noreturn]] void raise_decode_error(std::string_view bytes, std::size_t pos, const Step& step) {
  std::string message = "'utf-8' codec can't decode ";
  // Positions count bytes here, whereas the encode error below counts characters.
  if (step.length == 1) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[pos]));
    message += "byte " + std::string(hex) + " in position " + std::to_string(pos);
  } else {
    message +=
        "bytes in position " + std::to_string(pos) + "-" + std::to_string(pos + step.length - 1);
  }
  message += ": ";
  message += step.error;
  throw UnicodeDecodeError(message);
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  // Replacing such values first means the branches below see only scalar values, the largest of
  // which fits in four bytes.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC shows the split: its top 4 bits give E2, the middle 6 give 82 and the low 6 give AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode_utf8(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Step step = scan(text, pos);
  pos += step.length;
  return step.error ? kReplacementCharacter : step.code_point;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room for the result.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();)
    out += next_code_point(text, pos);
  return out;
}

std::string from_code_points(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points)
    append_utf8(out, cp);
  return out;
}

std::size_t code_point_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      next_code_point(text, pos);
    }
  }
  return count;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = scan(bytes, pos);
    if (step.error) return false;
    pos += step.length;
  }
  return true;
}

std::string decode_utf8_strict(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = scan(bytes, pos);
    if (step.error) raise_decode_error(bytes, pos, step);
    pos += step.length;
  }
  return std::string(bytes);
}

std::string_view encode_utf8_strict(std::string_view text) {
  // A surrogate's three-byte form: ED A0..BF 80..BF.
  const auto surrogate_at = [&](std::size_t i) {
    return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xED &&
           static_cast<unsigned char>(text[i + 1]) >= 0xA0 &&
           static_cast<unsigned char>(text[i + 1]) <= 0xBF &&
           (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80;
  };
  // Eight ASCII bytes at once: each is one character and always encodes (files
  // written through here are nearly all ASCII).
  const auto ascii_word_at = [&](std::size_t i) {
    std::uint64_t word = 0;
    if (i + sizeof word > text.size()) return false;
    // memcpy allows a read from any alignment, and the mask tests the top bit of all eight bytes,
    // so byte order does not matter.
    std::memcpy(&word, text.data() + i, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
  };
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < text.size(); ++characters) {
    if (ascii_word_at(pos)) {
      pos += 8;
      // The loop header adds the eighth character on continue.
      characters += 7;
      continue;
    }
    // Surrogates must be recognised before scan runs, because scan would report them as a decoding
    // error instead.
    if (!surrogate_at(pos)) {
      const Step step = scan(text, pos);
      if (step.error) raise_decode_error(text, pos, step);
      pos += step.length;
      continue;
    }
    const std::size_t first = characters;
    char32_t code_point = 0;
    for (; surrogate_at(pos); pos += 3, ++characters) {
      // The two continuation bytes carry the low 12 bits: ED A0 BD gives 0xD000 | 0x800 | 0x3D,
      // which is U+D83D.
      code_point = 0xD000 | ((static_cast<unsigned char>(text[pos + 1]) & 0x3F) << 6) |
                   (static_cast<unsigned char>(text[pos + 2]) & 0x3F);
    }
    std::string message = "'utf-8' codec can't encode ";
    // After the run, characters is one past its last surrogate. Two of them after "ab" give first
    // 2 and characters 4, reported as "2-3".
    if (characters - first == 1) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code_point));
      message += "character '" + std::string(escape) + "' in position " + std::to_string(first);
    } else {
      message +=
          "characters in position " + std::to_string(first) + "-" + std::to_string(characters - 1);
    }
    throw UnicodeEncodeError(message + ": surrogates not allowed");
  }
  // The view points into the caller's storage, so that text must outlive it.
  return text;
}

std::string decode_utf8_sig_strict(std::string_view bytes) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // substr shortens itself to the bytes there are, so input of fewer than three bytes compares
  // unequal and is left alone.
  if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
  return decode_utf8_strict(bytes);
}

std::string decode_utf8_replace(std::string_view bytes) {
  std::string out;
  // This is only a first estimate: one malformed byte becomes the three bytes of U+FFFD, so the
  // result can grow beyond it.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = scan(bytes, pos);
    if (step.error) {
      append_utf8(out, kReplacementCharacter);
    } else {
      out.append(bytes.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

}  // namespace zuv
