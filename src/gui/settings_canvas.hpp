// A Tk canvas as a vertically scrolling page: one content frame placed as a window
// item at (0, 0), kept as wide as the canvas; a scroll region that follows the
// content but is never shorter than the visible area; a scroll bar shown only while
// the content does not fit; wheel scrolling over every widget of the page. Tk
// thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

// Sets the canvas's scroll region to the bounding box of its items, stretched down
// to at least the canvas's height. An empty canvas keeps its region.
void _update_canvas_scrollregion(const Widget& canvas);

// The canvas's vertical scroll command: sets the scroll bar to (first, last) and
// packs it on the right (fill "y") while the page does not fit (first above 0.001 or
// last below 0.999), unpacks it once it fits. Packs or unpacks only on a change.
void _sync_vertical_scrollbar(const Widget& scrollbar, std::string_view first,
                              std::string_view last);

// "<Configure>" of a page's canvas (the event's widget): gives the window item
// `item` the canvas's new width, then recomputes the scroll region.
void _resize_canvas_content(TkApp& app, const TkEvent& event, const std::string& item);

// Scrolls the canvas by -delta / 120 units, truncated toward zero but at least one
// unit for any non-zero delta. Always Flow::stop.
Flow _scroll_canvas(const Widget& canvas, const TkEvent& event);

// Adds `handler` to the wheel bindings (<MouseWheel>, <Button-4>, <Button-5>) of
// `widget` and, depth first, of every descendant existing now, after the bindings
// they already have.
void _bind_mousewheel(const Widget& widget, const std::function<Flow(const TkEvent&)>& handler);

}  // namespace zuv
