#include "gui/stream_rows.hpp"

#include <algorithm>

#include "ldplayer/instance_list.hpp"

namespace zuv {

namespace {

constexpr const char* kSeparator = " · ";

std::string instance_choice(const LDInstance& instance) {
  return std::to_string(instance.index()) + kSeparator + instance.name();
}

std::string unavailable_choice(std::int64_t emulator) {
  return "LDPlayer " + std::to_string(emulator) + kSeparator + "unavailable";
}

}  // namespace

InstanceLookup instance_lookup(const std::vector<std::shared_ptr<const LDInstance>>& instances) {
  InstanceLookup lookup;
  for (const auto& instance : instances) {
    if (instance) lookup[instance->index()] = instance;
  }
  return lookup;
}

std::string stream_binding_text(std::optional<std::int64_t> emulator,
                                const InstanceLookup& instances) {
  if (!emulator) return "Unassigned";
  const auto found = instances.find(*emulator);
  if (found == instances.end()) return unavailable_choice(*emulator);
  return instance_choice(*found->second);
}

std::string stream_status_text(const WorkerSnapshot& snapshot) {
  if (snapshot.error && !snapshot.error->empty())
    return snapshot.status + kSeparator + *snapshot.error;
  return snapshot.status;
}

std::vector<StreamRow> stream_rows(const StreamBindings& bindings, const StreamLabels& labels,
                                   const InstanceLookup& instances,
                                   const std::function<WorkerSnapshot(std::int64_t)>& snapshot) {
  const std::map<std::int64_t, std::string> label_of(labels.begin(), labels.end());
  std::vector<StreamRow> rows;
  rows.reserve(bindings.size());
  for (const auto& [index, emulator] : bindings) {
    const std::string id = std::to_string(index);
    const auto label = label_of.find(index);
    rows.push_back({id, label == label_of.end() ? id : label->second,
                    stream_binding_text(emulator, instances), stream_status_text(snapshot(index))});
  }
  return rows;
}

StreamChoices stream_binding_choices(
    const std::vector<std::shared_ptr<const LDInstance>>& instances,
    std::optional<std::int64_t> bound) {
  StreamChoices choices{{"Unassigned", std::nullopt}};
  for (const auto& instance : instances) {
    if (instance) choices.emplace_back(instance_choice(*instance), instance->index());
  }
  if (!choices_hold(choices, bound)) choices.emplace_back(unavailable_choice(*bound), bound);
  return choices;
}

StreamChoices profile_choices_for(const StreamBindings& bindings, const StreamLabels& labels) {
  const std::map<std::int64_t, std::string> label_of(labels.begin(), labels.end());
  StreamChoices choices{{"Global settings", std::nullopt}};
  for (const auto& [index, emulator] : bindings) {
    const auto label = label_of.find(index);
    if (label != label_of.end()) choices.emplace_back(label->second, index);
  }
  return choices;
}

bool same_choices(const StreamChoices& a, const StreamChoices& b) {
  // The usual case, the same list again, needs no maps.
  if (a == b) return true;
  // As Python compares two dicts: a later repeat of a text wins.
  const auto as_map = [](const StreamChoices& choices) {
    std::map<std::string, std::optional<std::int64_t>> map;
    for (const auto& [text, value] : choices)
      map[text] = value;
    return map;
  };
  return as_map(a) == as_map(b);
}

bool choices_hold(const StreamChoices& choices, std::optional<std::int64_t> value) {
  return std::any_of(choices.begin(), choices.end(),
                     [&](const auto& choice) { return choice.second == value; });
}

}  // namespace zuv
