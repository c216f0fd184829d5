// Feeds arbitrary JSON documents to the profile reader (both modes) and to the
// stream-overlay gate with its normalisation. Every refusal must be a value
// error; anything else (another error kind, a crash) is a fault. A document
// taken as one stream's overlay gives the same profile or refusal through the
// many-stream builder as through the merged map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "settings/settings_paths.hpp"
#include "settings/settings_record.hpp"
#include "settings/stream_overlays.hpp"
#include "settings/stream_profiles.hpp"

namespace {

template <typename F>
void only_value_errors(F&& call) {
  try {
    call();
  } catch (const zuv::ValueError&) {
  }
}

// The refusal's text, or the profile's map when it was built.
template <typename F>
zuv::Json outcome(F&& build) {
  try {
    return build().to_dict();
  } catch (const zuv::ValueError& error) {
    return error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zuv::Json document;
  try {
    document = zuv::json_loads(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const zuv::Exception&) {
    return 0;  // not a JSON document: the reader's business
  }
  static const zuv::Settings global;
  only_value_errors([&] { (void)zuv::Settings::from_dict(document); });
  only_value_errors([&] { (void)zuv::Settings::from_dict(document, false); });
  only_value_errors([&] {
    zuv::Json overrides = zuv::_validate_overrides(document);
    zuv::_normalize_heal_overrides(global, overrides);
    (void)zuv::_normalize_module_overrides(global, overrides);
  });
  // A profile map laid over the default one reaches every field rule.
  if (document.is_object()) {
    only_value_errors([&] {
      zuv::Json merged = global.to_dict();
      for (const auto& [key, value] : document.items())
        merged[key] = value;
      (void)zuv::Settings::from_dict(merged, false);
    });
    // One builder for every input: what a stream leaves behind must not reach the next.
    static zuv::StreamProfiles profiles(global);
    const zuv::Json built =
        outcome([&]() -> const zuv::Settings& { return profiles.profile(document); });
    const zuv::Json merged = outcome([&] {
      zuv::Json map = zuv::_merged_profile(global.to_dict(), document);
      map["city_shield_castle"] = document.contains("city_shield_castle")
                                      ? document["city_shield_castle"]
                                      : zuv::Json::array();
      return zuv::Settings::from_dict(std::move(map), false);
    });
    if (!zuv::json_identical(built, merged)) std::abort();
  }
  return 0;
}
