// Built outside the unity batch: Xlib's macros (None, True, Status, ...) must not
// reach the tests.
#include "screen_windows.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zuv::testing {

// Holds one Xlib connection for the object's whole life, shared by the search and the close
// request. The search walks the root window's direct children and returns the id of a match, which
// the close request then takes as its target. When the display did not open, the pointer stays
// null: the search finds nothing and the request sends nothing.
struct ScreenWindows::Connection {
  Display* display = nullptr;
};

namespace {

// Whether `window` is a toplevel of `window_class` on screen. Tk puts the class on
// the wrapper it makes around each toplevel, a child of the root window.
bool shown_of_class(Display* display, Window window, const std::string& window_class) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return false;
  }
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  const bool match = hint.res_class != nullptr && window_class == hint.res_class;
  // Xlib allocates both strings for the caller, so they are freed only after the comparison has
  // read the class.
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return match;
}

}  // namespace

ScreenWindows::ScreenWindows() : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(nullptr);
  // A non-fatal failure: the test runs on, so the other methods check for null.
  if (connection_->display == nullptr) ADD_FAILURE() << "cannot connect to the X display";
}

ScreenWindows::~ScreenWindows() {
  if (connection_->display != nullptr) XCloseDisplay(connection_->display);
}

std::optional<unsigned long> ScreenWindows::shown(const std::string& window_class) {
  Display* display = connection_->display;
  if (display == nullptr) return std::nullopt;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return std::nullopt;
  }
  std::optional<unsigned long> found;
  // Children come bottom to top in stacking order, so of several matches the lowest wins.
  for (unsigned int i = 0; i < count && !found; ++i)
    if (shown_of_class(display, children[i], window_class)) found = children[i];
  if (children != nullptr) XFree(children);
  return found;
}

void ScreenWindows::ask_to_close(unsigned long window) {
  Display* display = connection_->display;
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  // Without this the request could stay in Xlib's output buffer.
  XSync(display, False);
}

}  // namespace zuv::testing
