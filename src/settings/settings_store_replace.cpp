// Whole-state replacement: a complete, separately committed state taken over
// in one step.
#include <string>
#include <utility>
#include <vector>

#include "core/exceptions.hpp"
#include "settings/settings_store.hpp"
#include "settings/stream_keys.hpp"
#include "settings/stream_profiles.hpp"

namespace zuv {

void SettingsStore::replace_all(const Settings& global_settings, const Json& overrides,
                                const Json& last_selected_index, bool persist) {
  // Validation normalises in place: the caller's record stays as it was given.
  Settings global = global_settings;
  global.validate();
  if (!is_non_negative_int(last_selected_index))
    throw ValueError("Last selected emulator index must be non-negative");
  std::vector<std::string> checked;
  Json candidate = prepared_overrides(global, overrides, &checked);
  // Normalisation built the profiles of the overlays it left as they were.
  check_stream_profiles(global, candidate, checked);
  // Built before the write, so that nothing is left to fail after it; the
  // store keeps a record of its own.
  Settings adopted = Settings::from_dict(global.to_dict(), false);

  const std::lock_guard guard(lock_);
  write_then_adopt(
      [&] {
        if (persist) _write(adopted, candidate, last_selected_index);
      },
      [&] {
        global_settings_ = std::move(adopted);
        overrides_ = std::move(candidate);
        last_selected_index_ = last_selected_index;
      });
}

}  // namespace zuv
