// A stream's timer registry with 100 to 10,000 events: the due selection, and one
// claim-finish cycle with its two saves.
//
// Baselines, in the same process: for the selection, a bare stable sort of copies
// of the same events by the same order (what any selection must at least do); for
// the cycle, atomic_write of the same file bytes, twice, timed in the same iteration
// as the cycle (paired, so the machine's load moves both alike). The counters give
// the ratios; the complexity fit of the selection is printed per series. A save
// alone (a change that touches no event) against atomic_write of the bytes it
// wrote, taking turns at going first so that neither always finds the disk busy.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "workers/timer_registry.hpp"
#include "workers/timer_state_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kNow = 1.7e9;

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// `count` events over 50 castles and all five tasks, every one due at kNow.
std::unique_ptr<zuv::EventRegistry> filled_registry(const std::filesystem::path& file, int count) {
  zuv::EventRegistryOptions options;
  options.clock = [] { return kNow - 3600.0; };
  auto registry = std::make_unique<zuv::EventRegistry>(1, file, std::move(options));
  const char* tasks[] = {"city_shield", "research", "gather", "recruit", "construction"};
  const int per_snapshot = std::max(1, count / 250);
  int made = 0;
  for (int castle = 0; made < count; ++castle) {
    for (const char* task : tasks) {
      zuv::Json rows = zuv::Json::array();
      for (int source = 0; source < per_snapshot && made < count; ++source, ++made)
        rows.push_back({{"source_id", "building-" + std::to_string(source)},
                        {"remaining_seconds", 60.0 + (made * 7919) % 3000}});
      registry->replace_task_events("Castle " + std::to_string(castle), task, rows);
      if (made >= count) break;
    }
  }
  return registry;
}

void BM_DueEvents(benchmark::State& state) {
  BenchFolder folder;
  const auto registry = filled_registry(folder.path() / "stream-1.json", state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(registry->due_events(kNow));
  state.SetComplexityN(state.range(0));
}

void BM_BareSortOfEvents(benchmark::State& state) {
  BenchFolder folder;
  const auto events = filled_registry(folder.path() / "stream-1.json", state.range(0))->events();
  for (auto _ : state) {
    std::vector<zuv::ScheduledEvent> copy = events;
    std::stable_sort(copy.begin(), copy.end(),
                     [](const zuv::ScheduledEvent& a, const zuv::ScheduledEvent& b) {
                       if (a.priority != b.priority) return a.priority < b.priority;
                       if (a.due_at != b.due_at) return a.due_at < b.due_at;
                       return a.sequence < b.sequence;
                     });
    benchmark::DoNotOptimize(copy);
  }
  state.SetComplexityN(state.range(0));
}

void BM_Decide(benchmark::State& state) {
  BenchFolder folder;
  const auto registry = filled_registry(folder.path() / "stream-1.json", state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(registry->decide(kNow));
  state.SetComplexityN(state.range(0));
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A registry file of `count` events and a place for bare writes beside it.
struct SavedRegistry {
  explicit SavedRegistry(int count) : registry(filled_registry(file, count)) {}
  BenchFolder folder;
  std::filesystem::path file = folder.path() / "stream-1.json";
  std::filesystem::path bare = folder.path() / "bare.json";
  std::unique_ptr<zuv::EventRegistry> registry;
};

// mark_processing + finish_event of the first due event (two saves), then, untimed,
// the event is reported again so that every iteration sees `n` events. In the same
// iteration: two bare atomic_writes of the bytes the registry file then holds.
void BM_ClaimFinishCycle(benchmark::State& state) {
  const SavedRegistry saved(state.range(0));
  double cycle_total = 0.0;
  double bare_total = 0.0;
  for (auto _ : state) {
    const zuv::ScheduledEvent claim = saved.registry->decide(kNow).event.value();
    const Clock::time_point start = Clock::now();
    if (!saved.registry->mark_processing(claim)) state.SkipWithError("claim refused");
    saved.registry->finish_event(claim);
    const double cycle = seconds_since(start);

    const std::string bytes = file_bytes(saved.file);
    const Clock::time_point bare_start = Clock::now();
    zuv::atomic_write(saved.bare, bytes);
    zuv::atomic_write(saved.bare, bytes);
    const double bare_writes = seconds_since(bare_start);

    state.SetIterationTime(cycle);
    cycle_total += cycle;
    bare_total += bare_writes;
    // Put the event back (its castle's and task's other events stay as they were).
    zuv::Json rows = zuv::Json::array();
    for (const zuv::ScheduledEvent& event : saved.registry->events())
      if (event.target == claim.target && event.task_id == claim.task_id)
        rows.push_back({{"source_id", event.source_id}, {"remaining_seconds", 60.0}});
    rows.push_back({{"source_id", claim.source_id}, {"remaining_seconds", 60.0}});
    saved.registry->replace_task_events(claim.target, claim.task_id, rows);
  }
  state.counters["bare_2_writes_ms"] =
      benchmark::Counter(bare_total * 1e3 / static_cast<double>(state.iterations()));
  state.counters["cycle_over_bare"] = benchmark::Counter(cycle_total / bare_total);
  state.SetComplexityN(state.range(0));
}

void BM_SaveAgainstBareWrite(benchmark::State& state) {
  const SavedRegistry saved(state.range(0));
  double save_total = 0.0;
  double bare_total = 0.0;
  bool closed = false;
  for (auto _ : state) {
    closed = !closed;
    state.PauseTiming();
    // The bytes this save writes: the flag is all that changes between saves.
    saved.registry->set_client_closed(closed);
    const std::string bytes = file_bytes(saved.file);
    saved.registry->set_client_closed(!closed);
    state.ResumeTiming();
    double save = 0.0;
    double bare_write = 0.0;
    const auto timed_save = [&] {
      const Clock::time_point start = Clock::now();
      saved.registry->set_client_closed(closed);
      save = seconds_since(start);
    };
    const auto timed_bare = [&] {
      const Clock::time_point start = Clock::now();
      zuv::atomic_write(saved.bare, bytes);
      bare_write = seconds_since(start);
    };
    if (closed) {
      timed_save();
      timed_bare();
    } else {
      timed_bare();
      timed_save();
    }
    state.SetIterationTime(save);
    save_total += save;
    bare_total += bare_write;
  }
  state.counters["bare_write_ms"] =
      benchmark::Counter(bare_total * 1e3 / static_cast<double>(state.iterations()));
  state.counters["save_over_bare"] = benchmark::Counter(save_total / bare_total);
}

// The file text alone, for the same events: what a save costs besides the write.
void BM_FormatFile(benchmark::State& state) {
  BenchFolder folder;
  zuv::TimerState timers;
  for (const zuv::ScheduledEvent& event :
       filled_registry(folder.path() / "stream-1.json", state.range(0))->events())
    timers.events.assign({event, zuv::target_key(event.target)});
  for (auto _ : state)
    benchmark::DoNotOptimize(zuv::write_timer_state(timers, 1));
  state.SetComplexityN(state.range(0));
}

void sizes(benchmark::internal::Benchmark* bench) {
  for (const int n : {100, 300, 1000, 3000, 10000})
    bench->Arg(n);
}

BENCHMARK(BM_DueEvents)->Apply(sizes)->Complexity();
BENCHMARK(BM_BareSortOfEvents)->Apply(sizes)->Complexity();
BENCHMARK(BM_Decide)->Apply(sizes)->Complexity();
BENCHMARK(BM_FormatFile)->Apply(sizes)->Complexity();
BENCHMARK(BM_ClaimFinishCycle)->Apply(sizes)->UseManualTime()->Complexity();
BENCHMARK(BM_SaveAgainstBareWrite)->Arg(1000)->Arg(10000)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
