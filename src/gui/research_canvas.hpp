// Scrolling shared by the tree canvases of the research and lord-skill editors: the
// mouse wheel scrolls one canvas vertically and stops there, and a horizontal
// scroll bar shows only while the canvas is narrower than its drawing. Tk thread
// only; no state.
#pragma once

#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

// Units to scroll for a wheel delta: -delta / 120 cut toward zero, and at least one
// unit (against the delta's sign) for a partial notch; 0 for a delta of 0.
int research_wheel_steps(int delta) noexcept;

// Scrolls `canvas` (any vertically scrollable widget) by the event's delta and ends
// the event there: always Flow::stop, so neither the settings area around it nor
// a spin box's own wheel handling sees it.
Flow _research_canvas_wheel(const TkEvent& event, const Widget& canvas);

// Shows `scrollbar` at its remembered grid place while the canvas's horizontal view
// does not span the whole scroll region, and removes it from the grid otherwise.
// Does nothing for a canvas that is gone or not laid out yet (1 pixel wide or less),
// so it is safe from idle callbacks and early <Configure> events.
void _sync_research_horizontal_scrollbar(const Widget& canvas, const Widget& scrollbar);

}  // namespace zuv
