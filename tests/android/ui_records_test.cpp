/*
 * Pins down how account rows on a chooser screen are compared, found and fingerprinted.
 * `_identity` turns a label into a comparison key, and `matches` compares such keys, so label and
 * query may differ in case, outer blanks or accent form. The boxes then decide which of the
 * matching rows are kept, and `signature` reduces a chooser to its rows alone.
 */
#include "android/ui_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

TEST(UiIdentity, StripsNormalisesAndFoldsButKeepsInnerBlanks) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {" Player@Gmail.com\u00A0", "player@gmail.com", true},
      {"Jose\u0301@gmail.com", "Jos\u00E9@gmail.com", true},  // combining accent = precomposed
      {"Stra\u00DFe", "STRASSE", true},                       // sharp s folds to "ss"
      {"Ann  Lee", "Ann Lee", false},                         // inner runs stay as they are
      {"Ann\tLee", "Ann Lee", false},
      {"\u3000a@b.c\n", "A@B.C", true},
      {"a@b.c", "a@b.c.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_identity(c.a) == _identity(c.b), c.same) << c.a << " | " << c.b;
  }
  // The key itself is fixed here, not just equality: the outer blanks go, the letters become lower
  // case, and the two inner blanks stay two.
  EXPECT_EQ(_identity("  \u00C5SA  B "), "\u00E5sa  b");
}

TEST(AccountRow, CenterRoundsDownAndLiesInTheBox) {
  const std::vector<std::pair<UiBox, std::pair<std::int64_t, std::int64_t>>> cases = {
      {{0, 0, 5, 5}, {2, 2}},
      {{1, 1, 2, 2}, {1, 1}},
      {{100, 1500, 720, 1600}, {410, 1550}},
      {{0, 0, 1, 1}, {0, 0}},
  };
  for (const auto& [box, center] : cases) {
    EXPECT_EQ((AccountRow{"a", box}.center()), center);
  }
  // No overflow near the integer limit.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The plain sum of kMax - 2 and kMax does not fit in 64 bits, while the left edge plus half the
  // width of 2 gives kMax - 1.
  EXPECT_EQ((AccountRow{"a", {kMax - 2, 0, kMax, 2}}.center()),
            (std::pair<std::int64_t, std::int64_t>{kMax - 1, 1}));
}

TEST(GoogleChooser, MatchesByIdentityOneRowPerBox) {
  const AccountRow a1{" A@gmail.com ", {0, 100, 720, 200}};
  const AccountRow b{"b@gmail.com", {0, 200, 720, 300}};
  const AccountRow a2{"a@GMAIL.com", {0, 100, 720, 200}};  // same box as a1, later
  const AccountRow a3{"a@gmail.com", {0, 400, 720, 500}};  // another box
  const GoogleChooser chooser{{a1, b, a2, a3}, UiBox{0, 0, 720, 600}};

  EXPECT_EQ(chooser.matches("nobody@gmail.com"), std::vector<AccountRow>{});
  EXPECT_EQ(chooser.matches("  b@Gmail.COM\t"), std::vector<AccountRow>{b});
  // The later row of one box takes the earlier one's place.
  EXPECT_EQ(chooser.matches("a@gmail.com"), (std::vector<AccountRow>{a2, a3}));

  // The composed label is found by an upper-case query with a separate accent, so both sides must
  // go through the same key.
  const GoogleChooser composed{{AccountRow{"jos\u00E9@gmail.com", {0, 0, 10, 10}}}, std::nullopt};
  EXPECT_EQ(composed.matches("JOSE\u0301@gmail.com").size(), 1u);
}

TEST(GoogleChooser, SignatureIgnoresTheScrollBoxButEqualityDoesNot) {
  // Two identical rows both stay in the signature; it does not drop duplicates the way `matches`
  // does for a shared box.
  const std::vector<AccountRow> rows = {{"a", {0, 0, 10, 10}}, {"a", {0, 0, 10, 10}}};
  const GoogleChooser first{rows, UiBox{0, 0, 10, 20}};
  const GoogleChooser second{rows, std::nullopt};
  EXPECT_EQ(first.signature(), second.signature());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.signature(), (std::vector<std::pair<std::string, UiBox>>{{"a", {0, 0, 10, 10}},
                                                                           {"a", {0, 0, 10, 10}}}));
  // Only the top edge of the second row differs, 1 instead of 0, and that alone must change the
  // signature.
  const GoogleChooser moved{{{"a", {0, 0, 10, 10}}, {"a", {0, 1, 10, 10}}}, UiBox{0, 0, 10, 20}};
  EXPECT_NE(first.signature(), moved.signature());
}

}  // namespace
}  // namespace zuv
