/*
 * Lets readiness recovery work on the emulator manager's own resolver and console by forwarding to
 * them, so a proof dropped here is also gone for captures.
 */
#include "targets/recovery_proof.hpp"

#include "ldplayer/instance_list.hpp"
#include "targets/emulator_manager.hpp"

namespace zuv {

ManagerTargetProof::ManagerTargetProof(EmulatorManager& manager, ADBClient* adb)
    : manager_(manager) {
  // Without a client adb_ stays empty and adb() returns null.
  if (adb != nullptr) adb_.emplace(*adb);
}

ProvenBinding ManagerTargetProof::_verified(int index, bool fresh) {
  return ProvenBinding{manager_._verified(index, fresh)->address};
}

void ManagerTargetProof::invalidate(std::optional<int> index) {
  manager_.resolver().invalidate(index ? std::optional<std::int64_t>(*index) : std::nullopt);
}

std::filesystem::path ManagerTargetProof::console_executable() const {
  return manager_.ld().executable();
}

std::vector<LDInstance> ManagerTargetProof::instances() {
  return manager_.ld().instances();
}

}  // namespace zuv
