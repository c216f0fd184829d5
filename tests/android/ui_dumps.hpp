// Small UI-hierarchy dumps for the parser tests, written as uiautomator writes them.
#pragma once

#include <string>
#include <utility>
#include <vector>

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

}  // namespace zuv::testing
