// The Auto RSS settings file: the four per-stream Auto RSS values of one stream
// in the per-module envelope, version 1. Text in, text out; any thread may call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/exceptions.hpp"
#include "core/json.hpp"

namespace zuv {

class Settings;

// Every refusal of the Auto RSS file's writer and reader.
class AutoRSSConfigError : public ValueError {
 public:
  using ValueError::ValueError;
};

inline constexpr std::string_view AUTO_RSS_CONFIG_FORMAT = "ZuvBot Auto RSS";
inline constexpr std::int64_t AUTO_RSS_CONFIG_VERSION = 1;
inline constexpr std::array<std::string_view, 4> AUTO_RSS_SETTINGS_FIELDS = {
    "auto_rss_enabled", "auto_rss_castle", "auto_rss_marches", "auto_rss_farms"};

// The envelope: "format", "version", "auto_rss" (the four values in field
// order). The whole profile is read again with every field required, so any
// invalid field refuses the export. Raises AutoRSSConfigError "Invalid Auto RSS
// settings: <rule's message>".
Json auto_rss_settings_payload(const Settings& settings);

// The file's text of that envelope.
std::string auto_rss_settings_json(const Settings& settings);

// The four validated values of a file's text, in field order (the castle label
// stripped, the farms copied). Raises AutoRSSConfigError with the envelope's
// messages, then "Invalid Auto RSS settings: <first failing rule's message>".
Json parse_auto_rss_settings_json(std::string_view raw_text);

}  // namespace zuv
