/*
 * Builds the default construction plan from the catalog, maps saved adaptive goals onto that
 * plan's building instances, and validates whole plans. A plan passes through a copying filter
 * first, is then laid over the cached default, and only then are its goals checked. Castle
 * profiles go through the same validator once more as nested plans. The filter and the default
 * both treat a type with at most one level row as non-upgradable, so the two must stay in step.
 * Nothing here writes to its arguments; the shared state is the default plan, built once and then
 * only read.
 */
#include "catalogs/construction_plan.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "catalogs/construction_catalog.hpp"
#include "core/exceptions.hpp"
#include "core/text.hpp"

namespace zuv {

using construction::is_whole;
using construction::required;

namespace {

// These three texts are shared by check_goals and normalize_adaptive, so the same mistake reads
// the same whichever of them finds it first.
constexpr std::string_view kGoalsList = "Construction goals must be a list";
constexpr std::string_view kInvalidGoal = "Invalid Construction goal";
constexpr std::string_view kOutsideFixed =
    "Construction instance is outside the fixed building list";

// Being noreturn matters to the callers: they dereference iterators right after a failed lookup
// has been refused, with no else branch.
[[noreturn]] void refuse(std::string_view message) {
  throw ValueError(std::string(message));
}

bool has(const Json& object, std::string_view key) {
  return object.find(std::string(key)) != object.end();
}

// Looks for unknown keys only. An empty object passes, so required fields need their own checks in
// the caller.
bool only_keys(const Json& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& item : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) return false;
  }
  return true;
}

bool whole_at_least(const Json& v, int64_t minimum) {
  return is_whole(v) && v >= minimum;
}

// Returns a reference, so the fallback for a type without "levels" is a static array that outlives
// the call. Such a type counts as having zero levels.
const Json& levels_of(const Json& type_row) {
  static const Json empty = Json::array();
  const auto it = type_row.find("levels");
  return it == type_row.end() ? empty : *it;
}

// Edits the profile in place, so callers pass a copy. Lists of the wrong kind and goals that are
// not objects are left as they are, for the validator to refuse with its own message.
void filter_profile(Json& profile, const std::set<int64_t>& excluded) {
  if (!profile.is_object()) return;
  for (const std::string_view list_name : {"adaptive", "builder"}) {
    const auto list = profile.find(std::string(list_name));
    if (list == profile.end() || !list->is_array()) continue;
    Json kept = Json::array();
    for (Json& goal : *list) {
      bool drop = false;
      if (goal.is_object()) {
        const auto gid = goal.find("gid");
        drop = gid != goal.end() && is_whole(*gid) && excluded.count(gid->get<int64_t>()) > 0;
        // Builder goals are chosen by "instance" alone. One with gid 5 and "pos" 3 is dropped here
        // even if it also names an instance; check_goals would refuse the whole plan over that
        // "pos".
        if (list_name == "builder" &&
            (!has(goal, "instance") || has(goal, "id") || has(goal, "pos"))) {
          drop = true;
        }
      }
      if (!drop) kept.push_back(std::move(goal));
    }
    *list = std::move(kept);
  }
  const auto castles = profile.find("castles");
  if (castles != profile.end() && castles->is_object()) {
    // A castle entry may be plain text such as "global"; the object test at the top makes the
    // recursive call do nothing for it.
    for (auto& item : castles->items())
      filter_profile(item.value(), excluded);
  }
}

// Checks one goal list and stops at the first fault. Adaptive goals may carry "id" and "pos" and
// are not held to the catalog's instance limits here; builder goals are the reverse.
void check_goals(const Json& goals, bool builder) {
  if (!goals.is_array()) refuse(kGoalsList);
  std::map<int64_t, int64_t> limits;
  // An empty builder list needs no limits, so they are not computed for it.
  if (builder && !goals.empty()) limits = instance_limits();
  std::set<std::string> seen;
  for (const Json& goal : goals) {
    const bool allowed =
        goal.is_object() &&
        (builder ? only_keys(goal, {"key", "gid", "instance", "target", "priority", "enabled"})
                 : only_keys(goal, {"key", "gid", "instance", "target", "priority", "enabled", "id",
                                    "pos"}));
    if (!allowed) refuse(kInvalidGoal);
    const auto key = goal.find("key");
    // The insert comes last in the chain, so only non-empty text reaches the set. Because the set
    // is local to the call, an adaptive and a builder goal may share a key.
    if (key == goal.end() || !key->is_string() || key->get_ref<const std::string&>().empty() ||
        !seen.insert(key->get<std::string>()).second) {
      refuse("Construction goal keys must be unique in each mode");
    }
    for (const std::string_view field : {"gid", "target"}) {
      const auto value = goal.find(std::string(field));
      if (value == goal.end() || !whole_at_least(*value, 1)) {
        refuse("Construction " + std::string(field) + " must be a positive integer");
      }
    }
    for (const std::string_view field : {"id", "pos"}) {
      const auto value = goal.find(std::string(field));
      // An explicit null counts as "not given" for "id" and "pos", whereas a null "instance" is
      // refused below.
      if (value != goal.end() && !value->is_null() && !whole_at_least(*value, 0)) {
        refuse("Invalid Construction " + std::string(field));
      }
    }
    const auto instance = goal.find("instance");
    if (instance != goal.end() && !whole_at_least(*instance, 1)) {
      refuse("Invalid Construction instance");
    }
    if (builder) {
      // The loop above has already proved "gid" a positive integer, so get is sound here. A type
      // without a limit gets 0, which puts every instance outside the list.
      const auto limit = limits.find(goal["gid"].get<int64_t>());
      const int64_t maximum = limit == limits.end() ? 0 : limit->second;
      if (instance != goal.end() && *instance > maximum) refuse(kOutsideFixed);
    }
    const auto enabled = goal.find("enabled");
    if (enabled != goal.end() && !enabled->is_boolean()) {
      refuse("Construction enabled must be boolean");
    }
    const auto priority = goal.find("priority");
    if (priority != goal.end() && !(is_whole(*priority) && *priority >= 0 && *priority <= 100)) {
      refuse("Construction priority must be 0..100");
    }
  }
}

// Makes one goal per type and instance. With levels 0 to 4 and a limit of 2, type 7 yields
// "type-7-1" and "type-7-2", both with target 5.
Json build_default_plan() {
  const Json& catalog = load_catalog();
  const auto limits = instance_limits(catalog);
  Json adaptive = Json::array();
  for (const Json& type_row : required(catalog, "building_types")) {
    const Json& levels = levels_of(type_row);
    // The same test as in non_upgradable_building_gids. validate_plan filters the given plan but
    // not the defaults, so such types must be left out here.
    if (levels.size() <= 1) continue;
    const Json& gid = required(type_row, "gid");
    Json highest;
    for (const Json& level : levels) {
      const Json& lv = required(level, "lv");
      // Null marks "none seen yet", so the level rows may come in any order.
      if (highest.is_null() || highest < lv) highest = lv;
    }
    const int64_t target = construction::as_int(highest) + 1;
    const int64_t maximum = limits.at(construction::as_int(gid));
    for (int64_t instance = 1; instance <= maximum; ++instance) {
      Json goal = Json::object();
      goal["key"] = "type-" + gid.dump() + "-" + std::to_string(instance);
      goal["gid"] = gid;
      goal["instance"] = instance;
      goal["target"] = target;
      goal["priority"] = 50;
      goal["enabled"] = false;
      adaptive.push_back(std::move(goal));
    }
  }
  Json plan = Json::object();
  plan["mode"] = "adaptive";
  plan["adaptive"] = std::move(adaptive);
  plan["builder"] = Json::array();
  plan["reserve_rss"] = false;
  plan["castles"] = Json::object();
  return plan;
}

// Built once, as the catalog is read once; a failed build is tried again next time.
const Json& cached_default_plan() {
  static const Json plan = build_default_plan();
  return plan;
}

}  // namespace

Json default_plan() {
  return cached_default_plan();
}

// Lays saved goals over the fixed ones by (gid, instance). The fixed "key" stays, and a saved
// "key", "id" or "pos" is accepted but not carried over. The copied values are not range-checked
// here; check_goals does that.
Json normalize_adaptive(const Json& goals, const Json& defaults) {
  if (!goals.is_array()) refuse(kGoalsList);
  using Instance = std::pair<int64_t, int64_t>;
  std::map<Instance, size_t> index;
  std::vector<Json> copies;
  std::vector<Instance> order;
  for (const Json& goal : defaults) {
    const Instance pair{construction::as_int(required(goal, "gid")),
                        construction::as_int(required(goal, "instance"))};
    order.push_back(pair);
    const auto it = index.find(pair);
    if (it == index.end()) {
      index.emplace(pair, copies.size());
      copies.push_back(goal);
    } else {
      // A repeated default instance keeps its first slot but takes the later content.
      copies[it->second] = goal;
    }
  }
  std::map<int64_t, int64_t> counters;
  std::set<Instance> taken;
  for (const Json& saved : goals) {
    if (!saved.is_object()) refuse("Construction goal must be an object");
    if (!only_keys(saved,
                   {"key", "gid", "instance", "target", "priority", "enabled", "id", "pos"})) {
      refuse(kInvalidGoal);
    }
    const auto gid = saved.find("gid");
    if (gid == saved.end() || !is_whole(*gid)) refuse("Construction gid must be an integer");
    // Goals without "instance" are numbered by their place among saved goals of the same gid, and
    // goals that name one are counted too. Three goals of gid 7 with none, 2 and none become
    // instances 1, 2 and 3.
    const int64_t counted = ++counters[gid->get<int64_t>()];
    const auto given = saved.find("instance");
    const Json instance = given == saved.end() ? Json(counted) : *given;
    if (!whole_at_least(instance, 1)) refuse(kOutsideFixed);
    const Instance pair{gid->get<int64_t>(), instance.get<int64_t>()};
    const auto slot = index.find(pair);
    if (slot == index.end()) refuse(kOutsideFixed);
    if (!taken.insert(pair).second) refuse("Duplicate Construction building instance");
    Json& fixed = copies[slot->second];
    for (const char* field : {"target", "priority", "enabled"}) {
      const auto value = saved.find(field);
      if (value != saved.end()) fixed[field] = *value;
    }
  }
  Json result = Json::array();
  for (const Instance& pair : order)
    result.push_back(copies[index.at(pair)]);
  return result;
}

Json validate_plan(const Json& plan, bool nested, bool check_adaptive_catalog) {
  if (!plan.is_object()) refuse("Construction plan must be an object");
  const bool known =
      nested ? only_keys(plan, {"mode", "adaptive", "builder", "reserve_rss"})
             : only_keys(plan, {"mode", "adaptive", "builder", "reserve_rss", "castles"});
  if (!known) refuse("Unknown Construction plan fields");
  // The given fields over the defaults, in the defaults' order (every given key is one of them).
  const Json& initial = cached_default_plan();
  const Json& defaults = initial.at("adaptive");
  // Filtering precedes all checks, so a plan holding goals of non-upgradable types or retired
  // builder selectors is trimmed instead of refused.
  Json filtered = filter_non_upgradable_goals(plan);
  Json result = Json::object();
  for (const auto& [key, value] : initial.items()) {
    if (nested && key == "castles") continue;
    const auto given = filtered.find(key);
    // Two branches: a conditional with the const default would copy the given value too.
    if (given != filtered.end()) {
      result[key] = std::move(*given);
    } else {
      result[key] = value;
    }
  }
  // Called only for its refusals; the result is discarded and the plan keeps the adaptive list as
  // given. Running before check_goals, its messages win when both would refuse.
  if (check_adaptive_catalog) (void)normalize_adaptive(result["adaptive"], defaults);
  const Json& mode = result["mode"];
  if (!(mode == "adaptive" || mode == "builder") || !result["reserve_rss"].is_boolean()) {
    refuse("Invalid Construction mode or Reserve RSS");
  }
  check_goals(result["adaptive"], false);
  check_goals(result["builder"], true);
  if (nested) return result;
  Json& castles = result["castles"];
  if (!castles.is_object()) refuse("Construction castle profiles must be an object");
  for (auto& item : castles.items()) {
    // Only blank keys are refused here; the label form is checked separately by
    // validate_castle_target_key.
    if (strip(item.key()).empty()) {
      refuse("Construction castle profile keys must be non-empty text");
    }
    if (item.value() == "global") continue;
    // The nested call fills missing fields from the defaults and refuses a "castles" field, so
    // profiles go one level deep.
    item.value() = validate_plan(item.value(), true, check_adaptive_catalog);
  }
  return result;
}

Json filter_non_upgradable_goals(const Json& plan) {
  Json copy = plan;
  if (!copy.is_object()) return copy;
  filter_profile(copy, non_upgradable_building_gids());
  return copy;
}

std::set<int64_t> non_upgradable_building_gids(const Json& catalog) {
  const Json& source =
      catalog.is_null() || (catalog.is_object() && catalog.empty()) ? load_catalog() : catalog;
  std::set<int64_t> gids;
  for (const Json& type_row : required(source, "building_types")) {
    if (levels_of(type_row).size() <= 1)
      gids.insert(construction::as_int(required(type_row, "gid")));
  }
  return gids;
}

std::string validate_castle_target_key(const Json& value) {
  if (!value.is_string()) refuse("Construction castle target must be Gmail / nickname text");
  constexpr std::string_view kLabels = "Construction castle plans must use Gmail / nickname labels";
  std::string text = strip(value.get<std::string>());
  // all_of is true for empty text, hence the first test; empty text is refused below, where no
  // separator is found.
  if (!text.empty() &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    refuse(kLabels);
  }
  // The first " / " splits the label: "a / b / c" gives "a" and "b / c" and passes. "a / " is
  // stripped to "a /" beforehand, so it has no separator and is refused.
  const size_t split = text.find(" / ");
  if (split == std::string::npos || strip(text.substr(0, split)).empty() ||
      strip(text.substr(split + 3)).empty()) {
    refuse(kLabels);
  }
  return text;
}

}  // namespace zuv
