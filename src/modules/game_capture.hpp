// `zuv.packet_capture`: the passive capture of a bot's game traffic, which the
// observed game client waits on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "modules/module_registry.hpp"

namespace zuv {

class RunControl;
class Vezer31Bot;

// An ADB device address as the ADB client's `target` takes it: the serial, pinned to
// a transport id when there is one.
struct DeviceAddress {
  std::string serial;
  std::optional<std::string> transport_id;
  bool operator==(const DeviceAddress&) const = default;
};

class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  // Waits until the game has logged in, at most `timeout` seconds, observing
  // `control`; raises SessionWaitTimeout when the wait runs out. With
  // `active_timeout` the time counts only while the game is running.
  virtual void context(double timeout, RunControl& control, bool active_timeout) = 0;
};

class CaptureBinding {
 public:
  virtual ~CaptureBinding() = default;
  // The device the capture is bound to.
  virtual DeviceAddress address() const = 0;
};

class Capture {
 public:
  virtual ~Capture() = default;
  virtual CaptureSession& session() = 0;
  virtual const CaptureBinding& binding() const = 0;
  // Raises (CaptureError among others) when the capture is no longer usable.
  virtual void validate() = 0;
  // Binds anew after an app lifecycle command changed the instance.
  virtual void rebind_after_app_command() = 0;
};

class CaptureModule : public DeliveredModule {
 public:
  static constexpr const char* kName = "zuv.packet_capture";
  static constexpr const char* kMember = "start_capture";

  // Starts a capture for the bot; `fresh` drops what an earlier capture saw. A new
  // capture replaces the bot's earlier one.
  virtual std::shared_ptr<Capture> start_capture(Vezer31Bot& bot, bool fresh) = 0;
  // Closes the bot's capture, if any.
  virtual void close_capture(Vezer31Bot& bot) = 0;
  // Closes every capture still open (the program is ending). A module that keeps
  // no capture beyond its bots' has nothing more to close.
  virtual void close_all_captures() {}
};

}  // namespace zuv
