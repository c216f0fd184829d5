// The intake both UI parsers share: the checks on the raw text, one expat parse
// (namespace-aware, as ElementTree parses) and the walk over the views.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "android/adb_records.hpp"
#include "core/exceptions.hpp"

namespace zuv {

// The XML parser's complaint, kept as the cause of "Malformed Android UI
// hierarchy": expat's text, then ": line L, column C" (column from 0).
class XMLSyntaxError : public Exception {
 public:
  using Exception::Exception;
};

// The longest hierarchy text the parsers take, in code points.
inline constexpr std::size_t kMaxHierarchyChars = 1048576;

// The attributes of a view that the parsers read (all without namespace).
enum class UiAttribute {
  kPackage,        // "package"
  kResourceId,     // "resource-id"
  kText,           // "text"
  kContentDesc,    // "content-desc"
  kBounds,         // "bounds"
  kEnabled,        // "enabled"
  kVisibleToUser,  // "visible-to-user"
  kClickable,      // "clickable"
  kScrollable,     // "scrollable"
};
inline constexpr std::size_t kUiAttributeCount = 9;

// One "node" element during the walk. Valid only inside the visitor's call.
class UiNode {
 public:
  // Picks the attributes read out of expat's list of names and values (ending
  // with a null name) in one pass; the view's other attributes are skipped.
  explicit UiNode(const char* const* attributes) noexcept;
  // The attribute's value, or none when the view lacks it.
  std::optional<std::string_view> attribute(UiAttribute name) const noexcept;
  // The value, or `fallback` when the attribute is missing.
  std::string_view attribute_or(UiAttribute name, std::string_view fallback) const noexcept;
  // Whether the attribute, or `fallback` when missing, is exactly "true".
  bool flag(UiAttribute name, bool fallback) const noexcept;

 private:
  std::array<const char*, kUiAttributeCount> values_{};
};

using UiVisitor = std::function<void(const UiNode&)>;

// Reads one hierarchy: raises ZuvError "Invalid Android UI hierarchy" for a text
// longer than kMaxHierarchyChars or holding "<!DOCTYPE" or "<!ENTITY" in any case
// (nothing is parsed then), "Malformed Android UI hierarchy" (the expat error as
// its cause) for a text that is not well formed, and ZuvError `frame_message` when
// the root is not "hierarchy" or the smaller side of `frame` is not positive.
// `visit` sees every "node" element below the root in document order, but its
// results count only when this returns; what it raises passes unchanged.
void read_ui_hierarchy(std::string_view xml, ScreenSize frame, std::string_view frame_message,
                       const UiVisitor& visit);

// Whether the text, upper-cased by the Unicode rules, holds "<!DOCTYPE" or "<!ENTITY".
bool has_declaration(std::string_view xml);

}  // namespace zuv
