// Builds PNG files chunk by chunk, for tests and benchmarks of the capture validator.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace zuv::testing {

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Length, type, body and the CRC-32 of type and body.
inline std::string png_chunk(const std::string& type, const std::string& body) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(body.data()), body.size());
  return be32(static_cast<std::uint32_t>(body.size())) + type + body +
         be32(static_cast<std::uint32_t>(crc));
}

inline std::string zlib_compress(const std::string& raw, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), level);
  out.resize(size);
  return out;
}

inline const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

}  // namespace zuv::testing
