/*
 * Feeds hand-built PNG byte strings to png_dimensions and checks the size it returns or the exact
 * ParseError text. Small builders assemble the signature and the chunks with valid checksums, so a
 * case can damage one part and leave the others intact. Tables cover faults of the chunk structure
 * and then of the zlib stream, also when that stream is cut into several IDAT chunks. A seeded
 * random test compares the result for damaged streams with a separate decode by zlib in one call.
 */
#include "android/png_validation.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/error_text.hpp"
#include "support/png_builder.hpp"

namespace zuv {
namespace {

using testing::be32;
using testing::zlib_compress;

std::string chunk(const std::string& type, const std::string& body) {
  return testing::png_chunk(type, body);
}

// The body has 13 bytes: two 4-byte sizes, depth, colour type, two zero method bytes and the
// interlace flag. With length, type and CRC the chunk takes 25 bytes, which the offsets in the
// fault tests rely on.
std::string ihdr(std::uint32_t w, std::uint32_t h, int depth = 8, int colour = 6,
                 int interlace = 0) {
  return chunk("IHDR", be32(w) + be32(h) +
                           std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0,
                                       static_cast<char>(interlace)});
}

// Raw scanlines of an RGBA8 image: each row a filter byte then 4*w zero bytes.
std::string raw_rgba(std::uint32_t w, std::uint32_t h, char filter = 0) {
  // A 3x2 image gives 2 * (1 + 12) = 26 bytes.
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y)
    raw += filter + std::string(4 * w, '\0');
  return raw;
}

const std::string kSig = testing::kPngSignature;
const std::string kEnd = chunk("IEND", "");

// The size in the header and the length of `raw` are independent, so a caller can pass data that
// is too short or too long for it.
std::string png(const std::string& raw, std::uint32_t w = 3, std::uint32_t h = 2) {
  return kSig + ihdr(w, h) + chunk("IDAT", zlib_compress(raw)) + kEnd;
}

TEST(PngDimensions, AcceptsValidImages) {
  EXPECT_EQ(png_dimensions(png(raw_rgba(3, 2))), std::make_pair(3u, 2u));
  // Image data over several IDAT chunks, an ancillary chunk after the run, a palette
  // image without PLTE.
  const std::string z = zlib_compress(raw_rgba(3, 2, 4));
  // The first piece ends inside the compressed stream, so the decoder has to carry its state from
  // one chunk to the next.
  const std::string split = kSig + ihdr(3, 2) + chunk("IDAT", z.substr(0, 5)) +
                            chunk("IDAT", z.substr(5)) + chunk("tEXt", "a") + kEnd;
  EXPECT_EQ(png_dimensions(split), std::make_pair(3u, 2u));
  // Greyscale depth 1, width 3: one byte per scanline.
  const std::string grey =
      kSig + ihdr(3, 2, 1, 0) + chunk("IDAT", zlib_compress(std::string("\0\xff\0\xff", 4))) + kEnd;
  EXPECT_EQ(png_dimensions(grey), std::make_pair(3u, 2u));
  // Two 8-bit pixels and the filter byte make the 3 bytes of the single scanline.
  const std::string palette =
      kSig + ihdr(2, 1, 8, 3) + chunk("IDAT", zlib_compress(std::string(3, '\0'))) + kEnd;
  EXPECT_EQ(png_dimensions(palette), std::make_pair(2u, 1u));
}

TEST(PngDimensions, RefusesEachFaultWithItsMessage) {
  const std::string good_idat = chunk("IDAT", zlib_compress(raw_rgba(3, 2)));
  std::string bad_crc = kSig + ihdr(3, 2) + good_idat + kEnd;
  // After the signature come 4 bytes of length, 4 of type and 13 of body, so this index is the
  // first byte of the CRC.
  bad_crc[kSig.size() + 8 + 13] ^= 1;  // IHDR's CRC
  std::string bad_adler = zlib_compress(raw_rgba(3, 2));
  // A zlib stream ends with its Adler-32 checksum, so the data still inflates but the check fails.
  bad_adler.back() ^= 1;
  std::string junk_ancillary_crc = kSig + ihdr(3, 2) + chunk("tEXt", "x") + good_idat + kEnd;
  // Skips the 25 bytes of IHDR. The tEXt chunk then has 4 + 4 + 1 bytes before its CRC, so offset
  // 12 is the last CRC byte.
  junk_ancillary_crc[kSig.size() + 25 + 12] ^= 1;

  struct Case {
    const char* name;
    std::string data;
    const char* message;
  };
  // Rows with a faulty header leave IDAT out, and their messages show that the header is judged
  // first, since a sound header without IDAT gives "Invalid PNG end". In "too many pixels" the
  // product is 40,009,728. "11 bytes after signature" is one less than the 12 that an empty chunk
  // needs.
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
      // Returning normally is the failure here; a ParseError goes on to the comparison of its
      // text.
      png_dimensions(c.data);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ParseError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

// The image data split over IDAT chunks of `piece` bytes.
std::string png_split(const std::string& compressed, std::size_t piece, std::uint32_t w = 3,
                      std::uint32_t h = 2) {
  std::string out = kSig + ihdr(w, h);
  // substr shortens the last piece: 10 bytes with a piece of 4 give chunks of 4, 4 and 2. `piece`
  // must not be 0, or the loop would not advance.
  for (std::size_t at = 0; at < compressed.size(); at += piece)
    out += chunk("IDAT", compressed.substr(at, piece));
  return out + kEnd;
}

// The text of the first nested cause of what `f` raises.
std::string cause_text(const std::function<void()>& f) {
  // rethrow_if_nested does nothing for an exception without a cause, so control then reaches "<no
  // cause>".
  try {
    f();
  } catch (const std::exception& e) {
    try {
      std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
      return cause.what();
    }
    return "<no cause>";
  }
  return "<no error>";
}

TEST(PngDimensions, SplitAndMalformedStreamsKeepTheirMessages) {
  const std::string raw = raw_rgba(3, 2);
  const std::string z = zlib_compress(raw);
  std::string bad_adler = z;
  bad_adler.back() ^= 1;
  std::string bad_header = z;
  bad_header[1] ^= 1;  // FCHECK no longer makes the header a multiple of 31
  // Level 0 stores the bytes uncompressed, so the chunk boundaries also fall within plain copied
  // data.
  const std::string stored = zlib_compress(raw, 0);
  struct Case {
    const char* name;
    std::string data;
    const char* message;
  };
  // Damaged bytes count as corrupt, while a stream that ends early or runs on counts as a wrong
  // length. Cutting 2 of the 4 checksum bytes is therefore "Truncated/oversized", even though the
  // pixels are complete.
  const std::vector<Case> cases = {
      {"split in bytes", png_split(z, 1), "<no error>"},
      {"stored blocks, split", png_split(stored, 7), "<no error>"},
      {"adler, split", png_split(bad_adler, 4), "Corrupt PNG image data"},
      {"bad zlib header", png_split(bad_header, 4), "Corrupt PNG image data"},
      {"stream cut before its checksum", png_split(z.substr(0, z.size() - 2), 3),
       "Truncated/oversized PNG image data"},
      {"stream cut to its header", png_split(z.substr(0, 2), 3),
       "Truncated/oversized PNG image data"},
      {"a row too many", png_split(zlib_compress(raw + raw_rgba(3, 1)), 5),
       "Truncated/oversized PNG image data"},
      {"a second stream after the first", png_split(z + z, 5),
       "Truncated/oversized PNG image data"},
      {"stored, one byte short", png_split(zlib_compress(raw.substr(1), 0), 6),
       "Truncated/oversized PNG image data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_text<ParseError>([&] { png_dimensions(c.data); }), c.message)
        << c.name;
  }
  // The cause must keep zlib's own code, -3 for Z_DATA_ERROR, and its text, which the outer
  // message leaves out.
  EXPECT_EQ(cause_text([&] { png_dimensions(png_split(bad_adler, 4)); }),
            "Error -3 while decompressing data: incorrect data check");
}

// The verdict the rules give for image data, computed with zlib in one call.
std::string zlib_verdict(const std::string& compressed, std::size_t expected, std::size_t stride) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return "init";
  // One byte more than expected, so a stream that is too long shows up as a larger count or an
  // unfinished stream instead of filling the buffer exactly.
  std::string out(expected + 1, '\0');
  // The cast is needed because zlib may declare next_in without const; inflate doesn't write to
  // its input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&stream, Z_FINISH);
  const std::size_t produced = stream.total_out;
  const uInt left = stream.avail_in;
  inflateEnd(&stream);
  // Corruption is decided before length. Z_BUF_ERROR is not in this list: it means that input or
  // room ran out and falls to the length test below.
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR)
    return "Corrupt PNG image data";
  if (rc != Z_STREAM_END || produced != expected || left != 0)
    return "Truncated/oversized PNG image data";
  for (std::size_t at = 0; at < expected; at += stride) {
    // Without the cast a byte of 0x80 or more could be negative where char is signed and would
    // pass as a valid filter.
    if (static_cast<unsigned char>(out[at]) > 4) return "Invalid PNG scanline filter";
  }
  return "<no error>";
}

TEST(PngDimensions, DamagedStreamsGetZlibsVerdict) {
  // A 16x8 image with varied rows and filter bytes, compressed three ways, then
  // damaged by a flipped bit, a cut or added bytes.
  std::mt19937 random(20240611);
  // Eight rows of one filter byte and 64 pixel bytes make 520 bytes. The upper four rows follow a
  // regular pattern and the lower four are random, which gives the compressor both kinds of input.
  std::string raw;
  for (int y = 0; y < 8; ++y) {
    raw += static_cast<char>(y % 5);
    for (int x = 0; x < 64; ++x)
      raw += static_cast<char>(y < 4 ? x * y : static_cast<int>(random() % 7));
  }
  // 16 pixels of 4 bytes plus the filter byte.
  const std::size_t stride = 65;
  for (const int level : {0, 1, 9}) {
    const std::string z = zlib_compress(raw, level);
    for (int i = 0; i < 150; ++i) {
      std::string damaged = z;
      // The three kinds of damage take turns, 50 cases each per compression level.
      switch (i % 3) {
        case 0: {
          // Picks one bit of the whole stream: bit 19 is bit 3 of byte 2.
          const std::size_t bit = random() % (damaged.size() * 8);
          damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
          break;
        }
        case 1:
          // Keeps between 1 and size - 1 bytes, so the stream is shorter than before but not
          // empty.
          damaged.resize(1 + random() % (damaged.size() - 1));
          break;
        default:
          damaged += std::string(1 + random() % 3, static_cast<char>(random()));
          break;
      }
      const std::string verdict = zlib_verdict(damaged, raw.size(), stride);
      // The chunk size varies from 1 to 40 bytes, and the verdict must not depend on where the
      // cuts fall.
      const std::string data = png_split(damaged, 1 + random() % 40, 16, 8);
      EXPECT_EQ(testing::error_text<ParseError>([&] { png_dimensions(data); }), verdict)
          << "level " << level << ", case " << i;
    }
  }
}

TEST(PngDimensions, FilterBytesOnlyCheckedAtScanlineStarts) {
  std::string raw = raw_rgba(3, 2);
  // Index 0 holds the first row's filter and index 13 the second's; a 5 at either place would be
  // refused.
  raw[1] = 5;  // inside the first scanline
  EXPECT_EQ(png_dimensions(png(raw)), std::make_pair(3u, 2u));
}

TEST(PngDimensions, ChunkOfExactlyTheLimitPassesTheSizeCheck) {
  // 128 MiB of ancillary data is allowed; the walk goes on to the missing IEND.
  const std::string big = chunk("tEXt", std::string(134217728, 'a'));
  // The limit itself, 134217728, must pass, whereas the table of faults above has 134217729
  // refused for its size.
  EXPECT_THROW(
      {
        try {
          png_dimensions(kSig + ihdr(3, 2) + big);
        } catch (const ParseError& e) {
          EXPECT_STREQ(e.what(), "PNG missing IEND");
          // Thrown again so that EXPECT_THROW sees it; without this the test would report that
          // nothing was raised.
          throw;
        }
      },
      ParseError);
}

}  // namespace
}  // namespace zuv
