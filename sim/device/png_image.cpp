/*
 * Assembles a PNG byte by byte in memory, using zlib only for compression and checksums. The
 * pixels are laid out as raw rows, packed into a single IDAT chunk and framed by the header and
 * end chunks. Finished images stay in a table for the life of the process, and callers get copies.
 */
#include "png_image.hpp"

#include <zlib.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace zuv::sim {

namespace {

void append_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>(value >> shift));
}

void append_chunk(std::string& png, const char* type, const std::string& data) {
  // The length counts the data alone, whereas the checksum below covers type and data together.
  append_be32(png, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  png += body;
  const auto crc =
      ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  append_be32(png, static_cast<std::uint32_t>(crc));
}

std::string build(int width, int height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("screen size must be positive");
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  std::string raw;
  // One filter byte per row and four bytes per pixel: a 2 x 1 image takes 9 bytes.
  raw.reserve(h * (1 + 4 * w));
  for (std::size_t y = 0; y < h; ++y) {
    raw.push_back(0);  // filter type None
    for (std::size_t x = 0; x < w; ++x) {
      // Stays below 255: at width 720 the last column gives 719 * 255 / 720 = 254.
      raw.push_back(static_cast<char>(x * 255 / w));
      raw.push_back(static_cast<char>(y * 255 / h));
      raw.push_back(static_cast<char>(0x80));
      raw.push_back(static_cast<char>(0xff));
    }
  }
  uLongf packed_size = ::compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  // packed_size goes in as the buffer's capacity and comes out as the length used, hence the
  // resize after it.
  if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_SPEED) != Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  packed.resize(packed_size);

  std::string header;
  append_be32(header, static_cast<std::uint32_t>(width));
  append_be32(header, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes, which would otherwise end the literal.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", packed);
  append_chunk(png, "IEND", "");
  return png;
}

}  // namespace

std::string screen_png(int width, int height) {
  // Captures repeat often at the same size; build each size once.
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::string> cache;
  // Held while building too, so threads that ask for the same new size do not build it twice.
  const std::lock_guard lock(mutex);
  const auto key = std::make_pair(width, height);
  auto found = cache.find(key);
  if (found == cache.end()) found = cache.emplace(key, build(width, height)).first;
  return found->second;
}

}  // namespace zuv::sim
