// Counts the widgets a GUI benchmark's own build made, so a bare Tcl script can
// make the same number of each class beside it.
#pragma once

#include <map>
#include <string>

#include "gui/tk_widget.hpp"

namespace zuv::bench {

// Adds every descendant of `widget` (not the widget itself) to `classes`, per Tk class.
inline void count_widget_classes(const Widget& widget, std::map<std::string, int>& classes) {
  for (const TclObj& child : widget.winfo("children").elements()) {
    const Widget w(widget.app(), child.str());
    ++classes[w.winfo("class").str()];
    count_widget_classes(w, classes);
  }
}

}  // namespace zuv::bench
