/*
 * Checks typed whole numbers against limits and builds entries that apply the check at each
 * keystroke. The entry's validator passes the text that would result to the range check, which
 * compares digits as text, so a long run of digits can't overflow.
 */
#include "gui/numeric_entry.hpp"

#include <algorithm>
#include <string>

#include "settings/field_rules.hpp"

namespace zuv {

namespace {

// Compares a run of ASCII digits with a bound that is not negative: -1, 0 or 1.
int compare_digits(std::string_view digits, std::int64_t bound) {
  // Without leading zeros, the longer run is the larger number, and runs of equal length compare
  // like text: "0120" against 99 is three digits against two, so 1.
  const std::size_t first = digits.find_first_not_of('0');
  const std::string_view significant =
      first == std::string_view::npos ? std::string_view() : digits.substr(first);
  // Zero becomes the empty text, since "000" also has no significant digits left; the two then
  // compare as equal.
  const std::string bound_text = bound == 0 ? std::string() : std::to_string(bound);
  if (significant.size() != bound_text.size())
    return significant.size() < bound_text.size() ? -1 : 1;
  const int order = significant.compare(bound_text);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

bool _numeric_input_valid(std::string_view value, std::int64_t minimum,
                          std::optional<std::int64_t> maximum) noexcept {
  // Lets the user clear the box before typing a new number.
  if (value.empty()) return true;
  if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // The number is never negative: a negative minimum always holds, a negative
  // maximum never does.
  if (minimum > 0 && compare_digits(value, minimum) < 0) return false;
  if (maximum && (*maximum < 0 || compare_digits(value, *maximum) > 0)) return false;
  return true;
}

Widget _numeric_entry(const Widget& parent, const TkVariable& variable, std::string_view path,
                      int width) {
  const NumericBounds bounds = numeric_setting_bounds(path);
  // The limits are captured by value, as the validator runs long after this function has returned.
  const TclObj validator = parent.validator([bounds](const CommandArgs& args) {
    return !args.empty() && _numeric_input_valid(args[0], bounds.minimum, bounds.maximum);
  });
  return Widget::create(parent, "ttk::entry",
                        {{"-textvariable", variable},
                         {"-width", width},
                         {"-validate", "key"},
                         {"-validatecommand", TclObj::list({validator, "%P"})}});
}

}  // namespace zuv
