// What a window manager sees of the program on the display, and its close button:
// the test's own X connection finds the program's toplevels by their window class
// and asks one to close, as a user's click on its close button does.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace zuv::testing {

class ScreenWindows {
 public:
  // Connects to $DISPLAY; fails the test when it cannot.
  ScreenWindows();
  ~ScreenWindows();
  ScreenWindows(const ScreenWindows&) = delete;
  ScreenWindows& operator=(const ScreenWindows&) = delete;

  // The X window of a toplevel on screen (mapped) whose window class is
  // `window_class` (Tk's class: "Ferolin" for the main window); none when there is
  // none now.
  std::optional<unsigned long> shown(const std::string& window_class);
  // Sends `window` the window manager's WM_DELETE_WINDOW request; returns once the
  // server has taken it.
  void ask_to_close(unsigned long window);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace zuv::testing
