// The kind of Google or Android system screen shown in one UI-hierarchy dump.
#pragma once

#include <optional>
#include <string_view>

#include "android/adb_records.hpp"
#include "android/ui_records.hpp"

namespace zuv {

// The screen kind of the first SYSTEM_PACKAGE_KIND row whose package has a
// meaningful view (visible, and with a non-blank text or description, or
// clickable); else GOOGLE_FALLBACK_KIND when such a view's package begins with
// "com.google."; else none. `frame` (width, height) is only checked. Raises
// ZuvError "Invalid Android UI hierarchy", "Malformed Android UI hierarchy" or
// "Android system UI requires a native hierarchy and valid frame dimensions".
std::optional<AndroidSystemScreen> android_system_screen_from_xml(std::string_view xml,
                                                                  ScreenSize frame);

}  // namespace zuv
