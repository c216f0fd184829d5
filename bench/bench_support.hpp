// What the benchmarks that compare us with an outside baseline share.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zuv::bench {

// Runs a baseline command and reads the figures it prints, one "<key> <number>"
// per line; a line holding only a number is kept under "seconds". Empty when the
// command could not run or printed nothing usable.
std::map<std::string, double> baseline_figures(const std::string& command);

// Looks a figure up; none when the baseline did not give it.
std::optional<double> figure(const std::map<std::string, double>& figures, const std::string& key);

// Reports a baseline's seconds per call as this case's one manual-time iteration,
// or marks the case failed when the baseline gave no time.
void report_baseline(benchmark::State& state, std::optional<double> seconds);

// Registers a case that reports a baseline figure (manual time, one iteration, ms).
void register_baseline(const std::string& name, std::function<std::optional<double>()> seconds);

// Keeps, per run name, the best (lowest) processor time per iteration in
// microseconds over all repetitions: the machine is shared.
class BestCpuReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

 protected:
  // Zero when the run is missing.
  double at(const std::string& name) const;
  // The best wall time per iteration, in microseconds; zero when the run is missing.
  double wall_at(const std::string& name) const;

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> walls_;
};

// A bare Tcl script that creates, under `parent`, as many widgets of each class as
// `classes` counts, through the Tk command `commands` names for the class, each
// packed (a menu is not packed); a class without a command is left out.
std::string bare_widget_script(const std::string& parent, const std::map<std::string, int>& classes,
                               const std::map<std::string, std::string>& commands);

// Keeps this process, and the processes it starts from now on (an X server), on the
// one processor it runs on, unless it was already kept to one. Then both sides of a
// comparison that talks to the X server share that processor with it, and a reply no
// longer waits for another processor to wake: its processor time is its own work.
// Returns the processor kept to, or none when it was kept to one already or the
// system refused.
std::optional<int> keep_to_one_processor();

// Initialises Google Benchmark, runs the selected cases through the reporter and shuts down.
int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter);

}  // namespace zuv::bench
