// The native Google account chooser, read from one UI-hierarchy dump.
#pragma once

#include <optional>
#include <string_view>

#include "android/adb_records.hpp"
#include "android/ui_records.hpp"

namespace zuv {

// The chooser's account rows (views of GOOGLE_PACKAGE, enabled and visible, with
// the account-name resource id and a non-blank text) in dump order, their boxes cut
// to `frame` (width, height), and the box of the list that holds every row's
// centre. Found by package and resource id alone, never by headings.
// Returns none when the dump shows no usable row. Raises ZuvError "Invalid Android
// UI hierarchy", "Malformed Android UI hierarchy" or "Android chooser requires a
// native hierarchy and valid frame dimensions". Pure: touches no device.
std::optional<GoogleChooser> google_chooser_from_xml(std::string_view xml, ScreenSize frame);

// A "bounds" value "[l,t][r,b]" (decimal digits only) cut to the frame: right and
// bottom to at most width and height. None when the value does not have that exact
// form or the cut box is empty.
std::optional<UiBox> ui_view_box(std::string_view bounds, ScreenSize frame);

}  // namespace zuv
