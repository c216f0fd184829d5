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

// The label of each stream of `bindings`, in their order; null where the labels lack
// it, and the first label wins for a stream labelled twice. The labels usually come in
// the bindings' own order: a walk along both then needs no map and no copies.
std::vector<const std::string*> labels_in_order(const StreamBindings& bindings,
                                                const StreamLabels& labels) {
  std::vector<const std::string*> found;
  found.reserve(bindings.size());
  auto next = labels.begin();
  std::map<std::int64_t, const std::string*> by_index;
  bool walking = true;
  for (const auto& [index, emulator] : bindings) {
    if (walking && next != labels.end() && next->first == index) {
      found.push_back(&next->second);
      ++next;
      continue;
    }
    if (walking) {
      walking = false;
      for (const auto& [number, label] : labels)
        by_index.emplace(number, &label);
    }
    const auto label = by_index.find(index);
    found.push_back(label == by_index.end() ? nullptr : label->second);
  }
  return found;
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
  const std::vector<const std::string*> label_of = labels_in_order(bindings, labels);
  std::vector<StreamRow> rows;
  rows.reserve(bindings.size());
  std::size_t position = 0;
  for (const auto& [index, emulator] : bindings) {
    std::string id = std::to_string(index);
    const std::string* label = label_of[position++];
    std::string text = label ? *label : id;
    rows.push_back({std::move(id), std::move(text), stream_binding_text(emulator, instances),
                    stream_status_text(snapshot(index))});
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
  const std::vector<const std::string*> label_of = labels_in_order(bindings, labels);
  StreamChoices choices{{"Global settings", std::nullopt}};
  choices.reserve(bindings.size() + 1);
  std::size_t position = 0;
  for (const auto& [index, emulator] : bindings) {
    if (const std::string* label = label_of[position++]) choices.emplace_back(*label, index);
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
