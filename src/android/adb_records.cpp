/*
 * Turns adb's decoded text into checked records and raises an error rather than return a doubtful
 * row. parse_devices builds ADBDevice rows, passing each serial through validate_serial, and
 * ADBAddress::from_device then pins a row to its transport ID. parse_resolution scans the screen
 * size text separately, with read_digits and skip_space moving a shared position forward. The
 * functions keep no state between calls.
 */
#include "android/adb_records.hpp"

#include <algorithm>
#include <array>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

// A row's state is its second word only, so "no permissions" is recognised by "no".
constexpr std::array<std::string_view, 7> kStates = {
    "device", "offline", "unauthorized", "recovery", "sideload", "bootloader", "no"};

bool is_serial_tail_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == ':' || c == '[' || c == ']' || c == '-';
}

// Reads a run of Unicode decimal digits at `pos`; the value saturates above
// `cap`, so a long run is out of range rather than an overflow.
std::optional<std::int64_t> read_digits(std::string_view text, std::size_t& pos, std::int64_t cap) {
  std::int64_t value = 0;
  bool any = false;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t c = next_code_point(text, next);
    const auto digit = decimal_value(c);
    if (!digit) break;
    any = true;
    // Digits past the cap are still consumed, so pos ends after the whole run. With a cap of
    // 16384, "99999999" stops growing at 99999, which the caller then rejects as too large.
    value = value > cap ? value : value * 10 + *digit;
    pos = next;
  }
  if (!any) return std::nullopt;
  return value;
}

void skip_space(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_space(next_code_point(text, next))) break;
    pos = next;
  }
}

}  // namespace

std::optional<std::string> ADBDevice::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return v;
  }
  return std::nullopt;
}

ADBAddress ADBAddress::from_device(const ADBDevice& device) {
  auto transport = device.attribute("transport_id");
  if (transport) {
    // An ASCII digit 1-9, then any decimal digits.
    const std::string& t = *transport;
    bool valid = !t.empty() && t[0] >= '1' && t[0] <= '9';
    // The first byte is already known to be an ASCII digit, so decoding can start at byte 1. "0"
    // and "07" fail on that first byte.
    std::size_t pos = 1;
    while (valid && pos < t.size())
      valid = decimal_value(next_code_point(t, pos)).has_value();
    if (!valid) throw ParseError("Invalid ADB transport_id");
  }
  return ADBAddress{device.serial, transport};
}

void validate_serial(std::string_view serial) {
  // An empty serial becomes '\0', which fails the head test and throws before substr(1) could go
  // out of range.
  const auto first = serial.empty() ? '\0' : serial.front();
  const bool head_ok = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') ||
                       (first >= '0' && first <= '9');
  if (!head_ok || serial.size() > 256) throw ValueError("Invalid ADB serial");
  for (char c : serial.substr(1)) {
    if (!is_serial_tail_char(c)) throw ValueError("Invalid ADB serial");
  }
}

std::vector<ADBDevice> parse_devices(std::string_view text) {
  std::vector<ADBDevice> devices;
  bool header_seen = false;
  for (const std::string& raw_line : splitlines(text)) {
    const std::string line = strip(raw_line);
    // Daemon start notices may come before the header, so they are skipped before the header
    // check.
    if (line.empty() || line.starts_with("* daemon")) continue;
    if (line == "List of devices attached") {
      header_seen = true;
      continue;
    }
    if (!header_seen) throw ParseError("Unexpected adb devices output (missing header)");
    std::vector<std::string> words = split(line);
    if (words.size() < 2) throw ParseError("Malformed adb device record");
    ADBDevice device{words[0], words[1], {}};
    try {
      validate_serial(device.serial);
    } catch (const ValueError&) {
      std::throw_with_nested(ParseError("Invalid serial in adb devices output"));
    }
    bool known_state = false;
    for (auto state : kStates)
      known_state = known_state || device.state == state;
    if (!known_state) throw ParseError("Unknown ADB state: " + device.state);
    // Serials must be unique within a listing; a repeat rejects the whole output instead of
    // picking one row.
    for (const auto& other : devices) {
      if (other.serial == device.serial) throw ParseError("Duplicate ADB serial: " + device.serial);
    }
    for (std::size_t i = 2; i < words.size(); ++i) {
      // The split is at the first colon, so a value may contain more of them. Words without a
      // colon are ignored.
      const auto colon = words[i].find(':');
      if (colon == std::string::npos) continue;
      std::string key = words[i].substr(0, colon);
      std::string value = words[i].substr(colon + 1);
      bool replaced = false;
      // A repeated key keeps its first place and takes the last value: "a:1 b:2 a:3" gives a=3,
      // b=2.
      for (auto& [k, v] : device.attributes) {
        if (k == key) {
          v = value;
          replaced = true;
        }
      }
      if (!replaced) device.attributes.emplace_back(std::move(key), std::move(value));
    }
    devices.push_back(std::move(device));
  }
  if (!header_seen) throw ParseError("adb devices did not return its header");
  return devices;
}

Resolution parse_resolution(std::string_view text) {
  constexpr std::int64_t kMaxSide = 16384;
  std::optional<ScreenSize> physical;
  std::optional<ScreenSize> override_size;
  std::size_t search = 0;
  while (search < text.size()) {
    const auto at_physical = text.find("Physical size:", search);
    const auto at_override = text.find("Override size:", search);
    // npos is the largest value, so min picks the label that was found, or the earlier of two.
    const auto at = std::min(at_physical, at_override);
    if (at == std::string_view::npos) break;
    const bool is_physical = at == at_physical;
    // Both labels are 14 characters long, so one length serves either.
    std::size_t pos = at + std::string_view("Physical size:").size();
    skip_space(text, pos);
    const auto width = read_digits(text, pos, kMaxSide);
    std::optional<std::int64_t> height;
    if (width && pos < text.size() && text[pos] == 'x') {
      ++pos;
      height = read_digits(text, pos, kMaxSide);
    }
    if (!height) {
      search = at + 1;  // not a match here; look further on
      continue;
    }
    auto& slot = is_physical ? physical : override_size;
    // A label may give a size only once, and each side must be 1 to 16384. "Physical size:
    // 1080x2400" fills the physical slot; a second such line throws.
    if (slot || *width == 0 || *width > kMaxSide || *height == 0 || *height > kMaxSide) {
      throw ParseError("Invalid/duplicate wm size");
    }
    slot = ScreenSize{*width, *height};
    search = pos;
  }
  // An override alone is not enough, since Resolution always carries a physical size.
  if (!physical) throw ParseError("wm size did not report a physical resolution");
  return Resolution{*physical, override_size};
}

}  // namespace zuv
