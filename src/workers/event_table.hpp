// The events of a timer registry by event key, iterated in insertion order: a
// replaced event keeps its place, a removed and re-added one goes to the end.
// Ties of the registry's orderings fall back to this order. Not thread-safe: the
// registry guards it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "workers/timer_events.hpp"

namespace zuv {

// Text kept for one stored object only: a copy or a move starts empty, so that
// a copy changed and stored again never carries the text of the original.
struct KeptText {
  KeptText() = default;
  KeptText(const KeptText&) noexcept {}
  KeptText(KeptText&&) noexcept {}
  KeptText& operator=(const KeptText&) noexcept {
    text.clear();
    return *this;
  }
  KeptText& operator=(KeptText&&) noexcept {
    text.clear();
    return *this;
  }
  std::string text;
};

// An event with its target key, kept so that finding a castle's events does not
// normalise every stored label again (the key follows from `event.target`).
struct StoredEvent {
  ScheduledEvent event;
  std::string target_key;
  // The event's row in the registry file, kept by the save that wrote it, so
  // that a save formats only the events stored since the last one.
  mutable KeptText file_row;
};

class EventTable {
 public:
  std::size_t size() const noexcept { return index_.size(); }
  bool empty() const noexcept { return index_.empty(); }

  const StoredEvent* find(const std::string& key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &*slots_[found->second];
  }

  // Stores the event under its key: in place when the key is present, else last.
  void assign(StoredEvent stored) {
    const auto found = index_.find(stored.event.key);
    if (found != index_.end()) {
      slots_[found->second] = std::move(stored);
      return;
    }
    index_.emplace(stored.event.key, slots_.size());
    slots_.emplace_back(std::move(stored));
  }

  // True when the key was present.
  bool erase(const std::string& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    slots_[found->second].reset();
    index_.erase(found);
    if (slots_.size() > 32 && index_.size() < slots_.size() / 2) compact();
    return true;
  }

  // Calls f(const StoredEvent&) for every event in insertion order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& slot : slots_)
      if (slot) f(*slot);
  }

 private:
  void compact() {
    std::vector<std::optional<StoredEvent>> kept;
    kept.reserve(index_.size());
    for (auto& slot : slots_) {
      if (!slot) continue;
      index_[slot->event.key] = kept.size();
      kept.emplace_back(std::move(slot));
    }
    slots_ = std::move(kept);
  }

  std::vector<std::optional<StoredEvent>> slots_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace zuv
