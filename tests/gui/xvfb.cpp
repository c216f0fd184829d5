#include "gui/xvfb.hpp"

#include <chrono>

#include "core/exceptions.hpp"

namespace zuv::testing {

Xvfb::Xvfb() {
  // Two servers that start at one moment can pick one display (in private network
  // namespaces only the socket files in /tmp tell them apart) and the loser ends at
  // once: it is started again, and picks the next free display.
  std::string errors;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    if (start(errors)) return;
  }
  throw RuntimeError("Xvfb did not start: " + errors);
}

bool Xvfb::start(std::string& errors) {
  // -displayfd: the server picks a free display and writes its number to stdout
  // once it accepts clients. -terminate: it ends when its last client goes, so a
  // test process that is killed leaves no server behind.
  server_ = std::make_unique<platform::ChildProcess>(std::vector<std::string>{
      "Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-terminate"});
  std::string out;
  std::string err;
  // Waits for the display line or the server's end; the bound only guards against a
  // server that hangs, since a loaded machine can take many seconds to start one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (out.find('\n') == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw RuntimeError("Xvfb did not start: " + errors + err);
    }
    if (!server_->output_open()) {
      errors += err;
      server_.reset();
      return false;
    }
    server_->pump(0.1, out, err);
  }
  // Appended rather than prefixed: gcc 12 warns (-Wrestrict) about ":" + string.
  display_ = std::string(":").append(out, 0, out.find('\n'));
  return true;
}

Xvfb::~Xvfb() {
  server_->terminate();
  try {
    server_->wait_exit(5.0);
  } catch (...) {
    // The destructor of the process kills and reaps it.
  }
}

}  // namespace zuv::testing
