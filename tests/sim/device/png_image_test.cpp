/*
 * Takes the generated screen image apart again with zlib and a small chunk reader of its own. The
 * chunks are walked from the signature to the last byte, and the joined image data is then
 * unpacked and measured against the requested size.
 */
#include "png_image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace zuv::sim {
namespace {

// Reads a big-endian number. The cast matters where char is signed: a byte such as 0xD0 would
// otherwise extend its sign over the higher bytes.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(ScreenPng, IsAWholeValidImageOfTheSize) {
  for (const auto& [width, height] : {std::pair{720, 1280}, std::pair{1, 1}, std::pair{33, 7}}) {
    const std::string png = screen_png(width, height);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Walk the chunks, checking each CRC; collect the image data.
    std::size_t at = 8;
    std::string types;
    std::string idat;
    // A chunk takes at least 12 bytes: length, type and CRC of four bytes each around an empty
    // body.
    while (at + 12 <= png.size()) {
      const std::uint32_t length = be32(png, at);
      const std::string type = png.substr(at + 4, 4);
      // The CRC covers the type and the data but not the length, hence the extra four bytes.
      const std::string body = png.substr(at + 4, 4 + length);
      const auto crc =
          ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
      EXPECT_EQ(be32(png, at + 8 + length), static_cast<std::uint32_t>(crc)) << type;
      if (type == "IHDR") {
        EXPECT_EQ(be32(png, at + 8), static_cast<std::uint32_t>(width));
        EXPECT_EQ(be32(png, at + 12), static_cast<std::uint32_t>(height));
      }
      if (type == "IDAT") idat += png.substr(at + 8, length);
      types += type + " ";
      at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(types, "IHDR IDAT IEND ");
    // Each row is one filter byte and four bytes per pixel: 33x7 gives 7 * (1 + 132) = 931.
    const uLongf expected = static_cast<uLongf>(height) * (1 + 4 * static_cast<uLongf>(width));
    // The spare byte lets data that is one byte too long unpack and then fail the size check.
    std::string raw(expected + 1, '\0');
    uLongf raw_size = raw.size();
    ASSERT_EQ(::uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                           reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
              Z_OK);
    EXPECT_EQ(raw_size, expected);
    EXPECT_EQ(png, screen_png(width, height));
  }
}

}  // namespace
}  // namespace zuv::sim
