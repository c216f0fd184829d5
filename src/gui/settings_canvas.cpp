/*
 * Keeps a scrolling page in step with its canvas. A resize widens the content item and recomputes
 * the scroll region; the scroll command shows or hides the bar, and wheel events move the view.
 * Nothing is stored between calls: sizes and placement are read from Tk or the event.
 */
#include "gui/settings_canvas.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace zuv {

namespace {

// Tk reports fractions as C-locale decimals whatever the process's locale.
double fraction(std::string_view text) {
  // Text that is not a number leaves this at 0.0.
  double value = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

void _update_canvas_scrollregion(const Widget& canvas) {
  const std::vector<TclObj> box = canvas.call("bbox", {"all"}).elements();
  if (box.size() != 4) return;
  const long long top = box[1].to_int();
  const long long height = canvas.winfo("height").to_int();
  // Content from 0 to 300 in a canvas 500 high gets a region down to 500, so a short page cannot
  // be scrolled.
  const long long bottom = std::max(box[3].to_int(), top + height);
  canvas.configure({{"-scrollregion", TclObj::list({box[0], box[1], box[2], bottom})}});
}

void _sync_vertical_scrollbar(const Widget& scrollbar, std::string_view first,
                              std::string_view last) {
  scrollbar.call("set", {first, last});
  const bool needed = fraction(first) > 0.001 || fraction(last) < 0.999;
  // Tk names no geometry manager for an unplaced widget.
  const bool placed = !scrollbar.winfo("manager").str().empty();
  if (needed && !placed) {
    scrollbar.pack({{"-side", "right"}, {"-fill", "y"}});
  } else if (!needed && placed) {
    scrollbar.app().call({"pack", "forget", scrollbar.path()});
  }
}

void _resize_canvas_content(TkApp& app, const TkEvent& event, const std::string& item) {
  const Widget canvas(app, event.widget);
  canvas.call("itemconfigure", {item, "-width", event.width});
  _update_canvas_scrollregion(canvas);
}

Flow _scroll_canvas(const Widget& canvas, const TkEvent& event) {
  // A delta of 240 gives -2; 30 truncates to 0 and becomes -1.
  int steps = -event.delta / 120;
  if (steps == 0 && event.delta != 0) steps = event.delta > 0 ? -1 : 1;
  canvas.call("yview", {"scroll", steps, "units"});
  return Flow::stop;
}

void _bind_mousewheel(const Widget& widget, const std::function<Flow(const TkEvent&)>& handler) {
  widget.bind_wheel(handler, true);
  for (const TclObj& child : widget.winfo("children").elements())
    _bind_mousewheel(Widget(widget.app(), child.str()), handler);
}

}  // namespace zuv
