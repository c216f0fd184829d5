// The Create Castles window's poll and the Auto RSS editor's farm table on a private
// Xvfb, each beside a bare Tcl script doing the same Tk work in the same interpreter:
//   poll tick:   one poll of a running job (snapshot read, status text, button
//                states) on an injected timer, beside a Tcl proc that sets the same
//                variable and configures the same buttons;
//   farm table:  500 farm rows made and drawn (update included), beside a Tcl script
//                that grids 500 rows of three entries and a button into a frame.
// Processor time of this process, best of the repetitions (the machine is shared).
//
// Then, in the same run: 100,000 poll ticks one after another, their spread and the
// resident memory before and after; 100 re-renders of the 500-row table with the
// count of Tcl global variables before and after.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "gui/auto_rss_editor.hpp"
#include "gui/castle_creation_window.hpp"
#include "gui/main_window.hpp"
#include "gui/tk_app.hpp"
#include "gui/xvfb.hpp"
#include "platform/process_info.hpp"
#include "settings/settings_store.hpp"
#include "silent_dialogs.hpp"
#include "support/test_env.hpp"
#include "timer_lateness.hpp"
#include "workers/controller.hpp"

namespace {

constexpr int kFarms = 500;

// A job that runs and has logged, as the controller's snapshot gives it.
class RunningJob final : public zuv::CastleCreationController {
 public:
  std::filesystem::path path;
  std::filesystem::path settings_path() const override { return path; }
  bool stream_mode() const override { return true; }
  zuv::StreamBindings stream_bindings() const override { return {{0, 1}}; }
  zuv::StreamLabels stream_labels(const zuv::StreamBindings&) const override {
    return {{0, "Stream 1 \u00b7 Alpha"}};
  }
  bool start_castle_creation(std::int64_t, const zuv::Json&, const zuv::Json&, const zuv::Json&,
                             const zuv::Json&, bool) override {
    return true;
  }
  void stop(std::int64_t) override {}
  zuv::WorkerSnapshot worker_snapshot(std::int64_t index) const override {
    zuv::WorkerSnapshot snapshot;
    snapshot.index = index;
    snapshot.status = "CREATING \u00b7 castle 3/9";
    snapshot.active = true;
    snapshot.logs.assign(100, "Stand-in castle 3/9 created");
    return snapshot;
  }
};

constexpr const char* kBareTick = R"tcl(
  ttk::button .bare_start
  ttk::checkbutton .bare_c8
  ttk::button .bare_stop
  proc bare_tick {} {
    set logs [lrepeat 100 {Stand-in castle 3/9 created}]
    set ::bare_status [lindex $logs end]
    .bare_start configure -state disabled
    .bare_c8 configure -state disabled
    .bare_stop configure -state normal
  }
)tcl";

constexpr const char* kBareTable = R"tcl(
  if {[winfo exists .bare_table]} { destroy .bare_table }
  ttk::frame .bare_table
  pack .bare_table -fill x
  foreach {column weight} {0 1 1 1 2 2 3 0} {
    grid columnconfigure .bare_table $column -weight $weight -minsize 70
  }
  for {set i 0} {$i < 500} {incr i} {
    foreach key {x y a} column {0 1 2} {
      set ::bare_${key}_$i $i
      ttk::entry .bare_table.${key}$i -textvariable ::bare_${key}_$i -width 12
      grid .bare_table.${key}$i -row $i -column $column -sticky ew -padx {2 7} -pady 2
    }
    ttk::button .bare_table.d$i -text Delete
    grid .bare_table.d$i -row $i -column 3 -sticky ew -padx {2 4} -pady 2
  }
  update
)tcl";

struct Desktop {
  Desktop()
      : local_app_data("LOCALAPPDATA", tmp.path().string()),
        console("ZUV_LDCONSOLE", (tmp.path() / "nowhere" / "ldconsole.exe").string()) {
    zuv::MultiEmulatorController::Options options;
    options.stream_mode = true;
    controller = std::make_shared<zuv::MultiEmulatorController>(
        std::shared_ptr<zuv::SettingsStore>(
            zuv::SettingsStore::load(tmp.path() / "ZuvBot" / "vezer31-settings.json")),
        std::move(options));
    stream = controller->add_stream();
    zuv::Json farms = zuv::Json::array();
    for (int i = 0; i < kFarms; ++i)
      farms.push_back({{"x", i}, {"y", -i}, {"attacks", 1 + i % 5}});
    controller->settings->update_overrides(zuv::Json(stream), {{"auto_rss_farms", farms}});

    zuv::MainWindowServices services;
    services.controller = controller;
    services.dialogs = &dialogs;
    window = std::make_unique<zuv::Vezer31Window>(app, std::move(services));
    window->auto_rss_profile_index = stream;
    const zuv::Widget top = zuv::Widget::create(window->root, "toplevel");
    editor = std::make_unique<zuv::AutoRSSSettingsEditor>(top, *window);
    editor->frame.pack({{"-fill", "x"}});

    job = std::make_shared<RunningJob>();
    job->path = controller->settings->path();
    castles = std::make_unique<zuv::CastleCreationWindow>(
        window->root, job, dialogs,
        zuv::CastleCreationTimer{[this](int, std::function<void()> callback) {
                                   next_tick = std::move(callback);
                                   return ++ticks;
                                 },
                                 [this](zuv::TkApp::TimerId) { next_tick = nullptr; }});
    castles->show(0);
    castles->bind.set(zuv::TclObj(false));
    castles->reset_app_data.set(zuv::TclObj(false));
    castles->_toggle_reset();
    castles->kingdom.set("12");
    castles->_start();  // running: the poll reads a snapshot at every tick
    if (!castles->run_index) throw zuv::RuntimeError("the job did not start");
    app.call({"eval", kBareTick});
    app.update();
  }
  ~Desktop() {
    castles.reset();
    editor.reset();
    window.reset();
    controller.reset();
  }
  void tick() {
    auto callback = std::move(next_tick);
    callback();
  }
  void render() {
    editor->refresh();
    app.update();
  }

  zuv::testing::TempDir tmp;
  zuv::testing::ScopedEnv local_app_data;
  zuv::testing::ScopedEnv console;
  zuv::TkApp app{"ferolin-bench"};
  zuv::bench::SilentDialogs dialogs;
  std::shared_ptr<zuv::MultiEmulatorController> controller;
  std::int64_t stream = 0;
  std::unique_ptr<zuv::Vezer31Window> window;
  std::unique_ptr<zuv::AutoRSSSettingsEditor> editor;
  std::shared_ptr<RunningJob> job;
  std::unique_ptr<zuv::CastleCreationWindow> castles;
  std::function<void()> next_tick;
  zuv::TkApp::TimerId ticks = 0;
};

std::unique_ptr<zuv::testing::Xvfb> server;
std::unique_ptr<zuv::testing::ScopedEnv> display;
std::unique_ptr<Desktop> desktop;

Desktop& the_desktop() {
  if (!desktop) {
    server = std::make_unique<zuv::testing::Xvfb>();
    display = std::make_unique<zuv::testing::ScopedEnv>("DISPLAY", server->display());
    desktop = std::make_unique<Desktop>();
  }
  return *desktop;
}

void BM_PollTick(benchmark::State& state) {
  Desktop& d = the_desktop();
  for (auto _ : state)
    d.tick();
}
BENCHMARK(BM_PollTick)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_BareTclTick(benchmark::State& state) {
  Desktop& d = the_desktop();
  for (auto _ : state)
    d.app.call({"bare_tick"});
}
BENCHMARK(BM_BareTclTick)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_RenderFarmTable500(benchmark::State& state) {
  Desktop& d = the_desktop();
  for (auto _ : state)
    d.render();
}
BENCHMARK(BM_RenderFarmTable500)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_BareTclTable500(benchmark::State& state) {
  Desktop& d = the_desktop();
  for (auto _ : state)
    d.app.call({"eval", kBareTable});
  d.app.call({"destroy", ".bare_table"});
  d.app.update();
}
BENCHMARK(BM_BareTclTable500)->Unit(benchmark::kMillisecond)->Repetitions(5);

class AutoRssReporter : public zuv::bench::BestCpuReporter {
 public:
  void Finalize() override {
    BestCpuReporter::Finalize();
    const double tick = at("BM_PollTick/repeats:5");
    const double bare_tick = at("BM_BareTclTick/repeats:5");
    const double table = at("BM_RenderFarmTable500/repeats:5");
    const double bare_table = at("BM_BareTclTable500/repeats:5");
    if (tick > 0 && bare_tick > 0) {
      std::printf("poll tick            %9.2f us   bare Tcl %9.2f us   ours / bare %5.2fx\n", tick,
                  bare_tick, tick / bare_tick);
    }
    if (table > 0 && bare_table > 0) {
      std::printf("500-row farm table   %9.2f ms   bare Tcl %9.2f ms   ours / bare %5.2fx\n",
                  table / 1000, bare_table / 1000, table / bare_table);
    }
  }
};

using Clock = std::chrono::steady_clock;

void tick_phase(Desktop& d) {
  constexpr int kTicks = 100000;
  const std::int64_t before = zuv::platform::resident_memory_bytes();
  std::vector<double> times;
  times.reserve(kTicks);
  for (int i = 0; i < kTicks; ++i) {
    const auto start = Clock::now();
    d.tick();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const std::int64_t after = zuv::platform::resident_memory_bytes();
  const auto over = std::count_if(times.begin(), times.end(), [](double t) { return t >= 1.0; });
  std::sort(times.begin(), times.end());
  std::printf(
      "100,000 poll ticks (job running): median %.4f ms, 99.9%% %.4f ms, slowest %.3f ms, "
      "%td at 1 ms or more; resident memory %.1f MiB -> %.1f MiB\n",
      times[times.size() / 2], times[times.size() * 999 / 1000], times.back(), over,
      static_cast<double>(before) / 1048576, static_cast<double>(after) / 1048576);
}

// Global variables: what a leaked row would leave behind. (Each row variable's one
// write trace is a C trace, which Tcl does not list; it goes with its variable.)
std::size_t tcl_variables(Desktop& d) {
  return d.app.call({"info", "globals"}).elements().size();
}

void render_phase(Desktop& d) {
  d.render();
  const std::size_t variables_before = tcl_variables(d);
  double slowest = 0;
  for (int i = 0; i < 100; ++i) {
    const auto start = Clock::now();
    d.render();
    slowest =
        std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const std::size_t variables_after = tcl_variables(d);
  std::printf("100 re-renders of 500 rows: slowest %.1f ms; Tcl variables %zu -> %zu\n", slowest,
              variables_before, variables_after);
}

}  // namespace

int main(int argc, char** argv) {
  AutoRssReporter reporter;
  const int status = zuv::bench::run_benchmarks(argc, argv, reporter);
  if (status == 0) {
    Desktop& d = the_desktop();
    std::printf("\nload average before the phases: %s\n", zuv::bench::load_average().c_str());
    tick_phase(d);
    render_phase(d);
    std::printf("load average after the phases: %s\n", zuv::bench::load_average().c_str());
  }
  desktop.reset();
  display.reset();
  server.reset();
  return status;
}
