// Bringing one LDPlayer instance up or down for a worker's Android work, and
// keeping the controller's picture of the instances current meanwhile.
#include <memory>
#include <string>

#include "android/adb_client.hpp"
#include "core/clock.hpp"
#include "core/command_budget.hpp"
#include "core/exceptions.hpp"
#include "core/run_control.hpp"
#include "ldplayer/instance_list.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "ldplayer/recovery.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/recovery_proof.hpp"
#include "workers/controller.hpp"
#include "workers/controller_instances.hpp"

namespace zuv {

namespace {

constexpr double kPrepareSeconds = 360.0;
constexpr double kStopSeconds = 105.0;

}  // namespace

std::shared_ptr<const LDInstance> MultiEmulatorController::_read_ldplayer_instance(
    std::int64_t index) {
  const auto console = ld();
  if (!console) throw RuntimeError("LDPlayer " + std::to_string(index) + " was not found");
  for (LDInstance& row : console->instances()) {
    if (row.index() != index) continue;
    auto instance = std::make_shared<const LDInstance>(std::move(row));
    _remember_instance(instance);
    return instance;
  }
  throw RuntimeError("LDPlayer " + std::to_string(index) + " was not found");
}

void MultiEmulatorController::_prepare_ldplayer_instance(std::int64_t index,
                                                         std::optional<std::int64_t> stream_index,
                                                         RunControl* control) {
  const ControllerTools current = tools();
  if (!current.ld || current.ld->executable().empty()) return;
  const std::int64_t report_index = stream_index.value_or(index);
  _emit(report_index, "status", std::string("PREPARING · root and local ADB"));
  std::unique_ptr<RunControl> own_control;
  if (control == nullptr) {
    own_control = std::make_unique<RunControl>();
    control = own_control.get();
  }
  const auto budget = command_budget(real_clock().monotonic() + kPrepareSeconds, control);
  ManagerTargetProof proof(*current.manager, current.adb.get());
  const SetupHooks hooks = services_.lifecycle_hooks;
  LDPlayerRecovery recovery(
      proof, static_cast<int>(index), *control,
      [this, report_index](const std::string& kind, const std::string& message) {
        _emit(report_index, kind, message);
      },
      [hooks](const std::filesystem::path& folder, std::int64_t instance, const SetupReport& report,
              const SetupRequest& request) {
        return prepare_instance(folder, instance, report, request, hooks);
      });
  (void)recovery.run();
  (void)_read_ldplayer_instance(index);
}

void MultiEmulatorController::_stop_ldplayer_instance(std::int64_t index,
                                                      std::optional<std::int64_t> report_index) {
  const ControllerTools current = tools();
  // Callers stop only an instance they have just read, so the tools exist; without
  // them there is no instance to stop either.
  if (!current.ld || !current.adb || !current.manager)
    throw RuntimeError("LDPlayer " + std::to_string(index) + " was not found");
  const std::int64_t report = report_index.value_or(index);
  // Seen by the desktop's close, which waits for it up to its grace.
  InstanceStopMark mark = _mark_instance_stop(index, report);
  try {
    // No control of its own: the one in force on the thread still reaches it.
    const auto budget = command_budget(real_clock().monotonic() + kStopSeconds, nullptr);
    const auto log = [this, report](const std::string& line) { _emit(report, "log", line); };
    current.adb->server_lease(
        [&] {
          SetupRequest request;
          request.stop = true;
          (void)prepare_instance(current.ld->executable().parent_path(), index, log, request,
                                 services_.lifecycle_hooks);
          mark.stopped();
        },
        log);
    (void)_read_ldplayer_instance(index);
  } catch (...) {
    // Whatever the helper got to do, the next Android use proves the serial again.
    current.manager->resolver().invalidate(index);
    throw;
  }
  current.manager->resolver().invalidate(index);
}

// --- The Android sessions' view ----------------------------------------------

EmulatorManager* ControllerInstanceServices::manager() {
  return controller_.manager().get();
}

std::optional<bool> ControllerInstanceServices::instance_running(std::int64_t ldplayer_index) {
  return controller_._read_ldplayer_instance(ldplayer_index)->is_running();
}

void ControllerInstanceServices::prepare_instance(std::int64_t ldplayer_index,
                                                  std::int64_t stream_index, RunControl& control) {
  controller_._prepare_ldplayer_instance(ldplayer_index, stream_index, &control);
}

void ControllerInstanceServices::stop_instance(std::int64_t ldplayer_index,
                                               std::int64_t report_index) {
  controller_._stop_ldplayer_instance(ldplayer_index, report_index);
}

}  // namespace zuv
