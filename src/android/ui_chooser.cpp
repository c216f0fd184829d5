/*
 * Picks the account rows out of a UI-hierarchy dump, together with a box in which the list can be
 * scrolled. A single pass over the nodes collects rows and scroll-area candidates, with their
 * bounds parsed and cut to the frame on the way. The candidates are judged only after the pass,
 * because a container precedes its children in the dump and the rows are not yet known when it is
 * met. The smallest candidate that holds the centres of the rows wins; failing that, the rows' own
 * extent may stand in.
 */
#include "android/ui_chooser.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "android/ui_intake.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

constexpr std::string_view kAccountNameId = "com.google.android.gms:id/account_name";
constexpr std::string_view kListId = "com.google.android.gms:id/list";

// A run of one or more decimal digits at `pos`, its value saturated at the int64
// maximum: larger values only ever lose against the frame, whose size fits.
std::optional<std::int64_t> read_number(std::string_view text, std::size_t& pos) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool any = false;
  while (pos < text.size()) {
    std::size_t next = pos;
    std::optional<int> digit;
    if (text[pos] >= '0' && text[pos] <= '9') {  // the common case, without a table look-up
      digit = text[pos] - '0';
      ++next;
    } else {  // any other Unicode decimal digit counts too
      digit = decimal_value(next_code_point(text, next));
    }
    if (!digit) break;
    // Tests before multiplying, so the arithmetic cannot overflow. With value 922337203685477580,
    // a next digit of 7 gives exactly kMax, while 8 lowers the bound to 922337203685477579 and
    // saturates.
    value = value > (kMax - *digit) / 10 ? kMax : value * 10 + *digit;
    any = true;
    // Moves past accepted digits only, leaving pos on the first character that is not one for
    // expect() to test.
    pos = next;
  }
  if (!any) return std::nullopt;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Left and top belong to the box, right and bottom do not: [0,0][100,50] holds (99,49) but not
// (100,49).
bool holds(const UiBox& box, const std::pair<std::int64_t, std::int64_t>& point) {
  return box[0] <= point.first && point.first < box[2] && box[1] <= point.second &&
         point.second < box[3];
}

__extension__ using Area = unsigned __int128;

// Needs a box with right > left and bottom > top, as ui_view_box guarantees; a negative side would
// wrap to a huge unsigned value. The 128-bit type holds the product of any two int64 sides.
Area area(const UiBox& box) {
  return static_cast<Area>(box[2] - box[0]) * static_cast<Area>(box[3] - box[1]);
}

}  // namespace

std::optional<UiBox> ui_view_box(std::string_view bounds, ScreenSize frame) {
  UiBox box{};
  std::size_t pos = 0;
  // Even turns read "[" and a number, odd turns "," and a number and "]", which fills left, top,
  // right, bottom in that order.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!expect(bounds, pos, i % 2 == 0 ? '[' : ',')) return std::nullopt;
    const auto number = read_number(bounds, pos);
    if (!number) return std::nullopt;
    box[i] = *number;
    if (i % 2 == 1 && !expect(bounds, pos, ']')) return std::nullopt;
  }
  if (pos != bounds.size()) return std::nullopt;
  // Only right and bottom are cut. In a 1080-wide frame [0,100][2000,300] ends at 1080, while
  // [1080,0][1200,50] becomes empty and yields none.
  box[2] = std::min(box[2], frame.first);
  box[3] = std::min(box[3], frame.second);
  if (box[0] < box[2] && box[1] < box[3]) return box;
  return std::nullopt;
}

std::optional<GoogleChooser> google_chooser_from_xml(std::string_view xml, ScreenSize frame) {
  std::vector<AccountRow> rows;
  std::vector<UiBox> areas;  // boxes of the scroll-area candidates, in dump order
  read_ui_hierarchy(
      xml, frame, "Android chooser requires a native hierarchy and valid frame dimensions",
      [&](const UiNode& node) {
        // A node without a package is skipped, whereas a missing enabled or visible-to-user
        // attribute counts as true.
        if (node.attribute(UiAttribute::kPackage) != GOOGLE_PACKAGE ||
            !node.flag(UiAttribute::kEnabled, true) ||
            !node.flag(UiAttribute::kVisibleToUser, true)) {
          return;
        }
        const std::string_view id = node.attribute_or(UiAttribute::kResourceId, "");
        if (id == kAccountNameId) {
          const std::string_view text = node.attribute_or(UiAttribute::kText, "");
          if (!is_blank(text)) {
            if (auto box = ui_view_box(node.attribute_or(UiAttribute::kBounds, ""), frame)) {
              rows.push_back(AccountRow{std::string(text), *box});
            }
          }
        }
        // Not an else branch: one node may be both a row and a candidate.
        if (node.flag(UiAttribute::kScrollable, false) || id == kListId) {
          if (auto box = ui_view_box(node.attribute_or(UiAttribute::kBounds, ""), frame)) {
            areas.push_back(*box);
          }
        }
      });
  if (rows.empty()) return std::nullopt;

  std::optional<UiBox> scroll;
  for (const UiBox& box : areas) {
    const bool holds_all = std::all_of(
        rows.begin(), rows.end(), [&](const AccountRow& row) { return holds(box, row.center()); });
    // The strict comparison keeps the earlier candidate when two areas are equal.
    if (holds_all && (!scroll || area(box) < area(*scroll))) scroll = box;
  }
  if (!scroll) {
    // If the rows all share one box there is no extent beyond that box, and scroll stays empty.
    const bool several_boxes = std::any_of(rows.begin(), rows.end(), [&](const AccountRow& row) {
      return row.bounds != rows.front().bounds;
    });
    if (several_boxes) {
      UiBox extent = rows.front().bounds;
      for (const AccountRow& row : rows) {
        extent[0] = std::min(extent[0], row.bounds[0]);
        extent[1] = std::min(extent[1], row.bounds[1]);
        extent[2] = std::max(extent[2], row.bounds[2]);
        extent[3] = std::max(extent[3], row.bounds[3]);
      }
      scroll = extent;
    }
  }
  return GoogleChooser{std::move(rows), scroll};
}

}  // namespace zuv
