// Small widget functions that several settings editors share: the JSON exchange
// buttons of a header strip, the labelled castle choice row, and the wheel
// handler of the research canvases (the construction tables bind it too).
// Tk thread only; they keep no state and call none of the commands they get.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

class TkVariable;

using ExportChoice = std::pair<std::string, std::function<void()>>;

// "Import JSON" (then the export control left of it) packed at the right end of
// `header`. One command gives an "Export JSON" button; a list of (label,
// command) gives an "Export JSON" menu button whose menu holds one entry per pair
// in order, even for one pair or none. Returns (import button, export control).
std::pair<Widget, Widget> json_buttons(const Widget& header, std::function<void()> export_,
                                       std::function<void()> import_);
std::pair<Widget, Widget> json_buttons(const Widget& header,
                                       const std::vector<ExportChoice>& export_,
                                       std::function<void()> import_);

// A row in `parent` with the caption `label` and a read-only combobox bound to
// `selection` listing `values`; returns the combobox.
Widget castle_dropdown(const Widget& parent, std::string_view label, const TkVariable& selection,
                       const std::vector<std::string>& values = {}, int width = 36);

// Scrolls `widget` (anything with a vertical view) by whole wheel steps; a delta
// too small for one step still moves one. Always Flow::stop.
Flow _research_canvas_wheel(const TkEvent& event, const Widget& widget);

}  // namespace zuv
