// A profile's research settings: a target level per technology, an enable switch
// and a priority score per category; their defaults, validators and the orders in
// which the category trees are worked. Pure functions over the research catalog:
// any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogs/ordered_map.hpp"
#include "core/json_fwd.hpp"

namespace zuv {

// Technology id -> target level (0: no target); complete form: all 102 in catalog order.
using ResearchTargets = OrderedMap<std::string, int>;
// Category id -> enabled; complete form: the five in CATEGORY_ORDER.
using CategorySwitches = OrderedMap<std::string, bool>;
// Category id -> score 0..10, higher first; complete form: the five in CATEGORY_ORDER.
using CategoryPriorities = OrderedMap<std::string, int>;

struct CategoryCheck {
  bool allow_partial = false;  // missing categories take their defaults
};

struct TargetCheck {
  bool allow_partial = false;       // missing technologies count as 0
  bool check_prerequisites = true;  // targets must meet each other's minima
};

const ResearchTargets& default_targets();          // every technology at 0
CategoryPriorities default_category_priorities();  // every category at 5
CategorySwitches default_category_enabled();       // every category on

// Each takes a value as read from JSON or an editor and returns the complete form,
// the defaults overlaid with the value's entries. Raises ValueError with the
// message of the first failing check: type, foreign keys, missing keys, values in
// order, then (targets only) prerequisites.
CategorySwitches validate_category_enabled(const Json& enabled, CategoryCheck check = {});
CategoryPriorities validate_category_priorities(const Json& priorities, CategoryCheck check = {});
ResearchTargets validate_targets(const Json& targets, TargetCheck check = {});
// validate_targets's levels in catalog order, and the same as the JSON object a
// profile holds; the same checks and messages.
std::vector<int> target_levels(const Json& targets, TargetCheck check = {});
Json validated_targets_json(const Json& targets, TargetCheck check = {});

// The five category ids by descending score, ties in CATEGORY_ORDER. Scores are not
// validated; raises KeyError (the quoted id) when a category has none.
std::vector<std::string_view> categories_by_priority(const CategoryPriorities& priorities);

// categories_by_priority keeping only the enabled categories. The switches are
// validated strictly first (ValueError with validate_category_enabled's messages).
std::vector<std::string_view> enabled_categories_by_priority(const CategoryPriorities& priorities,
                                                             const Json& enabled);

}  // namespace zuv
