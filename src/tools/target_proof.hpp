// The proof of which ADB serial belongs to which LDPlayer index, as the doctor
// report shows it.
#pragma once

#include <vector>

#include "core/json_fwd.hpp"

namespace zuv {

class ADBClient;
class LDConsoleClient;
class LDInstance;
struct ADBDevice;

// Proves every running instance against the devices with a fresh resolver and
// returns one row per instance, in the order of the instances: "ld_index",
// "adb_serial" (null when unproven), "mapping_status" ("verified" or
// "unresolved"), "evidence". Writes and removes a marker on each running
// instance. Raises what the proof raises (ZuvError when the topology changed
// during the proof).
Json prove_mapping(LDConsoleClient& ld, const ADBClient& adb,
                   const std::vector<LDInstance>& instances, const std::vector<ADBDevice>& devices);

}  // namespace zuv
