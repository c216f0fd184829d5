#include "ldplayer/readiness.hpp"

#include <array>
#include <cerrno>
#include <optional>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

// Failure texts that no repair can cure: configuration, identity and access problems,
// and the lifecycle helper's own terminal lines.
constexpr std::array<std::string_view, 11> kTerminalMarkers = {
    "configuration was not found",
    "convertfrom-json",
    "invalid json",
    "invalid ldplayer configuration",
    "was not found",
    "cold-start slot timed out",
    "backend did not exit",
    "did not stop",
    "access is denied",
    "access denied",
    "permission denied",
};

constexpr std::string_view kMarkerCount = "exact marker matches=";

// The number after the first "exact marker matches=" that is followed by at least
// one decimal digit (any Unicode Nd), as "greater than one"; none without a match.
std::optional<bool> marker_count_above_one(std::string_view detail) {
  for (std::size_t at = detail.find(kMarkerCount); at != std::string_view::npos;
       at = detail.find(kMarkerCount, at + 1)) {
    std::size_t pos = at + kMarkerCount.size();
    bool any = false;
    bool above_one = false;
    bool nonzero_seen = false;
    while (pos < detail.size()) {
      std::size_t next = pos;
      const char32_t c = next_code_point(detail, next);
      const std::optional<int> digit = decimal_value(c);
      if (!digit) break;
      any = true;
      // Leading zeros do not count; any second significant digit makes it >= 10.
      if (nonzero_seen) {
        above_one = true;
      } else if (*digit > 0) {
        nonzero_seen = true;
        if (*digit > 1) above_one = true;
      }
      pos = next;
    }
    if (any) return above_one;
  }
  return std::nullopt;
}

Fault classify_mapping(const std::string& detail) {
  if (contains(detail, "collision:")) return Fault::TERMINAL;
  // A missing LDPlayer index is configuration; a transport "not found" under an indexed
  // console command ("Indexed adb ... device 'emulator-5554' not found") is not.
  if (contains(detail, "ldplayer index") && contains(detail, "not found")) return Fault::TERMINAL;
  if (marker_count_above_one(detail).value_or(false)) return Fault::TERMINAL;
  return Fault::TRANSPORT;
}

bool is_missing_or_denied(const std::exception& error) {
  if (dynamic_cast<const FileNotFoundError*>(&error) != nullptr) return true;
  if (dynamic_cast<const PermissionError*>(&error) != nullptr) return true;
  if (const auto* os = dynamic_cast<const OSError*>(&error)) {
    const int code = os->error_number();
    return code == ENOENT || code == EACCES || code == EPERM;
  }
  return false;
}

}  // namespace

std::string_view label(Fault fault) noexcept {
  switch (fault) {
    case Fault::SERVER:
      return "ADB server";
    case Fault::TRANSPORT:
      return "ADB transport or target proof";
    case Fault::BOOT:
      return "Android boot incomplete";
    case Fault::ROOT:
      return "Android root unavailable";
    case Fault::VM:
      return "LDPlayer launch or lifecycle";
    case Fault::SHELL:
      return "Android shell or command";
    case Fault::TERMINAL:
      return "configuration or ambiguous identity";
    case Fault::UNKNOWN:
      break;
  }
  return "unclassified external failure";
}

Fault classify(const std::exception& error) noexcept {
  // Sub-types before their bases: the order of these tests is the contract.
  if (const auto* not_ready = dynamic_cast<const AndroidNotReady*>(&error)) {
    return not_ready->fault();
  }
  if (dynamic_cast<const ADBServerConflictError*>(&error) != nullptr) return Fault::TERMINAL;
  if (dynamic_cast<const ADBDeviceListError*>(&error) != nullptr) return Fault::SERVER;
  std::string folded;
  try {
    folded = casefold(error.what());
  } catch (...) {
    // Text that cannot be folded (not UTF-8) is searched as it stands.
    folded = error.what();
  }
  if (dynamic_cast<const MappingError*>(&error) != nullptr) return classify_mapping(folded);
  if (dynamic_cast<const ParseError*>(&error) != nullptr) return Fault::TERMINAL;
  for (const std::string_view marker : kTerminalMarkers) {
    if (contains(folded, marker)) return Fault::TERMINAL;
  }
  if (is_missing_or_denied(error)) return Fault::TERMINAL;
  if (dynamic_cast<const ADBError*>(&error) != nullptr) return Fault::SHELL;
  if (dynamic_cast<const CommandError*>(&error) != nullptr) return Fault::VM;
  if (dynamic_cast<const TimeoutError*>(&error) != nullptr) return Fault::VM;
  return Fault::UNKNOWN;
}

}  // namespace zuv
