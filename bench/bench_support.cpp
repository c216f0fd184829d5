/*
 * Runs benchmarks, keeps the best time of each, and brings in figures measured by an outside
 * command. The command's printed output becomes a map of names to numbers, and a figure looked up
 * there can be reported as a benchmark's manual time. The reporter gathers its minima while the
 * benchmarks run, so its lookups mean something only after that. Pinning to a processor has to
 * come before any child process that should share it.
 */
#include "bench_support.hpp"

#include <sched.h>

#include <cstdio>
#include <sstream>

namespace zuv::bench {

// A command that cannot be started or prints no figures gives an empty map. When a name occurs
// twice, the last line wins.
std::map<std::string, double> baseline_figures(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      text.append(buffer, n);
    pclose(pipe);
  }
  std::map<std::string, double> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string first;
    std::string second;
    fields >> first >> second;
    try {
      // "0.42" is stored as seconds = 0.42, and "add 12.5" as add = 12.5. The right side is
      // evaluated first, so a failed conversion leaves no key behind.
      if (second.empty() && !first.empty())
        out["seconds"] = std::stod(first);
      else if (!second.empty())
        out[first] = std::stod(second);
    } catch (const std::exception&) {
      // A line that is not a figure (a warning, say) is not one.
    }
  }
  return out;
}

std::optional<double> figure(const std::map<std::string, double>& figures, const std::string& key) {
  const auto it = figures.find(key);
  if (it == figures.end()) return std::nullopt;
  return it->second;
}

void report_baseline(benchmark::State& state, std::optional<double> seconds) {
  if (!seconds || *seconds < 0) {
    state.SkipWithError("the baseline gave no time");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state)
    state.SetIterationTime(*seconds);
}

// The callback is called when the benchmark runs, not at registration, so one that is filtered out
// costs nothing.
void register_baseline(const std::string& name, std::function<std::optional<double>()> seconds) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [seconds](benchmark::State& s) { report_baseline(s, seconds()); })
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

void BestCpuReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
    const double iterations = static_cast<double>(run.iterations);
    // Accumulated seconds become microseconds per iteration: 0.05 s over 10,000 iterations is 5
    // us. Repetitions share a run name, so the smallest of them remains.
    for (auto [times, us] : {std::pair{&times_, run.cpu_accumulated_time / iterations * 1e6},
                             std::pair{&walls_, run.real_accumulated_time / iterations * 1e6}}) {
      const auto [it, fresh] = times->emplace(run.run_name.str(), us);
      if (!fresh && us < it->second) it->second = us;
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

// 0.0 means that no such run was recorded, so test for it before dividing.
double BestCpuReporter::at(const std::string& name) const {
  const auto it = times_.find(name);
  return it == times_.end() ? 0.0 : it->second;
}

double BestCpuReporter::wall_at(const std::string& name) const {
  const auto it = walls_.find(name);
  return it == walls_.end() ? 0.0 : it->second;
}

int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

std::string bare_widget_script(const std::string& parent, const std::map<std::string, int>& classes,
                               const std::map<std::string, std::string>& commands) {
  std::string script = "set n 0\n";
  for (const auto& [cls, number] : classes) {
    const auto command = commands.find(cls);
    if (command == commands.end()) continue;
    // A menu is a top-level window, which pack cannot manage.
    const std::string place = cls == "Menu" ? "" : "\n  pack " + parent + ".w$n";
    // The counter n runs on across classes, which keeps names unique: two buttons and a label
    // under .f become .f.w1, .f.w2 and .f.w3.
    script += "for {set i 0} {$i < " + std::to_string(number) + "} {incr i} {\n  " +
              command->second + " " + parent + ".w[incr n]" + place + "\n}\n";
  }
  return script;
}

// Affinity is set for the calling thread and inherited by threads and processes it starts later,
// not by those already running. Empty if only one processor was allowed anyway or a call failed.
std::optional<int> keep_to_one_processor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) <= 1)
    return std::nullopt;
  const int current = sched_getcpu();
  if (current < 0) return std::nullopt;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(current, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return std::nullopt;
  return current;
}

}  // namespace zuv::bench
