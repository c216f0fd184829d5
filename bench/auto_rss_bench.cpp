// The Create Castles window's poll and the Auto RSS editor's farm table on a private
// Xvfb, each beside a bare Tcl script doing the same Tk work in the same interpreter:
//   poll tick:   one poll of a running job (snapshot read, status text, button
//                states) on an injected timer, beside a Tcl proc that sets the same
//                variable and configures the same buttons;
//   farm table:  the editor, in the Work settings window's scrolling canvas, reloads
//                a stream of 500 farms and Tk shows it (`update` included), beside a
//                Tcl script that does the same in a window of the same make: old
//                rows destroyed, 1,500 new traced variables, three entries and a
//                Delete button per row made in their state, gridded, and given the
//                wheel's binding tag.
// The table both ways: with Tk's defaults under X, and without X input methods, as
// on Windows (under X, Tk gives every window that sees an event an input context,
// and each destroy walks the list of all of them). Processor time of this process,
// best of the repetitions (the machine is shared); the X server's work shows only in
// the wall time.
//
// Then, in the same run: 100,000 poll ticks one after another, their spread and the
// resident memory before and after; 100 re-renders of the 500-row table with the
// counts of Tcl variables and commands before and after; one render step by step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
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
#include "gui/work_settings_window.hpp"
#include "gui/xvfb.hpp"
#include "gui_desk.hpp"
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

// Made once: a window like the Work settings window, its wheel's binding tag, and
// the write trace every farm variable gets.
constexpr const char* kBareTableSetup = R"tcl(
  toplevel .bare_top
  wm geometry .bare_top 560x520
  canvas .bare_top.c -highlightthickness 0 -borderwidth 0
  ttk::scrollbar .bare_top.s -orient vertical -command {.bare_top.c yview}
  .bare_top.c configure -yscrollcommand {.bare_top.s set}
  pack .bare_top.s -side right -fill y
  pack .bare_top.c -side left -fill both -expand 1
  ttk::frame .bare_top.c.f -padding 16
  .bare_top.c create window 0 0 -anchor nw -window .bare_top.c.f
  bind .bare_top.c.f <Configure> {.bare_top.c configure -scrollregion [.bare_top.c bbox all]}
  ttk::frame .bare_top.c.f.rows
  pack .bare_top.c.f.rows -fill x
  frame .bare_top.c.wheel
  proc bare_wheel {delta} {
    set units [expr {int(-$delta / 120.0)}]
    if {$units != 0} { .bare_top.c yview scroll $units units }
    return -code break
  }
  bind .bare_top.c.wheel <MouseWheel> {bare_wheel %D}
  bind .bare_top.c.wheel <Button-4> {bare_wheel 120}
  bind .bare_top.c.wheel <Button-5> {bare_wheel -120}
  proc bare_changed {args} {}
  proc bare_remove {i} {}
  set bare_generation 0
)tcl";

constexpr const char* kBareTable = R"tcl(
  set rows .bare_top.c.f.rows
  set children [winfo children $rows]
  if {[llength $children]} { destroy {*}$children }
  foreach name [info globals bare_v*] {
    trace remove variable ::$name write bare_changed
    unset ::$name
  }
  incr ::bare_generation
  foreach {column weight} {0 1 1 1 2 2 3 0} {
    grid columnconfigure $rows $column -weight $weight -minsize [expr {$weight ? 70 : 62}]
  }
  for {set i 0} {$i < 500} {incr i} {
    set cells {}
    foreach key {x y a} value [list $i [expr {-$i}] [expr {1 + $i % 5}]] {
      set var ::bare_v${key}_${::bare_generation}_$i
      set $var $value
      trace add variable $var write bare_changed
      set w $rows.$key$i
      ttk::entry $w -textvariable $var -width 12 -state normal
      lappend cells $w
    }
    grid {*}$cells -row $i -sticky ew -padx {2 7} -pady 2
    set w $rows.d$i
    ttk::button $w -text Delete -command [list bare_remove $i] -state normal
    grid $w -row $i -column 3 -sticky ew -padx {2 4} -pady 2
    foreach w [list {*}$cells $w] {
      set tags [bindtags $w]
      bindtags $w [linsert $tags 1 .bare_top.c.wheel]
    }
  }
  update
)tcl";

struct Desktop : zuv::bench::DeskOnDisplay {
  Desktop() {
    stream = controller->add_stream();
    zuv::Json farms = zuv::Json::array();
    for (int i = 0; i < kFarms; ++i)
      farms.push_back({{"x", i}, {"y", -i}, {"attacks", 1 + i % 5}});
    controller->settings->update_overrides(zuv::Json(stream), {{"auto_rss_farms", farms}});

    zuv::MainWindowServices services;
    services.controller = controller;
    services.dialogs = &dialogs;
    zuv::install_work_settings_window(services.hooks);
    zuv::install_auto_rss_editor(services.hooks);
    window = std::make_unique<zuv::Vezer31Window>(app, std::move(services));
    // The editor where the user meets it: in the Work settings window's scrolling
    // content, so that every row gets the wheel binding.
    window->auto_rss_profile_index = stream;
    window->_open_autonomy_settings();
    editor = dynamic_cast<zuv::AutoRSSSettingsEditor*>(window->autonomy_auto_rss_editor.get());
    if (editor == nullptr || !window->autonomy_settings_canvas)
      throw zuv::RuntimeError("the Work settings window has no Auto RSS editor");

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
    app.call({"set", castles->bind().name(), zuv::TclObj(false)});
    app.call({"set", castles->reset_app_data().name(), zuv::TclObj(false)});
    castles->_toggle_reset();
    app.call({"set", castles->kingdom().name(), "12"});
    castles->_start();  // running: the poll reads a snapshot at every tick
    if (!castles->run_index()) throw zuv::RuntimeError("the job did not start");
    app.call({"eval", kBareTick});
    app.call({"eval", kBareTableSetup});
    app.update();
  }
  ~Desktop() {
    castles.reset();
    editor = nullptr;
    if (window->hooks._close_autonomy_settings) window->hooks._close_autonomy_settings(*window);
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

  std::int64_t stream = 0;
  std::unique_ptr<zuv::Vezer31Window> window;
  zuv::AutoRSSSettingsEditor* editor = nullptr;
  std::shared_ptr<RunningJob> job;
  std::unique_ptr<zuv::CastleCreationWindow> castles;
  std::function<void()> next_tick;
  zuv::TkApp::TimerId ticks = 0;
};

zuv::bench::OnPrivateDisplay<Desktop> desktop;

Desktop& the_desktop() {
  return desktop.get();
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

// Sets whether Tk gives windows X input methods for the length of a block.
class InputMethods {
 public:
  InputMethods(zuv::TkApp& app, bool on) : app_(app) { app_.call({"tk", "useinputmethods", on}); }
  ~InputMethods() { app_.call({"tk", "useinputmethods", true}); }
  InputMethods(const InputMethods&) = delete;
  InputMethods& operator=(const InputMethods&) = delete;

 private:
  zuv::TkApp& app_;
};

void BM_RenderFarmTable500(benchmark::State& state) {
  Desktop& d = the_desktop();
  const InputMethods methods(d.app, state.range(0) != 0);
  for (auto _ : state)
    d.render();
}
BENCHMARK(BM_RenderFarmTable500)
    ->ArgName("xim")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

void BM_BareTclTable500(benchmark::State& state) {
  Desktop& d = the_desktop();
  const InputMethods methods(d.app, state.range(0) != 0);
  for (auto _ : state)
    d.app.call({"eval", kBareTable});
}
BENCHMARK(BM_BareTclTable500)
    ->ArgName("xim")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

class AutoRssReporter : public zuv::bench::BestCpuReporter {
 public:
  void Finalize() override {
    BestCpuReporter::Finalize();
    const double tick = at("BM_PollTick/repeats:5");
    const double bare_tick = at("BM_BareTclTick/repeats:5");
    if (tick > 0 && bare_tick > 0) {
      std::printf("poll tick            %9.2f us   bare Tcl %9.2f us   ours / bare %5.2fx\n", tick,
                  bare_tick, tick / bare_tick);
    }
    for (const char* xim : {"1", "0"}) {
      const std::string suffix = std::string("/xim:") + xim + "/repeats:5";
      const double table = at("BM_RenderFarmTable500" + suffix);
      const double bare_table = at("BM_BareTclTable500" + suffix);
      if (table <= 0 || bare_table <= 0) continue;
      std::printf(
          "500-row farm table, %-26s cpu %7.1f ms (wall %7.1f)   bare Tcl cpu %7.1f ms "
          "(wall %7.1f)   ours / bare %5.2fx\n",
          *xim == '1' ? "X input methods (X default):" : "no X input methods:", table / 1000,
          wall_at("BM_RenderFarmTable500" + suffix) / 1000, bare_table / 1000,
          wall_at("BM_BareTclTable500" + suffix) / 1000, table / bare_table);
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

// What a leaked row would leave behind: global variables, and commands (the
// closures of buttons and bindings). Each row variable's one write trace is a C
// trace, which Tcl does not list; it is removed with its variable.
struct TclCounts {
  std::size_t variables = 0;
  std::size_t commands = 0;
};
TclCounts tcl_counts(Desktop& d) {
  return {d.app.call({"info", "globals"}).elements().size(),
          d.app.call({"info", "commands"}).elements().size()};
}

void render_phase(Desktop& d) {
  d.render();
  const TclCounts before = tcl_counts(d);
  const std::int64_t memory_before = zuv::platform::resident_memory_bytes();
  double slowest = 0;
  for (int i = 0; i < 100; ++i) {
    const auto start = Clock::now();
    d.render();
    slowest =
        std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const TclCounts after = tcl_counts(d);
  const std::int64_t memory_after = zuv::platform::resident_memory_bytes();
  std::printf(
      "100 re-renders of 500 rows (X input methods): slowest %.1f ms wall; Tcl variables %zu -> "
      "%zu, Tcl commands %zu -> %zu; resident memory %.1f MiB -> %.1f MiB\n",
      slowest, before.variables, after.variables, before.commands, after.commands,
      static_cast<double>(memory_before) / 1048576, static_cast<double>(memory_after) / 1048576);
}

// Where the time of one reload and render goes, step by step, as processor and wall
// time (the wall time includes waiting on the X server): the median of 11.
void split_phase(Desktop& d, bool input_methods) {
  struct Step {
    const char* name;
    std::function<void()> run;
    std::vector<double> cpu, wall;
  };
  const InputMethods methods(d.app, input_methods);
  zuv::AutoRSSSettingsEditor& e = *d.editor;
  const zuv::Widget& rows = *e.farm_rows_frame;
  zuv::Json farms;
  std::vector<Step> steps;
  steps.push_back(
      {"stored settings read", [&] {
         farms =
             d.controller->settings->effective_settings(zuv::Json(d.stream)).get("auto_rss_farms");
       }});
  steps.push_back({"old row widgets destroyed", [&] {
                     std::vector<zuv::TclObj> words{"destroy"};
                     for (const zuv::TclObj& child : rows.winfo("children").elements())
                       words.push_back(child);
                     d.app.call(words);
                   }});
  steps.push_back({"_set_farms (variables, traces)", [&] { e._set_farms(farms); }});
  steps.push_back({"_render_farms (widgets, grid, wheel tag)", [&] { e._render_farms(); }});
  steps.push_back({"_sync_controls, _sync_buttons", [&] {
                     e._sync_controls();
                     e._sync_buttons();
                   }});
  steps.push_back({"update idletasks (geometry, mapping)", [&] {
                     d.app.call({"update", "idletasks"});
                   }});
  steps.push_back({"update (X events, drawing)", [&] { d.app.update(); }});
  for (int i = 0; i < 11; ++i) {
    for (Step& step : steps) {
      const std::clock_t cpu = std::clock();
      const auto wall = Clock::now();
      step.run();
      step.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall).count());
      step.cpu.push_back(1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("\none reload of 500 rows, step by step, %s (median of 11):\n",
              input_methods ? "X input methods" : "no X input methods");
  double cpu_total = 0;
  double wall_total = 0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const double cpu = median(steps[k].cpu);
    const double wall = median(steps[k].wall);
    cpu_total += cpu;
    wall_total += wall;
    std::printf("  %-42s cpu %7.1f ms   wall %7.1f ms\n", steps[k].name, cpu, wall);
    if (k + 3 == steps.size()) {
      std::printf("  %-42s cpu %7.1f ms   wall %7.1f ms\n", "= made, before Tk's idle work",
                  cpu_total, wall_total);
    }
  }
  std::printf("  %-42s cpu %7.1f ms   wall %7.1f ms\n", "= shown", cpu_total, wall_total);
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
    split_phase(d, true);
    split_phase(d, false);
    std::printf("load average after the phases: %s\n", zuv::bench::load_average().c_str());
  }
  desktop.reset();
  return status;
}
