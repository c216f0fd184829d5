// The Construction settings file: the Construction task switch, its four options
// and the construction plan (never the per-castle plans) in the per-module
// envelope. Version 3 is written; versions 1 and 2 are read. Text in, text out;
// any thread may call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/exceptions.hpp"
#include "core/json.hpp"

namespace zuv {

class Settings;

// The selected JSON is not a valid Construction settings file.
class ConstructionConfigError : public ValueError {
 public:
  using ValueError::ValueError;
};

inline constexpr std::string_view CONSTRUCTION_CONFIG_FORMAT = "ZuvBot Construction";
inline constexpr std::int64_t CONSTRUCTION_CONFIG_VERSION = 3;
inline constexpr std::array<std::string_view, 6> CONSTRUCTION_SETTINGS_FIELDS = {
    "construction_enabled",      "construction_use_resource_packs",
    "construction_use_speedups", "construction_speedup_hours",
    "construction_plan",         "construction_second_hammer"};

// The envelope: "format", "version" 3, "construction" (the six values in field
// order, the plan without "castles"). The whole profile is read again with every
// field required, and the plan must pass the building catalogue's test that the
// import applies, so that an exported file is never refused by its own import.
// Raises ConstructionConfigError "Invalid Construction settings: <message>".
Json construction_settings_payload(const Settings& settings);

// The file's text of that envelope.
std::string construction_settings_json(const Settings& settings);

// The six validated values of a file's text, in field order; the plan's
// "castles" is dropped unread, and files of versions 1 and 2 give
// "construction_second_hammer" false. Raises ConstructionConfigError with the
// envelope's messages, "<switch> must be a boolean.", "Construction speedup hours
// must be an integer.", then "Invalid Construction settings: <message>".
Json parse_construction_settings_json(std::string_view raw_text);

}  // namespace zuv
