// Building the task workspace (18 task views with their placeholder panels, the
// Action order and 18 navigation rows) beside a bare Tcl script that creates and
// places the same number of widgets of each class, in one run on a private Xvfb.
//
// Each contender builds into a fresh frame of one main window; the frame is
// destroyed between iterations outside the timing. Prints ours over the script's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench_support.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"
#include "gui/xvfb.hpp"
#include "gui_desk.hpp"
#include "settings/settings_store.hpp"
#include "silent_dialogs.hpp"
#include "support/test_env.hpp"
#include "widget_census.hpp"
#include "workers/controller.hpp"

namespace {

using namespace zuv;

using bench::SilentDialogs;

// One display, one Tk and one main window for the whole run.
struct Desk : bench::GuiDesk {
  std::unique_ptr<Vezer31Window> window;
  std::map<std::string, int> classes;  // widgets per class of one workspace

  Desk() {
    MainWindowServices services;
    services.controller = controller;
    services.dialogs = &dialogs;
    install_task_workspace(services.hooks, {});
    window = std::make_unique<Vezer31Window>(app, std::move(services));
    app.update();
    bench::count_widget_classes(*window->task_workspace(), classes);
  }

  // What the build fills, emptied so that the next build starts as the first did.
  void forget_workspace() {
    window->workspace.reset();
    window->task_views.clear();
    window->task_nav_rows.clear();
    window->task_nav_base_colors.clear();
    window->task_nav_buttons.clear();
    window->task_nav_toggles.clear();
    window->vars.clear();
    window->field_vars.clear();
    window->field_widgets.clear();
    window->module_custom_vars.clear();
    window->module_custom_widgets.clear();
    window->module_custom_headers.clear();
    window->_panel_rows.clear();
    window->_panel_headers.clear();
    window->_row_styles.clear();
  }
};

Desk& desk() {
  static Desk instance;
  return instance;
}

Widget fresh_parent() {
  Desk& d = desk();
  const Widget parent = Widget::create(*d.window->task_workspace(), "ttk::frame");
  parent.pack({{"-fill", "both"}, {"-expand", 1}});
  return parent;
}

void BM_BuildTaskWorkspace(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state) {
    state.PauseTiming();
    d.forget_workspace();
    const Widget parent = fresh_parent();
    state.ResumeTiming();
    d.window->workspace = std::make_shared<TaskWorkspace>(*d.window, TaskWorkspaceNeighbours{});
    d.window->workspace->_build_task_workspace(parent);
    d.app.update();
    state.PauseTiming();
    parent.destroy();
    d.app.update();
    state.ResumeTiming();
  }
}

// The same number of widgets of each class, created and packed by one script.
std::string bare_script(const std::string& parent) {
  static const std::map<std::string, std::string> commands = {
      {"Frame", "frame"},
      {"Canvas", "canvas"},
      {"Label", "label"},
      {"TFrame", "ttk::frame"},
      {"TLabel", "ttk::label"},
      {"TCheckbutton", "ttk::checkbutton"},
      {"TEntry", "ttk::entry"},
      {"TScrollbar", "ttk::scrollbar"},
      {"Treeview", "ttk::treeview"},
  };
  return bench::bare_widget_script(parent, desk().classes, commands);
}

void BM_BareTclSameWidgets(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state) {
    state.PauseTiming();
    const Widget parent = fresh_parent();
    const std::string script = bare_script(parent.path());
    state.ResumeTiming();
    d.app.call({"eval", script});
    d.app.update();
    state.PauseTiming();
    parent.destroy();
    d.app.update();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_BuildTaskWorkspace)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_BareTclSameWidgets)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

class RatioReporter : public bench::BestCpuReporter {
 public:
  void Finalize() override {
    BestCpuReporter::Finalize();
    const double ours = at("BM_BuildTaskWorkspace/iterations:20/repeats:3");
    const double bare = at("BM_BareTclSameWidgets/iterations:20/repeats:3");
    int widgets = 0;
    for (const auto& [cls, count] : desk().classes)
      widgets += count;
    if (ours > 0 && bare > 0) {
      std::printf("workspace build %.2f ms, bare Tcl %d widgets %.2f ms, ours / bare %.2fx\n",
                  ours / 1000.0, widgets, bare / 1000.0, ours / bare);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return zuv::bench::run_benchmarks(argc, argv, reporter);
}
