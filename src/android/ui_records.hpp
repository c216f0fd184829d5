// Immutable records of one parsed Android UI-hierarchy dump: the rows of the
// native Google account chooser and the kind of a system screen on display.
// Everything here is a value or a constant table, safe to share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv {

// The package of the native Google account chooser.
inline constexpr std::string_view GOOGLE_PACKAGE = "com.google.android.gms";

// A view's box in frame pixels: left, top, right, bottom.
using UiBox = std::array<std::int64_t, 4>;

// The comparison key of an account text: surrounding white space removed, NFC,
// full case folding. Inner white space is kept as it is (never collapsed), so
// "a  b" and "a b" stay apart.
std::string _identity(std::string_view text);

// One account row of the chooser. `text` is the view's text exactly as read;
// `bounds` is already cut to the frame, with left < right and top < bottom.
struct AccountRow {
  std::string text;
  UiBox bounds;

  // (left + right) / 2 and (top + bottom) / 2, each rounded down: a point inside the box.
  std::pair<std::int64_t, std::int64_t> center() const noexcept;
  bool operator==(const AccountRow&) const = default;
};

// One reading of the chooser: its rows in dump order and the box of the list that
// scrolls them, when one is known.
struct GoogleChooser {
  std::vector<AccountRow> accounts;
  std::optional<UiBox> scroll_bounds;

  // The rows whose text has the identity of `address`, in row order; of several
  // matching rows with one box only the last is kept, at the first one's place.
  // Never picks among several matches: that is the caller's decision.
  std::vector<AccountRow> matches(std::string_view address) const;
  // (text, bounds) of every row in order; `scroll_bounds` plays no part.
  std::vector<std::pair<std::string, UiBox>> signature() const;
  bool operator==(const GoogleChooser&) const = default;
};

// The kind of Google or Android system screen on display (a label of
// SYSTEM_PACKAGE_KIND or the fallback label for other Google packages).
struct AndroidSystemScreen {
  std::string kind;
  bool operator==(const AndroidSystemScreen&) const = default;
};

struct SystemPackageKind {
  std::string_view package;
  std::string_view kind;
};

// System packages and their screen kinds, in the order the detector consults them.
inline constexpr std::array<SystemPackageKind, 9> SYSTEM_PACKAGE_KIND{{
    {GOOGLE_PACKAGE, "Google sign-in or consent"},
    {"com.google.android.gsf.login", "Google sign-in"},
    {"com.google.android.apps.play.games", "Google Play Games sign-in"},
    {"com.google.android.play.games", "Google Play Games sign-in"},
    {"com.android.permissioncontroller", "Android permission or confirmation"},
    {"com.google.android.permissioncontroller", "Android permission or confirmation"},
    {"com.android.packageinstaller", "Android permission or confirmation"},
    {"com.android.chrome", "Google sign-in or consent"},
    {"com.android.vending", "Google Play confirmation"},
}};

// The kind for a visible Google package that the table does not name.
inline constexpr std::string_view GOOGLE_FALLBACK_KIND = "Google account, sign-in, or consent";

}  // namespace zuv
