/*
 * Reduces an instance list and a device list to keys that can be compared by value. snapshot_key
 * copies the rows and sorts them, and selected_key picks the two rows that concern one binding, so
 * changes to other instances or devices leave that narrower key equal.
 */
#include "targets/target_records.hpp"

#include <algorithm>

#include "ldplayer/instance_list.hpp"

namespace zuv {

SnapshotKey snapshot_key(const std::vector<LDInstance>& instances,
                         const std::vector<ADBDevice>& devices) {
  SnapshotKey key;
  key.instances.reserve(instances.size());
  for (const auto& instance : instances) {
    key.instances.push_back(
        {instance.index(), instance.name(), instance.is_running(), instance.raw_record()});
  }
  key.devices.reserve(devices.size());
  for (const auto& device : devices) {
    DeviceRow row{device.serial, device.state, device.attributes};
    // Must precede the sorting of the rows, whose order depends on the attributes when serial and
    // state are equal.
    std::stable_sort(row.attributes.begin(), row.attributes.end());
    key.devices.push_back(std::move(row));
  }
  std::sort(key.instances.begin(), key.instances.end());
  std::sort(key.devices.begin(), key.devices.end());
  return key;
}

SelectedKey selected_key(std::int64_t index, const std::string& serial,
                         const SnapshotKey& snapshot) {
  SelectedKey key;
  for (const auto& row : snapshot.instances) {
    // The first match wins; as the rows are sorted, duplicates give the same choice whatever the
    // listing order.
    if (row.index == index) {
      key.instance = row;
      break;
    }
  }
  for (const auto& row : snapshot.devices) {
    if (row.serial == serial) {
      key.device = row;
      break;
    }
  }
  return key;
}

}  // namespace zuv
