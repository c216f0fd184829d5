// The stream table, the last selected stream and the reset of overlays.
#include <set>
#include <string>
#include <utility>

#include "core/exceptions.hpp"
#include "core/text.hpp"
#include "settings/settings_store.hpp"
#include "settings/stream_keys.hpp"

namespace zuv {

namespace {

constexpr const char* kInvalidStreams = "Invalid stream configuration";
constexpr const char* kInvalidBinding = "Invalid stream number or LDPlayer assignment";

}  // namespace

Json check_stream_table_shape(const Json& streams) {
  if (!streams.is_object()) throw ValueError(kInvalidStreams);
  for (const auto& [key, value] : streams.items()) {
    if (key != "next_index" && key != "bindings" && key != "names")
      throw ValueError(kInvalidStreams);
  }
  const auto next = streams.find("next_index");
  const auto bindings = streams.find("bindings");
  if (next == streams.end() || bindings == streams.end() || !is_non_negative_int(*next) ||
      !bindings->is_object() || !json_int64(*next))
    throw ValueError(kInvalidStreams);
  const std::int64_t next_index = *json_int64(*next);
  for (const auto& [key, value] : bindings->items()) {
    const bool canonical = all_ascii_digits(key) && (key == "0" || key.front() != '0') &&
                           key.size() <= 18 && std::stoll(key) < next_index;
    if (!canonical || !(value.is_null() || is_non_negative_int(value)))
      throw ValueError(kInvalidBinding);
  }
  Json table = Json::object();
  table["next_index"] = *next;
  table["bindings"] = *bindings;
  const auto names = streams.find("names");
  table["names"] = names != streams.end() ? *names : Json::object();
  return table;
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
    if (copy->first.front() == '-' || copy->second.front() == '-')
      throw ValueError("Emulator index must be non-negative");
  }
  const std::lock_guard guard(lock_);
  Json candidate = overrides_;
  if (copy) {
    const auto source = overrides_.find(copy->first);
    if (source != overrides_.end()) candidate[copy->second] = *source;
  }
  Json payload = _payload(global_settings_, candidate, last_selected_index_);
  payload["streams"] = table;
  _write_payload(payload);
  streams_ = std::move(table);
  overrides_ = std::move(candidate);
}

void SettingsStore::remember_index(const Json& index) {
  if (!is_non_negative_int(index)) throw ValueError("Emulator index must be non-negative");
  const std::lock_guard guard(lock_);
  _write(global_settings_, overrides_, index);
  last_selected_index_ = index;
}

void SettingsStore::reset_overrides(const Json& indices) {
  if (!indices.is_array()) {
    throw TypeError("Stream numbers must be given as a list, not '" + json_type_name(indices) +
                    "'");
  }
  std::set<std::string> dropped;
  for (const auto& index : indices)
    dropped.insert(converted_stream_number(index));
  for (const auto& number : dropped) {
    if (number.front() == '-') throw ValueError("Emulator index must be non-negative");
  }
  const std::lock_guard guard(lock_);
  Json candidate = Json::object();
  for (const auto& [key, overlay] : overrides_.items()) {
    if (!dropped.contains(key)) candidate[key] = overlay;
  }
  _write(global_settings_, candidate, last_selected_index_);
  overrides_ = std::move(candidate);
}

}  // namespace zuv
