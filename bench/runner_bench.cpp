// A short host program (/bin/true) run through Runner::run (without and with the
// evidence journal), beside a bare posix_spawn that sets up the same two output
// pipes, reads them to their end and waits (the limit), and python3's
// subprocess.run capturing both streams (the well-known tool), in one run.
//
// Google Benchmark reports each contender's median. Since a busy machine moves
// every figure, the run ends with paired rounds as well: each round runs a batch
// of every contender back to back and takes the ratios of their medians, and the
// median of those ratios is printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
constexpr int kRounds = 20;

// The baseline: two pipes for the output, the system call, reading both pipes to
// their end and the wait; nothing else.
bool bare_spawn() {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kProgram, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  std::string bytes[2];
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        bytes[i].append(chunk, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (rc != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid;
}

// One contender's batch: the median wall time of a call, and the CPU time of a call
// (the caller's and its children's together, user and system) over the batch.
struct Timing {
  double wall = 0.0;
  double cpu = 0.0;
};

// python3 times its own calls, so its start-up is not counted.
Timing python_batch(const zuv::Runner& runner) {
  const std::string script =
      "import resource, subprocess, statistics, time\n"
      "def cpu():\n"
      "    s = resource.getrusage(resource.RUSAGE_SELF)\n"
      "    c = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
      "    return s.ru_utime + s.ru_stime + c.ru_utime + c.ru_stime\n"
      "ts = []\n"
      "c0 = cpu()\n"
      "for _ in range(" +
      std::to_string(kBatch) +
      "):\n"
      "    t = time.perf_counter(); subprocess.run(['/bin/true'], capture_output=True); "
      "ts.append(time.perf_counter() - t)\n"
      "print(statistics.median(ts), (cpu() - c0) / " +
      std::to_string(kBatch) + ")\n";
  const std::string out = runner.run({"python3", "-c", script});
  Timing timing;
  std::size_t used = 0;
  timing.wall = std::stod(out, &used);
  timing.cpu = std::stod(out.substr(used));
  return timing;
}

double python_batch_median(const zuv::Runner& runner) {
  return python_batch(runner).wall;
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

double cpu_seconds() {
  double total = 0.0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  }
  return total;
}

// Median seconds of one call over a batch, and CPU seconds per call.
Timing batch(const std::function<void()>& call) {
  std::vector<double> times;
  const double cpu_before = cpu_seconds();
  for (int i = 0; i < kBatch; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return {median(times), (cpu_seconds() - cpu_before) / kBatch};
}

void paired_rounds() {
  const BenchFolder folder;
  const zuv::Runner runner;
  const zuv::Runner journaled({.evidence_dir = folder.path() / "evidence"});
  const std::vector<std::string> args = {kProgram};
  std::vector<double> runner_bare, journal_bare, runner_python, bare_times;
  std::vector<double> cpu_runner_bare, cpu_journal_bare, cpu_runner_python;
  std::vector<double> cpu_runner, cpu_bare, cpu_python;
  for (int round = 0; round < kRounds; ++round) {
    // The order turns each round, so that no contender always follows python3.
    Timing r, j, b, p;
    const std::function<void()> steps[] = {
        [&] { r = batch([&] { (void)runner.run(args); }); },
        [&] { j = batch([&] { (void)journaled.run(args); }); },
        [&] { b = batch([] { (void)bare_spawn(); }); },
        [&] { p = python_batch(runner); },
    };
    for (int k = 0; k < 4; ++k)
      steps[(round + k) % 4]();
    runner_bare.push_back(r.wall / b.wall);
    journal_bare.push_back(j.wall / b.wall);
    runner_python.push_back(r.wall / p.wall);
    bare_times.push_back(b.wall);
    cpu_runner_bare.push_back(r.cpu / b.cpu);
    cpu_journal_bare.push_back(j.cpu / b.cpu);
    cpu_runner_python.push_back(r.cpu / p.cpu);
    cpu_runner.push_back(r.cpu);
    cpu_bare.push_back(b.cpu);
    cpu_python.push_back(p.cpu);
  }
  std::printf(
      "paired rounds (%d x %d calls, bare spawn median %.1f us): runner / bare spawn = %.3f, "
      "runner with journal / bare spawn = %.3f, runner / subprocess.run = %.3f\n",
      kRounds, kBatch, median(bare_times) * 1e6, median(runner_bare), median(journal_bare),
      median(runner_python));
  std::printf(
      "paired rounds, CPU per call with children (us): runner %.1f, bare spawn %.1f, "
      "subprocess.run %.1f; runner / bare spawn = %.3f, runner with journal / bare spawn = "
      "%.3f, runner / subprocess.run = %.3f\n",
      median(cpu_runner) * 1e6, median(cpu_bare) * 1e6, median(cpu_python) * 1e6,
      median(cpu_runner_bare), median(cpu_journal_bare), median(cpu_runner_python));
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
