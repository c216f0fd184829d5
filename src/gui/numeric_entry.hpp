// The entry of every whole-number setting: it refuses, keystroke by keystroke, any
// text that is not a number within the setting's input limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

// True for the empty text; otherwise true exactly when `value` is made of ASCII
// digits only and its number is at least `minimum` and, when given, at most
// `maximum`. Digits are compared as text, so no length overflows. Never raises.
bool _numeric_input_valid(std::string_view value, std::int64_t minimum,
                          std::optional<std::int64_t> maximum) noexcept;

// A ttk Entry in `parent`, `width` characters wide, bound to `variable`, that
// validates every keystroke on the text it would produce with _numeric_input_valid
// against the limits of the field `path` (numeric_setting_bounds, looked up once,
// now). The validator is registered with `parent`; the entry is not placed. Raises
// KeyError "No numeric input limits defined for <path>" for a path without limits,
// and TclError when Tk refuses the entry.
Widget _numeric_entry(const Widget& parent, const TkVariable& variable, std::string_view path,
                      int width);

}  // namespace zuv
