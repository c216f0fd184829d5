// The texts of the Streams window, worked out from the controller's state without
// Tk: one row per stream, the binding choices of the selected stream and the
// profile choices that every stream list of the desktop offers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "workers/controller.hpp"

namespace zuv {

class LDInstance;

// An ordered mapping from a shown text to a stream number or an LDPlayer index
// (none: "Global settings" or "Unassigned").
using StreamChoices = std::vector<std::pair<std::string, std::optional<std::int64_t>>>;

// The instances by LDPlayer index (the last one listed for an index). It points into
// the list it was made from, which must outlive it.
class InstanceLookup {
 public:
  InstanceLookup() = default;
  explicit InstanceLookup(const std::vector<std::shared_ptr<const LDInstance>>& instances);
  // The instance listed for `index`, or null.
  const LDInstance* find(std::int64_t index) const;

 private:
  std::vector<std::pair<std::int64_t, const LDInstance*>> sorted_;
};

// "Unassigned"; "<n> · <name>" for a listed instance; "LDPlayer <n> · unavailable"
// for an index the inventory does not list.
std::string stream_binding_text(std::optional<std::int64_t> emulator,
                                const InstanceLookup& instances);

// The snapshot's status, followed by " · " and its error when that is a non-empty text.
std::string stream_status_text(const WorkerSnapshot& snapshot);

// One row of the stream tree: its item id (the stream number as decimal text), its
// text (the label, or the number when the labels lack it) and its two values.
struct StreamRow {
  std::string id;
  std::string text;
  std::string binding;
  std::string status;
  bool operator==(const StreamRow&) const = default;
};

// One row per stream of `bindings`, in their order; `snapshot` is asked once per
// stream and may raise (its error passes).
std::vector<StreamRow> stream_rows(const StreamBindings& bindings, const StreamLabels& labels,
                                   const InstanceLookup& instances,
                                   const std::function<WorkerSnapshot(std::int64_t)>& snapshot);

// "Unassigned" (none), then "<n> · <name>" per instance in the order given, then,
// only when `bound` is not among those values, "LDPlayer <n> · unavailable".
StreamChoices stream_binding_choices(
    const std::vector<std::shared_ptr<const LDInstance>>& instances,
    std::optional<std::int64_t> bound);

// "Global settings" (none) first, then every stream's label mapped to its number, in
// the order of `bindings`; a stream the labels lack is left out.
StreamChoices profile_choices_for(const StreamBindings& bindings, const StreamLabels& labels);

// Whether `choices` is, entry for entry, what profile_choices_for(bindings, labels)
// gives; nothing is copied.
bool profile_choices_match(const StreamChoices& choices, const StreamBindings& bindings,
                           const StreamLabels& labels);

// Whether two choice lists hold the same text-to-value pairs, order aside.
bool same_choices(const StreamChoices& a, const StreamChoices& b);

// Whether `value` is one of the choices' values.
bool choices_hold(const StreamChoices& choices, std::optional<std::int64_t> value);

}  // namespace zuv
