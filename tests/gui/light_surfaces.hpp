// Finds the places of a dark window that a user would see light: frames, labels,
// check boxes and plain surfaces whose background is none of the theme's dark
// colours (a style without a background shows the theme's light grey).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui_theme.hpp"
#include "gui/tk_widget.hpp"
#include "gui/ttk_style.hpp"

namespace zuv::testing {

inline bool dark_colour(std::string_view colour) {
  using namespace gui_theme;
  const std::array<std::string_view, 4> dark = {APP_BG, PANEL_BG, ROW_DARK, ROW_LIGHT};
  for (const std::string_view known : dark)
    if (colour == known) return true;
  return false;
}

// "path class colour" of every light surface in `top` and below it. Controls that
// are meant to be light (buttons, entries, drop-down lists) are not surfaces.
inline std::vector<std::string> light_surfaces(const Widget& top) {
  std::vector<std::string> found;
  const std::string kind = top.winfo("class").str();
  const auto note = [&](const std::string& colour) {
    if (!dark_colour(colour)) found.push_back(top.path() + " " + kind + " " + colour);
  };
  if (kind == "TFrame" || kind == "TLabel" || kind == "TCheckbutton" || kind == "TRadiobutton") {
    std::string style = top.cget("-style").str();
    if (style.empty()) style = kind;
    note(TtkStyle(top.app()).lookup(style, "-background").str());
  } else if (kind == "Frame" || kind == "Canvas" || kind == "Text" || kind == "Label" ||
             top.path() == top.winfo("toplevel").str()) {
    note(top.cget("-background").str());
    if (kind == "Canvas" || kind == "Text") {
      if (top.cget("-highlightthickness").to_int() > 0)
        note(top.cget("-highlightbackground").str());
    }
  }
  for (const TclObj& child : top.winfo("children").elements()) {
    const std::vector<std::string> below = light_surfaces(Widget(top.app(), child.str()));
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

}  // namespace zuv::testing
