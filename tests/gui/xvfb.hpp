// A private X server (Xvfb) for the GUI tests: each test process gets its own
// display, picked by Xvfb itself, so parallel tests and a developer's own desktop
// never meet.
#pragma once

#include <memory>
#include <string>

#include "platform/process.hpp"

namespace zuv::testing {

class Xvfb {
 public:
  // Starts Xvfb and waits until it accepts clients; a server that ends before that is
  // started again, up to kStartAttempts times. Raises RuntimeError when none starts.
  Xvfb();
  // Asks the server to end (it removes its socket and lock file) and waits for it.
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", the value for DISPLAY.
  const std::string& display() const noexcept { return display_; }

 private:
  static constexpr int kStartAttempts = 5;
  // One start; false when the server ended before it named its display.
  bool start(std::string& errors);

  std::unique_ptr<platform::ChildProcess> server_;
  std::string display_;
};

}  // namespace zuv::testing
