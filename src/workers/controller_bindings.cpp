// The read-only views of the stream table (bindings and display labels) and the
// per-stream names the other parts of the controller derive from a stream id.
#include <string_view>
#include <unordered_map>

#include "core/json.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"
#include "ldplayer/instance_list.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"
#include "workers/controller_keys.hpp"
#include "workers/timer_events.hpp"

namespace zuv {

namespace {

void add_table_bindings(const Json& table, StreamBindings& result) {
  const Json& bindings = table.at("bindings");
  for (auto it = bindings.begin(); it != bindings.end(); ++it) {
    std::optional<std::int64_t> emulator;
    if (!it.value().is_null()) emulator = it.value().get<std::int64_t>();
    // Streams are usually stored in ascending order: the end is then the right place.
    result.emplace_hint(result.end(), stream_key_number(it.key()), emulator);
  }
}

// "Stream <position> · <name>" for each id, names from `table`.
StreamLabels labels_from(const std::optional<Json>& table, const std::vector<std::int64_t>& ids) {
  const Json no_names = Json::object();
  const Json& names = table && table->contains("names") && table->at("names").is_object()
                          ? table->at("names")
                          : no_names;
  // The names usually come in the order asked for: a walk along both finds each at
  // once. The first that does not is looked up by key, in an index built only then.
  auto next = names.begin();
  std::unordered_map<std::string_view, const Json*> by_key;
  bool walking = true;
  const auto name_of = [&](const std::string& key) -> const Json& {
    if (walking && next != names.end() && next.key() == key) return *next++;
    if (walking) {
      walking = false;
      by_key.reserve(names.size());
      for (auto it = names.begin(); it != names.end(); ++it)
        by_key.emplace(it.key(), &it.value());
    }
    const auto found = by_key.find(key);
    if (found == by_key.end()) throw KeyError(repr_str(key));
    return *found->second;
  };
  StreamLabels labels;
  labels.reserve(ids.size());
  std::size_t position = 0;
  for (const std::int64_t index : ids) {
    const Json& value = name_of(std::to_string(index));
    if (!value.is_string()) (void)value.get<std::string>();  // raises as a stored text would
    const std::string& name = value.get_ref<const std::string&>();
    std::string label = "Stream ";
    label.append(std::to_string(++position)).append(" · ").append(name);
    labels.emplace_back(index, std::move(label));
  }
  return labels;
}

std::vector<std::int64_t> ids_of(const StreamBindings& bindings) {
  std::vector<std::int64_t> ids;
  ids.reserve(bindings.size());
  for (const auto& [index, emulator] : bindings)
    ids.push_back(index);
  return ids;
}

}  // namespace

StreamBindings MultiEmulatorController::stream_bindings() const {
  const std::lock_guard guard(_lock);
  StreamBindings result;
  if (!stream_mode) {
    for (const auto& [index, instance] : _instances)
      result.emplace(index, index);
    return result;
  }
  settings->read_streams([&](const std::optional<Json>& table) {
    if (table) add_table_bindings(*table, result);
  });
  return result;
}

StreamLabels MultiEmulatorController::stream_labels() const {
  const std::lock_guard guard(_lock);
  return stream_labels(stream_bindings());
}

StreamLabels MultiEmulatorController::stream_labels(const StreamBindings& bindings) const {
  return stream_labels(ids_of(bindings));
}

StreamLabels MultiEmulatorController::stream_labels(
    const std::vector<std::int64_t>& bindings) const {
  const std::lock_guard guard(_lock);
  StreamLabels labels;
  settings->read_streams(
      [&](const std::optional<Json>& table) { labels = labels_from(table, bindings); });
  return labels;
}

StreamTable MultiEmulatorController::stream_table() const {
  const std::lock_guard guard(_lock);
  StreamTable read;
  settings->read_streams([&](const std::optional<Json>& table) {
    read.present = table.has_value();
    if (!stream_mode) {
      for (const auto& [index, instance] : _instances)
        read.bindings.emplace(index, index);
    } else if (table) {
      add_table_bindings(*table, read.bindings);
    }
    read.labels = labels_from(table, ids_of(read.bindings));
  });
  return read;
}

std::filesystem::path MultiEmulatorController::_timer_path(std::int64_t index) const {
  if (!stream_mode) return state_path(index);
  return settings->path().parent_path() / "autonomous" /
         ("stream-" + std::to_string(index) + ".json");
}

SharedCastleTarget MultiEmulatorController::_target_for_label(
    const std::vector<SharedCastleTarget>& targets, const std::string& label) {
  const std::string wanted = name_identity(label);
  for (const auto& target : targets) {
    if (target && name_identity(castle_target_label(target->email, target->castle)) == wanted)
      return target;
  }
  return nullptr;
}

}  // namespace zuv
