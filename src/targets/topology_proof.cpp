// The marker proof over all instances (or one selected index) of one listing.
#include <map>

#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/py_repr.hpp"
#include "ldplayer/instance_list.hpp"
#include "targets/target_resolver.hpp"

namespace zuv {
namespace {

constexpr const char* kTopologyChanged =
    "LDPlayer/ADB topology changed during proof; retry discovery";

// The first entry with this name decides. If its value is neither integer type, the search stops
// and the result is "unreported", the same as for a missing key.
std::string metadata_text(const LDInstance& instance, std::string_view key) {
  for (const auto& [name, value] : instance.metadata()) {
    if (name == key) {
      if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
      if (const auto* unsigned_number = std::get_if<std::uint64_t>(&value)) {
        return std::to_string(*unsigned_number);
      }
      break;
    }
  }
  return "unreported";
}

std::string running_text(const std::optional<bool>& running) {
  return running ? repr_bool(*running) : repr_none();
}

// Status and serial change together, because later steps dereference the serial of each row marked
// verified. Evidence already gathered stays.
void demote(EmulatorTarget& row) {
  row.mapping_status = "unresolved";
  row.adb_serial.reset();
}

// The result points into the given vector, so it is usable only while that vector is alive and
// unchanged.
const ADBDevice* first_with_serial(const std::vector<ADBDevice>& devices,
                                   const std::string& serial) {
  for (const auto& device : devices) {
    if (device.serial == serial) return &device;
  }
  return nullptr;
}

}  // namespace

// Plants one marker through the instance's own route, then tries to read it from each available
// device. The devices that return the nonce are the candidates, and exactly one is required.
// Clean-up runs on success and on failure, and can still take back a verified result.
void TargetResolver::prove_instance(const LDInstance& instance,
                                    const std::vector<ADBDevice>& available, EmulatorTarget& row) {
  // Plain locals: the cleanup lambda captures them (a structured binding it may not).
  const auto marker = new_marker();
  const std::string& nonce = marker.first;
  const std::string& path = marker.second;
  std::vector<std::string> matches;
  std::vector<std::string> cleanup_errors;
  std::optional<std::string> method;

  const auto cleanup = [&] {
    const auto budget = cleanup_budget();
    for (const auto& serial : matches) {
      // Each serial in the matches was taken from this same list, so the lookup finds a device and
      // the dereference holds.
      const auto* device = first_with_serial(available, serial);
      try {
        (void)adb_.shell(ADBAddress::from_device(*device), {"rm", "-f", path});
      } catch (const ZuvError& error) {
        cleanup_errors.push_back(serial + ": direct marker cleanup failed: " + error.message());
      }
    }
    // An empty method means the marker step threw, possibly after the file had been written, so
    // removal through the index is attempted as well. After a direct removal this second pass is
    // harmless, because -f accepts a missing file.
    if (!method || *method == "indexed-adb-marker") {
      try {
        if (!ld_.indexed_adb(instance.index(), "shell rm -f " + path).empty()) {
          cleanup_errors.emplace_back("indexed marker cleanup returned unexpected output");
        }
      } catch (const ZuvError& error) {
        // With a match, the direct removal has already dealt with the file or recorded its own
        // failure, so an unavailable indexed channel matters only when nothing matched.
        if (matches.empty()) {
          cleanup_errors.push_back("indexed marker cleanup unavailable: " + error.message());
        }
      }
    } else if (matches.empty()) {
      // A pushed marker is removed only through a serial that read it back. With no match there is
      // no known address to remove it from.
      cleanup_errors.emplace_back("push marker could not be located for cleanup");
    }
    if (!cleanup_errors.empty()) {
      // A leftover marker costs the row its verified status, even when the match itself was
      // unique.
      demote(row);
      row.evidence.insert(row.evidence.end(), cleanup_errors.begin(), cleanup_errors.end());
    } else {
      row.evidence.emplace_back("own temporary marker removed");
    }
  };

  try {
    method = _marker(instance.index(), nonce, path);
    for (const auto& device : available) {
      const auto label = device.serial +
                         " (transport_id=" + device.attribute("transport_id").value_or("None") +
                         ")";
      std::optional<ADBAddress> address;
      try {
        address = ADBAddress::from_device(device);
      } catch (const ZuvError& error) {
        row.evidence.push_back(label + ": invalid ADB address: " + error.message());
        // One unusable device does not end the proof; the remaining ones are still read.
        continue;
      }
      try {
        const auto output = adb_.shell(*address, {"cat", path});
        // The whole output must equal the nonce, so extra text around it counts as a different
        // value.
        if (output == nonce) {
          matches.push_back(device.serial);
        } else {
          row.evidence.push_back(label + ": marker read returned " +
                                 (output.empty() ? "empty output" : "a different value"));
        }
      } catch (const ZuvError& error) {
        row.evidence.push_back(label + ": shell cat of indexed marker failed: " + error.message());
      }
    }
    row.evidence.push_back(*method + ": exact marker matches=" + std::to_string(matches.size()));
    // Two matches are as inconclusive as none: if two serials both return the nonce, the count is
    // 2 and the row stays unresolved.
    if (matches.size() == 1) {
      row.adb_serial = matches.front();
      row.mapping_status = "verified";
    } else {
      row.evidence.emplace_back("Expected exactly one serial; no input is permitted");
    }
  } catch (const ZuvError& error) {
    // The failure is kept as evidence and control falls through to the clean-up below, whereas
    // other exceptions clean up in the next handler and then continue to the caller.
    row.evidence.push_back(error.message());
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

std::pair<std::vector<EmulatorTarget>, SnapshotKey> TargetResolver::resolve_all(
    std::optional<std::vector<LDInstance>> instances, std::optional<std::vector<ADBDevice>> devices,
    std::optional<std::int64_t> selected_index) {
  if (!instances) instances = ld_.instances();
  if (!devices) devices = adb_.devices();
  // Taken before any marker is written, as the baseline for the second listing at the end.
  const auto before = snapshot_key(*instances, *devices);

  std::vector<ADBDevice> available;
  for (const auto& device : *devices) {
    // Devices in other states are not probed, but they still appear in the evidence when no device
    // qualifies.
    if (device.state == "device") available.push_back(device);
  }

  std::vector<EmulatorTarget> rows;
  for (const auto& instance : *instances) {
    if (selected_index && instance.index() != *selected_index) continue;
    rows.push_back(EmulatorTarget{instance.index(), std::nullopt, "unresolved", {}});
    auto& row = rows.back();
    // An unknown running state is treated like a stopped one; only an explicit true goes on to the
    // proof.
    if (instance.is_running() != std::optional<bool>(true)) {
      row.evidence.push_back("LDConsole list2 has not confirmed Android running (running=" +
                             running_text(instance.is_running()) +
                             ", android_started=" + metadata_text(instance, "android_started") +
                             ", backend_pid=" + metadata_text(instance, "vbox_pid") + ")");
    }
    if (available.empty()) {
      std::vector<std::pair<std::string, std::string>> states;
      for (const auto& device : *devices) {
        states.emplace_back(repr_str(device.serial), repr_str(device.state));
      }
      row.evidence.push_back("No authorized online ADB devices in proof snapshot: " +
                             repr_dict(states));
    }
    // Evidence doubles as the gate here: the row is new, so any entry comes from the two readiness
    // checks above, and no marker is written for it.
    if (!row.evidence.empty()) {
      if (!available.empty()) {
        std::vector<std::string> serials;
        serials.reserve(available.size());
        for (const auto& device : available)
          serials.push_back(repr_str(device.serial));
        row.evidence.push_back("Online ADB devices awaiting LDConsole readiness: " +
                               repr_list(serials));
      }
      continue;
    }
    prove_instance(instance, available, row);
  }

  // Counting finishes before any row is demoted, so all parties to a collision lose their serial.
  // If indices 0 and 1 both verified emulator-5554, its count is 2 and both rows become
  // unresolved.
  std::map<std::string, int> counts;
  for (const auto& row : rows) {
    if (row.mapping_status == "verified") ++counts[*row.adb_serial];
  }
  for (auto& row : rows) {
    if (row.mapping_status == "verified" && counts[*row.adb_serial] > 1) {
      row.evidence.emplace_back("Collision: more than one LDPlayer index matched this serial");
      demote(row);
    }
  }

  const bool any_serial = std::any_of(rows.begin(), rows.end(),
                                      [](const auto& row) { return row.adb_serial.has_value(); });
  // With one index selected and no serial left, there is no mapping for a second listing to
  // confirm.
  if (selected_index && !any_serial) return {std::move(rows), before};

  try {
    const auto after = _snapshot();
    if (!selected_index) {
      // A full discovery compares the entire key, so any difference in it voids the whole result.
      if (after != before) throw ZuvError(kTopologyChanged);
    } else {
      for (const auto& row : rows) {
        if (!row.adb_serial) continue;
        // For a selected index, only the keys for that index and its serial are compared, so a
        // difference confined to the rest of the snapshot does not void the proof.
        if (selected_key(*selected_index, *row.adb_serial, after) !=
            selected_key(*selected_index, *row.adb_serial, before)) {
          throw ZuvError(kTopologyChanged);
        }
      }
    }
  } catch (const ADBDeviceListError& error) {
    // In a full discovery the listing error is recorded instead, and every row is demoted because
    // none could be rechecked.
    if (selected_index) throw;
    for (auto& row : rows) {
      demote(row);
      row.evidence.push_back(error.message());
    }
  } catch (const ZuvError& error) {
    for (auto& row : rows) {
      demote(row);
      row.evidence.push_back(error.message());
    }
  }
  // The key returned is the one from before the proofs, not the second reading.
  return {std::move(rows), before};
}

}  // namespace zuv
