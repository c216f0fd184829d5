#include "android/png_validation.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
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
// Images up to this inflated size (a 4K RGBA screen is 33 MB) are inflated whole
// into a buffer kept per thread; larger ones stream through a small window, so a
// rare huge image neither stays in memory nor needs one huge allocation.
constexpr std::uint64_t kWholeInflateLimit = 64u << 20;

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

// Inflates the whole zlib stream with zlib and checks that it yields exactly
// `expected` bytes, ends there with nothing after it, and that every scanline
// starts with a known filter type. Streams through a small window: only the
// filter bytes are looked at, and a stream that would inflate further is cut off
// one byte past. Slower than the whole-buffer path, but it names every fault with
// zlib's own words.
void stream_check_image_data(std::string_view compressed, std::uint64_t expected,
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

// What one thread reuses from call to call: the decompressor, the inflated image
// and the joined image data of a file split over several IDAT chunks.
class Scratch {
 public:
  Scratch() : decompressor_(libdeflate_alloc_decompressor()) {}
  ~Scratch() { libdeflate_free_decompressor(decompressor_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  libdeflate_decompressor* decompressor() const { return decompressor_; }

  // A buffer of at least `size` bytes, contents unspecified.
  unsigned char* image(std::size_t size) {
    if (size > image_size_) {
      image_.reset();  // the old buffer goes before the new one is taken
      image_ = std::make_unique_for_overwrite<unsigned char[]>(size);
      image_size_ = size;
    }
    return image_.get();
  }

  std::string& joined() { return joined_; }

  // Lets go of buffers grown past what a screen capture needs.
  void trim() {
    if (joined_.capacity() > kWholeInflateLimit) std::string().swap(joined_);
  }

 private:
  libdeflate_decompressor* decompressor_;
  std::unique_ptr<unsigned char[]> image_;
  std::size_t image_size_ = 0;
  std::string joined_;
};

Scratch& scratch() {
  thread_local Scratch instance;
  return instance;
}

// The same checks as stream_check_image_data, with the whole image inflated at
// once into the thread's buffer. Only a stream that inflates cleanly to exactly
// `expected` bytes and ends at the end of the data passes here; every other one
// goes through zlib, which decides and words the refusal.
void check_image_data(std::string_view compressed, std::uint64_t expected,
                      std::uint64_t row_bytes) {
  Scratch& reuse = scratch();
  if (expected > kWholeInflateLimit || reuse.decompressor() == nullptr) {
    stream_check_image_data(compressed, expected, row_bytes);
    return;
  }
  unsigned char* const image = reuse.image(expected);
  std::size_t used_in = 0;
  std::size_t used_out = 0;
  const libdeflate_result rc =
      libdeflate_zlib_decompress_ex(reuse.decompressor(), compressed.data(), compressed.size(),
                                    image, expected, &used_in, &used_out);
  if (rc != LIBDEFLATE_SUCCESS || used_in != compressed.size() || used_out != expected) {
    stream_check_image_data(compressed, expected, row_bytes);
    return;
  }
  const std::uint64_t stride = row_bytes + 1;
  bool bad_filter = false;
  for (std::uint64_t at = 0; at < expected; at += stride)
    bad_filter = bad_filter || image[at] > 4;
  if (bad_filter) throw ParseError("Invalid PNG scanline filter");
}

// The image data of the IDAT run: a view of the one chunk's data, or of the
// thread's buffer once a second chunk has joined it.
class ImageData {
 public:
  explicit ImageData(std::string& joined) : joined_(joined) {}
  void append(std::string_view body) {
    if (chunks_ == 0) {
      view_ = body;
    } else {
      if (chunks_ == 1) joined_.assign(view_);
      joined_.append(body);
      view_ = joined_;
    }
    ++chunks_;
  }
  std::string_view view() const { return view_; }

 private:
  std::string& joined_;
  std::string_view view_;
  std::size_t chunks_ = 0;
};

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
  Scratch& reuse = scratch();
  reuse.joined().clear();
  struct Trim {
    Scratch& reuse;
    ~Trim() { reuse.trim(); }
  } trim{reuse};
  ImageData compressed(reuse.joined());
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
    const std::uint32_t crc =
        libdeflate_crc32(libdeflate_crc32(0, type.data(), 4), body.data(), body.size());
    if (crc != stored_crc) throw ParseError("PNG CRC mismatch");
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
      check_image_data(compressed.view(), expected_size, row_bytes);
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
