// The goal graph: one castle state and the catalog turned into buildings and
// upgrade steps. `select` finds the building a goal means (or plans a new one and
// remembers it), `ensure`/`build` expand a goal into every step it needs,
// prerequisites first, and `frontier` lazily lists the steps that can start now.
// Every planning refusal is a `Blocked` with one reason code; missing keys in the
// castle state or catalog are KeyErrors. No locks: one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogs/construction_catalog.hpp"
#include "catalogs/construction_values.hpp"

namespace zuv {

// A building row: an existing row of the castle state (a non-owning handle to the
// state's own row) or a planned new building (owned, without "id"). The pointer
// is the identity: selecting the same building again gives the same pointer.
using BuildingRef = std::shared_ptr<const Json>;

// One upgrade step of one building. `row` points at the catalog's level row.
struct Step {
  BuildingRef building;
  int64_t level = 0;
  const Json* row = nullptr;

  // "gid:identity:pos:level"; the identity is the building's id, or "new-" and
  // its instance for a planned building; null values read "None".
  std::string key() const;
  // {"gid", "id" (null when planned), "pos", "level"} and, for a planned
  // building, "instance".
  Json saved() const;

  friend bool operator==(const Step& a, const Step& b);
};

class Frontier;

// The castle state's rows grouped by type, made on first use. One index serves
// every graph over the same state (a ranking makes a graph per goal); it is made
// again when the list it was made from was resized or moved.
class CastleRows {
 public:
  // The rows of `list` whose "gid" is `gid`, or nothing when the grouping cannot
  // tell (see RowsByType). Raises KeyError for a row without "gid".
  const std::vector<const Json*>* find(const Json& list, const Json& gid);

 private:
  const void* data_ = nullptr;
  size_t size_ = 0;
  std::optional<construction::RowsByType> rows_;
};

class Graph {
 public:
  // `state` and `catalog` must outlive the graph and every step taken from it.
  Graph(const Json& state, const Json& catalog);
  // The same with `types`, definitions() of `catalog`, and `rows`, an index of
  // `state`'s rows, made once for many graphs (null: the graph makes its own).
  Graph(const Json& state, const Json& catalog, std::shared_ptr<const BuildingTypes> types,
        std::shared_ptr<CastleRows> rows = nullptr);
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  const Json& state() const { return state_; }
  const Json& catalog() const { return catalog_; }
  const BuildingTypes& types() const { return *types_; }
  // The castle state's "buil" list itself, or an empty list when it is missing.
  const Json& buildings() const { return *buildings_; }
  // The expanded steps in build order.
  const std::vector<Step>& steps() const { return steps_; }
  bool has_step(const std::string& key) const { return step_index_.count(key) > 0; }
  const std::set<std::string>& visiting() const { return visiting_; }
  // The goal of the last build(); empty before the first.
  const std::optional<Json>& goal() const { return goal_; }
  // The planned new buildings in the order they were made.
  std::vector<BuildingRef> new_buildings() const;

  // Free slots for a new building of `gid`: the inside slots, or the slots of the
  // opened land groups outside, less those taken by existing and planned
  // buildings. Raises Blocked LAND_STATE_MISSING or CREATE_UNSUPPORTED.
  std::vector<Json> empty_slots(const Json& gid) const;

  // The lowest castle level allowing at least `instance` buildings of `gid`, or
  // null. Raises KeyError when the catalog has no "building_open".
  Json unlock_level(const Json& gid, const Json& instance) const;

  // The building `goal` ("gid", optional "instance", "id", "pos") means. With
  // `builder`, a missing numbered instance whose castle level is not reached
  // raises CASTLE_REQUIREMENT early.
  BuildingRef select(const Json& goal, bool builder = false);

  // Adds every missing step that takes `building` to level `target`, each after
  // the steps it needs.
  void ensure(const BuildingRef& building, int64_t target);

  // Remembers `goal`, selects its building and ensures it up to target - 1.
  Graph& build(const Json& goal);

  // The steps that can start now towards `goal` (the built goal when empty),
  // produced lazily: nothing is looked at until the first step is asked for.
  // The graph must outlive the frontier.
  Frontier frontier(std::optional<Json> goal = std::nullopt, bool builder = false);

 private:
  struct Planned {
    Json gid;
    Json selector;  // the instance number or the slot (null: none)
    std::shared_ptr<Json> building;
  };

  // Existing rows of one type, in castle-state order, so that a selection does
  // not scan every building; nothing when a row's type is not a plain whole
  // number (the caller then compares every row).
  const std::vector<const Json*>* rows_of_type(const Json& gid) {
    return rows_->find(buildings(), gid);
  }

  const Json* find_level_row(const Json& gid, int64_t level) const;
  const Planned* find_planned(const Json& gid, const Json& selector) const;
  BuildingRef select_castle();

  friend class Frontier;

  const Json& state_;
  const Json& catalog_;
  std::shared_ptr<const BuildingTypes> types_;
  const Json* buildings_;
  std::vector<Step> steps_;
  std::unordered_map<std::string, size_t> step_index_;
  std::set<std::string> visiting_;
  std::vector<Planned> new_buildings_;
  std::optional<Json> goal_;
  std::shared_ptr<CastleRows> rows_;
};

// A lazily produced sequence of steps, taken once. A Blocked error is raised at
// the request for the step where the walk meets it, after the steps already
// produced; after an error or the end it produces nothing more.
class Frontier {
 public:
  // The next step, or nothing at the end.
  std::optional<Step> next();
  // Every remaining step.
  std::vector<Step> to_list();

 private:
  friend class Graph;
  Frontier(Graph& graph, std::optional<Json> goal, bool builder)
      : graph_(&graph), goal_(std::move(goal)), builder_(builder) {}

  struct Frame {
    BuildingRef building;
    int64_t target;
    bool walking = false;
    std::string key;
    std::vector<std::pair<BuildingRef, int64_t>> unmet;
    size_t next_unmet = 0;
  };

  void start();
  // Runs the checks of a new frame; returns the step to produce, if any.
  std::optional<Step> enter(Frame& frame);

  Graph* graph_;
  std::optional<Json> goal_;
  bool builder_;
  bool started_ = false;
  bool finished_ = false;
  std::vector<Frame> stack_;
  std::set<std::string> seen_;
  std::set<std::string> visiting_;
};

}  // namespace zuv
