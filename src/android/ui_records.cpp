/*
 * Matches chooser rows to an address and works out row midpoints. Both texts go through the same
 * comparison key, while the rows handed back keep their own text and box.
 */
#include "android/ui_records.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace zuv {
namespace {

// floor((a + b) / 2) without overflow: C++20 shifts of negatives round down.
std::int64_t floor_mid(std::int64_t a, std::int64_t b) noexcept {
  // The last term restores the half that both shifts drop when both numbers are odd: 3 and 5 give
  // 1 + 2 + 1 = 4. For -3 and 4 it adds nothing: -2 + 2 + 0 = 0.
  return (a >> 1) + (b >> 1) + (a & b & 1);
}

}  // namespace

std::string _identity(std::string_view text) {
  return casefold(nfc(strip(text)));
}

std::pair<std::int64_t, std::int64_t> AccountRow::center() const noexcept {
  return {floor_mid(bounds[0], bounds[2]), floor_mid(bounds[1], bounds[3])};
}

std::vector<AccountRow> GoogleChooser::matches(std::string_view address) const {
  const std::string wanted = _identity(address);
  std::vector<AccountRow> found;
  for (const AccountRow& row : accounts) {
    if (_identity(row.text) != wanted) continue;
    // Only rows already found are searched, so a row of another account with the same box neither
    // replaces a match nor is replaced.
    const auto same_box = std::find_if(found.begin(), found.end(),
                                       [&](const AccountRow& r) { return r.bounds == row.bounds; });
    if (same_box != found.end()) {
      *same_box = row;
    } else {
      found.push_back(row);
    }
  }
  return found;
}

std::vector<std::pair<std::string, UiBox>> GoogleChooser::signature() const {
  std::vector<std::pair<std::string, UiBox>> out;
  out.reserve(accounts.size());
  for (const AccountRow& row : accounts)
    out.emplace_back(row.text, row.bounds);
  return out;
}

}  // namespace zuv
