// Goal ranking: a plan's goals for one castle state turned into the construction
// work list, with progress measured against stored baselines; and the completion
// test of one saved step.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogs/construction_graph.hpp"
#include "catalogs/construction_values.hpp"

namespace zuv {

// One ranked goal.
struct GoalRow {
  const Json* goal = nullptr;  // the plan's own goal
  int64_t index = 0;           // position in the mode's goal list, disabled goals counted
  double score = 0.0;
  double progress = 0.0;
  std::optional<std::string> error;  // the Blocked reason code that stopped the goal
  // Adaptive mode, when the goal's graph was built: the graph after build().
  std::shared_ptr<Graph> graph;
  // Builder mode: the steps that can start now. Adaptive mode: the single step of
  // the goal's building that can start now, with `new_building` and `focused`.
  std::optional<std::vector<Step>> frontier;
  std::optional<bool> new_building;
  std::optional<bool> focused;
};

// The rows of the enabled goals of the plan's mode that still have work. Builder
// mode keeps plan order and stops after the first row not blocked by
// "CASTLE_REQUIREMENT"; adaptive mode ranks all (focused, new building, score,
// priority, plan order) and stores new or replaced baselines into `baselines`
// (goal key to {"signature", "steps"}). `focus` is null or {"castle", "key",
// "id"}. A Blocked never leaves; other errors (a malformed plan, state, focus or
// baseline) pass to the caller. `state`, `catalog` and `plan` must outlive the
// rows.
std::vector<GoalRow> rank_goals(const Json& state, const Json& catalog, const Json& plan,
                                Json& baselines, const Json& focus = Json());

// Whether the saved step is done in the castle state: a building of its type (the
// `instance`-th by id when it has no id), on its slot and with its id where they
// are given, at or above its level and not in state 1 or 4. Raises KeyError for a
// missing required key.
bool completed(const Json& saved, const Json& state);

// The goal fingerprint: SHA-256 (lower-case hex) of the goal's identity text.
std::string goal_signature(const Json& goal);

}  // namespace zuv
