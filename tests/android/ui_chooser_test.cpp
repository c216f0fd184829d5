/*
 * Feeds UI dumps to google_chooser_from_xml and compares the accounts, their boxes and the scroll
 * area that come back. The first test parses a complete literal dump; the tables build theirs from
 * row() and area(), which write single views, and from ui_dump(), which wraps them in a hierarchy.
 * A view from row() is acceptable as it stands, so a case changes just the attributes it is about.
 * Dumps without an account give an empty result, while bad input raises an error whose text
 * ui_error_of() fetches.
 */
#include "android/ui_chooser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "ui_dumps.hpp"

namespace zuv {
namespace {

using testing::Attributes;
using testing::ui_dump;
using testing::ui_node;

// The table cases place boxes around the right edge 720 and the bottom edge 1600, so another frame
// would change the expected cut boxes.
constexpr ScreenSize kFrame{720, 1600};
const std::string kGms = "com.google.android.gms";
const std::string kRowId = kGms + ":id/account_name";
// A view with this id counts as a scroll area even when its scrollable attribute says "false".
const std::string kListId = kGms + ":id/list";

// An account-name view of the chooser; `extra` replaces or adds attributes.
std::string row(const std::string& text, const std::string& bounds, const Attributes& extra = {}) {
  // These defaults make a view that the parser accepts as a row.
  Attributes a = {{"index", "0"},    {"text", text},      {"resource-id", kRowId},
                  {"package", kGms}, {"enabled", "true"}, {"visible-to-user", "true"},
                  {"bounds", bounds}};
  for (const auto& [name, value] : extra) {
    // Replacing in place matters because a second attribute of the same name would make the whole
    // dump malformed XML. The init capture gives the lambda an ordinary reference, as a structured
    // binding cannot be captured directly before C++20.
    auto it = std::find_if(a.begin(), a.end(),
                           [&, &name = name](const auto& p) { return p.first == name; });
    if (it == a.end()) {
      // Tested first, so "<missing>" has its special meaning only for the names in the list above.
      a.emplace_back(name, value);
    } else if (value == "<missing>") {
      // Leaves the attribute out of the view altogether, which the parser may treat differently
      // from an empty or false value.
      a.erase(it);
    } else {
      it->second = value;
    }
  }
  return ui_node(a);
}

// Appends without replacing, unlike row(), so `a` must not name "package" or "bounds" again. The
// case with a foreign package therefore calls ui_node() directly.
std::string area(const std::string& bounds, const Attributes& a) {
  Attributes all = {{"package", kGms}, {"bounds", bounds}};
  all.insert(all.end(), a.begin(), a.end());
  return ui_node(all);
}

// A chooser as the device shows it: title, a scrolling list of two accounts and
// the "Add another account" entry, all inside the Google window.
TEST(GoogleChooserFromXml, ReadsTheDevicesChooser) {
  // The display name, the title and the "Add another account" entry share the package with the
  // accounts but have other ids, so none of them may turn up as a row.
  const std::string xml =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>"
      "<hierarchy rotation=\"0\">"
      "<node index=\"0\" text=\"\" resource-id=\"\" class=\"android.widget.FrameLayout\" "
      "package=\"com.google.android.gms\" content-desc=\"\" checkable=\"false\" checked=\"false\" "
      "clickable=\"false\" enabled=\"true\" focusable=\"false\" focused=\"false\" "
      "scrollable=\"false\" long-clickable=\"false\" password=\"false\" selected=\"false\" "
      "visible-to-user=\"true\" bounds=\"[0,0][720,1280]\">"
      "<node index=\"0\" text=\"Choose an account\" "
      "resource-id=\"com.google.android.gms:id/title\" "
      "class=\"android.widget.TextView\" package=\"com.google.android.gms\" "
      "visible-to-user=\"true\" bounds=\"[48,300][672,360]\" />"
      "<node index=\"1\" text=\"\" resource-id=\"com.google.android.gms:id/list\" "
      "class=\"android.widget.ListView\" package=\"com.google.android.gms\" scrollable=\"true\" "
      "enabled=\"true\" visible-to-user=\"true\" bounds=\"[48,380][672,900]\">"
      "<node index=\"0\" text=\"\" class=\"android.widget.LinearLayout\" "
      "package=\"com.google.android.gms\" clickable=\"true\" bounds=\"[48,380][672,500]\">"
      "<node index=\"0\" text=\"Ana Souza\" "
      "resource-id=\"com.google.android.gms:id/account_display_name\" "
      "package=\"com.google.android.gms\" bounds=\"[150,390][672,440]\" />"
      "<node index=\"1\" text=\"ana.souza@gmail.com\" "
      "resource-id=\"com.google.android.gms:id/account_name\" class=\"android.widget.TextView\" "
      "package=\"com.google.android.gms\" enabled=\"true\" visible-to-user=\"true\" "
      "bounds=\"[150,440][672,490]\" />"
      "</node>"
      "<node index=\"1\" text=\"\" class=\"android.widget.LinearLayout\" "
      "package=\"com.google.android.gms\" clickable=\"true\" bounds=\"[48,500][672,620]\">"
      "<node index=\"1\" text=\"bo.lind@gmail.com\" "
      "resource-id=\"com.google.android.gms:id/account_name\" package=\"com.google.android.gms\" "
      "enabled=\"true\" visible-to-user=\"true\" bounds=\"[150,560][672,610]\" />"
      "</node>"
      "<node index=\"2\" text=\"Add another account\" "
      "resource-id=\"com.google.android.gms:id/add_account_chip_title\" "
      "package=\"com.google.android.gms\" bounds=\"[150,640][672,700]\" />"
      "</node></node></hierarchy>";
  const auto chooser = google_chooser_from_xml(xml, {720, 1280});
  ASSERT_TRUE(chooser);
  // The boxes are those of the account_name views, not of their clickable parents: {150, 440, 672,
  // 490} and not {48, 380, 672, 500}. The scroll area is the ListView's own box, which is larger
  // than the extent of the two rows.
  EXPECT_EQ(*chooser, (GoogleChooser{{{"ana.souza@gmail.com", {150, 440, 672, 490}},
                                      {"bo.lind@gmail.com", {150, 560, 672, 610}}},
                                     UiBox{48, 380, 672, 900}}));
  // The address is found although its letter case differs. The centre is the middle of the box:
  // (150 + 672) / 2 = 411 and (560 + 610) / 2 = 585.
  EXPECT_EQ(chooser->matches("Bo.Lind@gmail.com").at(0).center(),
            (std::pair<std::int64_t, std::int64_t>{411, 585}));
}

// Each view is parsed in a dump of its own, so a view that is not a row leaves no rows at all, and
// the parser then returns no chooser.
struct RowCase {
  std::string name;
  std::string view;
  std::optional<AccountRow> expected;  // the one row, or none
};

// A missing flag counts as true, but a present one must be exactly "true". Bounds must match as a
// whole, without blanks or signs, and full-width digits count by their value. The box is then cut
// to the frame: [100,1500][760,1700] becomes {100, 1500, 720, 1600}, and a view with nothing left,
// such as one starting at 720, is no row. Numbers too long for 64 bits must act as very large ones
// instead of wrapping: as a right edge they are cut to 720, as a left edge they leave nothing.
TEST(GoogleChooserFromXml, WhichViewsAreRows) {
  const std::string b = "[0,100][720,200]";
  const UiBox box{0, 100, 720, 200};
  const std::vector<RowCase> cases = {
      {"plain", row("a@gmail.com", b), AccountRow{"a@gmail.com", box}},
      {"disabled", row("a@gmail.com", b, {{"enabled", "false"}}), std::nullopt},
      {"invisible", row("a@gmail.com", b, {{"visible-to-user", "false"}}), std::nullopt},
      {"flags missing",
       row("a@gmail.com", b, {{"enabled", "<missing>"}, {"visible-to-user", "<missing>"}}),
       AccountRow{"a@gmail.com", box}},
      {"flag not lower case", row("a@gmail.com", b, {{"enabled", "TRUE"}}), std::nullopt},
      {"other package", row("a@gmail.com", b, {{"package", "com.android.chrome"}}), std::nullopt},
      {"no package", row("a@gmail.com", b, {{"package", "<missing>"}}), std::nullopt},
      {"other id", row("a@gmail.com", b, {{"resource-id", kGms + ":id/account_display_name"}}),
       std::nullopt},
      {"blank text", row(" \t ", b), std::nullopt},
      {"no text", row("x", b, {{"text", "<missing>"}}), std::nullopt},
      {"blanks kept", row("  a@gmail.com ", b), AccountRow{"  a@gmail.com ", box}},
      {"blank in bounds", row("a", "[0, 100][720,200]"), std::nullopt},
      {"minus in bounds", row("a", "[-1,100][720,200]"), std::nullopt},
      {"trailing text", row("a", "[0,100][720,200] "), std::nullopt},
      {"no bounds", row("a", b, {{"bounds", "<missing>"}}), std::nullopt},
      {"Unicode digits", row("a", "[\uFF11\uFF10,100][720,200]"),
       AccountRow{"a", {10, 100, 720, 200}}},
      {"cut to the frame", row("a", "[100,1500][760,1700]"),
       AccountRow{"a", {100, 1500, 720, 1600}}},
      {"right of the frame", row("a", "[720,10][800,90]"), std::nullopt},
      {"below the frame", row("a", "[0,1600][10,1700]"), std::nullopt},
      {"empty box", row("a", "[5,5][5,9]"), std::nullopt},
      {"huge numbers", row("a", "[0,0][99999999999999999999999999,1]"),
       AccountRow{"a", {0, 0, 720, 1}}},
      {"huge left", row("a", "[99999999999999999999999999,0][1,1]"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chooser = google_chooser_from_xml(ui_dump({c.view}), kFrame);
    if (c.expected) {
      // ASSERT ends the test here on failure, since the next line dereferences the optional.
      ASSERT_TRUE(chooser) << c.name;
      EXPECT_EQ(chooser->accounts, std::vector<AccountRow>{*c.expected}) << c.name;
    } else {
      EXPECT_FALSE(chooser) << c.name;
    }
  }
  // Blanks around an address stay in the row, and the bare address still finds it.
  const auto padded = google_chooser_from_xml(ui_dump({row(" a@gmail.com  ", b)}), kFrame);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->matches("a@gmail.com").size(), 1u);
}

// `scroll` without a value means that a chooser is found but has no scroll area. `rows` of 0 asks
// the loop to add a row and to skip the count.
struct ScrollCase {
  std::string name;
  std::vector<std::string> views;
  std::optional<UiBox> scroll;
  std::size_t rows;
};

// An enabled view of the chooser's package that is scrollable or has the list id qualifies if its
// box holds the centre of every row, with the right and bottom edges outside. The smallest area
// wins, and the earlier view on a tie. If none qualifies, the extent of the rows serves instead,
// but only when they have at least two different boxes.
TEST(GoogleChooserFromXml, ScrollArea) {
  const std::string r1 = row("a@gmail.com", "[0,100][100,200]");  // centre (50, 150)
  const std::string r2 = row("b@gmail.com", "[0,200][100,300]");  // centre (50, 250)
  const Attributes scrollable = {{"scrollable", "true"}};
  // In the tie, 100 x 400 and 200 x 200 both give 40000, so the order in the dump decides. In the
  // bottom edge case the first centre, at 150, is inside and the second, at 250, is not; one row
  // outside is enough to drop the area.
  const std::vector<ScrollCase> cases = {
      {"smallest area wins",
       {area("[0,0][720,1600]", scrollable), r1, r2, area("[0,50][300,400]", scrollable)},
       UiBox{0, 50, 300, 400},
       2},
      {"equal areas: the first in the dump",
       {area("[0,0][100,400]", scrollable), area("[0,0][200,200]", {{"resource-id", kListId}})},
       UiBox{0, 0, 100, 400},
       0},
      {"centre on the right edge is outside",
       {r1, r2, area("[0,0][50,400]", scrollable)},
       UiBox{0, 100, 100, 300},
       2},
      {"centre on the bottom edge is outside",
       {r1, r2, area("[0,0][720,250]", scrollable)},
       UiBox{0, 100, 100, 300},
       2},
      {"list id without scrollable",
       {r1, r2, area("[0,90][720,310]", {{"resource-id", kListId}, {"scrollable", "false"}})},
       UiBox{0, 90, 720, 310},
       2},
      {"scrollable of another package",
       {r1, r2,
        ui_node({{"package", "android"}, {"scrollable", "true"}, {"bounds", "[0,90][720,310]"}})},
       UiBox{0, 100, 100, 300},
       2},
      {"disabled scrollable",
       {r1, r2, area("[0,90][720,310]", {{"scrollable", "true"}, {"enabled", "false"}})},
       UiBox{0, 100, 100, 300},
       2},
      {"scrollable without a usable box",
       {r1, r2, area("[0,90][720, 310]", scrollable)},
       UiBox{0, 100, 100, 300},
       2},
      {"a single row", {r1}, std::nullopt, 1},
      {"rows sharing one box", {r1, row("b@gmail.com", "[0,100][100,200]")}, std::nullopt, 2},
      {"the same row twice", {r1, r1}, std::nullopt, 2},
      {"extent of rows",
       {row("a", "[10,100][100,200]"), row("b", "[0,300][90,350]")},
       UiBox{0, 100, 100, 350},
       2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> views = c.views;
    // Without a row the parser would return no chooser. The centre of this one, (50, 150), lies in
    // both areas of the tie, so neither is ruled out by position.
    if (c.rows == 0) views.push_back(row("a@gmail.com", "[0,100][100,200]"));  // one more row
    const auto chooser = google_chooser_from_xml(ui_dump(views), kFrame);
    ASSERT_TRUE(chooser) << c.name;
    // Compares optionals, so a scroll area where none is expected fails as well.
    EXPECT_EQ(chooser->scroll_bounds, c.scroll) << c.name;
    if (c.rows != 0) {
      EXPECT_EQ(chooser->accounts.size(), c.rows) << c.name;
    }
  }
}

// A dump without accounts is a normal outcome and gives no value; an unusable frame, root or text
// raises an error.
TEST(GoogleChooserFromXml, NoRowsAndRefusals) {
  EXPECT_EQ(google_chooser_from_xml("<hierarchy rotation=\"0\"/>", kFrame), std::nullopt);
  // A scroll area alone does not make a chooser.
  EXPECT_EQ(
      google_chooser_from_xml(ui_dump({area("[0,0][10,10]", {{"scrollable", "true"}})}), kFrame),
      std::nullopt);
  // Valid in itself, so in the cases below only the frame or the text put before it can cause the
  // error.
  const std::string with_row = ui_dump({row("a@gmail.com", "[0,0][10,10]")});
  const std::string frame_message =
      "Android chooser requires a native hierarchy and valid frame dimensions";
  struct Case {
    std::string xml;
    ScreenSize frame;
    std::string message;
  };
  // A wrong root and a bad frame share one message. In the last case the text is not well-formed
  // either, as the XML declaration no longer comes first; getting "Invalid" and not "Malformed"
  // shows that the doctype is refused before parsing.
  const std::vector<Case> cases = {
      {with_row, {0, 1600}, frame_message},
      {with_row, {720, -5}, frame_message},
      {"<screen>" + row("a", "[0,0][10,10]") + "</screen>", kFrame, frame_message},
      {"", kFrame, "Malformed Android UI hierarchy"},
      {"<!doctype hierarchy>" + with_row, kFrame, "Invalid Android UI hierarchy"},
  };
  for (const auto& c : cases) {
    // A call that returns yields "<no error>", and a CommandError or ParseError yields a marker,
    // so the comparison covers the kind of error as well as its text.
    EXPECT_EQ(testing::ui_error_of([&] { (void)google_chooser_from_xml(c.xml, c.frame); }),
              c.message);
  }
}

}  // namespace
}  // namespace zuv
