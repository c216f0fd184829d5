// Feeds arbitrary text to both UI-hierarchy parsers. The first two bytes choose
// the frame (8 pixels a step, 0 included). Each parser must return a result that
// obeys its own rules or raise ZuvError with one of its messages, and both must
// refuse the same texts for the same reason.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "android/ui_chooser.hpp"
#include "android/ui_system_screen.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

namespace {

// "invalid", "malformed", "frame", or "" when the call returned.
template <typename F>
std::string refusal(F&& parse, std::string_view frame_message) {
  try {
    parse();
    return "";
  } catch (const zuv::ZuvError& e) {
    const std::string_view m = e.what();
    if (m == "Invalid Android UI hierarchy") return "invalid";
    if (m == "Malformed Android UI hierarchy") return "malformed";
    if (m == frame_message) return "frame";
    std::abort();
  }
}

void check_chooser(const zuv::GoogleChooser& chooser, zuv::ScreenSize frame) {
  if (chooser.accounts.empty()) std::abort();
  for (const auto& row : chooser.accounts) {
    const auto& [l, t, r, b] = row.bounds;
    if (!(0 <= l && l < r && r <= frame.first && 0 <= t && t < b && b <= frame.second)) {
      std::abort();
    }
    const auto [x, y] = row.center();
    if (!(l <= x && x < r && t <= y && y < b)) std::abort();
    if (zuv::is_blank(row.text)) std::abort();
    if (chooser.matches(row.text).empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const zuv::ScreenSize frame{std::int64_t{data[0]} * 8, std::int64_t{data[1]} * 8};
  const std::string_view xml(reinterpret_cast<const char*>(data + 2), size - 2);

  std::optional<zuv::GoogleChooser> chooser;
  const std::string chooser_refusal =
      refusal([&] { chooser = zuv::google_chooser_from_xml(xml, frame); },
              "Android chooser requires a native hierarchy and valid frame dimensions");
  std::optional<zuv::AndroidSystemScreen> screen;
  const std::string screen_refusal =
      refusal([&] { screen = zuv::android_system_screen_from_xml(xml, frame); },
              "Android system UI requires a native hierarchy and valid frame dimensions");
  if (chooser_refusal != screen_refusal) std::abort();
  if (chooser) check_chooser(*chooser, frame);
  if (screen) {
    const bool known = screen->kind == zuv::GOOGLE_FALLBACK_KIND ||
                       std::any_of(zuv::SYSTEM_PACKAGE_KIND.begin(), zuv::SYSTEM_PACKAGE_KIND.end(),
                                   [&](const auto& row) { return row.kind == screen->kind; });
    if (!known) std::abort();
  }
  // A chooser row is a visible Google view with a text: the detector sees that too.
  if (chooser && !screen) std::abort();
  return 0;
}
