/*
 * Pins the built-in research tables to literal values and checks them against one another.
 * CATEGORY_ORDER is the common index: the arrays of expected counts follow it, and its entries are
 * the keys into the per-category tables. TECHS sets the catalog order that MAX_LEVELS must share,
 * while the groups give a scan order that may differ from it. The connector lines run from
 * predecessor to dependent, and the target prerequisites must match them. A change to one table
 * therefore usually has to be carried through the others and through the totals here.
 */
#include "catalogs/research_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/json.hpp"

#include "core/exceptions.hpp"

namespace zuv {
namespace {

using Ids = std::vector<std::string_view>;

// Compares ids without regard to order. A multiset keeps repeats, so a doubled id on one side
// still shows as a difference.
std::multiset<std::string_view> as_set(const Ids& ids) {
  return {ids.begin(), ids.end()};
}

TEST(ResearchCatalog, CategoriesInDisplayOrderWithLabelsAndPoints) {
  struct Row {
    std::string_view id, label;
    ScreenPoint point;
  };
  // Rows follow CATEGORY_ORDER, because the loop below uses one index for the rows, the order and
  // the label entries.
  const Row rows[] = {{"resources", "Resources", {200, 151}},
                      {"development", "Development", {100, 225}},
                      {"military", "Military", {300, 225}},
                      {"city_defense", "City Defense", {134, 350}},
                      {"guardian_force", "Guardian Force", {267, 350}}};
  ASSERT_EQ(CATEGORY_LABELS().size(), 5U);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(CATEGORY_ORDER[i], rows[i].id);
    EXPECT_EQ(CATEGORY_LABELS().entries()[i].first, rows[i].id);
    EXPECT_EQ(*CATEGORY_LABELS().find(rows[i].id), rows[i].label);
    EXPECT_EQ(*CATEGORY_SELECTION_POINTS().find(rows[i].id), rows[i].point);
  }
}

TEST(ResearchCatalog, TechnologiesPerCategoryInCatalogOrder) {
  EXPECT_EQ(TECHS().size(), 102U);
  // The counts add up to the 102 technologies: 22 + 16 + 36 + 14 + 14.
  const std::size_t counts[] = {22, 16, 36, 14, 14};
  // Runs on across categories instead of restarting, so the first development id is expected at
  // index 22 and the first military id at 38. This proves that each category is one unbroken block
  // of TECHS.
  std::size_t position = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& ids = *CATEGORY_TECH_IDS().find(CATEGORY_ORDER[i]);
    ASSERT_EQ(ids.size(), counts[i]) << CATEGORY_ORDER[i];
    for (const auto id : ids) {
      // Catalog order: the categories' ids follow each other in TECHS.
      EXPECT_EQ(TECHS().entries()[position++].first, id);
      EXPECT_EQ(TECHS().find(id)->category, CATEGORY_ORDER[i]);
    }
  }
  const auto& first = TECHS().entries().front().second;
  EXPECT_EQ(first, (ResearchTech{"load_boost_i", "Load Boost I", "resources", 10}));
  // Names cannot be derived from ids by capitalising words: this one has a hyphen and a lower-case
  // "man", and the next keeps its digit where others have Roman numerals.
  EXPECT_EQ(TECHS().find("two_man_saw_ii")->name, "Two-man Saw II");
  EXPECT_EQ(TECHS().find("guardian_limit_2")->name, "Guardian Limit 2");
  EXPECT_EQ(TECHS().entries().back().first, "guardian_limit_2");
}

TEST(ResearchCatalog, MaxLevels) {
  const std::pair<std::string_view, int> cases[] = {
      {"legion_i", 1},       {"legion_ii", 1},        {"legion_iii", 1},
      {"horsemanship_i", 5}, {"horsemanship_ii", 10}, {"alliance_defense_ii", 5},
  };
  for (const auto& [id, max] : cases)
    EXPECT_EQ(*MAX_LEVELS().find(id), max) << id;
  ASSERT_EQ(MAX_LEVELS().size(), 102U);
  // The two tables must agree index by index, not just hold the same keys. A technology added to
  // one needs the same place in the other.
  for (std::size_t i = 0; i < 102; ++i) {
    EXPECT_EQ(MAX_LEVELS().entries()[i].first, TECHS().entries()[i].first);
    const int max = MAX_LEVELS().entries()[i].second;
    EXPECT_TRUE(max == 1 || max == 5 || max == 10);
  }
}

TEST(ResearchCatalog, ScanOrderOfGroups) {
  const auto& resources = *GROUPS().find("resources");
  // The group lists the two predecessors of load_boost_i before it and its two dependents after
  // it. These five ids also open the full resources scan order checked further down.
  EXPECT_EQ(resources.front().order(),
            (Ids{"compound_plow_i", "circular_saw_i", "load_boost_i", "sickle_i", "sharp_axe_i"}));
  EXPECT_EQ(resources.back().order(), (Ids{"depot_ii", "alloy_drill_ii", "pickaxe_ii",
                                           "blast_furnace_ii", "minecart_ii", "spelunking_ii"}));
  const std::size_t group_counts[] = {7, 6, 12, 8, 8};
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(GROUPS().find(CATEGORY_ORDER[i])->size(), group_counts[i]);
}

TEST(ResearchCatalog, TreeScanOrderHoldsEachTechnologyOnce) {
  for (const auto category : CATEGORY_ORDER) {
    const auto& scan = *CATEGORY_TECH_ORDER().find(category);
    const auto& ids = *CATEGORY_TECH_IDS().find(category);
    EXPECT_EQ(as_set(scan), as_set(ids)) << category;
    // The comparison above would accept an id repeated equally in both lists; this one rules that
    // out.
    EXPECT_EQ(std::set<std::string_view>(scan.begin(), scan.end()).size(), scan.size()) << category;
    // Resources is the exception: its catalog order starts with load_boost_i, its scan order with
    // compound_plow_i. Its full order is spelled out below.
    if (category != "resources") {
      EXPECT_EQ(scan, ids) << category;
    }
  }
  EXPECT_EQ(*CATEGORY_TECH_ORDER().find("resources"),
            (Ids{"compound_plow_i",  "circular_saw_i", "load_boost_i",    "sickle_i",
                 "sharp_axe_i",      "depot_i",        "alloy_drill_i",   "pickaxe_i",
                 "spelunking_i",     "load_boost_ii",  "blast_furnace_i", "minecart_i",
                 "compound_plow_ii", "sickle_ii",      "circular_saw_ii", "two_man_saw_ii",
                 "depot_ii",         "alloy_drill_ii", "pickaxe_ii",      "blast_furnace_ii",
                 "minecart_ii",      "spelunking_ii"}));
}

TEST(ResearchCatalog, ConnectorLines) {
  // Each count is one less than the category's number of technologies. In resources, 22
  // technologies less two roots leave 20 dependents, and the second predecessor of load_boost_i
  // brings the lines to 21. The other categories have one root and a single line into each further
  // technology.
  const std::size_t counts[] = {21, 15, 35, 13, 13};
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(category_edges(CATEGORY_ORDER[i]).size(), counts[i]);

  // Each pair is predecessor first, dependent second. The order of the lines matters too, since
  // the prerequisites take their own order from it.
  const ConnectorLines resources = {
      {"compound_plow_i", "load_boost_i"},   {"circular_saw_i", "load_boost_i"},
      {"load_boost_i", "sickle_i"},          {"load_boost_i", "sharp_axe_i"},
      {"load_boost_i", "depot_i"},           {"depot_i", "alloy_drill_i"},
      {"alloy_drill_i", "pickaxe_i"},        {"alloy_drill_i", "spelunking_i"},
      {"alloy_drill_i", "load_boost_ii"},    {"load_boost_ii", "blast_furnace_i"},
      {"blast_furnace_i", "minecart_i"},     {"minecart_i", "compound_plow_ii"},
      {"compound_plow_ii", "sickle_ii"},     {"minecart_i", "circular_saw_ii"},
      {"circular_saw_ii", "two_man_saw_ii"}, {"minecart_i", "depot_ii"},
      {"depot_ii", "alloy_drill_ii"},        {"alloy_drill_ii", "pickaxe_ii"},
      {"depot_ii", "blast_furnace_ii"},      {"blast_furnace_ii", "minecart_ii"},
      {"depot_ii", "spelunking_ii"},
  };
  EXPECT_EQ(category_edges("resources"), resources);

  using Line = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(category_edges("development").front(), Line("architecture_i", "physique_i"));
  const auto& military = category_edges("military");
  const ConnectorLines military_head = {{"draft_i", "horsemanship_i"},
                                        {"draft_i", "sharp_sword_i"},
                                        {"draft_i", "mage_staff_i"},
                                        {"draft_i", "hard_bow_i"},
                                        {"draft_i", "expansion_i"}};
  EXPECT_EQ(ConnectorLines(military.begin(), military.begin() + 5), military_head);

  // A centre chain below a group feeds the next group, not the group's main node.
  const auto has = [](const ConnectorLines& lines, std::string_view from, std::string_view to) {
    return std::find(lines.begin(), lines.end(), std::pair(from, to)) != lines.end();
  };
  EXPECT_TRUE(has(category_edges("city_defense"), "guard_blessing_i", "golem_legion_i"));
  EXPECT_FALSE(has(category_edges("city_defense"), "golem_recruitment_i", "golem_legion_i"));
  EXPECT_TRUE(has(category_edges("guardian_force"), "angel_hp_i", "guardian_conversion_1"));
}

TEST(ResearchCatalog, ConnectorLinesOfAnUnknownCategoryRaiseKeyError) {
  try {
    (void)category_edges("navy");
    // Reached only if nothing was thrown. An exception of another type passes the handler below
    // and fails the test as well.
    FAIL() << "expected KeyError";
  } catch (const KeyError& e) {
    // The message is the key in single quotes, with no further text.
    EXPECT_STREQ(e.what(), "'navy'");
  }
}

TEST(ResearchCatalog, TargetPrerequisites) {
  const auto& prereqs = TARGET_PREREQUISITES();
  // The 102 technologies less the six roots listed below, which have no entry at all rather than
  // an empty one.
  EXPECT_EQ(prereqs.size(), 96U);
  for (const auto root : {"compound_plow_i", "circular_saw_i", "architecture_i", "draft_i",
                          "sturdy_defense_i", "angel_rally_i"}) {
    EXPECT_FALSE(prereqs.contains(std::string_view(root))) << root;
  }
  using Minima = OrderedMap<std::string_view, int>;
  // Both predecessors are required together, each at level 1, unlike the lord skills, where one
  // alternative is enough.
  EXPECT_EQ(*prereqs.find("load_boost_i"), (Minima{{"compound_plow_i", 1}, {"circular_saw_i", 1}}));
  EXPECT_EQ(*prereqs.find("alloy_drill_i"), (Minima{{"depot_i", 1}}));
  EXPECT_EQ(*prereqs.find("golem_legion_i"), (Minima{{"guard_blessing_i", 1}}));
  // Entries stand in the order each dependent first occurs on the lines.
  EXPECT_EQ(prereqs.entries().front().first, "load_boost_i");
  // The first two resources lines both end at load_boost_i and make one entry, so the third line,
  // to sickle_i, gives the second.
  EXPECT_EQ(prereqs.entries()[1].first, "sickle_i");
  for (const auto& [dependent, minima] : prereqs) {
    if (dependent != "load_boost_i") {
      EXPECT_EQ(minima.size(), 1U) << dependent;
    }
  }
  // Every confirmed link is also a connector line, so merging changes nothing.
  EXPECT_EQ(CONFIRMED_PREREQUISITES().size(), 20U);
  for (const auto& [dependent, minima] : CONFIRMED_PREREQUISITES()) {
    for (const auto& [predecessor, minimum] : minima) {
      // The minimum level must agree too, not only the link.
      EXPECT_EQ(*prereqs.find(dependent)->find(predecessor), minimum) << dependent;
    }
  }
}

}  // namespace
}  // namespace zuv
