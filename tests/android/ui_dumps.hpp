// Small UI-hierarchy dumps for the parser tests, written as uiautomator writes them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace zuv::testing {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One self-closing view with the attributes in the order given.
inline std::string ui_node(const Attributes& attributes) {
  std::string out = "<node";
  for (const auto& [name, value] : attributes)
    out += " " + name + "=\"" + value + "\"";
  return out + " />";
}

// The dump around the given views.
inline std::string ui_dump(const std::vector<std::string>& views) {
  std::string out =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">";
  for (const auto& v : views)
    out += v;
  return out + "</hierarchy>";
}

// The text of the ZuvError that `parse` raises, "<no error>" when it returns.
// The parsers raise ZuvError itself, never a command or parse failure.
template <typename F>
std::string ui_error_of(F&& parse) {
  try {
    parse();
  } catch (const ZuvError& e) {
    if (dynamic_cast<const CommandError*>(&e) != nullptr) return "<CommandError>";
    if (dynamic_cast<const ParseError*>(&e) != nullptr) return "<ParseError>";
    return e.what();
  }
  return "<no error>";
}

}  // namespace zuv::testing
