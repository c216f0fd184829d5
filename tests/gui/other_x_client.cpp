// Built outside the unity batch: Xlib's macros (None, True, Status, ...) must not
// reach the tests.
#include "other_x_client.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>

#include "gui/tk_app.hpp"

#include <X11/Xlib.h>

namespace zuv::testing {

struct OtherXClient::Connection {
  Display* display = nullptr;
  Window window = 0;
};

namespace {

// Waits for an event of `type` on `window`, handling X's others, for 5 s at most.
bool wait_for(Display* display, Window window, int type) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == type && event.xany.window == window) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wake{ConnectionNumber(display), POLLIN, 0};
    (void)poll(&wake, 1, static_cast<int>(left.count()));
  }
}

}  // namespace

OtherXClient::OtherXClient() : connection_(std::make_unique<Connection>()) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    ADD_FAILURE() << "cannot connect to the X display";
    return;
  }
  connection_->display = display;
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 120, 60, 0,
                          BlackPixel(display, screen), WhitePixel(display, screen));
  connection_->window = window;
  XSelectInput(display, window, StructureNotifyMask | FocusChangeMask);
  XMapRaised(display, window);
  XFlush(display);
  EXPECT_TRUE(wait_for(display, window, MapNotify)) << "the other client's window never mapped";
}

OtherXClient::~OtherXClient() {
  if (connection_->display == nullptr) return;
  if (connection_->window != 0) XDestroyWindow(connection_->display, connection_->window);
  XCloseDisplay(connection_->display);
}

bool OtherXClient::take_focus() {
  if (connection_->display == nullptr) return false;
  XSetInputFocus(connection_->display, connection_->window, RevertToPointerRoot, CurrentTime);
  XFlush(connection_->display);
  return wait_for(connection_->display, connection_->window, FocusIn);
}

void OtherXClient::give_focus_to(const Widget& toplevel) {
  if (connection_->display == nullptr) return;
  // Tk follows the focus of the wrapper it puts around each toplevel: without a
  // window manager, the parent of the toplevel's own window.
  Display* display = connection_->display;
  Window target = std::stoul(toplevel.winfo("id").str(), nullptr, 16);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, target, &root, &parent, &children, &count) != 0) {
    if (children != nullptr) XFree(children);
    if (parent != 0 && parent != root) target = parent;
  }
  XSetInputFocus(display, target, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
}

}  // namespace zuv::testing
