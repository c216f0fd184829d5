#include "catalogs/construction_ranking.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/digest.hpp"
#include "core/exceptions.hpp"

namespace zuv {

using construction::as_double;
using construction::member_or_null;
using construction::number_less;
using construction::required;

namespace {

double priority_of(const Json& goal) {
  const auto it = goal.find("priority");
  return it == goal.end() ? 0.0 : as_double(*it);
}

bool enabled(const Json& goal) {
  const auto it = goal.find("enabled");
  return it == goal.end() || json_truth(*it);
}

const Json& goal_list(const Json& plan) {
  const Json& mode = required(plan, "mode");
  if (!mode.is_string()) throw KeyError(mode.dump());
  return required(plan, mode.get_ref<const std::string&>());
}

const std::string& text_key(const Json& value) {
  if (!value.is_string()) throw TypeError("goal key must be text");
  return value.get_ref<const std::string&>();
}

// completed(), with the castle's rows grouped by type once for many saved steps
// (`by_type` is the ranking's grouping, shared with its graphs; null: every row
// is compared).
bool completed_with(const Json& saved, const Json& state, CastleRows* by_type) {
  const Json& gid = required(saved, "gid");
  const Json& pos = required(saved, "pos");
  const Json& level = required(saved, "level");
  const Json& id = member_or_null(saved, "id");
  const Json& instance = member_or_null(saved, "instance");
  std::vector<const Json*> candidates;
  if (const auto buil = state.find("buil"); buil != state.end()) {
    const std::vector<const Json*>* of_type = nullptr;
    if (by_type != nullptr) of_type = by_type->find(*buil, gid);
    if (of_type != nullptr) {
      candidates = *of_type;
    } else {
      for (const Json& row : *buil) {
        if (json_equal(required(row, "gid"), gid)) candidates.push_back(&row);
      }
    }
  }
  if (id.is_null() && !instance.is_null()) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const Json* a, const Json* b) {
      return number_less(required(*a, "id"), required(*b, "id"));
    });
    const auto position = construction::nth_position(instance, candidates.size());
    candidates =
        position ? std::vector<const Json*>{candidates[*position]} : std::vector<const Json*>{};
  }
  return std::any_of(candidates.begin(), candidates.end(), [&](const Json* row) {
    if (!json_equal(required(*row, "gid"), gid)) return false;
    if (!pos.is_null() && !json_equal(pos, required(*row, "pos"))) return false;
    if (!id.is_null() && !json_equal(id, required(*row, "id"))) return false;
    if (number_less(required(*row, "lv"), level)) return false;
    const Json& sta = member_or_null(*row, "sta");
    return !json_equal(sta, Json(1)) && !json_equal(sta, Json(4));
  });
}

// The stored baselines by goal key, indexed once per ranking: the mapping keeps
// insertion order and its own lookup is a scan, which made a ranking quadratic in
// its goals. Entries are only replaced or appended, so positions stay valid.
class Baselines {
 public:
  explicit Baselines(Json& baselines) : baselines_(baselines) {}

  // The stored baseline under `key`, or nothing.
  Json* find(const std::string& key) {
    if (!baselines_.is_object()) return nullptr;
    auto& entries = baselines_.get_ref<Json::object_t&>();
    if (!indexed_) {
      positions_.clear();
      for (size_t i = 0; i < entries.size(); ++i)
        positions_.emplace(entries.begin()[static_cast<std::ptrdiff_t>(i)].first, i);
      indexed_ = true;
    }
    const auto it = positions_.find(key);
    if (it == positions_.end()) return nullptr;
    return &entries.begin()[static_cast<std::ptrdiff_t>(it->second)].second;
  }

  // Stores `value` under `key`, in place of an old entry or after the others.
  Json& store(const std::string& key, Json value) {
    if (!baselines_.is_object()) {
      // A missing mapping becomes one; any other kind refuses as a mapping would.
      baselines_[key] = std::move(value);
      indexed_ = false;
      return baselines_[key];
    }
    if (Json* stored = find(key)) return *stored = std::move(value);
    auto& entries = baselines_.get_ref<Json::object_t&>();
    entries.emplace_back(key, std::move(value));
    positions_.emplace(key, entries.size() - 1);
    return entries.back().second;
  }

 private:
  Json& baselines_;
  bool indexed_ = false;
  std::unordered_map<std::string, size_t> positions_;
};

// Makes or keeps the goal's baseline and returns the share of its steps done.
double measure(const Json& goal, const Graph& graph, const Json& state, Baselines& baselines,
               CastleRows& by_type) {
  const std::string signature = goal_signature(goal);
  const std::string& key = text_key(required(goal, "key"));
  Json* stored = baselines.find(key);
  const bool current =
      stored != nullptr && stored->is_object() && member_or_null(*stored, "signature") == signature;
  if (!current) {
    Json steps = Json::array();
    for (const Step& step : graph.steps())
      steps.push_back(step.saved());
    stored = &baselines.store(key, Json{{"signature", signature}, {"steps", std::move(steps)}});
  }
  const Json& saved_steps = required(*stored, "steps");
  if (saved_steps.empty()) return 0.0;
  const auto done = std::count_if(saved_steps.begin(), saved_steps.end(), [&](const Json& saved) {
    return completed_with(saved, state, &by_type);
  });
  return static_cast<double>(done) / static_cast<double>(saved_steps.size());
}

bool is_focused(const Json& focus, const Json& state, const Json& goal, const Json& building) {
  if (focus.is_null()) return false;
  const auto user = state.find("user");
  const Json castle = user == state.end() ? Json() : member_or_null(*user, "id");
  if (!json_equal(required(focus, "castle"), castle)) return false;
  if (!json_equal(required(focus, "key"), required(goal, "key"))) return false;
  return json_equal(required(focus, "id"), member_or_null(building, "id"));
}

// The single startable step of the goal's own building, for a building still to
// be constructed or the focused one.
void immediate_step(GoalRow& row, const Json& goal, const Json& state, const Json& catalog,
                    const Json& focus, const std::shared_ptr<const BuildingTypes>& types,
                    const std::shared_ptr<CastleRows>& castle_rows) {
  try {
    Graph graph(state, catalog, types, castle_rows);
    const BuildingRef building = graph.select(goal, true);
    const bool creating = !building->contains("id");
    const bool focused = is_focused(focus, state, goal, *building);
    if (!creating && !focused) return;
    Json immediate = goal;
    if (creating) immediate["target"] = 1;
    std::vector<Step> steps = graph.frontier(immediate, true).to_list();
    if (steps.size() != 1 || steps.front().building.get() != building.get()) return;
    row.frontier = std::move(steps);
    row.new_building = creating;
    row.focused = focused;
    row.error.reset();
  } catch (const Blocked&) {
    // Only an immediate step that is certain to start counts.
  }
}

}  // namespace

std::string goal_signature(const Json& goal) {
  // The identity mapping's dump with sorted keys, written member by member: a
  // ranking signs every goal, and a mapping built only to be sorted and dumped
  // cost more than the digest.
  DumpOptions options;
  options.sort_keys = true;
  const Json& instance = member_or_null(goal, "instance");
  std::string text = "{";
  const auto member = [&](const char* key, const std::string& value) {
    if (text.size() > 1) text += ", ";
    text += '"';
    text += key;
    text += "\": ";
    text += value;
  };
  member("gid", json_dumps(member_or_null(goal, "gid"), options));
  member("id", json_dumps(member_or_null(goal, "id"), options));
  member("instance", json_dumps(instance, options));
  if (!instance.is_null()) member("instance_order", "\"id\"");
  member("pos", json_dumps(member_or_null(goal, "pos"), options));
  member("step_identity", "\"id-or-instance\"");
  member("target", json_dumps(member_or_null(goal, "target"), options));
  text += '}';
  return sha256_hex(text);
}

std::vector<GoalRow> rank_goals(const Json& state, const Json& catalog, const Json& plan,
                                Json& baselines, const Json& focus) {
  const bool builder = required(plan, "mode") == "builder";
  Baselines stored(baselines);
  // The catalog's building types and the castle's rows by type, read once for
  // every graph of this ranking.
  std::shared_ptr<const BuildingTypes> types;
  const auto castle_rows = std::make_shared<CastleRows>();
  const auto shared_types = [&] {
    if (!types) types = std::make_shared<const BuildingTypes>(definitions(catalog));
    return types;
  };
  std::vector<GoalRow> rows;
  int64_t index = -1;
  for (const Json& goal : goal_list(plan)) {
    ++index;
    if (!enabled(goal)) continue;
    GoalRow row;
    row.goal = &goal;
    row.index = index;
    if (builder) {
      try {
        Graph graph(state, catalog, shared_types(), castle_rows);
        std::vector<Step> steps = graph.frontier(goal, true).to_list();
        if (steps.empty()) continue;
        row.frontier = std::move(steps);
      } catch (const Blocked& e) {
        row.error = e.what();
      }
      rows.push_back(std::move(row));
      if (rows.back().error != "CASTLE_REQUIREMENT") break;
      continue;
    }
    try {
      auto graph = std::make_shared<Graph>(state, catalog, shared_types(), castle_rows);
      graph->build(goal);
      if (graph->steps().empty()) continue;
      row.graph = graph;
      row.progress = measure(goal, *graph, state, stored, *castle_rows);
      row.score = priority_of(goal) * (1.0 - row.progress);
    } catch (const Blocked& e) {
      row.error = e.what();
      row.score = priority_of(goal);
      row.progress = 0.0;
      row.graph.reset();
    }
    immediate_step(row, goal, state, catalog, focus, shared_types(), castle_rows);
    rows.push_back(std::move(row));
  }
  if (!builder && required(plan, "mode") == "adaptive") {
    // Each row's sort key is made once, not at every comparison.
    using Rank = std::tuple<bool, bool, double, double, int64_t>;
    std::vector<std::pair<Rank, size_t>> order;
    order.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const GoalRow& r = rows[i];
      order.emplace_back(Rank{!r.focused.value_or(false), !r.new_building.value_or(false), -r.score,
                              -priority_of(*r.goal), r.index},
                         i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<GoalRow> sorted;
    sorted.reserve(rows.size());
    for (const auto& entry : order)
      sorted.push_back(std::move(rows[entry.second]));
    rows = std::move(sorted);
  }
  return rows;
}

bool completed(const Json& saved, const Json& state) {
  return completed_with(saved, state, nullptr);
}

}  // namespace zuv
