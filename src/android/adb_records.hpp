// The records in which ADB facts travel, and the parsers of adb's output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv {

// One row of `adb devices -l`.
struct ADBDevice {
  std::string serial;
  std::string state;
  // key:value words in the order each key first appeared.
  std::vector<std::pair<std::string, std::string>> attributes;

  // The attribute's value, or nothing.
  std::optional<std::string> attribute(std::string_view key) const;

  bool operator==(const ADBDevice&) const = default;
};

// A serial for reporting, optionally pinned to one ADB connection.
struct ADBAddress {
  std::string serial;
  std::optional<std::string> transport_id;

  // The row's serial, pinned to its "transport_id" attribute when it has one.
  // Raises ParseError "Invalid ADB transport_id" when that value is not a
  // positive decimal without leading zeros.
  static ADBAddress from_device(const ADBDevice& device);

  bool operator==(const ADBAddress&) const = default;
};

using ScreenSize = std::pair<std::int64_t, std::int64_t>;  // (width, height)

// The physical and the override screen size of a device.
struct Resolution {
  ScreenSize physical;
  std::optional<ScreenSize> override;

  // The override when set, else the physical size.
  ScreenSize effective() const { return override ? *override : physical; }

  bool operator==(const Resolution&) const = default;
};

// Raises ValueError "Invalid ADB serial" unless the serial is an ASCII letter or
// digit followed by 0 to 255 of letters, digits and "_.:[]-".
void validate_serial(std::string_view serial);

// Parses the decoded output of `adb devices -l`. Raises ParseError.
std::vector<ADBDevice> parse_devices(std::string_view text);

// Parses the decoded output of `wm size`. Raises ParseError.
Resolution parse_resolution(std::string_view text);

}  // namespace zuv
