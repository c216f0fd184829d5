// Validation of screen captures as whole PNG files.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace zuv {

// Validates the whole PNG file (framing, every chunk's CRC, header rules, one
// unbroken run of image data, a clean end, the inflated size and the scanline
// filter bytes) and returns (width, height). Raises ParseError on the first
// failing check. Any thread; keeps no state but a per-thread buffer reused
// from call to call.
std::pair<std::uint32_t, std::uint32_t> png_dimensions(std::string_view data);

}  // namespace zuv
