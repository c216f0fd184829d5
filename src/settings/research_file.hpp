// The College / Research settings file: the settings module "research" in the
// per-module envelope under the key "college". Version 3 is written; versions 1
// and 2 are read and completed. Text in, text out; any thread may call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/exceptions.hpp"
#include "core/json.hpp"

namespace zuv {

class Settings;

// The reader's refusals and the writer's refusal of its argument.
class CollegeConfigError : public ValueError {
 public:
  using ValueError::ValueError;
};

inline constexpr std::string_view COLLEGE_CONFIG_FORMAT = "ZuvBot College / Research";
inline constexpr std::int64_t COLLEGE_CONFIG_VERSION = 3;
inline constexpr std::array<std::string_view, 6> COLLEGE_SETTINGS_FIELDS = {
    "research_enabled",
    "research_use_resource_packs",
    "research_categories_enabled",
    "research_category_priorities",
    "research_targets",
    "research_order"};
// Version 1: the resource-pack switch under its older name, no priority order.
inline constexpr std::array<std::string_view, 5> LEGACY_COLLEGE_SETTINGS_FIELDS = {
    "research_enabled", "resource_packs_enabled", "research_categories_enabled",
    "research_category_priorities", "research_targets"};

// The envelope: "format", "version" 3, "college" (the six values in field order).
// The whole profile is read again with every field required; a refusal there is
// the settings model's own error, passed on unchanged (not a CollegeConfigError).
Json college_settings_payload(const Settings& settings);

// The file's text of that envelope.
std::string college_settings_json(const Settings& settings);

// The six validated values of a file's text of any version, in field order.
// Raises CollegeConfigError with the envelope's messages, "College task and
// Resource Packs settings must be booleans.", then "Invalid College / Research
// settings: <first failing rule's message>".
Json parse_college_settings_json(std::string_view raw_text);

}  // namespace zuv
