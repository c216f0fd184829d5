#include "android/png_validation.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/errors.hpp"

namespace zuv {
namespace {

constexpr std::array<unsigned char, 8> kSignature = {0x89, 0x50, 0x4E, 0x47,
                                                     0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint64_t kMaxChunk = 134217728;
constexpr std::uint32_t kMaxSide = 16384;
constexpr std::uint64_t kMaxPixels = 40000000;

std::uint32_t read_u32(std::string_view data, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Samples per pixel for an allowed colour type and depth, or nothing.
std::optional<unsigned> channels_for(unsigned colour_type, unsigned depth) {
  switch (colour_type) {
    case 0:
      if (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16) return 1;
      return std::nullopt;
    case 2:
      if (depth == 8 || depth == 16) return 3;
      return std::nullopt;
    case 3:
      if (depth == 1 || depth == 2 || depth == 4 || depth == 8) return 1;
      return std::nullopt;
    case 4:
      if (depth == 8 || depth == 16) return 2;
      return std::nullopt;
    case 6:
      if (depth == 8 || depth == 16) return 4;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

class ZlibError : public Exception {
 public:
  using Exception::Exception;
};

// Inflates the whole zlib stream and checks that it yields exactly `expected`
// bytes, ends there with nothing after it, and that every scanline starts with a
// known filter type. Streams through a small window: only the filter bytes are
// looked at, and a stream that would inflate further is cut off one byte past.
void check_image_data(std::string_view compressed, std::uint64_t expected,
                      std::uint64_t row_bytes) {
  if (compressed.size() > 0xFFFFFFFFu) {
    // Deflate cannot shrink this much input into an image within the limits.
    throw ParseError("Truncated/oversized PNG image data");
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw ParseError("Corrupt PNG image data");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::array<unsigned char, 65536> window{};
  const std::uint64_t limit = expected + 1;
  const std::uint64_t stride = row_bytes + 1;
  std::uint64_t produced = 0;
  std::uint64_t next_filter = 0;
  bool bad_filter = false;
  int rc = Z_OK;
  while (produced < limit) {
    const auto room = static_cast<uInt>(std::min<std::uint64_t>(window.size(), limit - produced));
    stream.next_out = window.data();
    stream.avail_out = room;
    rc = inflate(&stream, Z_NO_FLUSH);
    const std::uint64_t got = room - stream.avail_out;
    for (; next_filter < produced + got && next_filter < expected; next_filter += stride) {
      bad_filter = bad_filter || window[next_filter - produced] > 4;
    }
    produced += got;
    if (rc != Z_OK) break;
    if (got == 0 && stream.avail_in == 0) break;  // input ran out mid-stream
  }
  const std::uint64_t unused_input = stream.avail_in;
  const std::string zlib_message = stream.msg != nullptr ? stream.msg : "unknown error";
  inflateEnd(&stream);
  if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT) {
    try {
      throw ZlibError("Error " + std::to_string(rc) + " while decompressing data: " + zlib_message);
    } catch (const ZlibError&) {
      std::throw_with_nested(ParseError("Corrupt PNG image data"));
    }
  }
  if (rc != Z_STREAM_END || produced != expected || unused_input != 0) {
    throw ParseError("Truncated/oversized PNG image data");
  }
  if (bad_filter) throw ParseError("Invalid PNG scanline filter");
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> png_dimensions(std::string_view data) {
  if (data.size() < kSignature.size() ||
      data.substr(0, kSignature.size()) !=
          std::string_view(reinterpret_cast<const char*>(kSignature.data()), kSignature.size())) {
    throw ParseError("Empty or invalid PNG signature");
  }
  std::size_t pos = kSignature.size();
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions;
  std::uint64_t row_bytes = 0;
  std::uint64_t expected_size = 0;
  std::string compressed;
  bool seen_idat = false;
  bool ended_idat = false;

  while (pos < data.size()) {
    if (pos + 12 > data.size()) throw ParseError("Truncated PNG chunk");
    const std::uint64_t length = read_u32(data, pos);
    const std::string_view type = data.substr(pos + 4, 4);
    if (length > kMaxChunk || pos + length + 12 > data.size()) {
      throw ParseError("Invalid PNG chunk size");
    }
    const std::string_view body = data.substr(pos + 8, length);
    const std::uint32_t stored_crc = read_u32(data, pos + 8 + length);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(body.data()), body.size());
    if (static_cast<std::uint32_t>(crc) != stored_crc) throw ParseError("PNG CRC mismatch");
    pos += length + 12;

    if (!dimensions) {
      if (type != "IHDR" || length != 13) throw ParseError("PNG must start with IHDR");
      const std::uint32_t width = read_u32(body, 0);
      const std::uint32_t height = read_u32(body, 4);
      const auto depth = static_cast<unsigned char>(body[8]);
      const auto colour_type = static_cast<unsigned char>(body[9]);
      if (!(width > 0 && width <= kMaxSide && height > 0 && height <= kMaxSide &&
            std::uint64_t{width} * height <= kMaxPixels)) {
        throw ParseError("Invalid PNG dimensions");
      }
      const auto channels = channels_for(colour_type, depth);
      if (!channels || body[10] != 0 || body[11] != 0 || body[12] != 0) {
        throw ParseError("Unsupported/corrupt PNG IHDR (expected non-interlaced screencap)");
      }
      row_bytes = (std::uint64_t{width} * *channels * depth + 7) / 8;
      expected_size = height * (row_bytes + 1);
      dimensions.emplace(width, height);
    } else if (type == "IHDR") {
      throw ParseError("Duplicate PNG IHDR");
    } else if (type == "IDAT") {
      if (ended_idat) throw ParseError("Non-contiguous PNG IDAT");
      compressed.append(body);
      seen_idat = true;
    } else if (type == "IEND") {
      if (length != 0 || pos != data.size() || !seen_idat) throw ParseError("Invalid PNG end");
      check_image_data(compressed, expected_size, row_bytes);
      return *dimensions;
    } else {
      if (seen_idat) ended_idat = true;
      const bool critical = (static_cast<unsigned char>(type[0]) & 32) == 0;
      if (critical && type != "PLTE") throw ParseError("Unknown critical PNG chunk");
    }
  }
  throw ParseError("PNG missing IEND");
}

}  // namespace zuv
