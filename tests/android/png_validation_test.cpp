#include "android/png_validation.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/png_builder.hpp"

namespace zuv {
namespace {

using testing::be32;
using testing::zlib_compress;

std::string chunk(const std::string& type, const std::string& body) {
  return testing::png_chunk(type, body);
}

std::string ihdr(std::uint32_t w, std::uint32_t h, int depth = 8, int colour = 6,
                 int interlace = 0) {
  return chunk("IHDR", be32(w) + be32(h) +
                           std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0,
                                       static_cast<char>(interlace)});
}

// Raw scanlines of an RGBA8 image: each row a filter byte then 4*w zero bytes.
std::string raw_rgba(std::uint32_t w, std::uint32_t h, char filter = 0) {
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y)
    raw += filter + std::string(4 * w, '\0');
  return raw;
}

const std::string kSig = testing::kPngSignature;
const std::string kEnd = chunk("IEND", "");

std::string png(const std::string& raw, std::uint32_t w = 3, std::uint32_t h = 2) {
  return kSig + ihdr(w, h) + chunk("IDAT", zlib_compress(raw)) + kEnd;
}

TEST(PngDimensions, AcceptsValidImages) {
  EXPECT_EQ(png_dimensions(png(raw_rgba(3, 2))), std::make_pair(3u, 2u));
  // Image data over several IDAT chunks, an ancillary chunk after the run, a palette
  // image without PLTE.
  const std::string z = zlib_compress(raw_rgba(3, 2, 4));
  const std::string split = kSig + ihdr(3, 2) + chunk("IDAT", z.substr(0, 5)) +
                            chunk("IDAT", z.substr(5)) + chunk("tEXt", "a") + kEnd;
  EXPECT_EQ(png_dimensions(split), std::make_pair(3u, 2u));
  // Greyscale depth 1, width 3: one byte per scanline.
  const std::string grey =
      kSig + ihdr(3, 2, 1, 0) + chunk("IDAT", zlib_compress(std::string("\0\xff\0\xff", 4))) + kEnd;
  EXPECT_EQ(png_dimensions(grey), std::make_pair(3u, 2u));
  const std::string palette =
      kSig + ihdr(2, 1, 8, 3) + chunk("IDAT", zlib_compress(std::string(3, '\0'))) + kEnd;
  EXPECT_EQ(png_dimensions(palette), std::make_pair(2u, 1u));
}

TEST(PngDimensions, RefusesEachFaultWithItsMessage) {
  const std::string good_idat = chunk("IDAT", zlib_compress(raw_rgba(3, 2)));
  std::string bad_crc = kSig + ihdr(3, 2) + good_idat + kEnd;
  bad_crc[kSig.size() + 8 + 13] ^= 1;  // IHDR's CRC
  std::string bad_adler = zlib_compress(raw_rgba(3, 2));
  bad_adler.back() ^= 1;
  std::string junk_ancillary_crc = kSig + ihdr(3, 2) + chunk("tEXt", "x") + good_idat + kEnd;
  junk_ancillary_crc[kSig.size() + 25 + 12] ^= 1;

  struct Case {
    const char* name;
    std::string data;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty", "", "Empty or invalid PNG signature"},
      {"signature only", kSig, "PNG missing IEND"},
      {"11 bytes after signature", kSig + std::string(11, 'a'), "Truncated PNG chunk"},
      {"chunk past end", kSig + be32(100) + "IHDR" + std::string(20, '\0'),
       "Invalid PNG chunk size"},
      {"chunk over limit", kSig + be32(134217729) + "IHDR" + std::string(20, '\0'),
       "Invalid PNG chunk size"},
      {"crc", bad_crc, "PNG CRC mismatch"},
      {"ancillary crc", junk_ancillary_crc, "PNG CRC mismatch"},
      {"ancillary first", kSig + chunk("tEXt", "a") + ihdr(3, 2) + good_idat + kEnd,
       "PNG must start with IHDR"},
      {"short IHDR", kSig + chunk("IHDR", std::string(12, '\0')) + kEnd,
       "PNG must start with IHDR"},
      {"zero width", kSig + ihdr(0, 2) + kEnd, "Invalid PNG dimensions"},
      {"too many pixels", kSig + ihdr(16384, 2442) + kEnd, "Invalid PNG dimensions"},
      {"too wide", kSig + ihdr(16385, 1) + kEnd, "Invalid PNG dimensions"},
      {"palette depth 16", kSig + ihdr(3, 2, 16, 3) + kEnd,
       "Unsupported/corrupt PNG IHDR (expected non-interlaced screencap)"},
      {"rgb depth 4", kSig + ihdr(3, 2, 4, 2) + kEnd,
       "Unsupported/corrupt PNG IHDR (expected non-interlaced screencap)"},
      {"colour type 1", kSig + ihdr(3, 2, 8, 1) + kEnd,
       "Unsupported/corrupt PNG IHDR (expected non-interlaced screencap)"},
      {"interlaced", kSig + ihdr(3, 2, 8, 6, 1) + kEnd,
       "Unsupported/corrupt PNG IHDR (expected non-interlaced screencap)"},
      {"duplicate IHDR", kSig + ihdr(3, 2) + ihdr(3, 2) + good_idat + kEnd, "Duplicate PNG IHDR"},
      {"broken IDAT run", kSig + ihdr(3, 2) + good_idat + chunk("tEXt", "a") + good_idat + kEnd,
       "Non-contiguous PNG IDAT"},
      {"unknown critical", kSig + ihdr(3, 2) + chunk("ABCD", "") + good_idat + kEnd,
       "Unknown critical PNG chunk"},
      {"byte after IEND", png(raw_rgba(3, 2)) + "x", "Invalid PNG end"},
      {"IEND with data", kSig + ihdr(3, 2) + good_idat + chunk("IEND", "x"), "Invalid PNG end"},
      {"IEND before IDAT", kSig + ihdr(3, 2) + kEnd, "Invalid PNG end"},
      {"one byte short", png(raw_rgba(3, 2).substr(1)), "Truncated/oversized PNG image data"},
      {"one byte long", png(raw_rgba(3, 2) + "x"), "Truncated/oversized PNG image data"},
      {"byte after stream",
       kSig + ihdr(3, 2) + chunk("IDAT", zlib_compress(raw_rgba(3, 2)) + "x") + kEnd,
       "Truncated/oversized PNG image data"},
      {"adler", kSig + ihdr(3, 2) + chunk("IDAT", bad_adler) + kEnd, "Corrupt PNG image data"},
      {"filter 5", png(raw_rgba(3, 2, 5)), "Invalid PNG scanline filter"},
  };
  for (const auto& c : cases) {
    try {
      png_dimensions(c.data);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ParseError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(PngDimensions, FilterBytesOnlyCheckedAtScanlineStarts) {
  std::string raw = raw_rgba(3, 2);
  raw[1] = 5;  // inside the first scanline
  EXPECT_EQ(png_dimensions(png(raw)), std::make_pair(3u, 2u));
}

TEST(PngDimensions, ChunkOfExactlyTheLimitPassesTheSizeCheck) {
  // 128 MiB of ancillary data is allowed; the walk goes on to the missing IEND.
  const std::string big = chunk("tEXt", std::string(134217728, 'a'));
  EXPECT_THROW(
      {
        try {
          png_dimensions(kSig + ihdr(3, 2) + big);
        } catch (const ParseError& e) {
          EXPECT_STREQ(e.what(), "PNG missing IEND");
          throw;
        }
      },
      ParseError);
}

}  // namespace
}  // namespace zuv
