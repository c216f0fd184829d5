/*
 * Checks how an Android view hierarchy is classified as one of the known system screens, or as
 * none. The tests build small XML dumps from single views, pass them with a frame size to
 * `android_system_screen_from_xml`, and compare the resulting kind. Classification rests on the
 * packages of the views that count, so one group of cases varies the packages and another the
 * attributes that make a view count. Input that cannot be judged ends in an error with a fixed
 * message, not in an empty result.
 */
#include "android/ui_system_screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "ui_dumps.hpp"

namespace zuv::ui_system_screen_test {
namespace {

using testing::Attributes;
using testing::ui_dump;
using testing::ui_node;

// Both sides must be above zero, or the call is refused before any kind is reported.
constexpr ScreenSize kFrame{720, 1280};

// A visible view of `package` with a text: it counts.
std::string shown(const std::string& package) {
  return ui_node({{"text", "Continue"}, {"package", package}, {"visible-to-user", "true"}});
}

std::string view(const Attributes& a) {
  return ui_node(a);
}

struct ScreenCase {
  std::string name;
  std::vector<std::string> views;
  // Empty means that no system screen is expected.
  std::optional<std::string> kind;
};

// The order of views in the dump does not matter: Google services win over Play from either
// position, and the installer wins over Chrome although it comes second. A package outside the
// table still gets the general Google kind if it starts with exactly "com.google.", with a literal
// dot and in lower case. A game view beside it does not prevent that.
TEST(AndroidSystemScreenFromXml, KindByTableOrderThenGooglePrefix) {
  const std::string consent = "Google sign-in or consent";
  const std::string fallback = "Google account, sign-in, or consent";
  const std::string gms = "com.google.android.gms";
  const std::vector<ScreenCase> cases = {
      {"Play and Google, Play first", {shown("com.android.vending"), shown(gms)}, consent},
      {"Play and Google, Google first", {shown(gms), shown("com.android.vending")}, consent},
      {"Play alone", {shown("com.android.vending")}, "Google Play confirmation"},
      {"Chrome alone", {shown("com.android.chrome")}, consent},
      {"login alone", {shown("com.google.android.gsf.login")}, "Google sign-in"},
      {"Play Games", {shown("com.google.android.play.games")}, "Google Play Games sign-in"},
      {"installer before Chrome",
       {shown("com.android.chrome"), shown("com.android.packageinstaller")},
       "Android permission or confirmation"},
      {"permission",
       {shown("com.google.android.permissioncontroller")},
       "Android permission or confirmation"},
      {"game only", {shown("com.camelgames.superking")}, std::nullopt},
      {"other Google package", {shown("com.google.android.youtube")}, fallback},
      {"Google prefix with another last character", {shown("com.googleXandroid")}, std::nullopt},
      {"Google prefix in another case", {shown("com.Google.android.x")}, std::nullopt},
      {"the prefix alone", {shown("com.google.")}, fallback},
      {"game beside another Google package",
       {shown("com.camelgames.superking"), shown("com.google.android.apps.maps")},
       fallback},
      {"empty hierarchy", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto screen = android_system_screen_from_xml(ui_dump(c.views), kFrame);
    if (c.kind) {
      // Comparing the optional with a value fails cleanly when no screen was found, so nothing has
      // to be dereferenced first.
      EXPECT_EQ(screen, AndroidSystemScreen{*c.kind}) << c.name;
    } else {
      EXPECT_EQ(screen, std::nullopt) << c.name;
    }
  }
}

// A view counts if it has a package, is not marked invisible, and is either clickable or carries a
// non-blank text or description. A missing visibility attribute is taken as visible, and a blank
// includes the no-break space. Each dump holds one view, so whether a screen is found shows
// whether that view counted.
TEST(AndroidSystemScreenFromXml, WhichViewsCount) {
  const std::string gms = "com.google.android.gms";
  struct Case {
    std::string name;
    Attributes attributes;
    bool counts;
  };
  const std::vector<Case> cases = {
      {"nothing shown", {{"package", gms}, {"text", ""}, {"content-desc", ""}}, false},
      {"clickable", {{"package", gms}, {"clickable", "true"}}, true},
      {"clickable not lower case", {{"package", gms}, {"clickable", "True"}}, false},
      {"description", {{"package", gms}, {"content-desc", "Close"}}, true},
      {"blank text", {{"package", gms}, {"text", " \u00A0 "}}, false},
      {"blank text, clickable", {{"package", gms}, {"text", "  "}, {"clickable", "true"}}, true},
      {"blank text, description", {{"package", gms}, {"text", " "}, {"content-desc", "x"}}, true},
      {"invisible", {{"package", gms}, {"text", "Next"}, {"visible-to-user", "false"}}, false},
      {"invisible clickable",
       {{"package", gms}, {"clickable", "true"}, {"visible-to-user", "false"}},
       false},
      {"visibility missing", {{"package", gms}, {"text", "Next"}}, true},
      {"disabled still counts", {{"package", gms}, {"text", "Next"}, {"enabled", "false"}}, true},
      {"no package", {{"text", "Next"}, {"clickable", "true"}}, false},
  };
  for (const auto& c : cases) {
    const auto screen = android_system_screen_from_xml(ui_dump({view(c.attributes)}), kFrame);
    EXPECT_EQ(screen.has_value(), c.counts) << c.name;
    // The expectation above does not stop the test, so `screen` is checked again before it is
    // dereferenced.
    if (c.counts && screen) {
      EXPECT_EQ(screen->kind, "Google sign-in or consent") << c.name;
    }
  }
}

TEST(AndroidSystemScreenFromXml, Refusals) {
  // This dump is accepted with a proper frame, which leaves the changed frame or the added markup
  // as the cause of each refusal.
  const std::string on_display = ui_dump({shown("com.google.android.gms")});
  const std::string frame_message =
      "Android system UI requires a native hierarchy and valid frame dimensions";
  struct Case {
    std::string xml;
    ScreenSize frame;
    std::string message;
  };
  // A zero side and a foreign root element share one message. A second element after the root is
  // malformed, and an entity declaration is refused as invalid even though a good hierarchy
  // follows it.
  const std::vector<Case> cases = {
      {on_display, {0, 1280}, frame_message},
      {on_display, {720, 0}, frame_message},
      {"<window>" + shown("com.google.android.gms") + "</window>", kFrame, frame_message},
      {on_display + "<node/>", kFrame, "Malformed Android UI hierarchy"},
      {"<!ENTITY x \"y\">" + on_display, kFrame, "Invalid Android UI hierarchy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::ui_error_of([&] { (void)android_system_screen_from_xml(c.xml, c.frame); }),
              c.message);
  }
}

}  // namespace
}  // namespace zuv::ui_system_screen_test
