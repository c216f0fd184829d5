// What the readiness recovery uses of the emulator manager and its target resolver:
// the fresh proof that an LDPlayer index owns one ADB address, dropping that proof,
// the instance listing of the LDPlayer console, and the ADB operations of the
// readiness checks and repairs. The emulator manager implements TargetProofService;
// ADBClientReadiness serves the ADB part from a real ADBClient.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "android/adb_client.hpp"
#include "android/adb_records.hpp"
#include "ldplayer/instance_list.hpp"

namespace zuv {

// What the recovery keeps of the resolver's proven binding of an LDPlayer index to
// one ADB address: the address.
struct ProvenBinding {
  ADBAddress address;
  bool operator==(const ProvenBinding&) const = default;
};

// The ADB operations of the readiness checks and repairs, as ADBClient offers them.
class ReadinessADB {
 public:
  virtual ~ReadinessADB() = default;
  virtual bool boot_completed(const ADBAddress& address) = 0;
  virtual StartupStatus startup_status(const ADBAddress& address) = 0;
  virtual std::vector<ADBDevice> devices() = 0;
  virtual std::string connect(const std::string& endpoint, bool invalidate_all) = 0;
  virtual std::string disconnect(const std::string& endpoint) = 0;
  virtual std::string reconnect_target(const ADBAddress& address) = 0;
  virtual void recover_server(const std::set<std::string>& serials, const RecoveryReport& report,
                              const std::function<bool()>& can_reset, bool restart) = 0;
  // Runs `block` under the shared lease on the local ADB server; `notice` gets one
  // line once the wait for it has lasted a few seconds.
  virtual void server_lease(const std::function<void()>& block, const LeaseNotice& notice) = 0;
  virtual std::optional<ServerEndpoint> _server_endpoint() = 0;
};

// ReadinessADB served by an ADBClient, which must outlive it.
class ADBClientReadiness : public ReadinessADB {
 public:
  explicit ADBClientReadiness(ADBClient& client) : client_(client) {}
  bool boot_completed(const ADBAddress& address) override {
    return client_.boot_completed(address);
  }
  StartupStatus startup_status(const ADBAddress& address) override {
    return client_.startup_status(address);
  }
  std::vector<ADBDevice> devices() override { return client_.devices(); }
  std::string connect(const std::string& endpoint, bool invalidate_all) override {
    return client_.connect(endpoint, invalidate_all);
  }
  std::string disconnect(const std::string& endpoint) override {
    return client_.disconnect(endpoint);
  }
  std::string reconnect_target(const ADBAddress& address) override {
    return client_.reconnect_target(address);
  }
  void recover_server(const std::set<std::string>& serials, const RecoveryReport& report,
                      const std::function<bool()>& can_reset, bool restart) override {
    client_.recover_server(serials, report, can_reset, restart);
  }
  void server_lease(const std::function<void()>& block, const LeaseNotice& notice) override {
    client_.server_lease(block, notice);
  }
  std::optional<ServerEndpoint> _server_endpoint() override {
    return ADBClient::_server_endpoint();
  }

 private:
  ADBClient& client_;
};

// The emulator manager as the recovery sees it. Used from the stream's worker thread.
class TargetProofService {
 public:
  virtual ~TargetProofService() = default;
  // The binding the resolver proves for `index`; with `fresh` a registered binding is
  // challenged again. Raises ADBDeviceListError unchanged, MappingError for every
  // other failed proof ("LDPlayer index <i> not found", "Target <i> unresolved: ...",
  // "Collision: ..."), StopRequested.
  virtual ProvenBinding _verified(int index, bool fresh) = 0;
  // Drops the index's registered binding (all bindings without an index), so that
  // its next use proves the ADB serial again. Runs no host command.
  virtual void invalidate(std::optional<int> index) = 0;
  // The LDPlayer console program's path.
  virtual std::filesystem::path console_executable() const = 0;
  // One console listing of the instances. Raises the console client's errors.
  virtual std::vector<LDInstance> instances() = 0;
  // The manager's ADB client, or null when it has none.
  virtual ReadinessADB* adb() = 0;
};

}  // namespace zuv
