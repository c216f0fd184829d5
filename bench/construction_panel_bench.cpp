// The construction plan panel over the catalog asset (every building type at its
// full instance limit in the adaptive table) and a builder plan of 300 goals, on a
// private Xvfb:
// - BM_PanelRefresh: `refresh` in builder mode and in adaptive mode, each followed
//   by Tk's idle work, so both tables are filled and their boxes placed;
// - BM_BareTreeviewFill: the same rows (300 + the adaptive ones) deleted and
//   inserted into a plain Treeview, with the same idle work; in the same process;
// - BM_DragMotion: one pointer motion of a builder goal drag (ghost and
//   placeholder moved), with the idle work it causes.
// After the cases, 1,000 more redraws: Tcl commands, canvases and resident memory
// before and after are printed (they must stay flat).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "core/json.hpp"
#include "gui/construction_panel.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/task_panels.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"
#include "gui/xvfb.hpp"
#include "gui_desk.hpp"
#include "platform/process_info.hpp"
#include "settings/settings_store.hpp"
#include "silent_dialogs.hpp"
#include "support/test_env.hpp"
#include "workers/controller.hpp"

namespace {

using namespace zuv;

// The constructor wraps round the adaptive goals to reach this count. The builder line that the
// reporter prints spells out 300 as text, so change both together.
constexpr int kBuilderGoals = 300;

// The fixture behind every case and the long run. The display, Tk and the controller live in the
// base, so they are made before the window and destroyed after it. `panel` is a borrowed pointer
// into the window, which owns the editor.
struct Desk : bench::GuiDesk {
  std::unique_ptr<Vezer31Window> window;
  ConstructionPanel* panel = nullptr;
  std::optional<Widget> bare;

  Desk() {
    // The hooks must be filled in before the window is made, because `services` is moved into it.
    MainWindowServices services;
    services.controller = controller;
    services.dialogs = &dialogs;
    install_profile_editor(services.hooks);
    TaskWorkspaceNeighbours neighbours;
    neighbours._build_construction = [](Vezer31Window& w, const Widget& parent) {
      _build_construction(w, parent, make_construction_panel);
    };
    install_task_workspace(services.hooks, std::move(neighbours));
    window = std::make_unique<Vezer31Window>(app, std::move(services));
    app.call({"wm", "geometry", ".", "1260x900+0+0"});
    window->workspace->_show_task("construction");
    panel = dynamic_cast<ConstructionPanel*>(window->construction_editor.get());
    Json plan = window->saved.get("construction_plan");
    plan["mode"] = "builder";
    plan["builder"] = Json::array();
    // Taken only after "mode" and "builder" are written, so that no key is added to `plan` while
    // this reference is in use.
    const Json& adaptive = plan["adaptive"];
    for (int i = 0; i < kBuilderGoals; ++i) {
      // Needs at least one adaptive goal, since the index is taken modulo their number. With 40 of
      // them, goal 45 would copy number 5.
      const Json& base = adaptive[static_cast<std::size_t>(i) % adaptive.size()];
      // Building and instance repeat once the index wraps, but the keys run from goal-0 to
      // goal-299 and stay distinct. Even indexes are enabled, which makes 150 of the 300.
      plan["builder"].push_back(Json{{"gid", base["gid"]},
                                     {"instance", base["instance"]},
                                     {"key", "goal-" + std::to_string(i)},
                                     {"target", 2},
                                     {"enabled", i % 2 == 0}});
    }
    // The first load and its idle work happen here, before any case starts its timed loop.
    panel->load(plan);
    app.update();
    bare = Widget::create(window->root, "ttk::treeview",
                          {{"-columns", TclObj::list({"building", "enabled", "target"})},
                           {"-show", "headings"},
                           {"-height", 9},
                           {"-style", "Research.Treeview"}});
    bare->pack({{"-side", "bottom"}, {"-fill", "x"}});
    app.update();
  }

  // Both tables as the panel shows them.
  void refresh_both() {
    // A reference to the panel's own plan, so writing "mode" decides what the next refresh shows.
    // It is held across both refreshes, and the plan is left in adaptive mode.
    Json& plan = panel->current();
    plan["mode"] = "builder";
    panel->refresh();
    // Finishes the builder table's idle work before the mode changes; otherwise both redraws could
    // share one idle pass.
    app.update();
    plan["mode"] = "adaptive";
    panel->refresh();
    app.update();
  }

  // The builder table alone: the 300 goals, as a redraw in builder mode shows them.
  void refresh_builder() {
    panel->current()["mode"] = "builder";
    panel->refresh();
    app.update();
  }

  // Reads the goal lists by name, so the mode the panel was left in does not matter. The default
  // does both lists with one update each, as `refresh_both` does; the builder case passes one mode
  // only.
  void bare_fill(std::initializer_list<const char*> modes = {"builder", "adaptive"}) {
    const Widget& table = *bare;
    for (const char* mode : modes) {
      // Removes all rows in one call. This also frees their ids, which start again at 0 for each
      // mode; Treeview refuses an id that is still in use.
      table.call("delete", {table.call("children", {""})});
      const Json& goals = panel->current()[mode];
      std::size_t i = 0;
      for (const Json& goal : goals) {
        table.call("insert", {"", "end", "-id", std::to_string(i++), "-values",
                              TclObj::list({json_str(goal["gid"]), "", json_str(goal["target"])})});
      }
      app.update();
    }
  }

  // Tk keeps one command per widget, named by its path, so widgets left behind by a redraw show up
  // as growth here.
  long long commands() {
    return static_cast<long long>(app.call({"info", "commands"}).elements().size());
  }
  // Counts direct children only; a canvas nested deeper is not seen.
  long long canvases(const Widget& table) {
    long long n = 0;
    for (const TclObj& child : table.winfo("children").elements()) {
      if (Widget(app, child.str()).winfo("class").str() == "Canvas") ++n;
    }
    return n;
  }
};

// Made on first use and shared until the program ends, so plan and mode carry over from case to
// case. Each case fetches it before its loop, which keeps the set-up out of the timing.
Desk& desk() {
  static Desk instance;
  return instance;
}

void BM_PanelRefresh(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state)
    d.refresh_both();
}

void BM_BareTreeviewFill(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state)
    d.bare_fill();
}

void BM_PanelRefreshBuilder(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state)
    d.refresh_builder();
}

void BM_BareTreeviewFillBuilder(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state)
    d.bare_fill({"builder"});
}

// Starts a drag by calling the panel's handlers directly with made-up events. Window and screen
// coordinates must agree, so each `y_root` is the table's top edge plus `y`.
void BM_DragMotion(benchmark::State& state) {
  Desk& d = desk();
  ConstructionPanel& p = *d.panel;
  p.current()["mode"] = "builder";
  p.refresh();
  // The rows must be laid out before `bbox` is asked: it gives an empty list for a row not in
  // view, and `at(1)` would then throw.
  d.app.update();
  const Widget& tree = *p.tree;
  const int top = static_cast<int>(tree.winfo("rooty").to_int());
  const std::vector<TclObj> first = tree.call("bbox", {"1"}).elements();
  const int y = static_cast<int>(first.at(1).to_int()) + 5;
  p._goal_drag_start(TkEvent{.x = 30, .y = y, .x_root = 300, .y_root = top + y});
  // One motion before the loop keeps whatever the first motion sets up out of the figures.
  p._goal_drag_motion(TkEvent{.x = 30, .y = y + 10, .x_root = 300, .y_root = top + y + 10});
  d.app.update();
  int step = 0;
  for (auto _ : state) {
    // Cycles through seven heights 28 pixels apart, from y + 20 to y + 188, then back, so no
    // motion repeats the position before it.
    const int at = y + 20 + (step++ % 7) * 28;
    p._goal_drag_motion(TkEvent{.x = 30, .y = at, .x_root = 300, .y_root = top + at});
    d.app.update();
  }
  // The same panel is used again by the next repetition and by `long_run`.
  p.close();
}

// Iterations and repetitions become part of the run name, as in "/iterations:30/repeats:3". The
// reporter looks runs up by that full name, so a change here must be made there too.
BENCHMARK(BM_PanelRefresh)->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3);
BENCHMARK(BM_BareTreeviewFill)->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3);
BENCHMARK(BM_PanelRefreshBuilder)->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3);
BENCHMARK(BM_BareTreeviewFillBuilder)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(3);
BENCHMARK(BM_DragMotion)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);

// `at` gives microseconds, hence the division by 1000: 2500 prints as 2.50 ms. A run left out by a
// filter reads as zero, and the guards then skip its ratio. The X server is a separate process, so
// its work is not in these times.
class RatioReporter : public bench::BestCpuReporter {
 public:
  void Finalize() override {
    BestCpuReporter::Finalize();
    const double ours = at("BM_PanelRefresh/iterations:30/repeats:3");
    const double bare = at("BM_BareTreeviewFill/iterations:30/repeats:3");
    const double motion = at("BM_DragMotion/iterations:200/repeats:3");
    const double builder = at("BM_PanelRefreshBuilder/iterations:30/repeats:3");
    const double bare_builder = at("BM_BareTreeviewFillBuilder/iterations:30/repeats:3");
    if (builder > 0 && bare_builder > 0) {
      std::printf(
          "builder mode only (300 goals): refresh %.2f ms, bare fill %.2f ms, ours / bare "
          "%.2fx\n",
          builder / 1000.0, bare_builder / 1000.0, builder / bare_builder);
    }
    if (ours > 0 && bare > 0) {
      std::printf(
          "refresh (both tables, boxes placed) %.2f ms, bare Treeview fill %.2f ms, "
          "ours / bare %.2fx; drag motion %.3f ms\n",
          ours / 1000.0, bare / 1000.0, ours / bare, motion / 1000.0);
    }
  }
};

// The first 100 rounds let caches and one-time allocations settle, so that the counts taken next
// are a steady starting point. Each round redraws both tables, so the 1,000 that follow make 2,000
// redraws.
void long_run() {
  Desk& d = desk();
  for (int i = 0; i < 100; ++i)
    d.refresh_both();
  const long long commands = d.commands();
  const long long canvases = d.canvases(*d.panel->tree) + d.canvases(*d.panel->adaptive_tree);
  const double rss = static_cast<double>(platform::resident_memory_bytes()) / 1048576.0;
  for (int i = 0; i < 1000; ++i)
    d.refresh_both();
  std::printf(
      "1000 refreshes: Tcl commands %lld -> %lld, canvases %lld -> %lld, "
      "resident %.1f MiB -> %.1f MiB\n",
      commands, d.commands(), canvases,
      d.canvases(*d.panel->tree) + d.canvases(*d.panel->adaptive_tree), rss,
      static_cast<double>(platform::resident_memory_bytes()) / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  const int result = zuv::bench::run_benchmarks(argc, argv, reporter);
  // Works after the benchmarks have shut down because the desk is a static that lives until exit.
  // Its figures are only printed; the exit code comes from the benchmark run alone.
  long_run();
  return result;
}
