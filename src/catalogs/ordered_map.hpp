// A mapping that keeps the order in which keys were first inserted, as the
// game's tables and the settings mappings are read and written in a fixed order.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace zuv {

template <class K, class V>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> entries) {
    for (const auto& entry : entries)
      insert_or_assign(entry.first, entry.second);
  }

  // A new key goes to the end; an existing key keeps its place and takes the value.
  void insert_or_assign(const K& key, V value) {
    const auto found = index_.find(key);
    if (found != index_.end()) {
      entries_[found->second].second = std::move(value);
      return;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
  }

  // The entry's value, or nullptr when the key is absent.
  template <class Q>
  const V* find(const Q& key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  template <class Q>
  V* find(const Q& key) {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  template <class Q>
  bool contains(const Q& key) const {
    return index_.find(key) != index_.end();
  }

  // The value of the entry at `position` (insertion order); the caller keeps
  // position < size().
  V& value_at(std::size_t position) { return entries_[position].second; }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const std::vector<value_type>& entries() const noexcept { return entries_; }

  // Equal when both hold the same entries in the same order.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  std::vector<value_type> entries_;
  std::map<K, std::size_t, std::less<>> index_;
};

}  // namespace zuv
