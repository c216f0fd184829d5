/*
 * Holds screen positions of research nodes, grouped by category and frame, and looks them up by
 * category and frame index. FRAME_NODES converts the constexpr rows into ordered maps from node id
 * to ScreenPoint on its first call. The int64 overload of frame_nodes does the lookup, the Json
 * overload unpacks its value and hands it on, and the bool overload refuses. An unknown category
 * or unusable index yields one shared empty map instead of an exception, so the result can be
 * searched without a separate test.
 */
#include "catalogs/research_frames.hpp"

#include <span>

#include "core/json.hpp"

namespace zuv {
namespace research_frames {
namespace {

// One node in one frame. The point belongs to the frame, not to the node: load_boost_i is at y
// 239, 286 and 143 in the first three resources frames.
struct FrameRow {
  std::string_view id;
  int x;
  int y;
};

// clang-format off
constexpr FrameRow k_resources_0[] = {{"compound_plow_i", 71, 76}, {"circular_saw_i", 327, 77}, {"load_boost_i", 199, 239}, {"sickle_i", 71, 327}, {"sharp_axe_i", 327, 327}, {"depot_i", 200, 490}};
// compound_plow_i has no row here, although circular_saw_i, about level with it in the frame
// before, has one. Callers must therefore expect find on a view to return null for a valid
// technology.
constexpr FrameRow k_resources_1[] = {{"circular_saw_i", 327, 123}, {"load_boost_i", 200, 286}, {"sickle_i", 71, 373}, {"sharp_axe_i", 327, 373}, {"depot_i", 200, 537}};
constexpr FrameRow k_resources_2[] = {{"load_boost_i", 200, 143}, {"sickle_i", 71, 230}, {"sharp_axe_i", 327, 230}, {"depot_i", 200, 394}, {"alloy_drill_i", 200, 518}};
constexpr FrameRow k_resources_3[] = {{"sickle_i", 71, 143}, {"sharp_axe_i", 327, 143}, {"depot_i", 200, 307}, {"alloy_drill_i", 200, 431}, {"pickaxe_i", 71, 518}, {"spelunking_i", 327, 518}};
constexpr FrameRow k_resources_4[] = {{"depot_i", 200, 143}, {"alloy_drill_i", 200, 267}, {"pickaxe_i", 71, 354}, {"spelunking_i", 327, 354}, {"load_boost_ii", 200, 518}};
constexpr FrameRow k_resources_5[] = {{"pickaxe_i", 71, 124}, {"spelunking_i", 327, 124}, {"load_boost_ii", 200, 288}, {"blast_furnace_i", 200, 412}, {"minecart_i", 200, 536}};
constexpr FrameRow k_resources_6[] = {{"load_boost_ii", 200, 163}, {"blast_furnace_i", 200, 287}, {"minecart_i", 200, 411}, {"compound_plow_ii", 71, 498}, {"circular_saw_ii", 327, 498}};
constexpr FrameRow k_resources_7[] = {{"blast_furnace_i", 200, 225}, {"minecart_i", 200, 349}, {"compound_plow_ii", 71, 436}, {"circular_saw_ii", 327, 436}};
// Rows follow the scan order of ResearchGroup::order, not the height on screen: spelunking_ii at y
// 472 comes after pickaxe_ii and minecart_ii at 522, because the centre chain is scanned after
// both branches.
constexpr FrameRow k_resources_8[] = {{"compound_plow_ii", 71, 95}, {"sickle_ii", 71, 183}, {"circular_saw_ii", 327, 95}, {"two_man_saw_ii", 327, 183}, {"depot_ii", 200, 347}, {"alloy_drill_ii", 71, 434}, {"pickaxe_ii", 71, 522}, {"blast_furnace_ii", 327, 434}, {"minecart_ii", 327, 522}, {"spelunking_ii", 200, 472}};
constexpr FrameRow k_development_0[] = {{"architecture_i", 200, 92}, {"physique_i", 71, 179}, {"rapid_march_i", 327, 179}, {"medical_facilities_i", 199, 343}, {"research_i", 200, 467}, {"healing_i", 71, 555}, {"tax_rate_i", 327, 555}};
constexpr FrameRow k_development_1[] = {{"medical_facilities_i", 200, 181}, {"research_i", 200, 305}, {"healing_i", 71, 392}, {"wounded_conversion_i", 71, 480}, {"tax_rate_i", 327, 392}};
// Nodes shared with the frame before move by one common offset, which helps to check an edited
// row: research_i goes from 305 to 243, healing_i from 392 to 330 and wounded_conversion_i from
// 480 to 418, each 62 less.
constexpr FrameRow k_development_2[] = {{"research_i", 200, 243}, {"healing_i", 71, 330}, {"wounded_conversion_i", 71, 418}, {"tax_rate_i", 327, 330}};
constexpr FrameRow k_development_3[] = {{"healing_i", 71, 161}, {"wounded_conversion_i", 71, 249}, {"tax_rate_i", 327, 161}, {"architecture_ii", 200, 413}, {"physique_ii", 71, 500}, {"rapid_march_ii", 327, 500}};
constexpr FrameRow k_development_4[] = {{"wounded_conversion_i", 71, 205}, {"architecture_ii", 200, 369}, {"physique_ii", 71, 456}, {"rapid_march_ii", 327, 456}};
constexpr FrameRow k_development_5[] = {{"architecture_ii", 200, 143}, {"physique_ii", 71, 230}, {"rapid_march_ii", 327, 230}, {"medical_facilities_ii", 200, 394}, {"research_ii", 200, 518}};
constexpr FrameRow k_development_6[] = {{"physique_ii", 71, 95}, {"rapid_march_ii", 327, 95}, {"medical_facilities_ii", 200, 259}, {"research_ii", 200, 383}, {"healing_ii", 71, 470}, {"wounded_conversion_ii", 71, 558}, {"tax_rate_ii", 327, 470}};
constexpr FrameRow k_military_0[] = {{"draft_i", 200, 93}, {"horsemanship_i", 71, 179}, {"sharp_sword_i", 109, 287}, {"mage_staff_i", 291, 286}, {"hard_bow_i", 327, 181}, {"expansion_i", 199, 344}, {"legion_i", 200, 467}, {"cavalry_physique_i", 71, 555}, {"archer_physique_i", 326, 555}};
// Sibling branches need not share a y: the outer pair, at x 71 and 327, is at 382, while the inner
// pair, at x 109 and 290, is 107 lower at 489.
constexpr FrameRow k_military_1[] = {{"sharp_sword_i", 109, 114}, {"mage_staff_i", 290, 114}, {"expansion_i", 200, 171}, {"legion_i", 200, 295}, {"cavalry_physique_i", 71, 382}, {"infantry_physique_i", 109, 489}, {"mage_physique_i", 290, 489}, {"archer_physique_i", 327, 382}, {"horseshoes_i", 200, 546}};
constexpr FrameRow k_military_2[] = {{"expansion_i", 200, 143}, {"legion_i", 200, 267}, {"cavalry_physique_i", 71, 354}, {"infantry_physique_i", 109, 461}, {"mage_physique_i", 290, 461}, {"archer_physique_i", 327, 354}, {"horseshoes_i", 200, 518}};
constexpr FrameRow k_military_3[] = {{"cavalry_physique_i", 71, 143}, {"infantry_physique_i", 109, 250}, {"mage_physique_i", 290, 250}, {"archer_physique_i", 327, 143}, {"horseshoes_i", 200, 307}, {"leadership_i", 200, 431}, {"cavalry_armor_i", 71, 518}, {"leather_armor_i", 327, 518}};
constexpr FrameRow k_military_4[] = {{"infantry_physique_i", 109, 143}, {"mage_physique_i", 290, 143}, {"horseshoes_i", 200, 200}, {"leadership_i", 200, 324}, {"cavalry_armor_i", 71, 411}, {"iron_shield_i", 109, 518}, {"mage_robes_i", 290, 518}, {"leather_armor_i", 327, 411}};
constexpr FrameRow k_military_5[] = {{"leadership_i", 200, 205}, {"cavalry_armor_i", 71, 292}, {"iron_shield_i", 109, 399}, {"mage_robes_i", 290, 399}, {"leather_armor_i", 327, 292}, {"legion_ii", 200, 456}};
constexpr FrameRow k_military_6[] = {{"iron_shield_i", 109, 178}, {"mage_robes_i", 290, 178}, {"legion_ii", 200, 235}, {"draft_ii", 200, 359}, {"expansion_ii", 200, 483}};
constexpr FrameRow k_military_7[] = {{"legion_ii", 200, 109}, {"draft_ii", 200, 233}, {"expansion_ii", 200, 357}, {"horsemanship_ii", 71, 444}, {"sharp_sword_ii", 109, 551}, {"mage_staff_ii", 290, 551}, {"hard_bow_ii", 327, 444}};
constexpr FrameRow k_military_8[] = {{"expansion_ii", 200, 143}, {"horsemanship_ii", 71, 230}, {"sharp_sword_ii", 109, 337}, {"mage_staff_ii", 290, 337}, {"hard_bow_ii", 327, 230}, {"horseshoes_ii", 200, 394}, {"legion_iii", 200, 518}};
constexpr FrameRow k_military_9[] = {{"sharp_sword_ii", 109, 143}, {"mage_staff_ii", 290, 143}, {"horseshoes_ii", 200, 200}, {"legion_iii", 200, 324}, {"cavalry_physique_ii", 71, 411}, {"infantry_physique_ii", 109, 518}, {"mage_physique_ii", 290, 518}, {"archer_physique_ii", 327, 411}};
constexpr FrameRow k_military_10[] = {{"horseshoes_ii", 200, 143}, {"legion_iii", 200, 267}, {"cavalry_physique_ii", 71, 354}, {"infantry_physique_ii", 109, 461}, {"mage_physique_ii", 290, 461}, {"archer_physique_ii", 327, 354}, {"leadership_ii", 200, 518}};
constexpr FrameRow k_military_11[] = {{"legion_iii", 200, 94}, {"cavalry_physique_ii", 71, 181}, {"infantry_physique_ii", 109, 288}, {"mage_physique_ii", 290, 288}, {"archer_physique_ii", 327, 181}, {"leadership_ii", 200, 345}, {"cavalry_armor_ii", 71, 432}, {"iron_shield_ii", 109, 539}, {"mage_robes_ii", 290, 539}, {"leather_armor_ii", 327, 432}, {"leadership_iii", 200, 596}};
constexpr FrameRow k_city_defense_0[] = {{"sturdy_defense_i", 200, 94}, {"golem_recruitment_i", 200, 218}, {"golem_blade_i", 71, 305}, {"iron_armor_i", 327, 305}, {"guard_blessing_i", 200, 343}, {"golem_legion_i", 200, 469}, {"alliance_defense_i", 200, 593}};
constexpr FrameRow k_city_defense_1[] = {{"golem_recruitment_i", 200, 143}, {"golem_blade_i", 71, 230}, {"iron_armor_i", 327, 230}, {"guard_blessing_i", 200, 268}, {"golem_legion_i", 200, 394}, {"alliance_defense_i", 200, 518}};
// Which rows a frame has cannot be worked out from the offset. The shared nodes move up by 63 from
// the frame before, which would put golem_blade_i at 167, yet it has no row here.
constexpr FrameRow k_city_defense_2[] = {{"guard_blessing_i", 200, 205}, {"golem_legion_i", 200, 331}, {"alliance_defense_i", 200, 455}};
constexpr FrameRow k_city_defense_3[] = {{"golem_legion_i", 200, 101}, {"alliance_defense_i", 200, 225}, {"sturdy_defense_ii", 200, 349}, {"golem_recruitment_ii", 200, 473}, {"golem_blade_ii", 71, 560}, {"iron_armor_ii", 327, 560}};
constexpr FrameRow k_city_defense_4[] = {{"alliance_defense_i", 200, 144}, {"sturdy_defense_ii", 200, 268}, {"golem_recruitment_ii", 200, 392}, {"golem_blade_ii", 71, 479}, {"iron_armor_ii", 327, 479}, {"guard_blessing_ii", 200, 517}};
constexpr FrameRow k_city_defense_5[] = {{"sturdy_defense_ii", 200, 95}, {"golem_recruitment_ii", 200, 219}, {"golem_blade_ii", 71, 306}, {"iron_armor_ii", 327, 306}, {"guard_blessing_ii", 200, 344}, {"golem_legion_ii", 200, 470}, {"alliance_defense_ii", 200, 594}};
constexpr FrameRow k_guardian_force_0[] = {{"angel_rally_i", 200, 95}, {"angel_formation_i", 200, 219}, {"angel_attack_i", 71, 306}, {"angel_defense_i", 327, 306}, {"angel_hp_i", 200, 344}, {"guardian_conversion_1", 200, 470}, {"guardian_limit_1", 200, 594}};
constexpr FrameRow k_guardian_force_1[] = {{"angel_defense_i", 327, 186}, {"angel_hp_i", 200, 224}, {"guardian_conversion_1", 200, 350}, {"guardian_limit_1", 200, 474}};
constexpr FrameRow k_guardian_force_2[] = {{"angel_hp_i", 200, 143}, {"guardian_conversion_1", 200, 269}, {"guardian_limit_1", 200, 393}, {"angel_rally_ii", 200, 517}};
constexpr FrameRow k_guardian_force_3[] = {{"guardian_conversion_1", 200, 101}, {"guardian_limit_1", 200, 225}, {"angel_rally_ii", 200, 349}, {"angel_formation_ii", 200, 473}, {"angel_attack_ii", 71, 560}, {"angel_defense_ii", 327, 560}};
constexpr FrameRow k_guardian_force_4[] = {{"guardian_limit_1", 200, 144}, {"angel_rally_ii", 200, 268}, {"angel_formation_ii", 200, 392}, {"angel_attack_ii", 71, 479}, {"angel_defense_ii", 327, 479}, {"angel_hp_ii", 200, 517}};
// Offsets agree just to within a few pixels here: from the frame before, angel_rally_ii moves by
// 173, angel_formation_ii by 171 and angel_defense_ii by 170. Compare positions with a tolerance,
// not for equality.
constexpr FrameRow k_guardian_force_5[] = {{"angel_rally_ii", 200, 95}, {"angel_formation_ii", 199, 221}, {"angel_attack_ii", 71, 308}, {"angel_defense_ii", 327, 309}, {"angel_hp_ii", 199, 346}, {"guardian_conversion_2", 199, 471}, {"guardian_limit_2", 199, 596}};
// The place in this list is the frame_index that callers pass, 0 to 8 here. Inserting or removing
// a frame in the middle renumbers those after it.
constexpr std::span<const FrameRow> k_resources[] = {k_resources_0, k_resources_1, k_resources_2, k_resources_3, k_resources_4, k_resources_5, k_resources_6, k_resources_7, k_resources_8};
constexpr std::span<const FrameRow> k_development[] = {k_development_0, k_development_1, k_development_2, k_development_3, k_development_4, k_development_5, k_development_6};
// Twelve frames, indices 0 to 11, against six for city_defense. The valid range differs by
// category, so the lookup takes it from the converted list's size.
constexpr std::span<const FrameRow> k_military[] = {k_military_0, k_military_1, k_military_2, k_military_3, k_military_4, k_military_5, k_military_6, k_military_7, k_military_8, k_military_9, k_military_10, k_military_11};
constexpr std::span<const FrameRow> k_city_defense[] = {k_city_defense_0, k_city_defense_1, k_city_defense_2, k_city_defense_3, k_city_defense_4, k_city_defense_5};
constexpr std::span<const FrameRow> k_guardian_force[] = {k_guardian_force_0, k_guardian_force_1, k_guardian_force_2, k_guardian_force_3, k_guardian_force_4, k_guardian_force_5};
// clang-format on

struct CategoryFrames {
  std::string_view category;
  // A span of spans over the constexpr arrays above; their static storage keeps both levels valid
  // without a copy.
  std::span<const std::span<const FrameRow>> frames;
};

// The ids must match CATEGORY_ORDER. A misspelt one raises nothing: lookups under the right id
// would get the empty frame, where category_edges throws for an id it does not know.
constexpr CategoryFrames kCategories[] = {
    {"resources", k_resources},
    {"development", k_development},
    {"military", k_military},
    {"city_defense", k_city_defense},
    {"guardian_force", k_guardian_force},
};

// frame_nodes returns references, so its fallback needs an object that outlives the call. The
// paths without a view share this one const map.
const FrameNodes& empty_frame() {
  static const FrameNodes empty;
  return empty;
}

}  // namespace
}  // namespace research_frames

// The position of each view in its vector equals its place in the frame list; frame_nodes relies
// on this when it indexes.
const OrderedMap<std::string_view, std::vector<FrameNodes>>& FRAME_NODES() {
  static const auto table = [] {
    OrderedMap<std::string_view, std::vector<FrameNodes>> built;
    for (const auto& [category, frames] : research_frames::kCategories) {
      std::vector<FrameNodes> views;
      for (const auto& rows : frames) {
        FrameNodes view;
        // A repeated id within one frame would keep its first place and take the later point,
        // without any error.
        for (const auto& row : rows)
          view.insert_or_assign(row.id, ScreenPoint{row.x, row.y});
        views.push_back(std::move(view));
      }
      built.insert_or_assign(category, std::move(views));
    }
    return built;
  }();
  return table;
}

// With the nine resources frames, index 8 returns the last view, while 9 and -1 return the empty
// one. An empty result does not tell an unknown category from a bad index.
const FrameNodes& frame_nodes(std::string_view category, std::int64_t frame_index) {
  const auto* frames = FRAME_NODES().find(category);
  // The null test comes first because the last test reads through frames. The bound is compared as
  // a 64-bit value before the cast to size_t, so a large index cannot wrap into range where size_t
  // is narrower.
  if (frames == nullptr || frame_index < 0 ||
      static_cast<std::uint64_t>(frame_index) >= frames->size()) {
    return research_frames::empty_frame();
  }
  return (*frames)[static_cast<std::size_t>(frame_index)];
}

// Without this overload a bool would convert to int64 and true would select frame 1. Between the
// overloads here, a plain int converts equally well to int64 and to bool, which makes the call
// ambiguous, so callers need to pass std::int64_t itself.
const FrameNodes& frame_nodes(std::string_view /*category*/, bool /*frame_index*/) {
  return research_frames::empty_frame();
}

// A value that is not an integer, or one for which json_int64 gives no result, ends in the empty
// frame before anything is dereferenced. Negative and too large indices are left to the int64
// overload.
const FrameNodes& frame_nodes(std::string_view category, const Json& frame_index) {
  if (!is_json_int(frame_index)) return research_frames::empty_frame();
  const auto index = json_int64(frame_index);
  return index ? frame_nodes(category, *index) : research_frames::empty_frame();
}

}  // namespace zuv
