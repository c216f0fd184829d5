#include "gui/research_canvas.hpp"

#include <string>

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
    scrollbar.app().call({"grid", "remove", scrollbar.path()});
  }
}

}  // namespace zuv
