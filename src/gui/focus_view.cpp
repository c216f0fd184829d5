#include "gui/focus_view.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "gui/tcl_obj.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {
namespace {

// A vertical span in the coordinates of one window.
struct Span {
  double top = 0;
  double bottom = 0;
};

// The part of a canvas's scrolling area that it shows, in canvas coordinates.
Span visible_part(const Widget& canvas) {
  const double inset = static_cast<double>(canvas.cget("-borderwidth").to_int() +
                                           canvas.cget("-highlightthickness").to_int());
  const double origin = canvas.call("canvasy", {0}).to_double();
  const double height = static_cast<double>(canvas.winfo("height").to_int());
  return {origin + inset, origin + height - inset};
}

bool is_canvas(const Widget& widget) {
  return widget.winfo("class").str() == "Canvas";
}

// The top of the window item that shows `window` in `canvas`, in canvas
// coordinates; none when `window` is not one of its window items.
std::optional<double> item_top(const Widget& canvas, const Widget& window) {
  // A mapped item's window stands where the canvas last drew it.
  if (window.winfo("ismapped").to_bool() && window.winfo("manager").str() == "canvas") {
    return static_cast<double>(window.winfo("y").to_int()) +
           canvas.call("canvasy", {0}).to_double();
  }
  std::vector<TclObj> items = canvas.call("find", {"withtag", window.path()}).elements();
  if (items.empty()) items = canvas.call("find", {"all"}).elements();
  for (const TclObj& item : items) {
    if (canvas.call("type", {item}).str() != "window") continue;
    if (canvas.call("itemcget", {item, "-window"}).str() != window.path()) continue;
    const std::vector<TclObj> box = canvas.call("bbox", {item}).elements();
    if (box.size() == 4) return box[1].to_double();
  }
  return std::nullopt;
}

// Scrolls `canvas` so that `span` (canvas coordinates) is whole in view; true when
// the view moved.
bool scroll_canvas_to(const Widget& canvas, Span span) {
  const Span shown = visible_part(canvas);
  const double height = shown.bottom - shown.top;
  if (height <= 0) return false;
  const bool fits = span.bottom - span.top <= height;
  if (fits && span.top >= shown.top && span.bottom <= shown.bottom) return false;
  const std::vector<TclObj> region = canvas.cget("-scrollregion").elements();
  if (region.size() != 4) return false;
  const double region_top = region[1].to_double();
  const double region_height = region[3].to_double() - region_top;
  if (region_height <= 0) return false;
  const double target = !fits || span.top < shown.top ? span.top : span.bottom - height;
  const double before = shown.top;
  // `moveto f` puts the scroll region's point f of its height at the view's top.
  canvas.call("yview", {"moveto", (target - region_top) / region_height});
  // A scroll increment rounds the view to its steps: one more step where the
  // rounding cut the span.
  const Span now = visible_part(canvas);
  if (now.top > span.top) {
    canvas.call("yview", {"scroll", -1, "units"});
  } else if (fits && now.bottom < span.bottom) {
    canvas.call("yview", {"scroll", 1, "units"});
  }
  return visible_part(canvas).top != before;
}

// One walk from `widget` out to its toplevel: scrolls each canvas around it when
// `scroll` is set, else only checks. Returns whether a view moved (scrolling) or
// whether the widget is whole in every view (checking).
bool walk_out(const Widget& widget, bool scroll) {
  TkApp& app = widget.app();
  const bool mapped = widget.winfo("ismapped").to_bool();
  Span span{0, static_cast<double>(widget.winfo(mapped ? "height" : "reqheight").to_int())};
  bool moved = false;
  Widget current = widget;
  while (current.winfo("toplevel").str() != current.path()) {
    const Widget parent(app, current.winfo("parent").str());
    const std::optional<double> top = is_canvas(parent) ? item_top(parent, current) : std::nullopt;
    if (top) {
      Span in_canvas{*top + span.top, *top + span.bottom};
      if (scroll) {
        moved = scroll_canvas_to(parent, in_canvas) || moved;
      } else {
        const Span shown = visible_part(parent);
        if (in_canvas.top < shown.top || in_canvas.bottom > shown.bottom) return false;
      }
      const double origin = parent.call("canvasy", {0}).to_double();
      span = {in_canvas.top - origin, in_canvas.bottom - origin};
    } else {
      const double y = static_cast<double>(current.winfo("y").to_int());
      span = {span.top + y, span.bottom + y};
    }
    current = parent;
  }
  return scroll ? moved : true;
}

bool is_modifier(std::string_view keysym) {
  for (const std::string_view name :
       {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R",
        "Super_L", "Super_R", "Hyper_L", "Hyper_R", "Caps_Lock", "Num_Lock", "ISO_Level3_Shift",
        "Mode_switch"}) {
    if (keysym == name) return true;
  }
  return false;
}

// The focus events of the window that gains or loses the focus itself, not those
// of the windows between it and the other end of the move.
bool is_focus_window(std::string_view detail) {
  return detail == "NotifyAncestor" || detail == "NotifyInferior" || detail == "NotifyNonlinear";
}

// What a focus-view tag remembers of its window.
struct FocusMemory {
  // The widget that held the focus when the window lost it: Tk gives it back there.
  std::string left;
  // The widget a mouse button was pressed on, until its focus comes.
  std::string pressed;
};

}  // namespace

bool scroll_into_view(const Widget& widget) {
  TkApp& app = widget.app();
  bool moved = false;
  // A scroll maps windows that were out of view and lays them out at idle: the
  // next walk sees where they really stand.
  for (int round = 0; round < 3; ++round) {
    app.call({"update", "idletasks"});
    if (!widget.exists() || !walk_out(widget, true)) break;
    moved = true;
  }
  return moved;
}

bool whole_in_view(const Widget& widget) {
  return walk_out(widget, false);
}

std::string focus_view_tag(const Widget& owner) {
  TkApp& app = owner.app();
  const std::string top = owner.winfo("toplevel").str();
  const std::string tag = (top == "." ? std::string() : top) + ".focusview";
  if (app.call({"winfo", "exists", tag}).to_bool()) return tag;
  app.call({"frame", tag});
  // Shared by the tag's bindings; goes with the tag.
  const auto memory = std::make_shared<FocusMemory>();
  const TclObj focus_in = app.create_command(tag, [&app, memory](const CommandArgs& args) {
    if (args.size() != 2 || !is_focus_window(args[1])) return;
    const std::string& path = args[0];
    const bool returned = memory->left == path;
    const bool clicked = memory->pressed == path;
    memory->left.clear();
    memory->pressed.clear();
    // The ancestors of the focus hear of it too, and a focus Tk gives back to the
    // window lands where it was: neither is a widget taking the focus.
    if (returned || clicked || app.call({"focus"}).str() != path) return;
    if (app.call({"winfo", "exists", path}).to_bool()) scroll_into_view(Widget(app, path));
  });
  const TclObj focus_out = app.create_command(tag, [&app, memory](const CommandArgs& args) {
    if (args.size() != 2 || !is_focus_window(args[1])) return;
    const std::string& path = args[0];
    memory->left.clear();
    // A widget destroyed gets no focus back (and a new one may take its name).
    if (!app.call({"winfo", "exists", path}).to_bool()) return;
    // Tk has moved the focus on before it reports the move.
    const std::string now = app.call({"focus"}).str();
    if (now.empty() ||
        app.call({"winfo", "toplevel", now}).str() != app.call({"winfo", "toplevel", path}).str())
      memory->left = path;
  });
  // A press puts the focus where the pointer is, and a click never moves what is
  // under the pointer: the key that follows brings the widget whole into view.
  const TclObj press = app.create_command(tag, [memory](const CommandArgs& args) {
    memory->pressed = args.empty() ? std::string() : args[0];
  });
  const TclObj release =
      app.create_command(tag, [memory](const CommandArgs&) { memory->pressed.clear(); });
  app.call({"bind", tag, "<FocusIn>", TclObj::list({focus_in, "%W", "%d"})});
  app.call({"bind", tag, "<FocusOut>", TclObj::list({focus_out, "%W", "%d"})});
  app.call({"bind", tag, "<ButtonPress>", TclObj::list({press, "%W"})});
  app.call({"bind", tag, "<ButtonRelease>", TclObj::list({release})});
  app.bind(tag, tag, "<KeyPress>", bind_handler([&app](const TkEvent& event) {
             if (is_modifier(event.keysym)) return;
             const Widget widget(app, event.widget);
             if (widget.exists() && !whole_in_view(widget)) scroll_into_view(widget);
           }),
           false);
  return tag;
}

void add_focus_view_tag(const Widget& widget, const std::string& tag) {
  TkApp& app = widget.app();
  const TclObj path(widget.path());
  std::vector<TclObj> tags = app.call({"bindtags", path}).elements();
  for (const TclObj& existing : tags)
    if (existing.str() == tag) return;
  tags.insert(tags.begin(), TclObj(tag));
  app.call({"bindtags", path, TclObj::list(tags)});
}

}  // namespace zuv
