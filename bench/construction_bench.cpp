// Ranks the goals of a castle whose every building of the fixture catalog stands
// at a middle level. Reports the time per ranking for plans of 10 to 1000 goals,
// the time per goal at 1000 against that at 100, and the 30-goal plan ranked
// cold (no stored baselines: every baseline is made) against warm (baselines in
// place). Then plans one goal at the end of a prerequisite chain 100 and 10,000
// types deep (each level 1 needs level 1 of the next type), per link.
#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "catalogs/construction_catalog.hpp"
#include "catalogs/construction_graph.hpp"
#include "catalogs/construction_plan.hpp"
#include "catalogs/construction_ranking.hpp"

namespace {

using zuv::Json;

// Every building type of the catalog at the middle of its levels, every instance
// the catalog allows built; outside buildings on consecutive outside slots.
Json mid_level_castle(const Json& catalog) {
  const auto limits = zuv::instance_limits(catalog);
  Json buil = Json::array();
  int64_t id = 1000;
  int64_t inside = 10;
  int64_t outside = 100;
  for (const Json& type : catalog["building_types"]) {
    const int64_t gid = type["gid"];
    int64_t low = 1;
    int64_t high = 1;
    if (type.contains("levels") && !type["levels"].empty()) {
      low = type["levels"].front()["lv"];
      high = type["levels"].back()["lv"];
    }
    for (int64_t n = 1; n <= limits.at(gid); ++n) {
      const int64_t pos = zuv::buildable_outside(Json(gid)) ? outside++ : inside++;
      buil.push_back(
          {{"id", id++}, {"gid", gid}, {"pos", pos}, {"lv", (low + high) / 2}, {"sta", 0}});
    }
  }
  return {{"user", {{"id", 42}}}, {"buil", buil},   {"land_list", {1, 2}}, {"wood", 100000},
          {"stone", 100000},      {"iron", 100000}, {"food", 100000}};
}

// `count` enabled adaptive goals cycling over the fixed building instances.
Json plan_of(size_t count) {
  const Json fixed = zuv::default_plan()["adaptive"];
  Json goals = Json::array();
  for (size_t i = 0; i < count; ++i) {
    Json goal = fixed[i % fixed.size()];
    goal["key"] = "goal-" + std::to_string(i);
    goal["enabled"] = true;
    goal["priority"] = static_cast<int64_t>((i * 37) % 101);
    goals.push_back(goal);
  }
  return {{"mode", "adaptive"}, {"adaptive", goals}};
}

void BM_RankGoalsWarm(benchmark::State& state) {
  const Json& catalog = zuv::load_catalog();
  const Json castle = mid_level_castle(catalog);
  const Json plan = plan_of(static_cast<size_t>(state.range(0)));
  Json baselines = Json::object();
  (void)zuv::rank_goals(castle, catalog, plan, baselines);
  for (auto _ : state) {
    auto rows = zuv::rank_goals(castle, catalog, plan, baselines);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RankGoalsWarm)
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

void BM_RankGoalsCold(benchmark::State& state) {
  const Json& catalog = zuv::load_catalog();
  const Json castle = mid_level_castle(catalog);
  const Json plan = plan_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Json baselines = Json::object();
    auto rows = zuv::rank_goals(castle, catalog, plan, baselines);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RankGoalsCold)->Arg(30)->Unit(benchmark::kMicrosecond);

// A chain of `depth` types with one building each at level 0: level 1 of each
// type needs level 1 of the next.
constexpr int64_t kChainGid = 50000000;

Json chain_catalog(int64_t depth) {
  Json types = Json::array();
  for (int64_t i = 0; i < depth; ++i) {
    Json top = {{"lv", 1}};
    if (i + 1 < depth) top["preb_raw"] = {kChainGid + i + 1, 1};
    types.push_back({{"gid", kChainGid + i}, {"levels", {{{"lv", 0}}, top}}});
  }
  return {{"building_types", std::move(types)}, {"building_open", Json::array()}};
}

Json chain_state(int64_t depth) {
  Json buil = Json::array();
  for (int64_t i = 0; i < depth; ++i)
    buil.push_back({{"id", i + 1}, {"gid", kChainGid + i}, {"pos", i + 1}, {"lv", 0}});
  return {{"buil", std::move(buil)}};
}

// The goal graph alone: every step of the chain, deepest first.
void BM_DeepChainBuild(benchmark::State& state) {
  const Json catalog = chain_catalog(state.range(0));
  const Json castle = chain_state(state.range(0));
  const Json goal = {{"gid", kChainGid}, {"target", 2}};
  for (auto _ : state) {
    zuv::Graph graph(castle, catalog);
    graph.build(goal);
    benchmark::DoNotOptimize(graph.steps().data());
  }
}
BENCHMARK(BM_DeepChainBuild)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A whole ranking of that goal: graph, baseline of every step, progress, immediate step.
void BM_DeepChainRank(benchmark::State& state) {
  const Json catalog = chain_catalog(state.range(0));
  const Json castle = chain_state(state.range(0));
  const Json plan = {{"mode", "adaptive"},
                     {"adaptive", {{{"key", "deep"}, {"gid", kChainGid}, {"target", 2}}}}};
  for (auto _ : state) {
    Json baselines = Json::object();
    auto rows = zuv::rank_goals(castle, catalog, plan, baselines);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_DeepChainRank)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Console output plus the ratios the comparison asks for.
class RatioReporter : public zuv::bench::BestCpuReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double w10 = at("BM_RankGoalsWarm/10");
    const double w30 = at("BM_RankGoalsWarm/30");
    const double w100 = at("BM_RankGoalsWarm/100");
    const double c30 = at("BM_RankGoalsCold/30");
    std::printf("per ranking (CPU us, best run): 10 goals %.1f, 30 goals %.1f, 100 goals %.1f\n",
                w10, w30, w100);
    if (w10 > 0 && w30 > 0) {
      std::printf("growth: 30/10 = %.2fx (goals 3.0x), 100/30 = %.2fx (goals 3.33x)\n", w30 / w10,
                  w100 / w30);
    }
    if (w30 > 0) std::printf("30 goals cold/warm = %.2fx\n", c30 / w30);
    const double w1000 = at("BM_RankGoalsWarm/1000");
    if (w100 > 0 && w1000 > 0) {
      std::printf(
          "per goal (CPU us): 100 goals %.2f, 300 goals %.2f, 1000 goals %.2f; "
          "1000/100 = %.2fx\n",
          w100 / 100, at("BM_RankGoalsWarm/300") / 300, w1000 / 1000,
          (w1000 / 1000) / (w100 / 100));
    }
    for (const char* kind : {"Build", "Rank"}) {
      const double shallow = at(std::string("BM_DeepChain") + kind + "/100");
      const double deep = at(std::string("BM_DeepChain") + kind + "/10000");
      if (shallow > 0 && deep > 0) {
        std::printf(
            "chain %s: 10000 deep %.1f ms; per link %.2f us (100 deep: %.2f us), "
            "10000/100 per link = %.2fx\n",
            kind, deep / 1000, deep / 10000, shallow / 100, (deep / 10000) / (shallow / 100));
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return zuv::bench::run_benchmarks(argc, argv, reporter);
}
