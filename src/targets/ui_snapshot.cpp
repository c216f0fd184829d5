// UI snapshots: the hierarchy and one frame between a fresh proof and its validation.
#include "targets/emulator_manager.hpp"

namespace zuv {

AndroidUiSnapshot EmulatorManager::_android_ui_snapshot(const BindingPtr& binding) {
  auto hierarchy = adb_->ui_hierarchy(binding->address);
  auto frame = _frame(binding);
  return AndroidUiSnapshot{std::move(frame), std::move(hierarchy)};
}

AndroidUiSnapshot EmulatorManager::android_ui_snapshot(std::int64_t index) {
  return locked(index, [&] {
    const auto binding = _verified(index, true);
    auto snapshot = _android_ui_snapshot(binding);
    _fresh(binding);
    return snapshot;
  });
}

}  // namespace zuv
