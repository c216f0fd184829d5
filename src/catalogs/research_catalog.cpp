/*
 * Turns constexpr rows of technologies and hand-written tree shapes into ordered lookup tables.
 * The rows supply names, levels, labels and selection points; build_groups supplies the shapes,
 * from which the scan orders and connector lines follow. The lines, merged with the confirmed
 * links, give the prerequisite minima. Each accessor builds its table in a function-local static
 * on first use and pulls in the tables it needs, so callers need no set order. Rows and shapes are
 * joined by the spelling of ids alone.
 */
#include "catalogs/research_catalog.hpp"

#include <span>

#include "core/exceptions.hpp"
#include "core/py_repr.hpp"

namespace zuv {
namespace {

// Carries no category: TECHS adds the id of the CategoryRow whose span holds the row. The views
// point at string literals, so the tables can copy them without owning text.
struct TechRow {
  std::string_view id;
  std::string_view name;
  int max_level;
};

// clang-format off
constexpr TechRow kResources[] = {
    {"load_boost_i", "Load Boost I", 10}, {"compound_plow_i", "Compound Plow I", 5},
    {"sickle_i", "Sickle I", 10}, {"circular_saw_i", "Circular Saw I", 5},
    {"sharp_axe_i", "Sharp Axe I", 10}, {"depot_i", "Depot I", 10},
    {"alloy_drill_i", "Alloy Drill I", 5}, {"pickaxe_i", "Pickaxe I", 10},
    {"spelunking_i", "Spelunking I", 5}, {"load_boost_ii", "Load Boost II", 10},
    {"blast_furnace_i", "Blast Furnace I", 5}, {"minecart_i", "Minecart I", 10},
    {"compound_plow_ii", "Compound Plow II", 5}, {"sickle_ii", "Sickle II", 10},
    {"circular_saw_ii", "Circular Saw II", 5}, {"two_man_saw_ii", "Two-man Saw II", 10},
    {"depot_ii", "Depot II", 10}, {"alloy_drill_ii", "Alloy Drill II", 5},
    {"pickaxe_ii", "Pickaxe II", 10}, {"spelunking_ii", "Spelunking II", 5},
    {"blast_furnace_ii", "Blast Furnace II", 5}, {"minecart_ii", "Minecart II", 10},
};

// Row order carries through TECHS to CATEGORY_TECH_IDS and MAX_LEVELS. A new row also needs a node
// in build_groups, or the technology has a record but no scan place and no connector lines.
constexpr TechRow kDevelopment[] = {
    {"architecture_i", "Architecture I", 10}, {"physique_i", "Physique I", 10},
    {"rapid_march_i", "Rapid March I", 10}, {"medical_facilities_i", "Medical Facilities I", 5},
    {"research_i", "Research I", 10}, {"healing_i", "Healing I", 5},
    {"wounded_conversion_i", "Wounded Conversion I", 5}, {"tax_rate_i", "Tax Rate I", 5},
    {"architecture_ii", "Architecture II", 10}, {"physique_ii", "Physique II", 10},
    {"rapid_march_ii", "Rapid March II", 10}, {"medical_facilities_ii", "Medical Facilities II", 5},
    {"research_ii", "Research II", 10}, {"healing_ii", "Healing II", 5},
    {"wounded_conversion_ii", "Wounded Conversion II", 5}, {"tax_rate_ii", "Tax Rate II", 5},
};

// Legion I, II and III stop at level 1, so a prerequisite minimum above 1 on one of them could not
// be met by an allowed target.
constexpr TechRow kMilitary[] = {
    {"draft_i", "Draft I", 10}, {"horsemanship_i", "Horsemanship I", 5},
    {"sharp_sword_i", "Sharp Sword I", 5}, {"mage_staff_i", "Mage Staff I", 5},
    {"hard_bow_i", "Hard Bow I", 5}, {"expansion_i", "Expansion I", 5},
    {"legion_i", "Legion I", 1}, {"cavalry_physique_i", "Cavalry Physique I", 5},
    {"infantry_physique_i", "Infantry Physique I", 5}, {"mage_physique_i", "Mage Physique I", 5},
    {"archer_physique_i", "Archer Physique I", 5}, {"horseshoes_i", "Horseshoes I", 10},
    {"leadership_i", "Leadership I", 10}, {"cavalry_armor_i", "Cavalry Armor I", 5},
    {"iron_shield_i", "Iron Shield I", 5}, {"mage_robes_i", "Mage Robes I", 5},
    {"leather_armor_i", "Leather Armor I", 5}, {"legion_ii", "Legion II", 1},
    {"draft_ii", "Draft II", 10}, {"expansion_ii", "Expansion II", 5},
    {"horsemanship_ii", "Horsemanship II", 10}, {"sharp_sword_ii", "Sharp Sword II", 10},
    {"mage_staff_ii", "Mage Staff II", 10}, {"hard_bow_ii", "Hard Bow II", 10},
    {"horseshoes_ii", "Horseshoes II", 10}, {"legion_iii", "Legion III", 1},
    {"cavalry_physique_ii", "Cavalry Physique II", 10}, {"infantry_physique_ii", "Infantry Physique II", 10},
    {"mage_physique_ii", "Mage Physique II", 10}, {"archer_physique_ii", "Archer Physique II", 10},
    {"leadership_ii", "Leadership II", 10}, {"cavalry_armor_ii", "Cavalry Armor II", 10},
    {"iron_shield_ii", "Iron Shield II", 10}, {"mage_robes_ii", "Mage Robes II", 10},
    {"leather_armor_ii", "Leather Armor II", 10}, {"leadership_iii", "Leadership III", 10},
};

constexpr TechRow kCityDefense[] = {
    {"sturdy_defense_i", "Sturdy Defense I", 10}, {"golem_recruitment_i", "Golem Recruitment I", 10},
    {"golem_blade_i", "Golem Blade I", 10}, {"iron_armor_i", "Iron Armor I", 10},
    {"guard_blessing_i", "Guard Blessing I", 10}, {"golem_legion_i", "Golem Legion I", 10},
    {"alliance_defense_i", "Alliance Defense I", 5}, {"sturdy_defense_ii", "Sturdy Defense II", 10},
    {"golem_recruitment_ii", "Golem Recruitment II", 10}, {"golem_blade_ii", "Golem Blade II", 10},
    {"iron_armor_ii", "Iron Armor II", 10}, {"guard_blessing_ii", "Guard Blessing II", 10},
    {"golem_legion_ii", "Golem Legion II", 10}, {"alliance_defense_ii", "Alliance Defense II", 5},
};

constexpr TechRow kGuardianForce[] = {
    {"angel_rally_i", "Angel Rally I", 5}, {"angel_formation_i", "Angel Formation I", 5},
    {"angel_attack_i", "Angel Attack I", 5}, {"angel_defense_i", "Angel Defense I", 5},
    {"angel_hp_i", "Angel HP I", 5}, {"guardian_conversion_1", "Guardian Conversion 1", 5},
    {"guardian_limit_1", "Guardian Limit 1", 5}, {"angel_rally_ii", "Angel Rally II", 10},
    {"angel_formation_ii", "Angel Formation II", 10}, {"angel_attack_ii", "Angel Attack II", 10},
    {"angel_defense_ii", "Angel Defense II", 10}, {"angel_hp_ii", "Angel HP II", 10},
    {"guardian_conversion_2", "Guardian Conversion 2", 10}, {"guardian_limit_2", "Guardian Limit 2", 10},
};
// clang-format on

struct CategoryRow {
  std::string_view id;
  std::string_view label;
  ScreenPoint selection;
  std::span<const TechRow> techs;
};

// Same order as CATEGORY_ORDER. TECHS, the labels and the points follow this array, while
// CATEGORY_TECH_IDS and TARGET_PREREQUISITES walk CATEGORY_ORDER, so a new or moved category has
// to change in both and in build_groups.
constexpr CategoryRow kCategories[] = {
    {"resources", "Resources", {200, 151}, kResources},
    {"development", "Development", {100, 225}, kDevelopment},
    {"military", "Military", {300, 225}, kMilitary},
    {"city_defense", "City Defense", {134, 350}, kCityDefense},
    {"guardian_force", "Guardian Force", {267, 350}, kGuardianForce},
};

using Chain = std::vector<std::string_view>;

// The braces fill ResearchGroup by position, so the arguments must keep that struct's field order.
// A group with roots but no centre chain passes an empty third argument, as load_boost_i does.
ResearchGroup group(std::string_view main, std::vector<Chain> branches = {},
                    Chain center_after = {}, Chain before = {}) {
  return ResearchGroup{main, std::move(branches), std::move(center_after), std::move(before)};
}

// Groups run from the top of a tree down, and edges_of links each later group to the centre column
// above it, so swapping two groups changes prerequisites as well as scan order.
OrderedMap<std::string_view, std::vector<ResearchGroup>> build_groups() {
  OrderedMap<std::string_view, std::vector<ResearchGroup>> groups;
  groups.insert_or_assign(
      "resources",
      {
          group("load_boost_i", {{"sickle_i"}, {"sharp_axe_i"}}, {},
                {"compound_plow_i", "circular_saw_i"}),
          group("depot_i"),
          group("alloy_drill_i", {{"pickaxe_i"}, {"spelunking_i"}}),
          group("load_boost_ii"),
          group("blast_furnace_i"),
          group("minecart_i",
                {{"compound_plow_ii", "sickle_ii"}, {"circular_saw_ii", "two_man_saw_ii"}}),
          group("depot_ii", {{"alloy_drill_ii", "pickaxe_ii"}, {"blast_furnace_ii", "minecart_ii"}},
                {"spelunking_ii"}),
      });
  // Ids in one inner list form a chain; separate lists hang side by side. So wounded_conversion_i
  // depends on healing_i, but tax_rate_i directly on research_i.
  groups.insert_or_assign(
      "development",
      {
          group("architecture_i", {{"physique_i"}, {"rapid_march_i"}}),
          group("medical_facilities_i"),
          group("research_i", {{"healing_i", "wounded_conversion_i"}, {"tax_rate_i"}}),
          group("architecture_ii", {{"physique_ii"}, {"rapid_march_ii"}}),
          group("medical_facilities_ii"),
          group("research_ii", {{"healing_ii", "wounded_conversion_ii"}, {"tax_rate_ii"}}),
      });
  groups.insert_or_assign(
      "military",
      {
          group("draft_i",
                {{"horsemanship_i"}, {"sharp_sword_i"}, {"mage_staff_i"}, {"hard_bow_i"}}),
          group("expansion_i"),
          group("legion_i", {{"cavalry_physique_i"},
                             {"infantry_physique_i"},
                             {"mage_physique_i"},
                             {"archer_physique_i"}}),
          group("horseshoes_i"),
          group("leadership_i",
                {{"cavalry_armor_i"}, {"iron_shield_i"}, {"mage_robes_i"}, {"leather_armor_i"}}),
          group("legion_ii"),
          group("draft_ii"),
          group("expansion_ii",
                {{"horsemanship_ii"}, {"sharp_sword_ii"}, {"mage_staff_ii"}, {"hard_bow_ii"}}),
          group("horseshoes_ii"),
          group("legion_iii", {{"cavalry_physique_ii"},
                               {"infantry_physique_ii"},
                               {"mage_physique_ii"},
                               {"archer_physique_ii"}}),
          group(
              "leadership_ii",
              {{"cavalry_armor_ii"}, {"iron_shield_ii"}, {"mage_robes_ii"}, {"leather_armor_ii"}}),
          group("leadership_iii"),
      });
  // guard_blessing_i is in center_after, so the next group hangs from it: golem_legion_i depends
  // on guard_blessing_i, not on golem_recruitment_i.
  groups.insert_or_assign(
      "city_defense",
      {
          group("sturdy_defense_i"),
          group("golem_recruitment_i", {{"golem_blade_i"}, {"iron_armor_i"}}, {"guard_blessing_i"}),
          group("golem_legion_i"),
          group("alliance_defense_i"),
          group("sturdy_defense_ii"),
          group("golem_recruitment_ii", {{"golem_blade_ii"}, {"iron_armor_ii"}},
                {"guard_blessing_ii"}),
          group("golem_legion_ii"),
          group("alliance_defense_ii"),
      });
  groups.insert_or_assign(
      "guardian_force",
      {
          group("angel_rally_i"),
          group("angel_formation_i", {{"angel_attack_i"}, {"angel_defense_i"}}, {"angel_hp_i"}),
          group("guardian_conversion_1"),
          group("guardian_limit_1"),
          group("angel_rally_ii"),
          group("angel_formation_ii", {{"angel_attack_ii"}, {"angel_defense_ii"}}, {"angel_hp_ii"}),
          group("guardian_conversion_2"),
          group("guardian_limit_2"),
      });
  return groups;
}

// Dependent <- predecessor, each at minimum 1: the links the game is known to enforce.
constexpr std::pair<std::string_view, std::string_view> kConfirmed[] = {
    {"physique_i", "architecture_i"},
    {"rapid_march_i", "architecture_i"},
    {"medical_facilities_i", "architecture_i"},
    {"research_i", "medical_facilities_i"},
    {"healing_i", "research_i"},
    {"tax_rate_i", "research_i"},
    {"wounded_conversion_i", "healing_i"},
    {"architecture_ii", "research_i"},
    {"physique_ii", "architecture_ii"},
    {"rapid_march_ii", "architecture_ii"},
    {"medical_facilities_ii", "architecture_ii"},
    {"research_ii", "medical_facilities_ii"},
    {"healing_ii", "research_ii"},
    {"tax_rate_ii", "research_ii"},
    {"wounded_conversion_ii", "healing_ii"},
    {"alloy_drill_i", "depot_i"},
    {"expansion_i", "draft_i"},
    {"archer_physique_i", "legion_i"},
    {"draft_ii", "legion_ii"},
    {"blast_furnace_i", "load_boost_ii"},
};

// Flattens the groups into (predecessor, dependent) pairs, in the sequence that later sets the key
// order of TARGET_PREREQUISITES. For the depot_ii group it yields minecart_i to depot_ii, depot_ii
// to alloy_drill_ii, alloy_drill_ii to pickaxe_ii, depot_ii to blast_furnace_ii, blast_furnace_ii
// to minecart_ii, and last depot_ii to spelunking_ii.
ConnectorLines edges_of(const std::vector<ResearchGroup>& groups) {
  ConnectorLines lines;
  // The by-value view steps down the chain, so the caller's main node stays as it was. An empty
  // chain adds no line.
  const auto chain_lines = [&lines](std::string_view from, const Chain& chain) {
    for (const auto node : chain) {
      lines.emplace_back(from, node);
      from = node;
    }
  };
  std::string_view previous;
  for (const auto& g : groups) {
    if (!previous.empty()) lines.emplace_back(previous, g.main);
    for (const auto root : g.before)
      lines.emplace_back(root, g.main);
    for (const auto& chain : g.branches)
      chain_lines(g.main, chain);
    chain_lines(g.main, g.center_after);
    // Branches do not move the centre column: after the draft_i group the next one still links
    // from draft_i, although four branches hang there.
    previous = g.center_after.empty() ? g.main : g.center_after.back();
  }
  return lines;
}

}  // namespace

// Walks one whole branch before the next, not level by level: the research_i group gives
// research_i, healing_i, wounded_conversion_i, tax_rate_i. CATEGORY_TECH_ORDER joins these lists.
std::vector<std::string_view> ResearchGroup::order() const {
  std::vector<std::string_view> nodes(before.begin(), before.end());
  nodes.push_back(main);
  for (const auto& chain : branches)
    nodes.insert(nodes.end(), chain.begin(), chain.end());
  nodes.insert(nodes.end(), center_after.begin(), center_after.end());
  return nodes;
}

const OrderedMap<std::string_view, std::string_view>& CATEGORY_LABELS() {
  // The language runs this initialiser once even when threads arrive together; the others wait and
  // then read the finished table. If building throws, the static stays unset and the next call
  // tries again. The other accessors use the same pattern.
  static const auto table = [] {
    OrderedMap<std::string_view, std::string_view> built;
    for (const auto& c : kCategories)
      built.insert_or_assign(c.id, c.label);
    return built;
  }();
  return table;
}

const OrderedMap<std::string_view, ScreenPoint>& CATEGORY_SELECTION_POINTS() {
  static const auto table = [] {
    OrderedMap<std::string_view, ScreenPoint> built;
    for (const auto& c : kCategories)
      built.insert_or_assign(c.id, c.selection);
    return built;
  }();
  return table;
}

const OrderedMap<std::string_view, ResearchTech>& TECHS() {
  static const auto table = [] {
    OrderedMap<std::string_view, ResearchTech> built;
    for (const auto& c : kCategories) {
      // Ids share one key space across the categories. A repeated id would keep its first place
      // but take the later name, category and level, and so drop out of the first category's id
      // list.
      for (const auto& t : c.techs)
        built.insert_or_assign(t.id, ResearchTech{t.id, t.name, c.id, t.max_level});
    }
    return built;
  }();
  return table;
}

// Filters TECHS once per category, which gives row order rather than scan order: resources begins
// load_boost_i, compound_plow_i here, but compound_plow_i, circular_saw_i in CATEGORY_TECH_ORDER.
const OrderedMap<std::string_view, TechIdList>& CATEGORY_TECH_IDS() {
  static const auto table = [] {
    OrderedMap<std::string_view, TechIdList> built;
    for (const auto category : CATEGORY_ORDER) {
      TechIdList ids;
      for (const auto& [id, tech] : TECHS()) {
        if (tech.category == category) ids.push_back(id);
      }
      built.insert_or_assign(category, std::move(ids));
    }
    return built;
  }();
  return table;
}

const OrderedMap<std::string_view, int>& MAX_LEVELS() {
  static const auto table = [] {
    OrderedMap<std::string_view, int> built;
    for (const auto& [id, tech] : TECHS())
      built.insert_or_assign(id, tech.max_level);
    return built;
  }();
  return table;
}

const OrderedMap<std::string_view, std::vector<ResearchGroup>>& GROUPS() {
  static const auto table = build_groups();
  return table;
}

const OrderedMap<std::string_view, TechIdList>& CATEGORY_TECH_ORDER() {
  static const auto table = [] {
    OrderedMap<std::string_view, TechIdList> built;
    for (const auto& [category, groups] : GROUPS()) {
      TechIdList ids;
      for (const auto& g : groups) {
        const auto nodes = g.order();
        ids.insert(ids.end(), nodes.begin(), nodes.end());
      }
      built.insert_or_assign(category, std::move(ids));
    }
    return built;
  }();
  return table;
}

const Prerequisites& CONFIRMED_PREREQUISITES() {
  static const auto table = [] {
    Prerequisites built;
    for (const auto& [dependent, predecessor] : kConfirmed) {
      // Stores a fresh one-entry map, so a second kConfirmed row for the same dependent would
      // replace the first instead of adding to it. The present rows name each dependent once.
      built.insert_or_assign(dependent, OrderedMap<std::string_view, int>{{predecessor, 1}});
    }
    return built;
  }();
  return table;
}

const ConnectorLines& category_edges(std::string_view category) {
  static const auto table = [] {
    OrderedMap<std::string_view, ConnectorLines> built;
    for (const auto& [id, groups] : GROUPS())
      built.insert_or_assign(id, edges_of(groups));
    return built;
  }();
  const auto* lines = table.find(category);
  // Throwing keeps a misspelt category from being taken for a tree without lines.
  if (lines == nullptr) throw KeyError(repr_str(category));
  return *lines;
}

// Regroups the connector lines by dependent. load_boost_i gets two predecessors, compound_plow_i
// and circular_saw_i, each at minimum 1. A node without an incoming line, such as architecture_i,
// has no key, so a failed lookup of a known technology means it has no prerequisite.
const Prerequisites& TARGET_PREREQUISITES() {
  static const auto table = [] {
    Prerequisites built;
    // Finds or creates a dependent's inner map. The contains test is needed because assigning an
    // empty map would wipe the predecessors gathered so far. The reference points into the outer
    // map's vector, so it must not be kept across a call that adds another dependent.
    const auto entry = [&built](std::string_view dependent) -> OrderedMap<std::string_view, int>& {
      if (!built.contains(dependent)) built.insert_or_assign(dependent, {});
      return *built.find(dependent);
    };
    for (const auto category : CATEGORY_ORDER) {
      for (const auto& [predecessor, dependent] : category_edges(category)) {
        entry(dependent).insert_or_assign(predecessor, 1);
      }
    }
    // Runs after the lines so that a confirmed minimum replaces the line's value while the
    // predecessor keeps its place. With the present rows nothing changes, as each confirmed pair
    // is also a connector line at minimum 1; a pair on no line would be added.
    for (const auto& [dependent, minima] : CONFIRMED_PREREQUISITES()) {
      auto& merged = entry(dependent);
      for (const auto& [predecessor, minimum] : minima)
        merged.insert_or_assign(predecessor, minimum);
    }
    return built;
  }();
  return table;
}

}  // namespace zuv
