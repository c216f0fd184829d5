#include "gui/research_canvas.hpp"

#include <string>

namespace zuv {

int research_wheel_steps(int delta) noexcept {
  // C++ integer division already cuts toward zero, as the exact quotient cut would.
  int steps = -delta / 120;
  if (steps == 0 && delta != 0) steps = delta > 0 ? -1 : 1;
  return steps;
}

Flow _research_canvas_wheel(const TkEvent& event, const Widget& canvas) {
  const int steps = research_wheel_steps(event.delta);
  if (steps != 0 && canvas.exists()) canvas.call("yview", {"scroll", steps, "units"});
  return Flow::stop;
}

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
