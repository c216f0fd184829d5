// What the developer command line prints: records as JSON objects (one member
// per field, named as the field, in the field order), results and failures in
// their text forms, and folders as absolute paths.
#pragma once

#include <filesystem>
#include <string>

#include "core/json_fwd.hpp"

namespace zuv {

struct ADBDevice;
struct EmulatorTarget;
class LDInstance;

// "index", "name", "is_running" (null when unknown), "source_format",
// "raw_record", "metadata" (an object in the listing's order).
Json instance_json(const LDInstance& instance);

// "serial", "state", "attributes" (an object in the row's order).
Json device_json(const ADBDevice& device);

// "ld_index", "adb_serial" (null when unproven), "mapping_status", "evidence".
Json target_json(const EmulatorTarget& target);

// A result: indented by 2, non-ASCII as it is, without a final line end.
// Raises UnicodeDecodeError for a text that is not UTF-8 and UnicodeEncodeError
// for one holding a lone surrogate (it has no UTF-8 form to print or store).
std::string result_text(const Json& result);

// A failure: {"status": "FAIL", "error": <message>, "evidence_dir": <folder>} on
// one line, non-ASCII as it is, without a final line end. Bytes of the message
// that are not UTF-8 are replaced rather than lost with the whole failure; a
// folder that cannot be made absolute is shown as given. Never raises.
std::string failure_text(const std::string& message, const std::filesystem::path& evidence_dir);

// Python's os.path.abspath: absolute, "." and ".." resolved lexically, no
// trailing separator; an empty path gives the working folder. Raises the
// OSError of reading the working folder (for example when it was removed).
std::filesystem::path abspath(const std::filesystem::path& path);

}  // namespace zuv
