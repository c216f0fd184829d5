/*
 * Turns a building goal into upgrade steps by following level prerequisites through the castle's
 * rows. Graph::select() resolves a goal to an existing row or to a planned building, and both
 * walks depend on it. Graph::ensure() plans the missing levels up to the target and appends each
 * step after those it needs, whereas Frontier yields only next-level steps whose requirements the
 * castle already meets. Both track the keys of steps in progress to detect cycles. Planned
 * buildings are kept in the graph, so one selection can affect what later ones return.
 */
#include "catalogs/construction_graph.hpp"

#include <algorithm>
#include <utility>

#include "core/exceptions.hpp"

namespace zuv {

using construction::as_int;
using construction::member_or_null;
using construction::number_less;
using construction::plain_text;
using construction::required;

namespace {

const Json& lv_of(const Json& building) {
  return required(building, "lv");
}

bool has_id(const Json& building) {
  return building.contains("id");
}

bool below(const Json& level, int64_t target) {
  return number_less(level, Json(target));
}

// A handle to a row the castle state owns: no ownership, only the identity.
BuildingRef existing(const Json& row) {
  // The aliasing constructor with an empty owner gives a handle that frees nothing, so the castle
  // state must outlive each handle made here.
  return BuildingRef(BuildingRef(), &row);
}

// The requirement pairs of a level's prerequisites: a flat list of integers of
// even length, type and level alternating.
std::vector<std::pair<Json, Json>> requirement_pairs(const Json& prerequisites) {
  // The list [16842761, 5, 16842765, 3] yields the pairs (16842761, 5) and (16842765, 3); an odd
  // length leaves a type without a level and is refused.
  if (!prerequisites.is_array() || prerequisites.size() % 2 != 0) {
    throw Blocked("UNKNOWN_REQUIREMENT");
  }
  std::vector<std::pair<Json, Json>> pairs;
  for (size_t i = 0; i < prerequisites.size(); i += 2) {
    const Json& gid = prerequisites[i];
    const Json& level = prerequisites[i + 1];
    if (!gid.is_number_integer() || !level.is_number_integer()) {
      throw Blocked("UNKNOWN_REQUIREMENT");
    }
    pairs.emplace_back(gid, level);
  }
  return pairs;
}

bool empty_type_row(const Json* type) {
  return type == nullptr || (type->is_object() && type->empty());
}

}  // namespace

// The key by which the walks recognise a step, so it must differ for each building and level.
// Building 7 of type 16842761 at position 12 has "16842761:7:12:5" for level 5; a planned second
// instance there has "16842761:new-2:12:0" for level 0.
std::string Step::key() const {
  const Json& b = *building;
  const std::string identity =
      has_id(b) ? plain_text(b.at("id")) : "new-" + plain_text(required(b, "instance"));
  return plain_text(required(b, "gid")) + ":" + identity + ":" + plain_text(required(b, "pos")) +
         ":" + std::to_string(level);
}

// A planned building is saved with a null "id" plus its "instance", an existing one with its "id"
// alone, which lets a reader tell the two apart.
Json Step::saved() const {
  const Json& b = *building;
  Json out = Json::object();
  out["gid"] = required(b, "gid");
  out["id"] = has_id(b) ? b.at("id") : Json();
  out["pos"] = required(b, "pos");
  out["level"] = level;
  if (!has_id(b)) out["instance"] = required(b, "instance");
  return out;
}

// Compares the contents behind the pointers, so steps from two graphs over equal states are equal.
bool operator==(const Step& a, const Step& b) {
  return a.level == b.level && json_equal(*a.building, *b.building) && json_equal(*a.row, *b.row);
}

// Builds the type map anew for this graph; the other constructor lets several graphs share one map
// and one row cache.
Graph::Graph(const Json& state, const Json& catalog)
    : Graph(state, catalog, std::make_shared<const BuildingTypes>(definitions(catalog))) {}

Graph::Graph(const Json& state, const Json& catalog, std::shared_ptr<const BuildingTypes> types,
             std::shared_ptr<CastleRows> rows)
    : state_(state),
      catalog_(catalog),
      types_(std::move(types)),
      rows_(rows ? std::move(rows) : std::make_shared<CastleRows>()) {
  // Shared and never written: a graph is made per goal, so it allocates nothing of its own.
  static const Json no_buildings = Json::array();
  const auto it = state_.find("buil");
  buildings_ = it == state_.end() ? &no_buildings : &*it;
}

std::vector<BuildingRef> Graph::new_buildings() const {
  std::vector<BuildingRef> out;
  for (const Planned& p : new_buildings_)
    out.push_back(p.building);
  return out;
}

const std::vector<const Json*>* CastleRows::find(const Json& list, const Json& gid) {
  if (!list.is_array()) return nullptr;
  const auto& rows = list.get_ref<const Json::array_t&>();
  // The array's address and length tell whether the index still belongs to this list. Changing a
  // row's gid in place alters neither, so it must not happen while the cache is in use.
  if (!rows_ || data_ != rows.data() || size_ != rows.size()) {
    rows_.emplace(list);
    data_ = rows.data();
    size_ = rows.size();
  }
  return rows_->find(gid);
}

BuildingRef Graph::select_castle() {
  static const Json castle_goal = Json{{"gid", CASTLE}};
  return select(castle_goal);
}

// Null covers an unknown type, a type without "levels" and a level that is not listed; the walks
// report each as LEVEL_METADATA_MISSING.
const Json* Graph::find_level_row(const Json& gid, int64_t level) const {
  const Json* type = find_type(*types_, gid);
  if (type == nullptr) return nullptr;
  const auto levels = type->find("levels");
  if (levels == type->end()) return nullptr;
  for (const Json& row : *levels) {
    if (json_equal(required(row, "lv"), Json(level))) return &row;
  }
  return nullptr;
}

// The selector is the goal's instance when it gave one, else its position, which may be null; it
// must be formed as select() forms it when it stores the plan.
const Graph::Planned* Graph::find_planned(const Json& gid, const Json& selector) const {
  for (const Planned& p : new_buildings_) {
    if (json_equal(p.gid, gid) && json_equal(p.selector, selector)) return &p;
  }
  return nullptr;
}

Json Graph::unlock_level(const Json& gid, const Json& instance) const {
  // Stays null when no castle level allows that many buildings. With counts 1, 2 and 3 opened at
  // levels 5, 10 and 15, instance 2 gives 10.
  Json lowest;
  for (const Json& row : required(catalog_, "building_open")) {
    const auto pairs = row.find("c_l_pairs");
    if (pairs == row.end()) continue;
    const bool qualifies = std::any_of(pairs->begin(), pairs->end(), [&](const Json& entry) {
      return json_equal(required(entry, "gid"), gid) &&
             !number_less(required(entry, "count"), instance);
    });
    if (!qualifies) continue;
    const Json& lv = required(row, "lv");
    // Compares against the lowest so far, so the catalog's rows may come in any order.
    if (lowest.is_null() || number_less(lv, lowest)) lowest = lv;
  }
  return lowest;
}

std::vector<Json> Graph::empty_slots(const Json& gid) const {
  std::vector<Json> occupied;
  for (const Json& row : buildings())
    occupied.push_back(required(row, "pos"));
  // Planned buildings hold their slots too, otherwise one slot could be offered twice. A plan
  // without a position adds null, which blocks no numbered slot.
  for (const Planned& p : new_buildings_)
    occupied.push_back(member_or_null(*p.building, "pos"));
  std::vector<Json> candidates;
  if (buildable_inside(gid)) {
    const auto inside = catalog_.find("inside_slots");
    if (inside != catalog_.end()) candidates.assign(inside->begin(), inside->end());
  } else if (buildable_outside(gid)) {
    const auto land = state_.find("land_list");
    // An unreadable land list is refused instead of being taken as empty, because that would pass
    // off unlocked groups as closed.
    if (land == state_.end() || !land->is_array() ||
        !std::all_of(land->begin(), land->end(),
                     [](const Json& v) { return v.is_number_integer(); })) {
      throw Blocked("LAND_STATE_MISSING");
    }
    const auto groups = catalog_.find("outside_slot_groups");
    if (groups != catalog_.end()) {
      // Groups are numbered from 0 and their slots run on from 100. Sizes [4, 3] with land list
      // [1] open 100 to 103 and 104 to 106; with an empty land list only group 0, 100 to 103, is
      // open.
      int64_t first = 100;
      int64_t number = 0;
      for (const Json& size : *groups) {
        const int64_t count = as_int(size);
        const bool open =
            number == 0 || std::any_of(land->begin(), land->end(),
                                       [&](const Json& v) { return v.get<int64_t>() == number; });
        if (open) {
          for (int64_t slot = first; slot < first + count; ++slot)
            candidates.emplace_back(slot);
        }
        // Advances past closed groups as well, so that a later group's slot numbers do not depend
        // on which land is open.
        first += count;
        ++number;
      }
    }
  } else {
    throw Blocked("CREATE_UNSUPPORTED");
  }
  std::vector<Json> free;
  for (const Json& slot : candidates) {
    const bool taken = std::any_of(occupied.begin(), occupied.end(),
                                   [&](const Json& pos) { return json_equal(pos, slot); });
    if (!taken) free.push_back(slot);
  }
  return free;
}

BuildingRef Graph::select(const Json& goal, bool builder) {
  // Outcomes are tried in order: an existing row, a building planned earlier, then a new plan. The
  // last adds to new_buildings_, so a call can change the graph even when the caller drops the
  // result.
  const Json& gid = required(goal, "gid");
  const Json& id = member_or_null(goal, "id");
  const Json& pos = member_or_null(goal, "pos");
  const Json& instance = member_or_null(goal, "instance");

  // A null answer is not taken to mean that there are no rows of the type; the scan over all
  // buildings below settles it.
  const std::vector<const Json*>* of_type = rows_of_type(gid);
  std::vector<const Json*> candidates;
  const auto consider = [&](const Json& row) {
    if (!id.is_null() && !json_equal(required(row, "id"), id)) return;
    if (!pos.is_null() && !json_equal(required(row, "pos"), pos)) return;
    candidates.push_back(&row);
  };
  if (of_type != nullptr) {
    for (const Json* row : *of_type)
      consider(*row);
  } else {
    for (const Json& row : buildings()) {
      if (json_equal(required(row, "gid"), gid)) consider(row);
    }
  }

  if (!instance.is_null()) {
    // An instance number counts the buildings of the type in order of id, so the sort must come
    // before the position is looked up.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Json* a, const Json* b) {
      return number_less(required(*a, "id"), required(*b, "id"));
    });
    const auto count = static_cast<int64_t>(candidates.size());
    if (const auto position = construction::nth_position(instance, candidates.size())) {
      return existing(*candidates[*position]);
    }
    if (builder) {
      // In builder mode a castle too low for this instance is reported as CASTLE_REQUIREMENT,
      // ahead of the availability check that might otherwise raise a less telling code.
      const Json unlock = unlock_level(gid, instance);
      if (!unlock.is_null() && number_less(lv_of(*select_castle()), unlock)) {
        throw Blocked("CASTLE_REQUIREMENT");
      }
    }
    // Only the next instance may be planned; compared as count + 1, which cannot overflow.
    if (json_int64(instance) != count + 1) throw Blocked("BUILDING_INSTANCE_NOT_AVAILABLE");
    // Asking again for the same instance returns the building planned the first time, so its steps
    // keep the same keys.
    if (const Planned* planned = find_planned(gid, instance)) return planned->building;
  } else if (!candidates.empty()) {
    const Json* best = candidates.front();
    // Reads each id up front, so a row without one raises even if the comparison below, which
    // needs ids only for equal levels, would not reach it.
    for (const Json* row : candidates)
      (void)required(*row, "id");
    for (const Json* row : candidates) {
      const Json& lv = lv_of(*row);
      const Json& best_lv = lv_of(*best);
      // The highest level wins and the lower id breaks a tie: of level 5 id 9, level 7 id 4 and
      // level 7 id 2, the last is chosen.
      if (number_less(best_lv, lv) ||
          (json_equal(lv, best_lv) && number_less(row->at("id"), best->at("id")))) {
        best = row;
      }
    }
    return existing(*best);
  }

  // An id can only name a building that exists, so a goal with one is never turned into a plan.
  if (!id.is_null()) throw Blocked("BUILDING_NOT_FOUND");
  if (empty_type_row(find_type(*types_, gid))) throw Blocked("METADATA_MISSING");
  if (instance.is_null()) {
    if (const Planned* planned = find_planned(gid, pos)) return planned->building;
    // With neither instance nor position, a plan of this type made under another selector will do;
    // a prerequisite thus reuses it instead of adding a second building.
    if (pos.is_null()) {
      for (const Planned& p : new_buildings_) {
        if (json_equal(p.gid, gid)) return p.building;
      }
    }
  }

  if (!buildable_inside(gid) && !buildable_outside(gid)) throw Blocked("CREATE_UNSUPPORTED");
  // The candidates held only rows of this gid, so a slot occupied by a building of another type is
  // noticed only here.
  if (!pos.is_null()) {
    for (const Json& row : buildings()) {
      if (json_equal(required(row, "pos"), pos)) throw Blocked("SLOT_UNAVAILABLE");
    }
  }
  int64_t existing_count = 0;
  if (of_type != nullptr) {
    existing_count = static_cast<int64_t>(of_type->size());
  } else {
    for (const Json& row : buildings()) {
      if (json_equal(required(row, "gid"), gid)) ++existing_count;
    }
  }
  // With two buildings of the type, this asks for the castle level that allows a third; null means
  // that no level does.
  const Json unlock = unlock_level(gid, Json(existing_count + 1));
  if (unlock.is_null()) throw Blocked("BUILDING_COUNT_LOCKED");
  // Level -1 makes level 0 the first step, and the missing "id" marks the building as planned; the
  // walks and Step::key() depend on both.
  auto planned = std::make_shared<Json>(Json::object());
  (*planned)["gid"] = gid;
  (*planned)["pos"] = pos;
  (*planned)["lv"] = -1;
  (*planned)["sta"] = 0;
  (*planned)["unlock"] = unlock;
  (*planned)["instance"] = instance.is_null() ? Json(existing_count + 1) : instance;
  new_buildings_.push_back(Planned{gid, instance.is_null() ? pos : instance, planned});
  return planned;
}

// An explicit stack instead of recursion: a prerequisite chain may be as deep as
// the catalog makes it. Each frame is one ensure(building, target) call; the
// order of selections, steps and errors is that of the recursive walk.
void Graph::ensure(const BuildingRef& building, int64_t target) {
  // A frame takes one level at a time through three phases: choose the level, read its requirement
  // pairs, then satisfy them one by one. After the last pair the step is recorded and the next
  // level begins.
  enum class Phase { next_level, prerequisites, requirements };
  struct Frame {
    BuildingRef building;
    int64_t target;
    int64_t level;
    Phase phase = Phase::next_level;
    std::optional<Step> step;
    std::string key;
    std::vector<std::pair<Json, Json>> pairs;
    size_t next_pair = 0;
  };
  std::vector<Frame> stack;
  // The checks at the start of a call; pushes a frame when there is work.
  const auto enter = [&](BuildingRef b, int64_t t) {
    // Levels are read from the building itself, which planning never raises, so a later call
    // starts from the same level and passes over steps already planned.
    if (!below(lv_of(*b), t)) return;
    if (empty_type_row(find_type(*types_, required(*b, "gid")))) throw Blocked("METADATA_MISSING");
    const int64_t first = as_int(lv_of(*b)) + 1;
    stack.push_back(Frame{std::move(b), t, first});
  };

  enter(building, target);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Json& b = *frame.building;
    switch (frame.phase) {
      case Phase::next_level: {
        if (frame.level > frame.target) {
          stack.pop_back();
          break;
        }
        const Json* row = find_level_row(b.at("gid"), frame.level);
        if (row == nullptr) throw Blocked("LEVEL_METADATA_MISSING");
        Step step{frame.building, frame.level, row};
        std::string key = step.key();
        // Reached when an earlier branch has planned this level; its requirements were planned
        // with it and are not walked again.
        if (has_step(key)) {
          ++frame.level;
          break;
        }
        // A key still in progress means that the step's own requirements led back to it, as when A
        // level 5 needs B level 3 and B level 3 needs A level 5.
        if (visiting_.count(key)) throw Blocked("CYCLIC_DEPENDENCY");
        visiting_.insert(key);
        frame.step = std::move(step);
        frame.key = std::move(key);
        // Set before a castle frame may be pushed, so that this frame resumes with its
        // prerequisites and does not begin the level again.
        frame.phase = Phase::prerequisites;
        // Level 0 of a planned building first needs the castle at its unlock level, so those
        // castle steps are placed before any other requirement.
        if (!has_id(b) && frame.level == 0) {
          BuildingRef castle = select_castle();
          const int64_t unlock = as_int(required(b, "unlock"));
          enter(std::move(castle), unlock);  // may grow the stack: `frame` is stale now
        }
        break;
      }
      case Phase::prerequisites: {
        const Json& prerequisites = member_or_null(*frame.step->row, "preb_raw");
        const bool none = prerequisites.is_null() || json_equal(prerequisites, Json(0)) ||
                          (prerequisites.is_array() && prerequisites.empty());
        if (!none) frame.pairs = requirement_pairs(prerequisites);
        frame.next_pair = 0;
        frame.phase = Phase::requirements;
        break;
      }
      case Phase::requirements: {
        if (frame.next_pair < frame.pairs.size()) {
          // The index moves on before the dependency is pushed, so the frame resumes at the
          // following pair.
          const auto& [gid, lv] = frame.pairs[frame.next_pair++];
          // Copied now because entering the dependency can move the frames, and the pair is a
          // reference into one of them.
          const int64_t required_level = lv.get<int64_t>();
          BuildingRef dependency = select(Json{{"gid", gid}});
          enter(std::move(dependency), required_level);  // `frame` is stale now
          break;
        }
        // All requirements are planned by now, so the step goes after them in steps_. Its index is
        // taken before the append, while the size is still the step's own position.
        visiting_.erase(frame.key);
        step_index_.emplace(frame.key, steps_.size());
        steps_.push_back(std::move(*frame.step));
        frame.step.reset();
        frame.pairs.clear();
        ++frame.level;
        frame.phase = Phase::next_level;
        break;
      }
    }
  }
}

Graph& Graph::build(const Json& goal) {
  goal_ = goal;
  const BuildingRef building = select(goal);
  // The walk stops one below the target: a building at level 3 with target 6 gets steps 4 and 5.
  // Earlier steps are not cleared, so a second build() adds to them.
  ensure(building, as_int(required(goal, "target")) - 1);
  return *this;
}

Frontier Graph::frontier(std::optional<Json> goal, bool builder) {
  // The walk works on this graph and may plan buildings in it, so the graph must stay alive while
  // it is used.
  return Frontier(*this, std::move(goal), builder);
}

void Frontier::start() {
  // Runs inside the first next(), so an unusable goal raises there and ends the walk like any
  // later error.
  started_ = true;
  if (!goal_) goal_ = graph_->goal_;
  if (!goal_) throw RuntimeError("the goal graph has no goal to walk");
  BuildingRef building = graph_->select(*goal_, builder_);
  stack_.push_back(Frame{std::move(building), as_int(required(*goal_, "target")) - 1});
}

std::optional<Step> Frontier::enter(Frame& frame) {
  const Json& b = *frame.building;
  // Three results are possible: none with `walking` unset when nothing is to be given, a step when
  // it is ready, and none with `walking` set when requirements must be visited first.
  if (!below(lv_of(b), frame.target)) return std::nullopt;
  // Only the level right after the current one is considered, since higher ones cannot start
  // before it is built.
  const int64_t level = as_int(lv_of(b)) + 1;
  const Json* row = graph_->find_level_row(required(b, "gid"), level);
  if (row == nullptr) throw Blocked("LEVEL_METADATA_MISSING");
  Step step{frame.building, level, row};
  std::string key = step.key();
  if (visiting_.count(key)) throw Blocked("CYCLIC_DEPENDENCY");

  std::vector<std::pair<BuildingRef, int64_t>> unmet;
  if (!has_id(b)) {
    BuildingRef castle = graph_->select_castle();
    const Json& unlock = required(b, "unlock");
    if (number_less(lv_of(*castle), unlock)) {
      if (builder_) throw Blocked("CASTLE_REQUIREMENT");
      unmet.emplace_back(std::move(castle), as_int(unlock));
    }
  }
  const Json& raw = member_or_null(*row, "preb_raw");
  const auto pairs = requirement_pairs(json_truth(raw) ? raw : Json::array());
  // Checked before the other requirements are selected, so a castle that is too low is reported
  // ahead of their errors and before any building is planned for them.
  if (builder_) {
    for (const auto& [gid, lv] : pairs) {
      if (json_equal(gid, Json(CASTLE)) && number_less(lv_of(*graph_->select_castle()), lv)) {
        throw Blocked("CASTLE_REQUIREMENT");
      }
    }
  }
  for (const auto& [gid, lv] : pairs) {
    // A missing building is planned at level -1 here, so it counts as unmet for any required level
    // from 0 up.
    BuildingRef dep = graph_->select(Json{{"gid", gid}});
    if (number_less(lv_of(*dep), lv)) unmet.emplace_back(std::move(dep), lv.get<int64_t>());
  }

  if (!unmet.empty()) {
    // The key stays marked while the requirements are visited, so meeting this step again below
    // raises CYCLIC_DEPENDENCY.
    visiting_.insert(key);
    frame.walking = true;
    frame.key = std::move(key);
    frame.unmet = std::move(unmet);
    return std::nullopt;
  }
  // Several branches can lead to the same ready step; only the first to arrive yields it.
  if (!seen_.insert(key).second) return std::nullopt;
  return step;
}

std::optional<Step> Frontier::next() {
  if (finished_) return std::nullopt;
  try {
    if (!started_) start();
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (!top.walking) {
        std::optional<Step> produced = enter(top);
        // The frame has unmet requirements and must stay on the stack until they have been
        // visited.
        if (top.walking) continue;
        stack_.pop_back();
        if (produced) return produced;
        continue;
      }
      if (top.next_unmet < top.unmet.size()) {
        // Copied out of the frame, because the push below may move the frames.
        const auto dependency = top.unmet[top.next_unmet++];
        stack_.push_back(Frame{dependency.first, dependency.second});
        continue;
      }
      // The step itself is not yielded after its requirements were visited: they are still unbuilt
      // in the castle state, so it is not ready.
      visiting_.erase(top.key);
      stack_.pop_back();
    }
  } catch (...) {
    // An error ends the walk for good; later calls return none instead of resuming from a
    // half-done stack.
    finished_ = true;
    stack_.clear();
    throw;
  }
  finished_ = true;
  return std::nullopt;
}

// Drains what is left of the walk, so steps already taken through next() are absent; an error on
// the way discards those gathered.
std::vector<Step> Frontier::to_list() {
  std::vector<Step> steps;
  while (auto step = next())
    steps.push_back(std::move(*step));
  return steps;
}

}  // namespace zuv
