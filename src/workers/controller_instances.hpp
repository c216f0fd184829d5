// The controller's LDPlayer preparation and stop as the Android sessions use them.
#pragma once

#include <cstdint>
#include <optional>

#include "workers/android_turns.hpp"
#include "workers/controller.hpp"

namespace zuv {

// Android instance services over one controller, which must outlive them: the
// instance is read, prepared and stopped through the controller's own operations,
// so its inventory and the stream's record follow every step.
class ControllerInstanceServices final : public AndroidInstanceServices {
 public:
  explicit ControllerInstanceServices(MultiEmulatorController& controller)
      : controller_(controller) {}
  EmulatorManager* manager() override;
  // _read_ldplayer_instance's running flag.
  std::optional<bool> instance_running(std::int64_t ldplayer_index) override;
  // _prepare_ldplayer_instance with the stream id and the worker's control.
  void prepare_instance(std::int64_t ldplayer_index, std::int64_t stream_index,
                        RunControl& control) override;
  // _stop_ldplayer_instance with the report index.
  void stop_instance(std::int64_t ldplayer_index, std::int64_t report_index) override;

 private:
  MultiEmulatorController& controller_;
};

}  // namespace zuv
