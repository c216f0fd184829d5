/*
 * Checks the table of scroll views, in which each category has a list of frames and each frame
 * maps the visible technologies to screen points. One test walks the whole table for counts,
 * bounds, overlap and coverage, and another compares a few frames point by point. The last one
 * covers the lookup by index, which answers an unusable category or index with an empty mapping
 * instead of an exception.
 */
#include "catalogs/research_frames.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json.hpp"

#include "catalogs/research_catalog.hpp"

namespace zuv {
namespace {

using Row = std::pair<std::string_view, ScreenPoint>;

TEST(ResearchFrames, FramesAndNodesPerCategory) {
  // One row per category in CATEGORY_ORDER, one number per frame. The rows hold 9, 7, 12, 6 and 6
  // frames, which gives the 40 expected at the end.
  const std::vector<std::vector<std::size_t>> counts = {
      {6, 5, 5, 6, 5, 5, 5, 4, 10}, {7, 5, 4, 6, 4, 5, 7}, {9, 9, 7, 8, 8, 6, 5, 7, 7, 8, 7, 11},
      {7, 6, 3, 6, 6, 7},           {7, 4, 4, 6, 6, 7},
  };
  ASSERT_EQ(FRAME_NODES().size(), 5U);
  std::size_t frames = 0;
  std::size_t positions = 0;
  for (std::size_t c = 0; c < 5; ++c) {
    const auto category = CATEGORY_ORDER[c];
    EXPECT_EQ(FRAME_NODES().entries()[c].first, category);
    const auto& views = *FRAME_NODES().find(category);
    ASSERT_EQ(views.size(), counts[c].size()) << category;
    // A set, because neighbouring frames repeat technologies: the resources frames hold 51
    // positions for only 22 technologies.
    std::set<std::string_view> seen;
    for (std::size_t f = 0; f < views.size(); ++f) {
      EXPECT_EQ(views[f].size(), counts[c][f]) << category << " frame " << f;
      for (const auto& [id, point] : views[f]) {
        const auto* tech = TECHS().find(id);
        // Must stop the test here, since the next line reads through the pointer.
        ASSERT_NE(tech, nullptr) << id;
        EXPECT_EQ(tech->category, category) << id;
        EXPECT_TRUE(point.y >= 53 && point.y <= 608) << id;
        EXPECT_TRUE(point.x >= 71 && point.x <= 327) << id;
        seen.insert(id);
      }
      // Frame 0 has nothing before it. Each later frame must share at least one technology with
      // the frame before.
      if (f > 0) {
        bool overlap = false;
        for (const auto& [id, point] : views[f])
          overlap = overlap || views[f - 1].contains(id);
        EXPECT_TRUE(overlap) << category << " frame " << f;
      }
      ++frames;
      positions += views[f].size();
    }
    // Every id seen was checked to belong to this category, so equal counts mean that no
    // technology is left out of the frames.
    EXPECT_EQ(seen.size(), CATEGORY_TECH_IDS().find(category)->size()) << category;
  }
  EXPECT_EQ(frames, 40U);
  EXPECT_EQ(positions, 250U);
}

TEST(ResearchFrames, MeasuredRows) {
  struct Case {
    std::string_view category;
    int frame;
    std::vector<Row> rows;
  };
  // Points are exact, so 199 and 200 in the same column are different values. The order of the
  // rows is compared as well.
  const Case cases[] = {
      {"development",
       0,
       {{"architecture_i", {200, 92}},
        {"physique_i", {71, 179}},
        {"rapid_march_i", {327, 179}},
        {"medical_facilities_i", {199, 343}},
        {"research_i", {200, 467}},
        {"healing_i", {71, 555}},
        {"tax_rate_i", {327, 555}}}},
      {"military",
       0,
       {{"draft_i", {200, 93}},
        {"horsemanship_i", {71, 179}},
        {"sharp_sword_i", {109, 287}},
        {"mage_staff_i", {291, 286}},
        {"hard_bow_i", {327, 181}},
        {"expansion_i", {199, 344}},
        {"legion_i", {200, 467}},
        {"cavalry_physique_i", {71, 555}},
        {"archer_physique_i", {326, 555}}}},
      {"resources",
       0,
       {{"compound_plow_i", {71, 76}},
        {"circular_saw_i", {327, 77}},
        {"load_boost_i", {199, 239}},
        {"sickle_i", {71, 327}},
        {"sharp_axe_i", {327, 327}},
        {"depot_i", {200, 490}}}},
      {"guardian_force",
       5,
       {{"angel_rally_ii", {200, 95}},
        {"angel_formation_ii", {199, 221}},
        {"angel_attack_ii", {71, 308}},
        {"angel_defense_ii", {327, 309}},
        {"angel_hp_ii", {199, 346}},
        {"guardian_conversion_2", {199, 471}},
        {"guardian_limit_2", {199, 596}}}},
  };
  for (const auto& c : cases) {
    const auto& view = frame_nodes(c.category, std::int64_t{c.frame});
    EXPECT_EQ(view.entries(), c.rows) << c.category << " frame " << c.frame;
  }
}

TEST(ResearchFrames, IndexesOutsideTheViewsGiveAnEmptyMapping) {
  // Resources has nine frames, so 8 is the last valid index and 9 the first that gives nothing.
  EXPECT_EQ(frame_nodes("resources", std::int64_t{8}).size(), 10U);
  EXPECT_EQ(frame_nodes("military", std::int64_t{11}).size(), 11U);
  EXPECT_TRUE(frame_nodes("resources", std::int64_t{9}).empty());
  EXPECT_TRUE(frame_nodes("resources", std::int64_t{-1}).empty());
  EXPECT_TRUE(frame_nodes("navy", std::int64_t{0}).empty());
  // A boolean is not taken as a number: true would otherwise give the 5 nodes of frame 1, and
  // false the 6 of frame 0.
  EXPECT_TRUE(frame_nodes("resources", true).empty());
  EXPECT_TRUE(frame_nodes("resources", false).empty());

  // Only a JSON integer in range selects a frame. Text "0" and 0.0 must not reach frame 0, and the
  // two integers too large for a signed 64-bit index must not wrap round to a valid one.
  const std::pair<Json, std::size_t> data_indexes[] = {
      {Json(8), 10},
      {Json(true), 0},
      {Json(false), 0},
      {Json("0"), 0},
      {Json(0.0), 0},
      {Json(nullptr), 0},
      {Json(-1), 0},
      {Json(18446744073709551615ULL), 0},
      {json_loads("100000000000000000000008"), 0},
  };
  for (const auto& [index, size] : data_indexes) {
    EXPECT_EQ(frame_nodes("resources", index).size(), size) << json_dumps(index);
  }
}

}  // namespace
}  // namespace zuv
