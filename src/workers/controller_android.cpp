// The controller's Android sessions: one turn queue per LDPlayer index shared by
// every stream worker and job, over the controller's own instance services.
#include <memory>
#include <optional>

#include "ldplayer/instance_list.hpp"
#include "workers/android_turns.hpp"
#include "workers/controller.hpp"
#include "workers/controller_android.hpp"

namespace zuv {
namespace {

// Adapts a controller to the interface that the Android session code calls, and builds the
// sessions on top of it. Calls travel both ways: the controller's session method enters the
// sessions, which reach back through this adapter and two callbacks for instance control, events
// and stream bindings.
class ControllerInstanceServices : public AndroidInstanceServices {
 public:
  explicit ControllerInstanceServices(MultiEmulatorController& controller)
      : controller_(controller) {}
  EmulatorManager* manager() override { return controller_.manager().get(); }
  std::optional<bool> instance_running(std::int64_t ldplayer_index) override {
    return controller_._read_ldplayer_instance(ldplayer_index)->is_running();
  }
  void prepare_instance(std::int64_t ldplayer_index, std::int64_t stream_index,
                        RunControl& control) override {
    controller_._prepare_ldplayer_instance(ldplayer_index, stream_index, &control);
  }
  void stop_instance(std::int64_t ldplayer_index, std::int64_t report_index) override {
    controller_._stop_ldplayer_instance(ldplayer_index, report_index);
  }

 private:
  // Borrowed, so the controller must outlive this adapter.
  MultiEmulatorController& controller_;
};

}  // namespace

struct ControllerAndroidSessions {
  explicit ControllerAndroidSessions(MultiEmulatorController& controller)
      : services(controller),
        sessions(
            services,
            [&controller](std::int64_t index, const std::string& kind, const std::string& message) {
              controller._emit(index, kind, message);
            },
            [&controller](std::int64_t stream_index) -> std::optional<std::int64_t> {
              // Holds a local copy, so the iterator stays valid after stream_bindings() has
              // released the controller's lock.
              const StreamBindings bindings = controller.stream_bindings();
              const auto binding = bindings.find(stream_index);
              if (binding == bindings.end()) return std::nullopt;
              // May itself be empty: a stream stored with a null emulator gives the same nullopt
              // as an unknown stream.
              return binding->second;
            }) {}

  // Must stay declared before sessions, whose constructor receives it; members are built in
  // declaration order and destroyed in reverse.
  ControllerInstanceServices services;
  AndroidSessions sessions;
};

std::shared_ptr<ControllerAndroidSessions> make_controller_android_sessions(
    MultiEmulatorController& controller) {
  // The shared_ptr captures its deleter here, where the type is complete, so holders need only a
  // forward declaration.
  return std::make_shared<ControllerAndroidSessions>(controller);
}

AndroidSessions& controller_android_sessions(MultiEmulatorController& controller) {
  // Requires _android_sessions to be set already; the reference is valid only while that object
  // lives.
  return controller._android_sessions->sessions;
}

void MultiEmulatorController::_android_session(std::int64_t index, RunControl& control,
                                               std::int64_t stream_index,
                                               const std::function<void()>& block) {
  _android_sessions->sessions.session(index, control, stream_index, block);
}

}  // namespace zuv
