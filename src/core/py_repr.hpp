// Python repr() forms for messages: 'text', 5037, 1.5, None, True, tuples, lists,
// dicts and sets, composed as the standard library shows them. Messages build
// these here and nowhere else.
//
// Two ways to use it:
//   repr_tuple({repr_str(host), repr_int(port)})           -> ('localhost', 5037)
//   PyValue::dict({{"s", "offline"}}).repr()                -> {'s': 'offline'}
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zuv {

// repr(str): single quotes unless the text holds ' and no "; \\, \t, \n, \r,
// the quote, \xNN for other non-printable characters below U+0100, \uNNNN and
// \UNNNNNNNN above. Malformed UTF-8 bytes read as U+FFFD.
std::string repr_str(std::string_view text);

// repr(int).
std::string repr_int(std::int64_t value);

// repr(bool): "True" / "False".
std::string repr_bool(bool value);

// repr(None).
std::string repr_none();

// repr(float): shortest round-trip digits, as float_repr writes them.
std::string repr_float(double value);

// Containers of already-formed reprs. The order given is the order shown
// (the caller orders a set or dict as Python would iterate it).
std::string repr_tuple(const std::vector<std::string>& items);  // (), (a,), (a, b)
std::string repr_list(const std::vector<std::string>& items);   // [], [a, b]
std::string repr_set(const std::vector<std::string>& items);    // set(), {a, b}
std::string repr_dict(const std::vector<std::pair<std::string, std::string>>& items);  // {a: b}

// A Python value as far as messages show one.
class PyValue {
 public:
  struct None {};

  PyValue() : v_(None{}) {}
  PyValue(None) : v_(None{}) {}
  PyValue(bool b) : v_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) PyValue(T i)
      : v_(static_cast<std::int64_t>(i)) {}
  PyValue(double d) : v_(d) {}
  PyValue(const char* s) : v_(std::string(s)) {}
  PyValue(std::string_view s) : v_(std::string(s)) {}
  PyValue(std::string s) : v_(std::move(s)) {}

  static PyValue tuple(std::vector<PyValue> items) { return {Kind::kTuple, std::move(items)}; }
  static PyValue list(std::vector<PyValue> items) { return {Kind::kList, std::move(items)}; }
  static PyValue set(std::vector<PyValue> items) { return {Kind::kSet, std::move(items)}; }
  // Key-value pairs in the order shown.
  static PyValue dict(const std::vector<std::pair<PyValue, PyValue>>& items);

  std::string repr() const;

 private:
  enum class Kind { kTuple, kList, kSet, kDict };
  struct Sequence {
    Kind kind;
    std::vector<PyValue> items;  // a dict keeps key, value, key, value, ...
  };
  PyValue(Kind kind, std::vector<PyValue> items)
      : v_(std::make_shared<const Sequence>(Sequence{kind, std::move(items)})) {}

  std::variant<None, bool, std::int64_t, double, std::string, std::shared_ptr<const Sequence>> v_;
};

}  // namespace zuv
