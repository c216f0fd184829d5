// The run log under worker events, on a private Xvfb display, beside a bare wish8.6
// doing the same Text inserts and trims (bench/run_log_bench.tcl) in the same run.
//
// Google Benchmark measures the run log's cost per line (append, then the batch
// written, trimmed and drawn) at the steady phase's and the flood's batch sizes,
// with the log full so every batch trims; the wish script's figures sit beside them.
// Then two phases run, each while a 10 ms Tk timer records how late it fires:
//   steady: 8 threads post 2,000 "status" and "log" events per second in all for
//           10 s through an EventQueue that an EventPump drains every 120 ms into
//           the RunLog and the status line; every push is timed;
//   flood:  100,000 events per second for 10 s; then how long the window takes to
//           catch up, and the resident memory before, at the peak and after; run
//           with "log" events alone (the run log's share), then twice as asked, to
//           tell a high-water mark from growth.
// The summary prints each figure beside its target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "gui/event_pump.hpp"
#include "gui/event_queue.hpp"
#include "gui/gui_theme.hpp"
#include "gui/run_log.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"
#include "gui/xvfb.hpp"
#include "support/test_env.hpp"
#include "timer_lateness.hpp"

namespace {

using zuv::bench::load_average;
using zuv::bench::percentile;

using Clock = std::chrono::steady_clock;

constexpr int kProducers = 8;
constexpr double kPhaseSeconds = 10.0;
constexpr std::size_t kSteadyBatch = 240;   // 2,000 events/s drained every 120 ms
constexpr std::size_t kFloodBatch = 12000;  // 100,000 events/s drained every 120 ms

struct Event {
  std::int64_t index;
  std::string kind;
  std::string message;
};

const std::string kMessage =
    "RUNNING \xC2\xB7 castle 4/12 \xC2\xB7 gathering Food, level 5 march 2";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident memory of this process in KiB (0 when unknown).
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// The desktop's lower pane as the main window builds it: the run log above the
// status line.
struct Desktop {
  zuv::TkApp app{"ferolin-bench"};
  zuv::GuiTheme theme{app};
  zuv::TkVariable status{app};
  std::unique_ptr<zuv::RunLog> log;
  std::vector<std::string> labels;

  Desktop() {
    app.call({"wm", "geometry", ".", "900x500"});
    log = std::make_unique<zuv::RunLog>(app.root());
    log->frame().pack({{"-fill", "both"}, {"-expand", true}});
    zuv::Widget::create(app.root(), "ttk::label", {{"-textvariable", status}})
        .pack({{"-fill", "x"}});
    std::vector<std::pair<std::int64_t, std::string>> streams;
    for (int i = 0; i < kProducers; ++i) {
      labels.push_back("Stream " + std::to_string(i + 1) + " \xC2\xB7 farm " + std::to_string(i));
      streams.emplace_back(i, labels.back());
    }
    log->refresh_choices(streams);
    app.update();
  }

  void handle(Event& event) {
    if (event.kind == "log") {
      log->append(event.message, event.index);
    } else if (event.kind == "status") {
      status.set(labels[static_cast<std::size_t>(event.index)] + ": " + event.message);
    }
  }

  // Fills the log to its limit, so that every later line also trims one.
  void fill() {
    for (std::size_t i = 0; i < zuv::RunLog::kMaxLines; ++i)
      log->append(kMessage, static_cast<std::int64_t>(i % kProducers));
    app.update();
  }
};

Desktop* desktop = nullptr;

// One iteration: one line appended; every `batch` lines the batch is written,
// trimmed and drawn, as after one drain.
void BM_RunLogLine(benchmark::State& state) {
  const auto batch = static_cast<std::size_t>(state.range(0));
  desktop->fill();
  std::size_t in_batch = 0;
  std::int64_t stream = 0;
  for (auto _ : state) {
    desktop->log->append(kMessage, stream);
    stream = (stream + 1) % kProducers;
    if (++in_batch == batch) {
      desktop->app.update();
      in_batch = 0;
    }
  }
  desktop->app.update();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunLogLine)
    ->Arg(kSteadyBatch)
    ->Arg(kFloodBatch)
    ->Iterations(120000)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Keeps the best real time per iteration, per run name, over the repetitions.
class BestRealReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      const std::string name = run.run_name.str();
      const auto found = best_.find(name);
      if (found == best_.end() || seconds < found->second) best_[name] = seconds;
    }
  }
  std::optional<double> at(const std::string& name) const {
    const auto found = best_.find(name);
    if (found == best_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, double> best_;
};

struct PhaseResult {
  std::vector<double> lateness_ms;
  std::vector<double> push_ns;
  std::size_t events = 0;
  std::size_t max_queue = 0;
  double catch_up_s = 0;
  long rss_before = 0;
  long rss_peak = 0;
  long rss_after = 0;
};

// Posts `rate` events per second in all from 8 threads for kPhaseSeconds while the
// Tk thread drains them every 120 ms; every `time_every`-th push is timed. The
// events are "log" and "status" in turn, or only "log" with `log_only`.
PhaseResult run_phase(Desktop& d, double rate, std::size_t time_every, bool log_only = false) {
  PhaseResult result;
  zuv::EventQueue<Event> queue;
  zuv::EventPump<Event> pump(
      d.app, queue, [&d](Event& event) { d.handle(event); },
      [](const Event&, std::exception_ptr) {});
  result.rss_before = resident_kib();
  result.rss_peak = result.rss_before;

  // The 10 ms timer whose lateness says whether the window answers.
  std::size_t ticks = 0;
  zuv::bench::TimerLateness timer(d.app, 10, [&] {
    result.max_queue = std::max(result.max_queue, queue.size());
    if (++ticks % 10 == 0) result.rss_peak = std::max(result.rss_peak, resident_kib());
  });
  pump.start(zuv::EventPump<Event>::kIntervalMs);

  std::atomic<int> finished{0};
  std::vector<std::vector<double>> push_ns(kProducers);
  std::vector<std::thread> producers;
  const Clock::time_point start = Clock::now();
  const double per_thread = rate / kProducers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      std::vector<double>& samples = push_ns[static_cast<std::size_t>(p)];
      std::size_t posted = 0;
      for (;;) {
        const double elapsed = seconds_since(start);
        if (elapsed >= kPhaseSeconds) break;
        const auto target = static_cast<std::size_t>(elapsed * per_thread);
        for (; posted < target; ++posted) {
          Event event{p, log_only || posted % 2 == 0 ? "log" : "status",
                      kMessage + " #" + std::to_string(posted)};
          if (posted % time_every == 0) {
            const Clock::time_point before = Clock::now();
            queue.push(std::move(event));
            samples.push_back(
                std::chrono::duration<double, std::nano>(Clock::now() - before).count());
          } else {
            queue.push(std::move(event));
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      finished.fetch_add(1);
    });
  }
  d.app.run_until([&] { return finished.load() == kProducers; });
  for (std::thread& producer : producers)
    producer.join();
  const Clock::time_point end = Clock::now();
  // Caught up: the queue is empty after a drain and the drained lines are drawn.
  d.app.run_until([&] { return queue.size() == 0 && !pump.draining(); });
  d.app.update();
  result.catch_up_s = seconds_since(end);
  // Two more seconds of the idle window, then the memory it settles at.
  const Clock::time_point settle = Clock::now();
  d.app.run_until([&] { return seconds_since(settle) >= 2.0; });
  timer.stop();
  result.lateness_ms = timer.lateness_ms();
  pump.stop();
  d.app.update();
  result.rss_after = resident_kib();
  for (const auto& samples : push_ns)
    result.push_ns.insert(result.push_ns.end(), samples.begin(), samples.end());
  result.events = static_cast<std::size_t>(rate * kPhaseSeconds);
  return result;
}

void print_lateness(const char* phase, const PhaseResult& r) {
  std::printf(
      "%s: 10 ms timer lateness p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu ticks; "
      "queue at most %zu records\n",
      phase, percentile(r.lateness_ms, 0.5), percentile(r.lateness_ms, 0.99),
      percentile(r.lateness_ms, 1.0), r.lateness_ms.size(), r.max_queue);
}

}  // namespace

int main(int argc, char** argv) {
  // --skip_phases: only the Google Benchmark cases (for profiling them).
  bool phases = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--skip_phases") continue;
    phases = false;
    for (int j = i; j + 1 < argc; ++j)
      argv[j] = argv[j + 1];
    --argc;
    break;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A display of our own: the run never draws on a developer's desktop.
  zuv::testing::Xvfb server;
  zuv::testing::ScopedEnv display("DISPLAY", server.display());
  Desktop d;
  desktop = &d;

  const std::string script = std::string(ZUV_SOURCE_DIR) + "/bench/run_log_bench.tcl";
  const std::string command = "wish8.6 '" + script + "' " + std::to_string(kSteadyBatch) +
                              " 120000 " + std::to_string(kFloodBatch) + " 120000";
  std::map<std::string, double> wish;
  for (const std::size_t batch : {kSteadyBatch, kFloodBatch}) {
    zuv::bench::register_baseline("BM_WishLine/" + std::to_string(batch),
                                  [&wish, &command, batch]() -> std::optional<double> {
                                    if (wish.empty()) wish = zuv::bench::baseline_figures(command);
                                    return zuv::bench::figure(
                                        wish, "wish_batch_" + std::to_string(batch));
                                  });
  }
  BestRealReporter reporter;
  std::printf("load average before: %s\n", load_average().c_str());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (const std::size_t batch : {kSteadyBatch, kFloodBatch}) {
    const auto ours = reporter.at("BM_RunLogLine/" + std::to_string(batch) +
                                  "/iterations:120000/repeats:5/real_time");
    const auto bare = zuv::bench::figure(wish, "wish_batch_" + std::to_string(batch));
    if (ours && bare) {
      std::printf(
          "cost per line, batches of %zu: run log %.2f us, bare wish8.6 %.2f us, "
          "ratio %.2f (target: at most 1.5)\n",
          batch, *ours * 1e6, *bare * 1e6, *ours / *bare);
    } else {
      std::printf("cost per line, batches of %zu: no figure (run log %s, wish %s)\n", batch,
                  ours ? "ok" : "missing", bare ? "ok" : "missing");
    }
  }
  if (!phases) return 0;
  std::printf("\nload average before the phases: %s\n", load_average().c_str());
  d.fill();
  const PhaseResult steady = run_phase(d, 2000, 1);
  d.fill();
  // The run log's own share first: a flood of "log" events alone.
  const PhaseResult log_flood = run_phase(d, 100000, 64, true);
  d.fill();
  const PhaseResult flood = run_phase(d, 100000, 64);
  // A second flood: whether the memory kept after the first is a high-water mark
  // or grows with every flood.
  d.fill();
  const PhaseResult second = run_phase(d, 100000, 64);
  std::printf("load average after the phases: %s\n\n", load_average().c_str());

  print_lateness("steady, 2,000 events/s", steady);
  std::printf("steady: target p99 lateness under 50 ms: %s\n",
              percentile(steady.lateness_ms, 0.99) < 50 ? "met" : "MISSED");
  std::printf(
      "enqueue, 8 producers, %zu pushes timed: median %.0f ns, p99 %.0f ns "
      "(target: median under 1000 ns)\n",
      steady.push_ns.size(), percentile(steady.push_ns, 0.5), percentile(steady.push_ns, 0.99));
  print_lateness("flood of log events alone, 100,000 events/s", log_flood);
  print_lateness("flood, 100,000 events/s", flood);
  const auto print_memory = [](const char* which, const PhaseResult& r) {
    std::printf(
        "%s: caught up %.2f s after the last event (target: a few seconds); resident "
        "memory before %ld KiB, peak %ld KiB, 2 s after %ld KiB (after / before %.2f)\n",
        which, r.catch_up_s, r.rss_before, r.rss_peak, r.rss_after,
        r.rss_before > 0 ? static_cast<double>(r.rss_after) / static_cast<double>(r.rss_before)
                         : 0.0);
  };
  print_memory("flood of log events alone", log_flood);
  print_memory("flood", flood);
  print_memory("second flood", second);
  std::printf("flood: enqueue median %.0f ns, p99 %.0f ns (every 64th push timed)\n",
              percentile(flood.push_ns, 0.5), percentile(flood.push_ns, 0.99));
  desktop = nullptr;
  return 0;
}
