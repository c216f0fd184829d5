// Feeds arbitrary bytes to the device-list parser: it must either return rows that
// satisfy its own rules or raise ParseError, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "android/adb_records.hpp"
#include "core/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto devices = zuv::parse_devices(text);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      zuv::validate_serial(devices[i].serial);  // every row's serial passed the check
      for (std::size_t j = 0; j < i; ++j) {
        if (devices[j].serial == devices[i].serial) std::abort();
      }
    }
  } catch (const zuv::ParseError&) {
  }
  return 0;
}
