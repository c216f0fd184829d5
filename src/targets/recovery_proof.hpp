// The emulator manager as the LDPlayer readiness recovery uses it: fresh proofs and
// dropped proofs through the manager and its resolver, the console's instance list,
// and the checks and repairs of the system's ADB client.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "ldplayer/target_proof.hpp"

namespace zuv {

class EmulatorManager;

class ManagerTargetProof : public TargetProofService {
 public:
  // Both must outlive this object; `adb` is the client the manager's ADB access
  // wraps, or null when the manager has none.
  ManagerTargetProof(EmulatorManager& manager, ADBClient* adb);

  ProvenBinding _verified(int index, bool fresh) override;
  void invalidate(std::optional<int> index) override;
  std::filesystem::path console_executable() const override;
  std::vector<LDInstance> instances() override;
  ReadinessADB* adb() override { return adb_ ? &*adb_ : nullptr; }

 private:
  EmulatorManager& manager_;
  std::optional<ADBClientReadiness> adb_;
};

}  // namespace zuv
