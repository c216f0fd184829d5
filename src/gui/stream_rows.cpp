#include "gui/stream_rows.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "ldplayer/instance_list.hpp"

namespace zuv {

namespace {

constexpr const char* kSeparator = " · ";
constexpr const char* kGlobalChoice = "Global settings";

// `prefix`, `number`, the separator and `rest`, in one allocation: a redraw makes one
// such text per stream and one per instance.
std::string numbered(std::string_view prefix, std::int64_t number, std::string_view rest) {
  const std::string digits = std::to_string(number);
  std::string text;
  text.reserve(prefix.size() + digits.size() + std::string_view(kSeparator).size() + rest.size());
  text.append(prefix).append(digits).append(kSeparator).append(rest);
  return text;
}

std::string instance_choice(const LDInstance& instance) {
  return numbered("", instance.index(), instance.name());
}

std::string unavailable_choice(std::int64_t emulator) {
  return numbered("LDPlayer ", emulator, "unavailable");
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

// Calls `visit(label, stream)` for each stream of `bindings` that the labels name, in
// the bindings' order, while it returns true; false when a call stopped the walk.
template <typename Visit>
bool each_profile_choice(const StreamBindings& bindings, const StreamLabels& labels,
                         Visit&& visit) {
  const std::vector<const std::string*> label_of = labels_in_order(bindings, labels);
  std::size_t position = 0;
  for (const auto& [index, emulator] : bindings) {
    const std::string* label = label_of[position++];
    if (label && !visit(*label, index)) return false;
  }
  return true;
}

}  // namespace

InstanceLookup::InstanceLookup(const std::vector<std::shared_ptr<const LDInstance>>& instances) {
  sorted_.reserve(instances.size());
  for (const auto& instance : instances) {
    if (instance) sorted_.emplace_back(instance->index(), instance.get());
  }
  // Stable, so that of two listed under one index the later stays last. The
  // controller lists them in order already.
  const auto by_index = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(sorted_.begin(), sorted_.end(), by_index))
    std::stable_sort(sorted_.begin(), sorted_.end(), by_index);
}

const LDInstance* InstanceLookup::find(std::int64_t index) const {
  const auto after =
      std::upper_bound(sorted_.begin(), sorted_.end(), index,
                       [](std::int64_t wanted, const auto& entry) { return wanted < entry.first; });
  if (after == sorted_.begin() || std::prev(after)->first != index) return nullptr;
  return std::prev(after)->second;
}

std::string stream_binding_text(std::optional<std::int64_t> emulator,
                                const InstanceLookup& instances) {
  if (!emulator) return "Unassigned";
  const LDInstance* found = instances.find(*emulator);
  if (found == nullptr) return unavailable_choice(*emulator);
  return instance_choice(*found);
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
  choices.reserve(instances.size() + 2);
  for (const auto& instance : instances) {
    if (instance) choices.emplace_back(instance_choice(*instance), instance->index());
  }
  if (!choices_hold(choices, bound)) choices.emplace_back(unavailable_choice(*bound), bound);
  return choices;
}

StreamChoices profile_choices_for(const StreamBindings& bindings, const StreamLabels& labels) {
  StreamChoices choices{{kGlobalChoice, std::nullopt}};
  choices.reserve(bindings.size() + 1);
  each_profile_choice(bindings, labels, [&](const std::string& label, std::int64_t index) {
    choices.emplace_back(label, index);
    return true;
  });
  return choices;
}

bool profile_choices_match(const StreamChoices& choices, const StreamBindings& bindings,
                           const StreamLabels& labels) {
  if (choices.empty() || choices.front().first != kGlobalChoice || choices.front().second)
    return false;
  auto next = choices.begin() + 1;
  const bool alike =
      each_profile_choice(bindings, labels, [&](const std::string& label, std::int64_t index) {
        if (next == choices.end() || next->second != index || next->first != label) return false;
        ++next;
        return true;
      });
  return alike && next == choices.end();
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
