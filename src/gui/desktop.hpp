// Start-up of the desktop program around its main window: the store and controller
// it runs on, termination requests as the window's close, and how the program ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "gui/main_window.hpp"
#include "gui/streams_window.hpp"

namespace zuv {

namespace platform {
class TerminationRequests;
}

// The settings store (a pending configuration journal replayed first) and the
// controller over it, in stream mode, with the delivered login bootstrap imported
// at its first use. Raises what the store and the controller raise.
std::shared_ptr<MultiEmulatorController> open_stream_controller();

// Runs `open`. When it raises, hides the root and shows an error box with "Could not
// open settings or LDPlayer:", a line break and the error's text, and returns none.
std::shared_ptr<MultiEmulatorController> open_desktop_controller(
    TkApp& app, Dialogs& dialogs,
    const std::function<std::shared_ptr<MultiEmulatorController>()>& open);

// The whole desktop over `controller`: the main window with the profile editor, the
// task workspace and its panels, the Work settings and Create Castles windows, and
// the Streams window with the Gmail & Castles window behind it. Members are destroyed
// in reverse: the Streams window before the main window it hooks into.
struct Desktop {
  std::unique_ptr<Vezer31Window> window;
  std::unique_ptr<StreamsWindow> streams;

  // Destroys both now, in that order; the Tk root may already be gone.
  void destroy() {
    streams.reset();
    window.reset();
  }
};
Desktop install_desktop(TkApp& app, Dialogs& dialogs,
                        std::shared_ptr<MultiEmulatorController> controller);

// How the program ends once its main loop has returned.
enum class DesktopEnd {
  clean,   // nothing runs on: destroy everything and return
  abrupt,  // threads still use the program's objects: flush output, end without destructors
};
// Waits at most `capture_wait` seconds for the capture shutdown the close began;
// abrupt when it has not ended or a worker is still active (a forced close).
DesktopEnd desktop_end(Vezer31Window& window, double capture_wait);

// Turns each termination request into the window's close, checked every 100 ms on
// the Tk timer. Stops with its destruction.
class TerminationWatch {
 public:
  static constexpr int kIntervalMs = 100;
  TerminationWatch(Vezer31Window& window, platform::TerminationRequests& requests);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  void tick();

  Vezer31Window& window_;
  platform::TerminationRequests& requests_;
  std::optional<TkApp::TimerId> timer_;
};

}  // namespace zuv
