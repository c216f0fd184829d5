// Digests, random bytes and ids.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuv {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view data);

// Lower-case hexadecimal MD5 of the bytes.
std::string md5_hex(std::string_view data);

// The raw 32-byte SHA-256 of the bytes.
std::string sha256_bytes(std::string_view data);

// Cryptographically strong random bytes. Raises RuntimeError when the source fails.
std::string random_bytes(std::size_t count);

// A random version-4 UUID as 32 lower-case hexadecimal digits without dashes.
std::string uuid4_hex();

// Lower-case hexadecimal form of bytes.
std::string hex_lower(std::string_view data);

// Standard Base64 with padding.
std::string base64_encode(std::string_view data);

// Decodes Base64 as the standard library's non-validating decoder does: characters
// outside the alphabet are dropped, and the padding must complete the last group.
// Raises ValueError ("Incorrect padding", "Invalid base64-encoded string: ...").
std::string base64_decode(std::string_view text);

// Decodes Base64 as the standard library's validating decoder does: only the
// alphabet, padding only at the end and complete, nothing after it. Raises
// ValueError with the standard texts ("Only base64 data is allowed",
// "Incorrect padding", "Excess data after padding", ...).
std::string base64_decode_strict(std::string_view text);

}  // namespace zuv
