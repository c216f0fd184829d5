// Finds the controls and captions of a window that a user cannot read or reach:
// not shown at all, or given less room than they ask for.
#pragma once

#include <string>
#include <vector>

#include "gui/tk_widget.hpp"

namespace zuv::testing {

// "path text given/requested" of every button, menu button, label, check box and
// scrollbar in `top` and below it that is unmapped or narrower or lower than it asks
// to be. A combobox may narrow: its list still opens whole.
// A canvas's content scrolls by design and is not looked into.
inline std::vector<std::string> cut_controls(const Widget& top) {
  std::vector<std::string> found;
  const std::string kind = top.winfo("class").str();
  if (kind == "TButton" || kind == "TMenubutton" || kind == "TLabel" || kind == "TCheckbutton" ||
      kind == "TScrollbar") {
    const long long width = top.winfo("width").to_int();
    const long long wanted = top.winfo("reqwidth").to_int();
    const bool whole = top.winfo("height").to_int() >= top.winfo("reqheight").to_int();
    if (!top.winfo("ismapped").to_bool() || width < wanted || !whole) {
      // A scrollbar has no caption of its own.
      const std::string caption = kind == "TScrollbar" ? kind : top.cget("-text").str();
      found.push_back(top.path() + " " + caption + " " + std::to_string(width) + "/" +
                      std::to_string(wanted));
    }
  }
  if (kind == "Canvas") return found;
  for (const TclObj& child : top.winfo("children").elements()) {
    const Widget widget(top.app(), child.str());
    if (widget.winfo("toplevel").str() != top.winfo("toplevel").str()) continue;
    const std::vector<std::string> below = cut_controls(widget);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

}  // namespace zuv::testing
