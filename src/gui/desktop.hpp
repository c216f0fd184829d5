// Start-up of the desktop program around its main window: the store and controller
// it runs on, termination requests as the window's close, and the LDPlayer list
// refresh on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "gui/main_window.hpp"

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

// The LDPlayer list refresh: lists the instances on a short-lived thread
// ("zuv-instance-refresh") and answers through the window's queue with "instances"
// or "refresh-error" (index -1). One at a time: a refresh asked for while one runs
// does nothing. The owner outlives the thread: destruction waits for it.
class InstanceRefresh {
 public:
  InstanceRefresh() = default;
  ~InstanceRefresh();
  InstanceRefresh(const InstanceRefresh&) = delete;
  InstanceRefresh& operator=(const InstanceRefresh&) = delete;

  // Tk thread only.
  void start(Vezer31Window& window);

 private:
  std::thread thread_;
};

}  // namespace zuv
