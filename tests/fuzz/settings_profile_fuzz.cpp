// Feeds arbitrary JSON documents to the profile reader (both modes) and to the
// stream-overlay gate with its normalisation. Every refusal must be a value
// error; anything else (another error kind, a crash) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "settings/settings_record.hpp"
#include "settings/stream_overlays.hpp"

namespace {

template <typename F>
void only_value_errors(F&& call) {
  try {
    call();
  } catch (const zuv::ValueError&) {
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
  }
  return 0;
}
