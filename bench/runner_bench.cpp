// A short host program (/bin/true) run through Runner::run (without and with the
// evidence journal), beside a bare
// posix_spawn + waitpid loop (the limit) and python3's subprocess.run (the
// well-known tool), in one run. Prints the medians and the ratios.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/runner.hpp"

extern char** environ;

namespace {

constexpr const char* kProgram = "/bin/true";

void BM_RunnerRun(benchmark::State& state) {
  const zuv::Runner runner;
  const std::vector<std::string> args = {kProgram};
  for (auto _ : state)
    benchmark::DoNotOptimize(runner.run(args));
}

// The same with the evidence journal in a fresh folder (removed afterwards).
void BM_RunnerRunWithJournal(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zuv-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path folder = pattern;
  {
    const zuv::Runner runner({.evidence_dir = folder / "evidence"});
    const std::vector<std::string> args = {kProgram};
    for (auto _ : state)
      benchmark::DoNotOptimize(runner.run(args));
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void BM_BareSpawnWaitpid(benchmark::State& state) {
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

// python3 times its own calls, so its start-up is not counted; each benchmark
// iteration reports the median of one batch as its time.
void BM_PythonSubprocessRun(benchmark::State& state) {
  const std::string script =
      "import subprocess, statistics, time\n"
      "ts = []\n"
      "for _ in range(40):\n"
      "    t = time.perf_counter(); subprocess.run(['/bin/true']); "
      "ts.append(time.perf_counter() - t)\n"
      "print(statistics.median(ts))\n";
  const zuv::Runner runner;
  for (auto _ : state) {
    const std::string out = runner.run({"python3", "-c", script});
    state.SetIterationTime(std::stod(out));
  }
}

BENCHMARK(BM_RunnerRun)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerRunWithJournal)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSpawnWaitpid)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PythonSubprocessRun)
    ->Iterations(5)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Keeps the median of every benchmark for the ratios printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions, so that a busy machine weighs on every contender alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=15";
  args.insert(args.begin() + 1, {interleave.data(), repetitions.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& m = reporter.medians;
  const auto find = [&](const char* name) {
    const auto it = m.find(name);
    return it == m.end() ? 0.0 : it->second;
  };
  const double runner = find("BM_RunnerRun");
  const double journal = find("BM_RunnerRunWithJournal");
  const double bare = find("BM_BareSpawnWaitpid");
  const double python = find("BM_PythonSubprocessRun");
  std::printf(
      "\nmedian per command (us): runner %.1f, runner with journal %.1f, bare spawn %.1f, "
      "python subprocess.run %.1f\n",
      runner, journal, bare, python);
  if (bare > 0 && python > 0) {
    std::printf(
        "runner / bare spawn = %.3f, runner with journal / bare spawn = %.3f, "
        "runner / subprocess.run = %.3f\n",
        runner / bare, journal / bare, runner / python);
  }
  benchmark::Shutdown();
  return 0;
}
