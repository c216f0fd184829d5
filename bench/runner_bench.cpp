// A short host program (/bin/true) run through Runner::run (without and with the
// evidence journal), beside a bare posix_spawn + waitpid loop (the limit) and
// python3's subprocess.run (the well-known tool), in one run.
//
// Google Benchmark reports each contender's median. Since a busy machine moves
// every figure, the run ends with paired rounds as well: each round runs a batch
// of every contender back to back and takes the ratios of their medians, and the
// median of those ratios is printed.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/runner.hpp"

extern char** environ;

namespace {

constexpr const char* kProgram = "/bin/true";
constexpr int kBatch = 40;
constexpr int kRounds = 15;

// The baseline: the system call and the wait, nothing else.
bool bare_spawn() {
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid;
}

// python3 times its own calls, so its start-up is not counted.
double python_batch_median(const zuv::Runner& runner) {
  const std::string script =
      "import subprocess, statistics, time\n"
      "ts = []\n"
      "for _ in range(" +
      std::to_string(kBatch) +
      "):\n"
      "    t = time.perf_counter(); subprocess.run(['/bin/true']); "
      "ts.append(time.perf_counter() - t)\n"
      "print(statistics.median(ts))\n";
  return std::stod(runner.run({"python3", "-c", script}));
}

// A fresh evidence folder, removed with everything in it afterwards.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void BM_RunnerRun(benchmark::State& state) {
  const zuv::Runner runner;
  const std::vector<std::string> args = {kProgram};
  for (auto _ : state)
    benchmark::DoNotOptimize(runner.run(args));
}

void BM_RunnerRunWithJournal(benchmark::State& state) {
  const BenchFolder folder;
  const zuv::Runner runner({.evidence_dir = folder.path() / "evidence"});
  const std::vector<std::string> args = {kProgram};
  for (auto _ : state)
    benchmark::DoNotOptimize(runner.run(args));
}

void BM_BareSpawnWaitpid(benchmark::State& state) {
  for (auto _ : state) {
    if (!bare_spawn()) {
      state.SkipWithError("posix_spawn failed");
      return;
    }
  }
}

// Each iteration reports the median of one python batch as its time.
void BM_PythonSubprocessRun(benchmark::State& state) {
  const zuv::Runner runner;
  for (auto _ : state)
    state.SetIterationTime(python_batch_median(runner));
}

BENCHMARK(BM_RunnerRun)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerRunWithJournal)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSpawnWaitpid)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PythonSubprocessRun)
    ->Iterations(3)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Keeps the median of every benchmark for the ratios printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Median seconds of one call over a batch.
double batch_median(const std::function<void()>& call) {
  std::vector<double> times;
  for (int i = 0; i < kBatch; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return median(times);
}

void paired_rounds() {
  const BenchFolder folder;
  const zuv::Runner runner;
  const zuv::Runner journaled({.evidence_dir = folder.path() / "evidence"});
  const std::vector<std::string> args = {kProgram};
  std::vector<double> runner_bare, journal_bare, runner_python, bare_times;
  for (int round = 0; round < kRounds; ++round) {
    const double r = batch_median([&] { (void)runner.run(args); });
    const double j = batch_median([&] { (void)journaled.run(args); });
    const double b = batch_median([] { (void)bare_spawn(); });
    const double p = python_batch_median(runner);
    runner_bare.push_back(r / b);
    journal_bare.push_back(j / b);
    runner_python.push_back(r / p);
    bare_times.push_back(b);
  }
  std::printf(
      "paired rounds (%d x %d calls, bare spawn median %.1f us): runner / bare spawn = %.3f, "
      "runner with journal / bare spawn = %.3f, runner / subprocess.run = %.3f\n",
      kRounds, kBatch, median(bare_times) * 1e6, median(runner_bare), median(journal_bare),
      median(runner_python));
}

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions, so that a busy machine weighs on every contender alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=9";
  args.insert(args.begin() + 1, {interleave.data(), repetitions.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto find = [&](const char* name) {
    const auto it = reporter.medians.find(name);
    return it == reporter.medians.end() ? 0.0 : it->second;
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
  paired_rounds();
  benchmark::Shutdown();
  return 0;
}
