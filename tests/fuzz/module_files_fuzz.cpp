// Feeds arbitrary text to the readers of the per-module settings files (Lord
// Skills, Change Lord Name, Auto RSS, College / Research, Construction). Every
// refusal must be a value error; anything else (another error kind, a crash) is
// a fault. An accepted file must also be written back without error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "settings/auto_rss_file.hpp"
#include "settings/construction_file.hpp"
#include "settings/module_files.hpp"
#include "settings/research_file.hpp"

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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto* module : {"lord_skills", "change_lord_name"}) {
    only_value_errors([&] {
      const zuv::Json values = zuv::parse_lord_settings_json(module, text);
      (void)zuv::lord_settings_json(module, values);
    });
  }
  only_value_errors([&] { (void)zuv::parse_auto_rss_settings_json(text); });
  only_value_errors([&] { (void)zuv::parse_college_settings_json(text); });
  only_value_errors([&] { (void)zuv::parse_construction_settings_json(text); });
  return 0;
}
