/*
 * Collects the distinct packages of the meaningful views in one walk, then maps that set to a
 * single screen kind. The choice waits for the end of the walk, so the table's order decides and
 * not the order of the views.
 */
#include "android/ui_system_screen.hpp"

#include <set>
#include <string>

#include "android/ui_intake.hpp"
#include "core/text.hpp"

namespace zuv {

std::optional<AndroidSystemScreen> android_system_screen_from_xml(std::string_view xml,
                                                                  ScreenSize frame) {
  std::set<std::string, std::less<>> packages;
  read_ui_hierarchy(xml, frame,
                    "Android system UI requires a native hierarchy and valid frame dimensions",
                    [&](const UiNode& node) {
                      if (!node.flag(UiAttribute::kVisibleToUser, true)) return;
                      if (is_blank(node.attribute_or(UiAttribute::kText, "")) &&
                          is_blank(node.attribute_or(UiAttribute::kContentDesc, "")) &&
                          !node.flag(UiAttribute::kClickable, false)) {
                        return;
                      }
                      // The view is valid only during this call, so the set stores a copy of its
                      // own; the transparent comparator lets find() take the view without building
                      // a string first.
                      const std::string_view package = node.attribute_or(UiAttribute::kPackage, "");
                      if (packages.find(package) == packages.end()) packages.emplace(package);
                    });
  // With both "com.android.vending" and "com.android.chrome" collected, the chrome row comes first
  // and gives "Google sign-in or consent".
  for (const SystemPackageKind& row : SYSTEM_PACKAGE_KIND) {
    if (packages.find(row.package) != packages.end()) {
      return AndroidSystemScreen{std::string(row.kind)};
    }
  }
  for (const std::string& package : packages) {
    if (package.starts_with("com.google.")) {
      return AndroidSystemScreen{std::string(GOOGLE_FALLBACK_KIND)};
    }
  }
  return std::nullopt;
}

}  // namespace zuv
