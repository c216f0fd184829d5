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
// A canvas's content scrolls by design and is not looked into, unless `into_canvases`:
// for a window whose page scrolls only up and down and is as wide as its canvas.
// A widget that no geometry manager holds is hidden on purpose and not looked into,
// except a scrollbar with something left to scroll: a user needs that one.
inline std::vector<std::string> cut_controls(const Widget& top, bool into_canvases = false) {
  std::vector<std::string> found;
  const std::string kind = top.winfo("class").str();
  if (top.winfo("manager").str().empty()) {
    const std::vector<TclObj> view =
        kind == "TScrollbar" ? top.call("get").elements() : std::vector<TclObj>{};
    const bool needed = view.size() == 2 && (view[0].to_double() > 0 || view[1].to_double() < 1);
    if (!needed) return found;
  }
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
  if (kind == "Canvas" && !into_canvases) return found;
  for (const TclObj& child : top.winfo("children").elements()) {
    const Widget widget(top.app(), child.str());
    if (widget.winfo("toplevel").str() != top.winfo("toplevel").str()) continue;
    const std::vector<std::string> below = cut_controls(widget, into_canvases);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

// "item column text width/needed" of every cell of the treeview `tree` in `columns`
// ("#0": the tree column) whose text, in the tree's font, is wider than its column
// leaves room for: a few pixels each side, and the item's indicator in the tree column.
inline std::vector<std::string> cut_cells(const Widget& tree,
                                          const std::vector<std::string>& columns) {
  TkApp& app = tree.app();
  TclObj font = app.call({"ttk::style", "lookup", tree.cget("-style"), "-font"});
  if (font.str().empty()) font = TclObj("TkDefaultFont");
  std::vector<std::string> found;
  for (const TclObj& item : tree.call("children", {""}).elements()) {
    for (const std::string& column : columns) {
      const bool tree_column = column == "#0";
      const std::string text = tree_column ? tree.call("item", {item, "-text"}).str()
                                           : tree.call("set", {item, column}).str();
      const long long needed =
          app.call({"font", "measure", font, "-displayof", tree.path(), text}).to_int() + 8 +
          (tree_column ? 12 : 0);
      const long long width = tree.call("column", {column, "-width"}).to_int();
      if (width < needed) {
        found.push_back(item.str() + " " + column + " " + text + " " + std::to_string(width) + "/" +
                        std::to_string(needed));
      }
    }
  }
  return found;
}

}  // namespace zuv::testing
