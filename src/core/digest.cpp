/*
 * Hashes byte strings, draws random bytes and converts binary data to and from hexadecimal and
 * Base64 text. The digest helper returns raw bytes, which the hexadecimal digest functions pass
 * through hex_lower, as uuid4_hex does with its random bytes. Both Base64 decoders gather six bits
 * per character in the same way and differ in what they tolerate. Strings serve as byte buffers,
 * so embedded zero bytes are ordinary data. The SHA-256 algorithm handle is all that is kept
 * between calls.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstddef>
#include <memory>

#include "core/exceptions.hpp"

namespace zuv {
namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  // The buffer fits the largest digest OpenSSL has; `size` receives the real length and cuts the
  // result to it: 32 bytes for SHA-256, 16 for MD5.
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1) {
    throw RuntimeError("Digest computation failed");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64Alphabet, so the two must change together: 'c' gives 2 + 26 = 28. '=' also
// gives -1, which is why the decoders test for padding first.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string hex_lower(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(data.size() * 2, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Without the unsigned cast a byte such as 0xE9 could be negative where char is signed, and
    // the shift would index before the table. Here it gives 'e', then '9'.
    const auto c = static_cast<unsigned char>(data[i]);
    out[2 * i] = kHex[c >> 4];
    out[2 * i + 1] = kHex[c & 0xF];
  }
  return out;
}

std::string sha256_bytes(std::string_view data) {
  // Fetched once: OpenSSL 3 otherwise looks the algorithm up on every call, which
  // cost more than hashing a short text (goal ranking signs every goal).
  static const EVP_MD* const sha256 = [] {
    // The handle is held for the life of the process and not freed; EVP_sha256 stands in when the
    // fetch returns null.
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return digest(sha256, data);
}

std::string sha256_hex(std::string_view data) {
  return hex_lower(sha256_bytes(data));
}

std::string md5_hex(std::string_view data) {
  return hex_lower(digest(EVP_md5(), data));
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // A count of zero returns an empty string without asking the random source.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw RuntimeError("The random source failed");
  }
  return out;
}

std::string uuid4_hex() {
  std::string bytes = random_bytes(16);
  // The high half of byte 6 becomes the version, 4 (0xF3 turns into 0x43), and the top two bits of
  // byte 8 become the variant, binary 10 (0xFF turns into 0xBF). The other 122 bits stay random.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  return hex_lower(bytes);
}

std::string base64_encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes make one 24-bit number, cut into four 6-bit indexes from the top: "Man" is
    // 0x4D616E, giving 19, 22, 5, 46, or "TWFu".
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    // The missing low bytes count as zero bits: "M" gives indexes 19 and 16, so "TQ==".
    const unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  // Mirrors binascii.a2b_base64 in its non-strict mode: skip characters outside
  // the alphabet, stop at the padding that completes a group.
  std::string out;
  unsigned accumulator = 0;
  int bits = 0;
  int quad_pos = 0;
  int pads = 0;
  bool padding_started = false;
  for (unsigned char c : text) {
    if (c == '=') {
      padding_started = true;
      // `pads` grows only once the group has two characters, because the right side is skipped
      // otherwise; earlier pads are ignored. "TQ==" returns at the second pad (2 + 2), "TWE=" at
      // the first (3 + 1).
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) {
        // A complete group: what follows is ignored.
        return out;
      }
      continue;
    }
    const int value = base64_value(c);
    if (value < 0) continue;
    if (padding_started) {
      // Data after a lone pad restarts the count, as the standard decoder does.
      padding_started = false;
      pads = 0;
    }
    // Old bits are never cleared: they shift out of the unsigned value, and the mask below takes
    // just eight. Over a group `bits` runs 6, 4, 2, 0 after each step, so bytes come out at the
    // second, third and fourth characters.
    accumulator = (accumulator << 6) | static_cast<unsigned>(value);
    bits += 6;
    quad_pos = (quad_pos + 1) & 3;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  if (quad_pos != 0) {
    // One leftover character holds six bits, too few for a byte, so no padding could complete it.
    // Two or three leftovers lack only their pads, as in "TQ=".
    if (quad_pos == 1) {
      std::size_t count = 0;
      for (unsigned char c : text)
        count += base64_value(c) >= 0 ? 1 : 0;
      throw ValueError("Invalid base64-encoded string: number of data characters (" +
                       std::to_string(count) + ") cannot be 1 more than a multiple of 4");
    }
    throw ValueError("Incorrect padding");
  }
  return out;
}

std::string base64_decode_strict(std::string_view text) {
  // Mirrors binascii.a2b_base64 in its strict mode.
  std::string out;
  unsigned accumulator = 0;
  int bits = 0;
  int quad_pos = 0;
  int pads = 0;
  std::size_t data_count = 0;
  bool padding_started = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      padding_started = true;
      if (i == 0) throw ValueError("Leading padding not allowed");
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) {
        // The pad that completes the group must be the last character: "TQ==" passes, "TQ==T" does
        // not.
        if (i + 1 < text.size()) throw ValueError("Excess data after padding");
        return out;
      }
      continue;
    }
    const int value = base64_value(c);
    if (value < 0) throw ValueError("Only base64 data is allowed");
    if (padding_started) throw ValueError("Discontinuous padding not allowed");
    ++data_count;
    accumulator = (accumulator << 6) | static_cast<unsigned>(value);
    bits += 6;
    quad_pos = (quad_pos + 1) & 3;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  // Pads after a single character never complete a group, so "T===" ends here with a data count of
  // 1.
  if (quad_pos == 1) {
    throw ValueError("Invalid base64-encoded string: number of data characters (" +
                     std::to_string(data_count) + ") cannot be 1 more than a multiple of 4");
  }
  if (quad_pos != 0) throw ValueError("Incorrect padding");
  return out;
}

}  // namespace zuv
