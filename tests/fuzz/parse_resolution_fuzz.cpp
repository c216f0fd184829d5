// Feeds arbitrary bytes to the screen-size parser: a result always has sizes within
// the accepted bounds; any refusal is a ParseError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "android/adb_records.hpp"
#include "core/errors.hpp"

namespace {
bool in_bounds(const zuv::ScreenSize& size) {
  return size.first >= 1 && size.first <= 16384 && size.second >= 1 && size.second <= 16384;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto resolution = zuv::parse_resolution(text);
    if (!in_bounds(resolution.physical)) std::abort();
    if (resolution.override && !in_bounds(*resolution.override)) std::abort();
  } catch (const zuv::ParseError&) {
  }
  return 0;
}
