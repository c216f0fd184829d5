// A JSON document held as it was read, for rewriting one value of a file whose
// other content must stay as it stands: members in their order, every number as
// its original text (a user id is never turned into another number form).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

namespace zuv {

struct VerbatimJson {
  enum class Kind { literal, string, array, object };

  Kind kind = Kind::literal;
  // literal: the token as written (a number, true, false, null, NaN, Infinity);
  // string: the decoded text.
  std::string text;
  std::vector<VerbatimJson> items;
  // A repeated key keeps its first position and takes the last value.
  struct Member;
  std::vector<Member> members;

  // Reads a document the codec accepts (json_loads); raises the codec's errors.
  static VerbatimJson parse(std::string_view document);

  // The member `key` of an object, or null.
  VerbatimJson* find(std::string_view key);
  const VerbatimJson* find(std::string_view key) const;

  // The value as the codec reads it.
  Json value() const;

  // Two-blank indent, non-ASCII as it is, no final line end; numbers and other
  // literals as they were read, texts written as the codec writes them.
  std::string dump() const;
};

// One object member: its key and its value.
struct VerbatimJson::Member {
  std::string first;
  VerbatimJson second;
};

}  // namespace zuv
