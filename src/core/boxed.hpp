// A value kept on the heap, so that a widely included header can hold a member
// whose type it only declares (a JSON value: core/json_fwd.hpp). Copies are deep.
// Nothing here needs T complete until it is used: a class holding a Boxed member
// declares its copy, move and destructor and defines them where T is complete.
#pragma once

#include <type_traits>
#include <utility>

namespace zuv {

template <class T>
class Boxed {
 public:
  Boxed() : value_(new T()) {}
  // From anything T is made from, as T itself would be. The constraint keeps Boxed itself
  // out, which clang-tidy 14 does not read.
  template <class U>
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
  requires(!std::is_same_v<std::remove_cvref_t<U>, Boxed>) Boxed(U&& value)
      : value_(new T(std::forward<U>(value))) {}  // NOLINT(*-explicit-*)
  Boxed(const Boxed& other) : value_(new T(*other.value_)) {}
  // The moved-from box is empty: it may only be assigned to or destroyed.
  Boxed(Boxed&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Boxed& operator=(const Boxed& other) {
    if (this != &other) assign(*other.value_);
    return *this;
  }
  Boxed& operator=(Boxed&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Boxed>) Boxed& operator=(U&& value) {
    assign(std::forward<U>(value));
    return *this;
  }
  ~Boxed() { delete value_; }

  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return value_; }
  const T* operator->() const noexcept { return value_; }
  operator T&() noexcept { return *value_; }              // NOLINT(*-explicit-*)
  operator const T&() const noexcept { return *value_; }  // NOLINT(*-explicit-*)
  explicit operator bool() const { return static_cast<bool>(*value_); }
  template <class Key>
  decltype(auto) operator[](Key&& key) {
    return (*value_)[std::forward<Key>(key)];
  }
  template <class Key>
  decltype(auto) operator[](Key&& key) const {
    return (*value_)[std::forward<Key>(key)];
  }

 private:
  template <class U>
  void assign(U&& value) {
    if (value_ == nullptr) {
      value_ = new T(std::forward<U>(value));
    } else {
      *value_ = std::forward<U>(value);
    }
  }

  T* value_;
};

}  // namespace zuv
