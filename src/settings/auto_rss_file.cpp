// The Auto RSS settings file.
#include "settings/auto_rss_file.hpp"

#include "settings/module_files.hpp"
#include "settings/settings_record.hpp"

namespace zuv {
namespace auto_rss_file {
namespace {

constexpr std::string_view kModuleKey = "auto_rss";

// Settings refusals from both the exporter and the reader pass through here to gain one prefix;
// exceptions other than ValueError and TypeError leave unchanged. AutoRSSConfigError is itself a
// ValueError, so parse_module_settings stays outside the wrapper: its messages would otherwise be
// prefixed too.
template <class F>
auto wrapped(F&& call) {
  try {
    return call();
  } catch (const ValueError& e) {
    throw AutoRSSConfigError(std::string("Invalid Auto RSS settings: ") + e.what());
  } catch (const TypeError& e) {
    throw AutoRSSConfigError(std::string("Invalid Auto RSS settings: ") + e.what());
  }
}

Json values_of(const Settings& settings) {
  Json values = Json::object();
  for (const auto field : AUTO_RSS_SETTINGS_FIELDS)
    values[std::string(field)] = settings.get(field);
  return values;
}

}  // namespace
}  // namespace auto_rss_file

Json auto_rss_settings_payload(const Settings& settings) {
  // The payload is filled from this reread copy, not from the argument, so a refusal comes before
  // any of the envelope is built.
  const Settings reread =
      auto_rss_file::wrapped([&] { return Settings::from_dict(settings.to_dict(), false); });
  Json payload = Json::object();
  payload["format"] = AUTO_RSS_CONFIG_FORMAT;
  payload["version"] = AUTO_RSS_CONFIG_VERSION;
  payload[std::string(auto_rss_file::kModuleKey)] = auto_rss_file::values_of(reread);
  return payload;
}

std::string auto_rss_settings_json(const Settings& settings) {
  return module_settings_json(auto_rss_settings_payload(settings));
}

Json parse_auto_rss_settings_json(std::string_view raw_text) {
  // Maps version 1 to the four field names; a further version would need its own entry here.
  const ModuleVersionFields versions = {
      {AUTO_RSS_CONFIG_VERSION,
       {AUTO_RSS_SETTINGS_FIELDS.begin(), AUTO_RSS_SETTINGS_FIELDS.end()}}};
  const auto read = parse_module_settings<AutoRSSConfigError>(raw_text, auto_rss_file::kModuleKey,
                                                              AUTO_RSS_CONFIG_FORMAT, versions);
  const Settings validated = auto_rss_file::wrapped([&] {
    Settings::Supplied supplied;
    for (const auto field : AUTO_RSS_SETTINGS_FIELDS)
      supplied.emplace_back(std::string(field), read.values.at(std::string(field)));
    // Built from the four supplied fields alone, so validate() judges no other value from the
    // file.
    Settings settings(supplied);
    settings.validate();
    return settings;
  });
  // Taken from the validated object rather than read.values, so the caller gets values as Settings
  // holds them.
  return auto_rss_file::values_of(validated);
}

}  // namespace zuv
