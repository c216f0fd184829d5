// The Streams window with 500 streams on a private Xvfb: opening and closing it
// (build, 500 rows, the first draw, the destruction) beside a bare Tcl script that builds
// the same widgets, inserts the same rows and choices and destroys it in the same
// interpreter, and a redraw after one worker's status changed.
//
// Processor time of this process, best of the repetitions (the machine is shared);
// the X server's drawing is another process for both contenders. The run keeps itself
// and its X server to one processor (unless started on one already), so that a round
// trip to the server costs its work and not another processor's wake-up. After the table
// the run prints whether X input methods are on (one interpreter: the same for both),
// the opening's ratio to the bare script and to the earlier tree-only script (with
// the load average and the processors the run may use, which the X server shares),
// and the redraw's time.
//
// Then the three openings again, paired: each round opens and closes our window, runs
// the bare script and the tree-only script (settled after its destroy, as the other two
// are), each timed in processor time; the medians over the rounds and their ratios,
// which a busy machine moves far less than it moves the best of separate loops, and
// whether ours is within 1.5x of the tree-only script.
//
// Then, in the same run, two phases in wall-clock time with the window open:
//   wheel:  1,000 wheel steps over the stream tree through its own bindings
//           (<MouseWheel> and Button-4/5 press and release in turn, 50 steps each
//           way), each step timed from the event to the end of its redraw;
//   status: 8 worker threads each report 200 statuses a second for 10 s through
//           the controller onto the window's event queue, whose drain redraws the
//           rows, while a 10 ms Tk timer records how late it fires.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/streams_window.hpp"
#include "gui/tk_app.hpp"
#include "gui/xvfb.hpp"
#include "ldplayer/instance_list.hpp"
#include "settings/settings_store.hpp"
#include "support/test_env.hpp"
#include "timer_lateness.hpp"
#include "workers/controller.hpp"

namespace {

constexpr int kStreams = 500;

// Tcl of our own, without outside text: the Streams window's widgets, packed as it
// packs them, with rows like ours, the binding choices of its combobox and the
// button states of an empty selection; drawn, then destroyed and settled.
constexpr const char* kBareScript = R"tcl(
  toplevel .bare -background #292627 -padx 8 -pady 8
  wm withdraw .bare
  wm title .bare Streams
  wm geometry .bare 1050x440
  wm minsize .bare 850 360
  ttk::frame .bare.title -style Panel.TFrame
  pack .bare.title -fill x -pady {0 6}
  pack [ttk::label .bare.title.l -text Streams -style PanelTitle.TLabel] -side left
  pack [ttk::button .bare.title.r -text {Refresh list} -command {}] -side right
  ttk::frame .bare.a -style Panel.TFrame
  pack .bare.a -fill x -pady {0 6}
  ttk::combobox .bare.a.c -width 26 -style Profile.TCombobox -state disabled
  bind .bare.a.c <<ComboboxSelected>> {}
  ttk::label .bare.a.l -text LDPlayer -style Panel.TLabel
  foreach b {add dup ren del} t {{Add stream} Duplicate Rename Delete} p {{0 5} 5 5 5} {
    pack [ttk::button .bare.a.$b -text $t -command {}] -side left -padx $p
  }
  pack .bare.a.l -side left -expand 1 -anchor e
  pack .bare.a.c -side right -padx {5 10}
  ttk::treeview .bare.t -columns {name worker} -show {tree headings} \
      -selectmode extended -height 8 -style Emulator.Treeview
  .bare.t heading #0 -text Stream -anchor w
  .bare.t heading name -text {Assigned LDPlayer} -anchor w
  .bare.t heading worker -text Status -anchor w
  .bare.t column #0 -width 250 -stretch 0 -anchor w
  .bare.t column name -width 240 -stretch 0 -anchor w
  .bare.t column worker -width 480 -stretch 1 -anchor w
  ttk::scrollbar .bare.s -orient vertical -command {.bare.t yview}
  .bare.t configure -yscrollcommand {.bare.s set}
  ttk::frame .bare.r -style Panel.TFrame
  pack .bare.r -side bottom -fill x -pady {7 0}
  foreach b {start all pause stop stopall} \
      t {{Start selected} {Start all} {Pause / Resume} {Stop selected} {Stop all}} \
      s {Start.TButton {} Pause.TButton Stop.TButton {}} p {{0 5} 5 5 5 5} {
    ttk::button .bare.r.$b -text $t -command {}
    if {$s ne {}} {.bare.r.$b configure -style $s}
    pack .bare.r.$b -side left -padx $p
  }
  pack .bare.s -side right -fill y
  pack .bare.t -side left -fill both -expand 1
  bind .bare.t <<TreeviewSelect>> {}
  wm protocol .bare WM_DELETE_WINDOW {destroy .bare}
  set choices [list Unassigned]
  for {set i 0} {$i < 500} {incr i} {
    .bare.t insert {} end -id $i -text "Stream [expr {$i + 1}] \u00b7 Stream $i" \
        -values [list "$i \u00b7 LD$i" IDLE]
    lappend choices "$i \u00b7 LD$i"
  }
  .bare.a.c configure -values $choices -state disabled
  .bare.a.c set {}
  .bare.a.add configure -state normal
  foreach b {dup ren del} {.bare.a.$b configure -state disabled}
  wm deiconify .bare
  update
  destroy .bare
  update
)tcl";

// The earlier, narrower baseline, kept to compare with earlier figures: only the
// frame, the tree and its scrollbar, no buttons, no combobox choices.
constexpr const char* kTreeOnlyScript = R"tcl(
  toplevel .bare
  ttk::frame .bare.f
  pack .bare.f -fill both -expand 1
  ttk::treeview .bare.f.t -columns {name worker} -show {tree headings} \
      -selectmode extended -height 8 -style Emulator.Treeview
  .bare.f.t heading #0 -text Stream -anchor w
  .bare.f.t heading name -text {Assigned LDPlayer} -anchor w
  .bare.f.t heading worker -text Status -anchor w
  .bare.f.t column #0 -width 250 -stretch 0 -anchor w
  .bare.f.t column name -width 240 -stretch 0 -anchor w
  .bare.f.t column worker -width 480 -stretch 1 -anchor w
  ttk::scrollbar .bare.f.s -orient vertical -command {.bare.f.t yview}
  pack .bare.f.t -side left -fill both -expand 1
  pack .bare.f.s -side left -fill y
  .bare.f.t configure -yscrollcommand {.bare.f.s set}
  for {set i 0} {$i < 500} {incr i} {
    .bare.f.t insert {} end -id $i -text "Stream [expr {$i + 1}] \u00b7 Stream $i" \
        -values [list "$i \u00b7 LD$i" IDLE]
  }
  update
  destroy .bare
)tcl";

class NoDialogs final : public zuv::Dialogs {
 public:
  void show_message(const zuv::Widget&, zuv::MessageIcon, std::string_view,
                    std::string_view) override {}
  bool ask_yes_no(const zuv::Widget&, std::string_view, std::string_view) override { return false; }
  std::optional<std::string> ask_open_file(const zuv::Widget&, std::string_view,
                                           const std::vector<zuv::FileType>&) override {
    return std::nullopt;
  }
  std::optional<std::string> ask_save_file(const zuv::Widget&, std::string_view, std::string_view,
                                           std::string_view,
                                           const std::vector<zuv::FileType>&) override {
    return std::nullopt;
  }
  std::optional<std::string> ask_string(const zuv::Widget&, std::string_view, std::string_view,
                                        std::string_view) override {
    return std::nullopt;
  }
};

// The desktop over a controller whose stream table holds 500 streams, each bound
// to an LDPlayer instance of its inventory.
struct Desktop {
  Desktop()
      : local_app_data("LOCALAPPDATA", tmp.path().string()),
        console("ZUV_LDCONSOLE", (tmp.path() / "nowhere" / "ldconsole.exe").string()) {
    zuv::MultiEmulatorController::Options options;
    options.stream_mode = true;
    std::string listing;
    for (int i = 0; i < kStreams; ++i)
      listing += std::to_string(i) + ",LD" + std::to_string(i) + ",0,0,0,-1,-1\n";
    for (const zuv::LDInstance& instance : zuv::parse_list2(listing))
      options.instances.push_back(std::make_shared<const zuv::LDInstance>(instance));
    controller = std::make_shared<zuv::MultiEmulatorController>(
        std::shared_ptr<zuv::SettingsStore>(
            zuv::SettingsStore::load(tmp.path() / "ZuvBot" / "vezer31-settings.json")),
        std::move(options));
    (void)controller->add_stream();  // creates the table
    zuv::Json table = controller->settings->streams().value();
    table["next_index"] = kStreams;
    for (int i = 0; i < kStreams; ++i) {
      table["bindings"][std::to_string(i)] = i;
      table["names"][std::to_string(i)] = "Stream " + std::to_string(i);
    }
    controller->settings->set_streams(table);

    zuv::MainWindowServices services;
    services.controller = controller;
    services.dialogs = &dialogs;
    window = std::make_unique<zuv::Vezer31Window>(app, std::move(services));
    streams = std::make_unique<zuv::StreamsWindow>(*window);
    streams->install();
    app.update();
  }
  ~Desktop() {
    streams.reset();
    window.reset();
    controller.reset();
  }

  zuv::testing::TempDir tmp;
  zuv::testing::ScopedEnv local_app_data;
  zuv::testing::ScopedEnv console;
  zuv::TkApp app{"ferolin-bench"};
  NoDialogs dialogs;
  std::shared_ptr<zuv::MultiEmulatorController> controller;
  std::unique_ptr<zuv::Vezer31Window> window;
  std::unique_ptr<zuv::StreamsWindow> streams;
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

// Opened and drawn, then closed and settled, as the bare script destroys its window.
void open_and_close(Desktop& d) {
  d.streams->_open_emulator_manager();
  d.app.update();
  d.streams->_close_emulator_manager();
  d.app.update();
}

void BM_OpenStreamsWindow(benchmark::State& state) {
  Desktop& d = the_desktop();
  for (auto _ : state)
    open_and_close(d);
}
BENCHMARK(BM_OpenStreamsWindow)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_BareTclTreeInsert(benchmark::State& state) {
  Desktop& d = the_desktop();
  for (auto _ : state)
    d.app.call({"eval", kBareScript});
}
BENCHMARK(BM_BareTclTreeInsert)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_BareTclTreeOnly(benchmark::State& state) {
  Desktop& d = the_desktop();
  for (auto _ : state)
    d.app.call({"eval", kTreeOnlyScript});
}
BENCHMARK(BM_BareTclTreeOnly)->Unit(benchmark::kMillisecond)->Repetitions(5);

// One worker's status changes, then the redraw the event pump runs for it.
void BM_RedrawAfterOneStatus(benchmark::State& state) {
  Desktop& d = the_desktop();
  d.streams->_open_emulator_manager();
  d.app.update();
  auto record =
      std::make_shared<zuv::WorkerRecord>(kStreams / 2, std::make_shared<zuv::RunControl>());
  d.controller->_put_worker_record(record);
  long long turn = 0;
  for (auto _ : state) {
    d.controller->_locked(
        [&] { record->status = "RUNNING · castle " + std::to_string(++turn % 12); });
    d.streams->_render_emulators();
    d.app.update();
  }
  d.streams->_close_emulator_manager();
  d.app.update();
}
BENCHMARK(BM_RedrawAfterOneStatus)->Unit(benchmark::kMillisecond)->Repetitions(5);

class StreamsReporter : public zuv::bench::BestCpuReporter {
 public:
  void Finalize() override {
    BestCpuReporter::Finalize();
    const double open = at("BM_OpenStreamsWindow/repeats:5");
    const double bare = at("BM_BareTclTreeInsert/repeats:5");
    const double tree_only = at("BM_BareTclTreeOnly/repeats:5");
    const double redraw = at("BM_RedrawAfterOneStatus/repeats:5");
    if (open > 0 && bare > 0) {
      // Both sides run in one interpreter, so under the same Tk settings.
      std::printf("X input methods: %s for both sides (one interpreter)\n",
                  the_desktop().app.call({"tk", "useinputmethods"}).to_bool() ? "on" : "off");
      std::printf(
          "open and close Streams window, 500 rows %9.2f ms   bare Tcl script %9.2f ms   ours / "
          "bare "
          "%5.2fx\n",
          open / 1000, bare / 1000, open / bare);
    }
    if (open > 0 && tree_only > 0) {
      // Separate loops meet the shared machine at different speeds: the paired rounds
      // below give the verdict.
      std::printf(
          "tree-only script (earlier baseline) %9.2f ms   ours / tree-only %5.2fx (separate "
          "loops; the paired rounds below judge the 1.5x target)\n",
          tree_only / 1000, open / tree_only);
      std::printf("load average after the opening benchmarks: %s; processors allowed: %s\n",
                  zuv::bench::load_average().c_str(), zuv::bench::processors_allowed().c_str());
    }
    if (redraw > 0) std::printf("redraw after one status        %9.2f ms\n", redraw / 1000);
  }
};

using Clock = std::chrono::steady_clock;
using zuv::bench::percentile;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

constexpr int kPairedRounds = 300;

void paired_phase(Desktop& d) {
  const auto timed = [](std::vector<double>& into, const std::function<void()>& run) {
    const double start = process_cpu_ms();
    run();
    into.push_back(process_cpu_ms() - start);
  };
  std::vector<double> ours, bare, tree_only;
  for (int round = 0; round < kPairedRounds; ++round) {
    timed(ours, [&] { open_and_close(d); });
    timed(bare, [&] { d.app.call({"eval", kBareScript}); });
    timed(tree_only, [&] {
      d.app.call({"eval", kTreeOnlyScript});
      d.app.update();
    });
  }
  const double ours_ms = percentile(ours, 0.5);
  const double bare_ms = percentile(bare, 0.5);
  const double tree_ms = percentile(tree_only, 0.5);
  std::printf(
      "paired, %d rounds, medians: ours %.2f ms, bare script %.2f ms (ours / bare %.2fx), "
      "tree-only script %.2f ms (ours / tree-only %.2fx; target at most 1.5x: %s)\n",
      kPairedRounds, ours_ms, bare_ms, ours_ms / bare_ms, tree_ms, ours_ms / tree_ms,
      ours_ms / tree_ms <= 1.5 ? "met" : "MISSED");
}

constexpr int kWheelSteps = 1000;
constexpr int kWorkers = 8;
constexpr double kStatusesPerSecond = 200;
constexpr double kStatusSeconds = 10;

void wheel_phase(Desktop& d) {
  d.streams->_open_emulator_manager();
  d.app.update();
  const std::string tree = d.window->emulator_tree->path();
  // <MouseWheel> goes to the window holding the focus.
  d.app.call({"focus", "-force", tree});
  d.app.update();
  std::vector<double> step_ms;
  int moved = 0;
  for (int i = 0; i < kWheelSteps; ++i) {
    const bool down = (i / 50) % 2 == 0;
    const bool buttons = (i / 100) % 2 == 1;
    const std::string before = d.app.call({tree, "yview"}).str();
    const Clock::time_point start = Clock::now();
    if (buttons) {
      const std::string button = down ? "5" : "4";
      d.app.call(
          {"event", "generate", tree, "<ButtonPress-" + button + ">", "-x", "40", "-y", "40"});
      d.app.call(
          {"event", "generate", tree, "<ButtonRelease-" + button + ">", "-x", "40", "-y", "40"});
    } else {
      d.app.call({"event", "generate", tree, "<MouseWheel>", "-delta", down ? "-120" : "120", "-x",
                  "40", "-y", "40"});
    }
    d.app.update();
    step_ms.push_back(ms_since(start));
    if (d.app.call({tree, "yview"}).str() != before) ++moved;
  }
  d.streams->_close_emulator_manager();
  d.app.update();
  std::printf(
      "wheel: %d steps (%d moved the view): per step p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
      "target no step over 16 ms: %s\n",
      kWheelSteps, moved, percentile(step_ms, 0.5), percentile(step_ms, 0.99),
      percentile(step_ms, 1.0), percentile(step_ms, 1.0) <= 16 ? "met" : "MISSED");
}

void status_phase(Desktop& d) {
  d.streams->_open_emulator_manager();
  d.app.update();
  // Eight running workers spread over the table.
  std::vector<std::int64_t> indices;
  for (int w = 0; w < kWorkers; ++w) {
    const std::int64_t index = w * (kStreams / kWorkers);
    indices.push_back(index);
    d.controller->_put_worker_record(
        std::make_shared<zuv::WorkerRecord>(index, std::make_shared<zuv::RunControl>()));
  }
  std::size_t max_queue = 0;
  zuv::bench::TimerLateness timer(
      d.app, 10, [&] { max_queue = std::max(max_queue, d.window->events.size()); });
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  const Clock::time_point start = Clock::now();
  for (const std::int64_t index : indices) {
    workers.emplace_back([&, index] {
      long sent = 0;
      for (;;) {
        const double elapsed = ms_since(start) / 1000;
        if (elapsed >= kStatusSeconds) break;
        for (const auto due = static_cast<long>(elapsed * kStatusesPerSecond); sent < due; ++sent)
          d.controller->_report(
              index, "status", std::string("RUNNING \xC2\xB7 castle ") + std::to_string(sent % 12));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      finished.fetch_add(1);
    });
  }
  d.app.run_until([&] { return finished.load() == kWorkers; });
  for (std::thread& worker : workers)
    worker.join();
  timer.stop();
  const std::vector<double>& late = timer.lateness_ms();
  std::printf(
      "status: %d workers x %.0f statuses/s for %.0f s: 10 ms timer lateness p50 %.1f ms, p99 "
      "%.1f ms, max %.1f ms over %zu ticks; queue at most %zu records; target p99 under 50 ms: "
      "%s\n",
      kWorkers, kStatusesPerSecond, kStatusSeconds, percentile(late, 0.5), percentile(late, 0.99),
      percentile(late, 1.0), late.size(), max_queue,
      percentile(late, 0.99) < 50 ? "met" : "MISSED");
  d.app.run_until([&] { return d.window->events.size() == 0; });
  d.streams->_close_emulator_manager();
  d.app.update();
}

}  // namespace

int main(int argc, char** argv) {
  // Before the X server and the notifier thread exist, so that they share it.
  const std::optional<int> kept = zuv::bench::keep_to_one_processor();
  if (kept) std::printf("kept to processor %d with its X server\n", *kept);
  StreamsReporter reporter;
  const int status = zuv::bench::run_benchmarks(argc, argv, reporter);
  if (status == 0) {
    Desktop& d = the_desktop();
    std::printf("\nload average before the phases: %s\n", zuv::bench::load_average().c_str());
    paired_phase(d);
    wheel_phase(d);
    status_phase(d);
    std::printf("load average after the phases: %s\n", zuv::bench::load_average().c_str());
  }
  desktop.reset();
  display.reset();
  server.reset();
  return status;
}
