// Hand-built catalogs and castle states shared by the planner tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalogs/construction_graph.hpp"

namespace zuv::testing_construction {

constexpr int64_t kA = 16842757;  // Hospital: inside, buildable
constexpr int64_t kB = 16842759;  // Academy: inside, buildable
constexpr int64_t kSawmill = 16908291;
constexpr int64_t kWall = 16842769;  // never created

// Level rows `from`..`to`, with prerequisites for some levels.
inline Json levels(int from, int to, const std::map<int, Json>& prerequisites = {}) {
  Json rows = Json::array();
  for (int lv = from; lv <= to; ++lv) {
    Json row = {{"lv", lv}};
    if (const auto it = prerequisites.find(lv); it != prerequisites.end()) {
      row["preb_raw"] = it->second;
    }
    rows.push_back(row);
  }
  return rows;
}

inline Json type_row(int64_t gid, Json rows) {
  return {{"gid", gid}, {"levels", std::move(rows)}};
}

// A catalog with the castle (levels 1-10), A, B (levels 0-5), the sawmill and
// the wall; one A, B and sawmill from castle level 1, a second A from 5, a
// third from 10.
inline Json catalog_with(std::map<int64_t, Json> rows = {}) {
  std::map<int64_t, Json> all = {{CASTLE, levels(1, 10)},
                                 {kA, levels(0, 5)},
                                 {kB, levels(0, 5)},
                                 {kSawmill, levels(0, 2)},
                                 {kWall, levels(1, 3)}};
  for (auto& [gid, r] : rows)
    all[gid] = r;
  Json types = Json::array();
  for (auto& [gid, r] : all) {
    if (!r.is_null()) types.push_back(type_row(gid, r));
  }
  return {{"building_types", types},
          {"building_open", Json::parse(R"([
             {"lv": 1, "c_l_pairs": [{"gid": 16842757, "count": 1}, {"gid": 16842759, "count": 1},
                                     {"gid": 16908291, "count": 1}]},
             {"lv": 3},
             {"lv": 5, "c_l_pairs": [{"gid": 16842757, "count": 2}, {"gid": 16908291, "count": 3}]},
             {"lv": 10, "c_l_pairs": [{"gid": 16842757, "count": 3}]}])")},
          {"inside_slots", {10, 11, 12}},
          {"outside_slot_groups", {3, 2, 4}}};
}

inline Json row(int64_t gid, int64_t id, int64_t pos, int64_t lv) {
  return {{"id", id}, {"gid", gid}, {"pos", pos}, {"lv", lv}, {"sta", 0}};
}

inline Json state_with(std::vector<Json> rows, int64_t castle_lv = 3) {
  Json buil = Json::array();
  buil.push_back(row(CASTLE, 1, 1, castle_lv));
  for (auto& r : rows)
    buil.push_back(std::move(r));
  return {{"buil", buil}, {"land_list", Json::array()}};
}

// A prerequisite chain `depth` types long: level 1 of each type needs level 1 of
// the next, the last needs nothing (or, with `cycle`, the first again). Every
// type has one building at level 0, with its own id and slot.
constexpr int64_t kChainGid = 50000000;

inline Json chain_catalog(int64_t depth, bool cycle = false) {
  Json types = Json::array();
  for (int64_t i = 0; i < depth; ++i) {
    Json prerequisites = nullptr;
    if (i + 1 < depth) prerequisites = {kChainGid + i + 1, 1};
    if (i + 1 == depth && cycle) prerequisites = {kChainGid, 1};
    types.push_back(type_row(kChainGid + i, levels(0, 1, {{1, prerequisites}})));
  }
  return {{"building_types", std::move(types)}, {"building_open", Json::array()}};
}

inline Json chain_state(int64_t depth) {
  Json buil = Json::array();
  for (int64_t i = 0; i < depth; ++i)
    buil.push_back({{"id", i + 1}, {"gid", kChainGid + i}, {"pos", i + 1}, {"lv", 0}});
  return {{"buil", std::move(buil)}, {"user", {{"id", 42}}}};
}

inline std::string blocked(const std::function<void()>& call) {
  try {
    call();
  } catch (const Blocked& e) {
    return e.what();
  }
  return "<none>";
}

inline std::vector<std::string> keys(const std::vector<Step>& steps) {
  std::vector<std::string> out;
  for (const Step& s : steps)
    out.push_back(s.key());
  return out;
}

}  // namespace zuv::testing_construction
