/*
 * Checks research settings that arrive as JSON and turns them into complete maps in catalog order,
 * then ranks the categories by score. The target checks run in target_levels, whose result is
 * indexed by a technology's position in TECHS(); validate_targets and validated_targets_json
 * repack that vector. The category validators start from the defaults and overlay the entries
 * given. The static tables are built on first use and only read afterwards.
 */
#include "catalogs/research_targets.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "catalogs/research_catalog.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/py_repr.hpp"

namespace zuv {
namespace {

bool is_category(std::string_view id) {
  return std::find(CATEGORY_ORDER.begin(), CATEGORY_ORDER.end(), id) != CATEGORY_ORDER.end();
}

// The lookup result is dereferenced unchecked, so the category must have a label; callers here
// pass ids from CATEGORY_ORDER.
std::string_view label_of(std::string_view category) {
  return *CATEGORY_LABELS().find(category);
}

// Raises "<prefix>a, x" for the keys the predicate refuses, sorted by code point.
template <class Known>
void refuse_foreign_keys(const Json& mapping, Known known, std::string_view prefix) {
  // Gathers the refused keys before throwing, so that one error names them together.
  std::vector<std::string> foreign;
  for (const auto& [key, value] : mapping.items()) {
    if (!known(key)) foreign.push_back(key);
  }
  if (foreign.empty()) return;
  std::sort(foreign.begin(), foreign.end());
  std::string message(prefix);
  for (std::size_t i = 0; i < foreign.size(); ++i) {
    if (i > 0) message += ", ";
    message += foreign[i];
  }
  throw ValueError(message);
}

// The value of a whole number in [0, max], none otherwise (booleans and floats too).
std::optional<int> level_in_range(const Json& value, int max) {
  // The range is tested on the wide value, before narrowing: 4294967301 is refused here, whereas a
  // 32-bit int would typically turn it into 5.
  const auto whole = json_int64(value);
  if (!whole || *whole < 0 || *whole > max) return std::nullopt;
  return static_cast<int>(*whole);
}

// A technology's place in TECHS, or none for an id that is no technology.
std::optional<std::size_t> tech_position(std::string_view id) {
  // Built once under the language's guard for local statics and never freed, so it stays usable
  // during program exit. Its keys are views, so the id text in the catalog must outlive it.
  static const auto* const positions = [] {
    auto* map = new std::unordered_map<std::string_view, std::size_t>();
    std::size_t position = 0;
    for (const auto& [tech_id, tech] : TECHS())
      map->emplace(tech_id, position++);
    return map;
  }();
  const auto found = positions->find(id);
  if (found == positions->end()) return std::nullopt;
  return found->second;
}

}  // namespace

const ResearchTargets& default_targets() {
  static const ResearchTargets defaults = [] {
    ResearchTargets targets;
    // Inserting in TECHS() order makes an entry's position here equal its catalog position, which
    // validate_targets depends on.
    for (const auto& [id, tech] : TECHS())
      targets.insert_or_assign(std::string(id), 0);
    return targets;
  }();
  return defaults;
}

CategoryPriorities default_category_priorities() {
  CategoryPriorities priorities;
  for (const auto category : CATEGORY_ORDER)
    priorities.insert_or_assign(std::string(category), 5);
  return priorities;
}

CategorySwitches default_category_enabled() {
  CategorySwitches enabled;
  for (const auto category : CATEGORY_ORDER)
    enabled.insert_or_assign(std::string(category), true);
  return enabled;
}

CategorySwitches validate_category_enabled(const Json& enabled, CategoryCheck check) {
  if (!enabled.is_object()) throw ValueError("Research category switches must be an object");
  refuse_foreign_keys(enabled, is_category, "Unknown research categories: ");
  // Foreign keys are already refused, so a count below the number of categories means one is
  // missing.
  if (!check.allow_partial && enabled.size() != CATEGORY_ORDER.size()) {
    throw ValueError("Research category switches must include all five categories");
  }
  auto result = default_category_enabled();
  for (const auto category : CATEGORY_ORDER) {
    const auto found = enabled.find(category);
    // Reached in the partial form: the category keeps the default already in the result.
    if (found == enabled.end()) continue;
    if (!found->is_boolean())
      throw ValueError(std::string(label_of(category)) + " enabled switch must be a boolean");
    result.insert_or_assign(std::string(category), found->get<bool>());
  }
  return result;
}

CategoryPriorities validate_category_priorities(const Json& priorities, CategoryCheck check) {
  if (!priorities.is_object()) throw ValueError("Research category priorities must be an object");
  refuse_foreign_keys(priorities, is_category, "Unknown research categories: ");
  if (!check.allow_partial && priorities.size() != CATEGORY_ORDER.size()) {
    throw ValueError("Research priorities must include all five categories");
  }
  auto result = default_category_priorities();
  for (const auto category : CATEGORY_ORDER) {
    const auto found = priorities.find(category);
    if (found == priorities.end()) continue;
    // Both ends are allowed: 0 and 10 pass, while -1, 11, true and 5.0 are refused.
    const auto score = level_in_range(*found, 10);
    if (!score) throw ValueError(std::string(label_of(category)) + " priority must be 0..10");
    result.insert_or_assign(std::string(category), *score);
  }
  return result;
}

std::vector<int> target_levels(const Json& targets, TargetCheck check) {
  if (!targets.is_object()) throw ValueError("Research targets must be an object");
  // One pass over the given entries: saved maps list the technologies in catalog
  // order, so each key is tried at its own position before any lookup.
  const auto& techs = TECHS().entries();
  // A null pointer marks a technology that was not given. The others point into the caller's JSON,
  // which must stay unchanged until the levels are read.
  std::vector<const Json*> given(techs.size(), nullptr);
  std::vector<std::string> foreign;
  std::size_t next = 0;
  for (const auto& [id, value] : targets.get_ref<const Json::object_t&>()) {
    std::optional<std::size_t> position;
    // With keys for positions 0, 1 and 5, the first two match directly; the third fails at
    // position 2, is looked up, and moves the guess on to 6.
    if (next < techs.size() && techs[next].first == id) {
      position = next;
    } else {
      position = tech_position(id);
    }
    if (!position) {
      // The guess stays where it was, so a foreign key between two known ones does not cost the
      // next one a lookup.
      foreign.push_back(id);
      continue;
    }
    given[*position] = &value;
    next = *position + 1;
  }
  if (!foreign.empty()) {
    std::sort(foreign.begin(), foreign.end());
    std::string message = "Unknown research technology IDs: ";
    for (std::size_t i = 0; i < foreign.size(); ++i) {
      if (i > 0) message += ", ";
      message += foreign[i];
    }
    throw ValueError(message);
  }
  if (!check.allow_partial && targets.size() != TECHS().size()) {
    throw ValueError("Research targets must include every documented technology");
  }
  // The catalog's order decides which bad level is reported first.
  std::vector<int> levels(techs.size(), 0);
  std::size_t position = 0;
  for (const auto& [id, tech] : TECHS()) {
    const Json* value = given[position];
    // A technology that was not given keeps level 0 from the vector's initial fill.
    if (value != nullptr) {
      const auto level = level_in_range(*value, tech.max_level);
      if (!level) {
        throw ValueError(std::string(tech.name) + " target must be 0.." +
                         std::to_string(tech.max_level));
      }
      levels[position] = *level;
    }
    ++position;
  }
  // Runs after the loop above because a predecessor may stand anywhere in the catalog, so its
  // level must already be filled in.
  if (check.check_prerequisites) {
    // Dereferences the position unchecked: every id in TARGET_PREREQUISITES() must also be in
    // TECHS().
    const auto level_of = [&](std::string_view id) { return levels[*tech_position(id)]; };
    for (const auto& [dependent, minima] : TARGET_PREREQUISITES()) {
      // A technology without a target demands nothing of its predecessors.
      if (level_of(dependent) <= 0) continue;
      for (const auto& [predecessor, minimum] : minima) {
        // The minimum is the same whatever the dependent's own level: with a minimum of 5, a
        // predecessor at 4 is refused whether the dependent's target is 1 or its maximum.
        if (level_of(predecessor) < minimum) {
          throw ValueError(std::string(TECHS().find(dependent)->name) +
                           " requires a target of at least " + std::to_string(minimum) + " for " +
                           std::string(TECHS().find(predecessor)->name));
        }
      }
    }
  }
  return levels;
}

ResearchTargets validate_targets(const Json& targets, TargetCheck check) {
  const std::vector<int> levels = target_levels(targets, check);
  // Copies the shared defaults for their ids and order; each level is then overwritten by
  // position, without a lookup by id.
  ResearchTargets result = default_targets();
  for (std::size_t position = 0; position < levels.size(); ++position)
    result.value_at(position) = levels[position];
  return result;
}

Json validated_targets_json(const Json& targets, TargetCheck check) {
  const std::vector<int> levels = target_levels(targets, check);
  Json result = Json::object();
  auto& members = result.get_ref<Json::object_t&>();
  members.reserve(levels.size());
  std::size_t position = 0;
  // Appending in catalog order lets target_levels match each key at its expected position when it
  // is handed this object.
  for (const auto& [id, tech] : TECHS())
    members.emplace_back(std::string(id), levels[position++]);
  return result;
}

std::vector<std::string_view> categories_by_priority(const CategoryPriorities& priorities) {
  std::vector<std::pair<int, std::string_view>> scored;
  for (const auto category : CATEGORY_ORDER) {
    const auto* score = priorities.find(category);
    // No default is filled in here, unlike in the validators.
    if (score == nullptr) throw KeyError(repr_str(category));
    scored.emplace_back(*score, category);
  }
  // Stable: equal scores keep CATEGORY_ORDER.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // Scores 5, 9, 5, 0, 9 in CATEGORY_ORDER give the categories at positions 1, 4, 0, 2, 3; a score
  // of 0 ranks last but is not dropped.
  std::vector<std::string_view> order;
  order.reserve(scored.size());
  for (const auto& entry : scored)
    order.push_back(entry.second);
  return order;
}

std::vector<std::string_view> enabled_categories_by_priority(const CategoryPriorities& priorities,
                                                             const Json& enabled) {
  // The default check demands every category, which is why the lookup below can be dereferenced
  // unchecked. Bad switches are reported before a missing score.
  const auto switches = validate_category_enabled(enabled);
  std::vector<std::string_view> order;
  for (const auto category : categories_by_priority(priorities)) {
    if (*switches.find(category)) order.push_back(category);
  }
  return order;
}

}  // namespace zuv
