// The records in which target proofs travel: proof rows, proven bindings, the proof
// context whose change voids a binding, and the keys that summarise one LDPlayer
// instance list and one ADB device list.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "android/adb_records.hpp"

namespace zuv {

class LDInstance;

// One row of the proof over all instances. "verified" exactly when adb_serial is set.
struct EmulatorTarget {
  std::int64_t ld_index = 0;
  std::optional<std::string> adb_serial;
  std::string mapping_status = "unresolved";
  std::vector<std::string> evidence;
};

// The lifecycle part of a proof context: (global, this index) from a console that
// counts per index, else its single topology counter.
using LifecycleEpoch = std::variant<std::pair<std::int64_t, std::int64_t>, std::int64_t>;

// What a binding rests on; any change voids it. Compared by value.
struct ProofContext {
  std::string console_path;  // resolved console program
  std::string adb_path;      // resolved adb program
  LifecycleEpoch lifecycle;
  std::int64_t connection_epoch = 0;
  std::optional<std::int64_t> server_epoch;  // none: no epoch file, or a substitute client
  // The server's listening sockets: a server restarted outside the program leaves the
  // epoch alone, and its transport ids may name other devices.
  std::vector<std::uint64_t> server_listener;

  bool operator==(const ProofContext&) const = default;
};

// One instance as a topology key sees it.
struct InstanceRow {
  std::int64_t index = 0;
  std::string name;
  std::optional<bool> is_running;
  std::string raw_record;

  auto operator<=>(const InstanceRow&) const = default;
};

// One device as a topology key sees it; attributes sorted by key.
struct DeviceRow {
  std::string serial;
  std::string state;
  std::vector<std::pair<std::string, std::string>> attributes;

  auto operator<=>(const DeviceRow&) const = default;
};

// One instance list and one device list, each sorted, so that order alone never counts.
struct SnapshotKey {
  std::vector<InstanceRow> instances;
  std::vector<DeviceRow> devices;

  bool operator==(const SnapshotKey&) const = default;
};

// A snapshot narrowed to one index and one serial.
struct SelectedKey {
  std::optional<InstanceRow> instance;
  std::optional<DeviceRow> device;

  bool operator==(const SelectedKey&) const = default;
};

// A proven binding of one index to one address. Made only by the resolver, shared
// by pointer, and compared by identity: a newer proof replaces an older one even
// with equal fields.
struct TargetBinding {
  std::int64_t index = 0;
  ADBAddress address;
  SelectedKey identity;
  ProofContext context;
  double expires_at = 0.0;  // on the resolver's clock
};

using BindingPtr = std::shared_ptr<const TargetBinding>;

// The sorted summary of two listings. Never fails.
SnapshotKey snapshot_key(const std::vector<LDInstance>& instances,
                         const std::vector<ADBDevice>& devices);

// The rows of `index` and `serial` in `snapshot`, none where missing.
SelectedKey selected_key(std::int64_t index, const std::string& serial,
                         const SnapshotKey& snapshot);

}  // namespace zuv
