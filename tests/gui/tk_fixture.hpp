// The fixture of the GUI tests: a real Tk on the process's private Xvfb display.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"

namespace zuv::testing {

// One TkApp per test, its background errors collected.
class TkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:
  TkApp& app() { return *app_; }
  Widget root() { return app_->root(); }

  // Handles events until `done` holds or `seconds` have passed; returns `done()`.
  bool pump_until(const std::function<bool()>& done, double seconds = 5.0);
  // Handles events for `seconds`.
  void pump_for(double seconds);
  // Makes the window visible and gives it the keyboard focus (key and wheel events
  // go to the focus window), waiting up to 10 s until Tk reports the focus there.
  void show_and_focus(const Widget& window);
  // Shows a real message box over `parent` and presses its default button as soon
  // as the box has the focus; returns once the box is gone and the focus has come
  // back to the widget that held it before (Tk hears of that from X later), or
  // after 10 s.
  void show_a_real_box(const Widget& parent, const std::string& title);
  // Turns the mouse wheel over `list` (a scrolling canvas), a notch at a time, until
  // the widget `find` gives is drawn, mapped and whole in view, as a user brings a
  // row before their eyes: towards it once it is drawn, else down (`down`) or up.
  // Returns it, or none when no notch moves the view any more.
  std::optional<Widget> wheel_into_view(const Widget& list,
                                        const std::function<std::optional<Widget>()>& find,
                                        bool down = true);

  // Saves a PNG of `window` (and its children) as it is drawn now, into
  // gui-screenshots/ of the build tree, named after the test and `name`; returns
  // its path.
  std::filesystem::path screenshot(const Widget& window, std::string_view name);

  std::vector<std::string> background_errors;

 private:
  std::unique_ptr<TkApp> app_;
};

}  // namespace zuv::testing
