// Feeds arbitrary bytes to the capture validator: it returns dimensions within the
// limits or raises ParseError, and never reads or allocates beyond its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "android/png_validation.hpp"
#include "core/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto [width, height] = zuv::png_dimensions(bytes);
    if (width < 1 || width > 16384 || height < 1 || height > 16384) std::abort();
    if (std::uint64_t{width} * height > 40000000) std::abort();
  } catch (const zuv::ParseError&) {
  }
  return 0;
}
