// The Create Castles window's poll and the Auto RSS editor's farm table on a private
// Xvfb, each beside a bare Tcl script doing the same Tk work in the same interpreter,
// with X input methods as the program leaves them (Tk's default: on under X):
//   poll tick:   one poll of a running job (snapshot read, status text, button
//                states) on an injected timer, beside a Tcl proc that sets the same
//                variable and configures the same buttons;
//   farm table:  from the user's action to its end (`update` included), at 50, 500
//                and 1,000 farms: "Add farm" and a row's "Delete" with the window
//                scrolled to the table's end, where the user clicks them; opening
//                the Work settings window on the stream, and closing it; choosing the
//                stream in the editor. Opening and choosing are set beside bare Tcl
//                scripts that build the window's widgets with the rows the window
//                shows (their variables traced), in a window of the same make.
// The farm table's figures are medians of wall time (the X server's work included)
// with processor time beside them.
//
// Then, in the same run: 100,000 poll ticks one after another, their spread and the
// resident memory before and after; 100 reloads of the 1,000-row table with the
// counts of Tcl variables and commands before and after.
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
#include "gui/focus_view.hpp"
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

constexpr int kFarmCounts[] = {50, 500, 1000};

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

// A window like the Work settings window with the editor at the end of its
// scrolling content, and the rows the window shows (`::bare_rows` of them, each in a
// window item of the table's canvas, its three variables traced): what opening the
// window builds. `bare_close` destroys it and its variables.
constexpr const char* kBareWindowSetup = R"tcl(
  proc bare_changed {args} {}
  proc bare_remove {i} {}
  proc bare_rows {rows count height} {
    foreach name [info globals bare_v*] {
      trace remove variable ::$name write bare_changed
      unset ::$name
    }
    foreach child [winfo children $rows] { destroy $child }
    $rows delete all
    for {set i 0} {$i < $count} {incr i} {
      set f $rows.r$i
      ttk::frame $f -style Panel.TFrame
      foreach {column weight} {0 1 1 1 2 2 3 0} {
        grid columnconfigure $f $column -weight $weight -minsize [expr {$weight ? 70 : 62}]
      }
      set cells {}
      foreach key {x y a} value [list $i [expr {-$i}] 1] {
        set var ::bare_v${key}_$i
        set $var $value
        trace add variable $var write bare_changed
        ttk::entry $f.$key -textvariable $var -width 12
        lappend cells $f.$key
      }
      grid {*}$cells -row 0 -sticky ew -padx {2 7} -pady 2
      ttk::button $f.d -text Delete -command [list bare_remove $i]
      grid $f.d -row 0 -column 3 -sticky ew -padx {2 4} -pady 2
      $rows create window 0 [expr {$i * 30}] -anchor nw -window $f -width 480 -height 30
    }
    $rows configure -height $height
  }
  proc bare_open {} {
    set t .bare_top
    toplevel $t
    wm geometry $t 560x520
    ttk::frame $t.bottom -style Panel.TFrame
    pack $t.bottom -side bottom -fill x
    ttk::button $t.bottom.close -text Close
    pack $t.bottom.close -side right -padx 12 -pady 10
    ttk::frame $t.body
    pack $t.body -side top -fill both -expand 1
    canvas $t.body.c -highlightthickness 0 -borderwidth 0
    ttk::scrollbar $t.body.s -orient vertical -command [list $t.body.c yview]
    $t.body.c configure -yscrollcommand [list $t.body.s set]
    pack $t.body.s -side right -fill y
    pack $t.body.c -side left -fill both -expand 1
    set c $t.body.c.f
    ttk::frame $c -style Panel.TFrame -padding 16
    $t.body.c create window 0 0 -anchor nw -window $c
    bind $c <Configure> [list $t.body.c configure -scrollregion [list 0 0 560 2000]]
    ttk::frame $c.p
    pack $c.p -fill x
    ttk::label $c.p.l -text Profile
    ttk::combobox $c.p.c -state readonly -width 34
    pack $c.p.l $c.p.c -side left
    ttk::checkbutton $c.auto -text {Automatically repeat full passes}
    pack $c.auto -anchor w
    ttk::frame $c.i
    pack $c.i -fill x
    ttk::label $c.i.l -text {Full pass every (minutes)}
    ttk::entry $c.i.e -width 8
    pack $c.i.l $c.i.e -side left
    ttk::frame $c.s
    pack $c.s -fill x
    ttk::label $c.s.l -text {Global interval}
    ttk::button $c.s.b -text {Use global interval}
    pack $c.s.l -side left
    pack $c.s.b -side right
    set e $c.rss
    ttk::frame $e -style Panel.TFrame
    pack $e -fill x -pady {16 0}
    ttk::separator $e.sep -orient horizontal
    pack $e.sep -fill x -pady {16 12}
    ttk::frame $e.h
    pack $e.h -fill x
    ttk::label $e.h.t -text {ZudiDuzarur RSS}
    ttk::frame $e.h.j
    ttk::button $e.h.j.i -text {Import JSON}
    ttk::button $e.h.j.e -text {Export JSON}
    pack $e.h.j.i $e.h.j.e -side right
    grid $e.h.t $e.h.j
    ttk::frame $e.s
    pack $e.s -fill x
    ttk::label $e.s.l -text {Configure ZudiDuzarur RSS for}
    ttk::combobox $e.s.c -state readonly -width 32
    pack $e.s.l -side left
    pack $e.s.c -side right -fill x -expand 1
    ttk::checkbutton $e.on -text {Enable ZudiDuzarur RSS}
    pack $e.on -anchor w
    ttk::frame $e.c
    pack $e.c -fill x
    ttk::label $e.c.l -text {Attack from castle}
    ttk::combobox $e.c.c -state readonly -width 36
    pack $e.c.l -side left
    pack $e.c.c -side right -fill x -expand 1
    ttk::label $e.status -text {}
    ttk::frame $e.m
    pack $e.m -fill x
    ttk::label $e.m.l -text {Maximum active marches (1-5)}
    ttk::entry $e.m.e -width 7
    pack $e.m.l -side left
    pack $e.m.e -side right
    ttk::label $e.farms -text {Farms, in order}
    pack $e.farms -anchor w
    ttk::frame $e.fh
    pack $e.fh -fill x
    foreach column {0 1 2 3} text {X Y {Number of attacks} {}} {
      ttk::label $e.fh.h$column -text $text
      grid $e.fh.h$column -row 0 -column $column -sticky w
    }
    ttk::frame $e.table
    pack $e.table -fill x
    ttk::scrollbar $e.table.s -orient vertical
    canvas $e.table.rows -highlightthickness 0 -borderwidth 0 -width 0 -height 0
    pack $e.table.rows -side left -fill x -expand 1
    bare_rows $e.table.rows $::bare_rows $::bare_height
    ttk::frame $e.b
    pack $e.b -fill x
    ttk::button $e.b.add -text {Add farm}
    ttk::button $e.b.save -text Save
    pack $e.b.add -side left
    pack $e.b.save -side right
    update
  }
  proc bare_close {} {
    destroy .bare_top
    foreach name [info globals bare_v*] {
      trace remove variable ::$name write bare_changed
      unset ::$name
    }
    update
  }
  proc bare_ensure_open {} {
    if {![winfo exists .bare_top]} bare_open
  }
  proc bare_choose {} {
    set e .bare_top.body.c.f.rss
    set ::bare_on 1
    set ::bare_castle {a@x.com / A1}
    set ::bare_marches 3
    $e.c.c configure -values [list {a@x.com / A1} {b@x.com / B1}]
    bare_rows $e.table.rows $::bare_rows $::bare_height
    update
  }
  # The table of a stream without farms, where a choice starts.
  proc bare_empty {} {
    bare_rows .bare_top.body.c.f.rss.table.rows 0 0
    update
  }
)tcl";

struct Desktop : zuv::bench::DeskOnDisplay {
  Desktop() {
    empty_stream = controller->add_stream();
    for (const int farms : kFarmCounts) {
      const std::int64_t stream = controller->add_stream();
      zuv::Json list = zuv::Json::array();
      for (int i = 0; i < farms; ++i)
        list.push_back({{"x", i}, {"y", -i}, {"attacks", 1 + i % 5}});
      controller->settings->update_overrides(zuv::Json(stream), {{"auto_rss_farms", list}});
      streams[farms] = stream;
    }

    zuv::MainWindowServices services;
    services.controller = controller;
    services.dialogs = &dialogs;
    zuv::install_work_settings_window(services.hooks);
    zuv::install_auto_rss_editor(services.hooks);
    window = std::make_unique<zuv::Vezer31Window>(app, std::move(services));
    zuv::ChoiceList choices{{zuv::Vezer31Window::kGlobalProfile, std::nullopt}};
    for (const auto& [id, label] : controller->stream_labels())
      choices.emplace_back(label, id);
    window->set_profile_choices(std::move(choices));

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
    app.call({"eval", kBareWindowSetup});
    app.update();
  }
  ~Desktop() {
    castles.reset();
    close();
    window.reset();
    controller.reset();
  }
  void tick() {
    auto callback = std::move(next_tick);
    callback();
  }
  zuv::AutoRSSSettingsEditor& editor() {
    auto* e = dynamic_cast<zuv::AutoRSSSettingsEditor*>(window->autonomy_auto_rss_editor.get());
    if (e == nullptr) throw zuv::RuntimeError("the Work settings window has no Auto RSS editor");
    return *e;
  }
  // The Work settings window opened on `stream`, as the user opens it.
  void open(std::int64_t stream) {
    window->set_auto_rss_profile_index(stream);
    window->_open_autonomy_settings();
    app.update();
  }
  void close() {
    if (window && window->autonomy_window) {
      editor().mark_clean();
      window->hooks._close_autonomy_settings(*window);
      app.update();
    }
  }
  // The stream chosen in the editor's stream box, as the user chooses it.
  void choose(std::int64_t stream) {
    zuv::AutoRSSSettingsEditor& e = editor();
    e.mark_clean();
    for (const auto& [label, index] : e.profile_choices) {
      if (index == stream) e.profile_var.set(label);
    }
    app.call({"event", "generate", e.profile_combo->path(), "<<ComboboxSelected>>"});
    app.update();
  }
  // The window scrolled so that the editor's stream choice is at its top, where the
  // user chooses a stream.
  void show_stream_choice() {
    const zuv::Widget canvas = *window->autonomy_settings_canvas;
    const zuv::Widget& combo = *editor().profile_combo;
    const double region = canvas.cget("-scrollregion").elements().at(3).to_double();
    const double y =
        static_cast<double>(combo.winfo("rooty").to_int() - canvas.winfo("rooty").to_int()) +
        canvas.call("canvasy", {0}).to_double();
    canvas.call("yview", {"moveto", y / region});
    app.update();
  }
  // The table's view and the window scrolled to their ends, with "Add farm" in view.
  void show_table_end() {
    editor().farm_rows_frame->call("yview", {"moveto", 1});
    app.update();
    zuv::scroll_into_view(*editor().add_button);
    app.update();
  }

  std::int64_t empty_stream = 0;
  std::map<int, std::int64_t> streams;
  std::unique_ptr<zuv::Vezer31Window> window;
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

// The median wall and processor times of `trials` runs of `action`, each after an
// untimed `prepare`, in milliseconds.
struct Timing {
  double wall = 0;
  double cpu = 0;
};
Timing median_of(int trials, const std::function<void()>& prepare,
                 const std::function<void()>& action) {
  std::vector<double> walls;
  std::vector<double> cpus;
  for (int i = 0; i < trials; ++i) {
    prepare();
    const std::clock_t cpu = std::clock();
    const auto wall = Clock::now();
    action();
    walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall).count());
    cpus.push_back(1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(walls), median(cpus)};
}

void print_timing(const std::string& name, const Timing& t) {
  std::printf("  %-44s wall %9.2f ms   cpu %9.2f ms\n", name.c_str(), t.wall, t.cpu);
}
void print_goal(const std::string& name, double ratio, double limit) {
  std::printf("  %-44s %6.2fx  (goal at most %.1fx: %s)\n", name.c_str(), ratio, limit,
              ratio <= limit ? "met" : "NOT MET");
}

// How many farm rows the window shows, whole or in part, on the screen.
int rows_on_screen(Desktop& d) {
  zuv::AutoRSSSettingsEditor& e = d.editor();
  const zuv::Widget canvas = *d.window->autonomy_settings_canvas;
  const long long top = canvas.winfo("rooty").to_int();
  const long long bottom = top + canvas.winfo("height").to_int();
  int shown = 0;
  for (const zuv::Widget& button : e.farm_delete_buttons) {
    if (!button.exists() || !button.winfo("viewable").to_bool()) continue;
    const long long y = button.winfo("rooty").to_int();
    if (y + button.winfo("height").to_int() > top && y < bottom) ++shown;
  }
  return shown;
}

void table_phase(Desktop& d) {
  const int trials = 11;
  std::printf("\nfarm table, X input methods %s (the program's own setting), median of %d:\n",
              d.app.call({"tk", "useinputmethods"}).to_bool() ? "on" : "off", trials);
  std::map<int, Timing> add, remove, open, close, choose;
  int shown_after_choice = 0;
  for (const int farms : kFarmCounts) {
    const std::int64_t stream = d.streams.at(farms);
    d.open(stream);
    zuv::AutoRSSSettingsEditor& e = d.editor();
    d.show_table_end();
    add[farms] = median_of(
        trials, [&] { d.show_table_end(); },
        [&] {
          e.add_button->call("invoke");
          d.app.update();
        });
    // Each trial's row goes again: the table keeps its size.
    const auto drop_last = [&] {
      if (static_cast<int>(e.farm_rows.size()) > farms) {
        e._remove_farm(e.farm_rows.size() - 1);
        d.app.update();
      }
    };
    drop_last();
    remove[farms] = median_of(
        trials,
        [&] {
          if (static_cast<int>(e.farm_rows.size()) < farms) e._add_farm();
          d.show_table_end();
        },
        [&] {
          e.farm_delete_buttons[e.farm_rows.size() - 3].call("invoke");
          d.app.update();
        });
    if (static_cast<int>(e.farm_rows.size()) < farms) e._add_farm();
    d.close();
    open[farms] = median_of(
        trials, [&] { d.close(); }, [&] { d.open(stream); });
    close[farms] = median_of(
        trials, [&] { d.open(stream); }, [&] { d.close(); });
    d.open(d.empty_stream);
    d.show_stream_choice();
    choose[farms] = median_of(
        trials,
        [&] {
          d.choose(d.empty_stream);
          d.show_stream_choice();
        },
        [&] { d.choose(stream); });
    if (farms == 1000) shown_after_choice = rows_on_screen(d);
    d.close();
    print_timing(std::to_string(farms) + " farms: Add farm", add[farms]);
    print_timing(std::to_string(farms) + " farms: Delete", remove[farms]);
    print_timing(std::to_string(farms) + " farms: open Work Settings", open[farms]);
    print_timing(std::to_string(farms) + " farms: close Work Settings", close[farms]);
    print_timing(std::to_string(farms) + " farms: choose the stream", choose[farms]);
    std::fflush(stdout);
  }
  // The bare scripts build the rows the window shows when it opens.
  d.open(d.streams.at(1000));
  const int shown = rows_on_screen(d);
  // The bare table as tall as the window's.
  const long long table_height = d.editor().farm_rows_frame->winfo("height").to_int();
  d.close();
  d.app.call({"set", "::bare_rows", shown});
  d.app.call({"set", "::bare_height", table_height});
  const Timing bare_open = median_of(
      trials, [&] { d.app.call({"bare_close"}); }, [&] { d.app.call({"bare_open"}); });
  const Timing bare_close = median_of(
      trials, [&] { d.app.call({"bare_ensure_open"}); }, [&] { d.app.call({"bare_close"}); });
  d.app.call({"bare_ensure_open"});
  d.app.call({"set", "::bare_rows", shown_after_choice});
  const Timing bare_choose = median_of(
      trials, [&] { d.app.call({"bare_empty"}); }, [&] { d.app.call({"bare_choose"}); });
  d.app.call({"bare_close"});
  print_timing("bare Tcl: open the window with " + std::to_string(shown) + " rows", bare_open);
  print_timing("bare Tcl: close it", bare_close);
  print_timing("bare Tcl: the form and the " + std::to_string(shown_after_choice) +
                   " rows shown after a choice",
               bare_choose);
  std::printf("\n");
  print_goal("Add farm, 1,000 farms / 50 farms", add[1000].wall / add[50].wall, 2.0);
  print_goal("Delete, 1,000 farms / 50 farms", remove[1000].wall / remove[50].wall, 2.0);
  print_goal("open Work Settings at 1,000 farms / bare", open[1000].wall / bare_open.wall, 2.0);
  print_goal("open Work Settings, 1,000 / 500 farms", open[1000].wall / open[500].wall, 2.2);
  print_goal("choose the stream at 1,000 farms / bare", choose[1000].wall / bare_choose.wall, 2.0);
  print_goal("choose the stream, 1,000 / 500 farms", choose[1000].wall / choose[500].wall, 2.2);
  std::printf("  %-44s %6.2fx\n", "close Work Settings at 1,000 farms / bare",
              close[1000].wall / bare_close.wall);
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

void reload_phase(Desktop& d) {
  d.open(d.streams.at(1000));
  zuv::AutoRSSSettingsEditor& e = d.editor();
  e.refresh();
  d.app.update();
  const TclCounts before = tcl_counts(d);
  const std::int64_t memory_before = zuv::platform::resident_memory_bytes();
  double slowest = 0;
  for (int i = 0; i < 100; ++i) {
    const auto start = Clock::now();
    e.refresh();
    d.app.update();
    slowest =
        std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const TclCounts after = tcl_counts(d);
  const std::int64_t memory_after = zuv::platform::resident_memory_bytes();
  d.close();
  std::printf(
      "100 reloads of 1,000 rows: slowest %.1f ms wall; Tcl variables %zu -> %zu, Tcl commands "
      "%zu -> %zu; resident memory %.1f MiB -> %.1f MiB\n",
      slowest, before.variables, after.variables, before.commands, after.commands,
      static_cast<double>(memory_before) / 1048576, static_cast<double>(memory_after) / 1048576);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the X server exists, so that it shares the processor.
  const std::optional<int> kept = zuv::bench::keep_to_one_processor();
  if (kept) std::printf("kept to processor %d with its X server\n", *kept);
  AutoRssReporter reporter;
  const int status = zuv::bench::run_benchmarks(argc, argv, reporter);
  if (status == 0) {
    Desktop& d = the_desktop();
    std::printf("\nload average before the phases: %s\n", zuv::bench::load_average().c_str());
    table_phase(d);
    tick_phase(d);
    reload_phase(d);
    std::printf("load average after the phases: %s\n", zuv::bench::load_average().c_str());
  }
  desktop.reset();
  return status;
}
