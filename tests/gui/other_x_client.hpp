// Another program on a GUI test's display: an X client of its own connection.
#pragma once

#include <memory>

#include "gui/tk_widget.hpp"

namespace zuv::testing {

// A small window of another X client, which takes the X input focus from the
// application under test and gives it back to one of its toplevels, as a window
// manager does when the user comes back to it.
class OtherXClient {
 public:
  // Connects to $DISPLAY and maps its window; fails the test when it cannot.
  OtherXClient();
  ~OtherXClient();
  OtherXClient(const OtherXClient&) = delete;
  OtherXClient& operator=(const OtherXClient&) = delete;

  // Gives its own window the X input focus; true once the server reports it (5 s at
  // most).
  bool take_focus();
  // Gives the X input focus to `toplevel`, as a window manager does; returns once
  // the server has done so.
  void give_focus_to(const Widget& toplevel);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace zuv::testing
