/*
 * Text is built from the inside out: PyValue::repr visits the value it holds, calls itself for
 * each element of a container, and hands the finished strings to the same repr functions that
 * callers may use directly. The container functions add only brackets and separators, so strings
 * must reach them already quoted and escaped. A dict is stored as one flat run of alternating keys
 * and values and is paired up again just before printing.
 */
#include "core/py_repr.hpp"

#include "core/numbers.hpp"

namespace zuv {
namespace {

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string repr_int(std::int64_t value) {
  return std::to_string(value);
}

std::string repr_bool(bool value) {
  return value ? "True" : "False";
}

std::string repr_none() {
  return "None";
}

std::string repr_float(double value) {
  return float_repr(value);
}

// Appended rather than prefixed: gcc 12 warns (-Wrestrict) about "(" + string.
std::string repr_tuple(const std::vector<std::string>& items) {
  // A lone element needs the trailing comma, since Python reads (a) as plain a: one item gives
  // (a,) and none gives ().
  return std::string("(").append(join(items)).append(items.size() == 1 ? ",)" : ")");
}

std::string repr_list(const std::vector<std::string>& items) {
  return std::string("[").append(join(items)).append("]");
}

std::string repr_set(const std::vector<std::string>& items) {
  // Empty braces would read as an empty dict, so an empty set is written as a call.
  return items.empty() ? "set()" : std::string("{").append(join(items)).append("}");
}

std::string repr_dict(const std::vector<std::pair<std::string, std::string>>& items) {
  std::vector<std::string> entries;
  entries.reserve(items.size());
  for (const auto& [key, value] : items) {
    std::string entry = key;
    entry += ": ";
    entry += value;
    entries.push_back(std::move(entry));
  }
  return "{" + join(entries) + "}";
}

PyValue PyValue::dict(const std::vector<std::pair<PyValue, PyValue>>& items) {
  std::vector<PyValue> flat;
  flat.reserve(items.size() * 2);
  for (const auto& [key, value] : items) {
    flat.push_back(key);
    flat.push_back(value);
  }
  return {Kind::kDict, std::move(flat)};
}

std::string PyValue::repr() const {
  struct Visitor {
    std::string operator()(None) const { return repr_none(); }
    std::string operator()(bool b) const { return repr_bool(b); }
    std::string operator()(std::int64_t i) const { return repr_int(i); }
    std::string operator()(double d) const { return repr_float(d); }
    std::string operator()(const std::string& s) const { return repr_str(s); }
    std::string operator()(const std::shared_ptr<const Sequence>& seq) const {
      std::vector<std::string> items;
      items.reserve(seq->items.size());
      if (seq->kind == Kind::kDict) {
        std::vector<std::pair<std::string, std::string>> pairs;
        // Testing i + 1 keeps both reads in bounds: with four elements i takes 0 and 2, which
        // pairs 0 with 1 and 2 with 3.
        for (std::size_t i = 0; i + 1 < seq->items.size(); i += 2) {
          pairs.emplace_back(seq->items[i].repr(), seq->items[i + 1].repr());
        }
        return repr_dict(pairs);
      }
      for (const PyValue& item : seq->items)
        items.push_back(item.repr());
      switch (seq->kind) {
        case Kind::kTuple:
          return repr_tuple(items);
        case Kind::kList:
          return repr_list(items);
        // Only kSet gets here, because kDict has already returned above.
        default:
          return repr_set(items);
      }
    }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace zuv
