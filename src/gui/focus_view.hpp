// Keeping the focused widget on screen inside scrolling canvases.
//
// A scrolling view is a Tk canvas that holds a frame of widgets as a window item
// (the Work settings window's content, the farm table's rows, the Gmail list's
// panels); views nest. Only vertical scrolling is handled: no view of the desktop
// scrolls sideways.
//
// Tk thread only. Every function raises TclError when Tk refuses.
#pragma once

#include <string>

namespace zuv {

class Widget;

// Scrolls each canvas around `widget` (a canvas whose window item is an ancestor
// of it), the innermost first, by the least amount that puts the widget's rectangle
// whole inside the canvas's visible part; a widget taller than that part gets its
// top there. Tk's idle work runs first, so that fresh widgets have their geometry
// and windows scrolled into view are mapped. A window item tagged with its window's
// path is found at once, any other by a walk over the canvas's items. Returns
// whether any view moved.
bool scroll_into_view(const Widget& widget);

// Whether `widget`'s rectangle lies whole inside the visible part of every canvas
// around it, as the views stand now.
bool whole_in_view(const Widget& widget);

// The binding tag that keeps its widgets on screen, one for each toplevel (that
// of `owner`): a widget that takes the focus (Tab, a focus call) is scrolled into
// view, and a key that reaches a widget out of view first scrolls it into view
// (the key then goes on to the widget's other tags). What does not move the view:
// the focus events of the windows around the focused one, the focus Tk gives back
// to the widget that had it when the window lost it (a box closed, a switch from
// another window), and the focus a mouse press gives, as a click never moves what
// is under the pointer. Made at its first use as a never-shown child of that
// toplevel; its bindings go with it.
std::string focus_view_tag(const Widget& owner);

// Puts `tag` first among `widget`'s binding tags (once), so that the widget is in
// view before its own bindings see the key.
void add_focus_view_tag(const Widget& widget, const std::string& tag);

}  // namespace zuv
