// Stand-in `zuv.packet_capture`: bound to the script's serial, or to the device the
// emulator manager proves for the bot's LDPlayer index.
#include "modules/game_capture.hpp"
#include "modules/module_library.hpp"
#include "standin.hpp"
#include "targets/emulator_manager.hpp"

namespace zuv::sim {
namespace {

const char* const kModule = "zuv.packet_capture";

Json pair(const char* name, Json value) {
  return Json::array({name, std::move(value)});
}

class StandInCaptureSession : public CaptureSession {
 public:
  // Returns at once whatever the timeout is. A stop raised at the checkpoint leaves no context
  // call in the record.
  void context(double timeout, RunControl& control, bool active_timeout) override {
    control.checkpoint();
    call("capture.context", kModule, "context",
         Json::array({pair("timeout", timeout), pair("control", true),
                      pair("active_timeout", active_timeout)}));
  }
};

class StandInBinding : public CaptureBinding {
 public:
  explicit StandInBinding(DeviceAddress address) : address_(std::move(address)) {}
  DeviceAddress address() const override { return address_; }

 private:
  DeviceAddress address_;
};

// Session and binding are members, so the references handed out are valid only as long as the
// capture itself. The address is fixed at construction.
class StandInCapture : public Capture {
 public:
  explicit StandInCapture(DeviceAddress address) : binding_(std::move(address)) {}
  CaptureSession& session() override { return session_; }
  const CaptureBinding& binding() const override { return binding_; }
  void validate() override { call("capture.validate", kModule, "validate", Json::array()); }
  // Only records the call; the binding keeps the address it started with.
  void rebind_after_app_command() override {
    call("capture.rebind_after_app_command", kModule, "rebind_after_app_command", Json::array());
  }

 private:
  StandInCaptureSession session_;
  StandInBinding binding_;
};

// A serial in the script wins and needs neither a manager nor a particular bot type, and it
// carries no transport id. Otherwise the address comes from the bot's emulator manager.
DeviceAddress device_of(Vezer31Bot& bot) {
  const Json serial = setting("capture", "serial", nullptr);
  if (serial.is_string()) return {serial.get<std::string>(), std::nullopt};
  // The manager is reachable only through StandInBot's arguments, so a bot of another type ends in
  // the same CaptureError as a missing manager.
  auto* standin = dynamic_cast<StandInBot*>(&bot);
  if (standin == nullptr || standin->arguments().manager == nullptr) {
    throw CaptureError("The stand-in capture has no device to bind to");
  }
  // The bot's Android work addresses the bound LDPlayer index, not the stream id.
  const BotArguments& arguments = standin->arguments();
  // With emulator 3 and index 0 the manager verifies 3; with no emulator set it verifies index 0.
  const auto binding = arguments.manager->_verified(arguments.emulator.value_or(arguments.index));
  return {binding->address.serial, binding->address.transport_id};
}

class StandInCaptureModule : public CaptureModule {
 public:
  // The call is recorded before the device is looked up, so a failed binding still leaves its
  // trace. `fresh` is recorded but changes nothing: each call builds a new capture.
  std::shared_ptr<Capture> start_capture(Vezer31Bot& bot, bool fresh) override {
    call("capture.start_capture", kModule, "start_capture",
         Json::array({pair("bot", true), pair("fresh", fresh)}));
    return std::make_shared<StandInCapture>(device_of(bot));
  }
  // Leaves existing captures untouched; they live until their last shared pointer goes.
  void close_capture(Vezer31Bot& bot) override {
    (void)bot;
    call("capture.close_capture", kModule, "close_capture", Json::array({pair("bot", true)}));
  }
  void close_all_captures() override {
    call("capture.close_all_captures", kModule, "close_all_captures", Json::array());
  }
};

}  // namespace
}  // namespace zuv::sim

ZUV_MODULE_ENTRY(zuv::sim::StandInCaptureModule)
