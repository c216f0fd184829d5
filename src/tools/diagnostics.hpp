// The doctor report: a one-shot check of the PC's LDPlayer set-up (host tools
// and their versions, instances, devices, the proven index-to-serial mapping)
// with a verdict, "PASS" or "FAIL", and the reasons as plain sentences.
#pragma once

#include <filesystem>
#include <string>

#include "core/json_fwd.hpp"

namespace zuv {

class ADBClient;
class LDConsoleClient;

// Builds the report: "timestamp", "type", "status", "host_tools",
// "evidence_dir" (made absolute), "instances", "devices", "mapping", "errors",
// "smoke_tests", "castles_observed", "coverage", "castle_method" and, when the
// proof ran, "real_multi_instance". Each of the four reads (console "help",
// adb "version", the instance list, the device list) that fails with a ZuvError
// adds its message to "errors" and the check goes on. Writes no file and sends
// no input; the proof writes and removes its marker on each running instance.
// Blocks for the host commands. Raises only what the target proof raises, and
// errors other than ZuvError.
Json diagnose(LDConsoleClient& ld, const ADBClient& adb, const std::filesystem::path& evidence_dir);

// "<system>-<release>-<version>" of the operating system.
std::string platform_text();

// The compiler and language level the program was built with.
std::string runtime_text();

}  // namespace zuv
