/*
 * Places a tree canvas and its two scroll bars on a Tk grid, and shows or hides the horizontal bar
 * by the canvas's view fractions. grid_tree_canvas has to come first, since it sets the grid
 * options that showing the bar again relies on.
 */
#include "gui/research_canvas.hpp"

#include <string>

#include "gui/tk_app.hpp"

namespace zuv {

void _sync_research_horizontal_scrollbar(const Widget& canvas, const Widget& scrollbar) {
  if (!canvas.exists() || !scrollbar.exists()) return;
  if (canvas.winfo("width").to_int() <= 1) return;
  const std::vector<TclObj> view = canvas.call("xview").elements();
  if (view.size() < 2) return;
  const double first = view[0].to_double();
  const double last = view[1].to_double();
  if (first > 0.001 || last < 0.999) {
    scrollbar.grid();
  } else {
    // Unlike "grid forget", "grid remove" keeps the options, so the bare grid() above restores the
    // same cell.
    scrollbar.app().call({"grid", "remove", scrollbar.path()});
  }
}

void grid_tree_canvas(const Widget& parent, const Widget& canvas, const Widget& vertical,
                      const Widget& horizontal) {
  TkApp& app = parent.app();
  app.call({"grid", "columnconfigure", parent.path(), 0, "-weight", 1});
  app.call({"grid", "rowconfigure", parent.path(), 1, "-weight", 1});
  horizontal.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
  canvas.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}});
  vertical.grid({{"-row", 1}, {"-column", 1}, {"-sticky", "ns"}});
}

}  // namespace zuv
