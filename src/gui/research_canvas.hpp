// The horizontal scroll bar of the research and lord-skill tree canvases: shown only
// while the canvas is narrower than its drawing. (Their wheel scrolling is
// _research_canvas_wheel of gui_panels.hpp.) Tk thread only; no state.
#pragma once

#include "gui/tk_widget.hpp"

namespace zuv {

// Shows `scrollbar` at its remembered grid place while the canvas's horizontal view
// does not span the whole scroll region, and removes it from the grid otherwise.
// Does nothing for a canvas that is gone or not laid out yet (1 pixel wide or less),
// so it is safe from idle callbacks and early <Configure> events.
void _sync_research_horizontal_scrollbar(const Widget& canvas, const Widget& scrollbar);

// Lays a tree canvas out on the grid of `parent`: the vertical bar on its right, the
// horizontal bar above it, just under the tabs. A tree is taller than the page shows
// at the window's default size, so a bar below it would be out of view.
void grid_tree_canvas(const Widget& parent, const Widget& canvas, const Widget& vertical,
                      const Widget& horizontal);

}  // namespace zuv
