// The stream table, the last selected stream and the reset of overlays.
#include <set>
#include <string>
#include <utility>

#include "core/exceptions.hpp"
#include "settings/settings_store.hpp"
#include "settings/stream_keys.hpp"

namespace zuv {

// Edits the stream table, the last selected index and the set of overlays, each by building a full
// new state and handing write_then_adopt the write first and the member change second. Arguments
// are checked before lock_ is taken, so a refused call leaves the store as it was. This overload
// is the table change with no overlay to copy.
void SettingsStore::set_streams(const Json& streams) {
  set_streams(streams, std::nullopt);
}

void SettingsStore::set_streams(const Json& streams,
                                const std::optional<std::pair<Json, Json>>& duplicate) {
  Json table = io_.validate_streams(streams);
  // A copy is stored under the canonical key only: "02" would name no stream
  // and stop the next start.
  std::optional<std::pair<std::string, std::string>> copy;
  if (duplicate) {
    copy.emplace(converted_stream_number(duplicate->first),
                 converted_stream_number(duplicate->second));
    // The converted numbers are text, so a negative one shows by its leading minus sign.
    if (copy->first.front() == '-' || copy->second.front() == '-')
      throw ValueError("Emulator index must be non-negative");
  }
  const std::lock_guard guard(lock_);
  Json candidate = overrides_;
  if (copy) {
    const auto source = overrides_->find(copy->first);
    // A source stream with no overlay adds nothing to the candidate.
    if (source != overrides_->end()) candidate[copy->second] = *source;
  }
  Json payload = _payload(global_settings_, candidate, last_selected_index_);
  // streams_ still holds the old table until the adoption step, so the new one is put into the
  // payload here.
  payload["streams"] = table;
  write_then_adopt([&] { _write_payload(payload); },
                   [&] {
                     streams_ = std::move(table);
                     overrides_ = std::move(candidate);
                   });
}

void SettingsStore::remember_index(const Json& index) {
  if (!is_non_negative_int(index)) throw ValueError("Emulator index must be non-negative");
  const std::lock_guard guard(lock_);
  write_then_adopt([&] { _write(global_settings_, overrides_, index); },
                   [&] { last_selected_index_ = index; });
}

void SettingsStore::reset_overrides(const Json& indices) {
  if (!indices.is_array()) {
    throw TypeError("Stream numbers must be given as a list, not '" + json_type_name(indices) +
                    "'");
  }
  // The set holds converted numbers, so a stream listed twice counts once; a number without an
  // overlay simply matches nothing below.
  std::set<std::string> dropped;
  for (const auto& index : indices)
    dropped.insert(converted_stream_number(index));
  for (const auto& number : dropped) {
    if (number.front() == '-') throw ValueError("Emulator index must be non-negative");
  }
  const std::lock_guard guard(lock_);
  Json candidate = Json::object();
  for (const auto& [key, overlay] : overrides_->items()) {
    if (!dropped.contains(key)) candidate[key] = overlay;
  }
  write_then_adopt([&] { _write(global_settings_, candidate, last_selected_index_); },
                   [&] { overrides_ = std::move(candidate); });
}

}  // namespace zuv
