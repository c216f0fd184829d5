// The task panels on the whole main window (profile editor, task workspace and
// every panel builder installed), each step beside bare Tcl doing the same Tk work
// in the same process:
//   - showing the task views of these panels one after another, against packing
//     the same frames by script;
//   - loading a Change Lord Name table of 500 entries, against a script filling a
//     treeview of the same columns;
//   - refilling the City Shield castle list with a stream's 200 castles (accounts
//     file read included), against a script filling the same rows;
//   - building these panels into a fresh frame, against a script creating the
//     same number of widgets of each class.
// Prints each per-step figure (best processor time) and ours over the script's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/json.hpp"
#include "gui/change_lord_name.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/march_panels.hpp"
#include "gui/profile_editor.hpp"
#include "gui/task_panels.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"
#include "gui/xvfb.hpp"
#include "gui_desk.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_store.hpp"
#include "silent_dialogs.hpp"
#include "support/test_env.hpp"
#include "widget_census.hpp"
#include "workers/controller.hpp"

namespace {

using namespace zuv;

using bench::SilentDialogs;

// The views of these panels, in navigation order.
const std::vector<std::string> kViews = {
    "collect",       "hunt",         "heal",   "change_lord_name",
    "active_skills", "construction", "gather", "alliance_gather",
    "alliance",      "star_ruins",   "mail",   "city_shield"};

// Every iteration of the load benchmarks handles this many rows; lord_names() gives each a
// different key, so no entry overwrites another.
constexpr int kLordNames = 500;
// Keep this a multiple of 10: accounts come from dividing by 10 and each gets 10 castles, so 205
// would still produce 200 and the size check in BM_RefillShieldCastles200 would fail.
constexpr int kShieldCastles = 200;

// Builds a target-to-new-name object. The " / " inside each key matters, because kTreeFill cuts
// the key there to fill two of its columns.
Json lord_names() {
  Json entries = Json::object();
  for (int i = 0; i < kLordNames; ++i)
    entries["user" + std::to_string(i) + "@example.com / Castle " + std::to_string(i)] =
        "Lord " + std::to_string(i);
  return entries;
}

// One display, one Tk and one main window for the whole run.
struct Desk : bench::GuiDesk {
  std::unique_ptr<Vezer31Window> window;
  // Kept beyond construction so that build_panels can call the same builders that the window was
  // given.
  TaskWorkspaceNeighbours panels;
  Json names = lord_names();

  Desk() {
    // The stream's id becomes the key of the saved accounts, which ties the 200 castles to this
    // stream.
    const std::int64_t stream = controller->add_stream();
    // 20 accounts of 10 castles each, all in the stream's queue.
    Json queue = Json::array();
    for (int a = 0; a < kShieldCastles / 10; ++a) {
      Json castles = Json::array();
      for (int c = 0; c < 10; ++c)
        castles.push_back("Castle " + std::to_string(a) + "-" + std::to_string(c));
      queue.push_back(
          Json{{"email", "farm" + std::to_string(a) + "@example.com"}, {"castles", castles}});
    }
    // Written before the window exists, to the path the controller reports, so the accounts are on
    // disk for anything that reads them later.
    save_account_data(Json{{std::to_string(stream), queue}}, nullptr, controller->accounts_path());

    MainWindowServices services;
    services.controller = controller;
    services.dialogs = &dialogs;
    install_profile_editor(services.hooks);
    install_march_panels(panels);
    install_small_task_panels(panels);
    // Comes after the two panel installs, because it takes the panels they have filled in. All
    // hooks must be in place before services is moved into the window.
    install_task_workspace(services.hooks, panels);
    window = std::make_unique<Vezer31Window>(app, std::move(services));
    app.call({"wm", "geometry", ".", "1260x900+0+0"});
    app.update();
  }
};

// Built on the first call, which each benchmark makes ahead of its timing loop, so starting Tk and
// the window is never timed. Whatever one benchmark leaves on the window is what the next one
// finds.
Desk& desk() {
  static Desk instance;
  return instance;
}

// --- View switches -------------------------------------------------------------------

void BM_ShowTaskView(benchmark::State& state) {
  Desk& d = desk();
  std::size_t next = 0;
  for (auto _ : state) {
    d.window->workspace->_show_task(kViews[next]);
    // Runs Tk's pending layout and redraw inside the timed step; without it much of the cost of a
    // switch would fall outside or into a later step.
    d.app.update();
    // Wraps round the 12 views, so 120 iterations show each view ten times.
    next = (next + 1) % kViews.size();
  }
}

// Swaps the window's own task frames with plain pack calls, going round the workspace. It
// therefore has to start from the frame really on screen and hand control back to the workspace at
// the end.
void BM_BarePackView(benchmark::State& state) {
  Desk& d = desk();
  std::vector<std::string> frames;
  for (const std::string& view : kViews)
    frames.push_back(d.window->task_views.at(view).path());
  std::size_t next = 0;
  // The frame now packed, taken from the window's current task, so that the first "pack forget"
  // removes it and two views are never packed together.
  std::string shown = d.window->task_views.at(d.window->current_task_id).path();
  for (auto _ : state) {
    d.app.call({"pack", "forget", shown});
    d.app.call({"pack", frames[next], "-fill", "both", "-expand", 1});
    d.app.update();
    shown = frames[next];
    next = (next + 1) % frames.size();
  }
  // The loop never told the workspace what it packed. The last frame is taken off by hand, then a
  // normal switch puts a view back for the next repetition or benchmark.
  d.app.call({"pack", "forget", shown});
  d.window->workspace->_show_task("collect");
  d.app.update();
}

// --- The Change Lord Name table ---------------------------------------------------------

void BM_LoadLordNames500(benchmark::State& state) {
  Desk& d = desk();
  d.window->workspace->_show_task("change_lord_name");
  // The cast to a reference throws std::bad_cast if another kind of editor is installed, so a
  // wrong setup stops here and is not measured.
  auto& table = dynamic_cast<ChangeLordNameEditor&>(*d.window->workspace->change_lord_name_editor);
  for (auto _ : state) {
    table.load(d.names);
    d.app.update();
  }
}

// Takes the pairs from $entries and splits each target at " / ". For "ab / Castle 7", at is 2, so
// the castle starts at index 5 and the account is characters 0 to 1. A target without the
// separator gives -1 and is cut wrongly. Rows use the target as id, and a treeview refuses a
// duplicate id, so the old rows must go first.
const char* const kTreeFill = R"tcl(
  $tree delete [$tree children {}]
  foreach {target name} $entries {
    set at [string first " / " $target]
    $tree insert {} end -id $target -values [list [string range $target [expr {$at + 3}] end] \
        $name [string range $target 0 [expr {$at - 1}]]]
  }
  update
)tcl";

// Puts a second treeview beside the real table, under the same parent. It does not switch views
// itself; it relies on running after BM_LoadLordNames500, which leaves the Change Lord Name view
// shown.
void BM_BareTreeFill500(benchmark::State& state) {
  Desk& d = desk();
  auto& table = dynamic_cast<ChangeLordNameEditor&>(*d.window->workspace->change_lord_name_editor);
  const Widget tree =
      Widget::create(Widget(d.app, table.tree.winfo("parent").str()), "ttk::treeview",
                     {{"-columns", TclObj::list({"current", "new", "gmail"})},
                      {"-show", "headings"},
                      {"-height", 8}});
  tree.grid({{"-row", 2}, {"-column", 0}});
  // A flat list of target, name, target, name, since the script's foreach takes two elements at a
  // time: 500 entries make 1000 elements.
  std::vector<TclObj> pairs;
  for (const auto& [target, name] : d.names.items()) {
    pairs.emplace_back(target);
    pairs.emplace_back(name.get<std::string>());
  }
  d.app.call({"set", "tree", tree.path()});
  // Passing the data as a Tcl list in a variable keeps names with spaces whole without quoting,
  // and leaves the conversion out of the timed loop.
  d.app.call({"set", "entries", TclObj::list(pairs)});
  for (auto _ : state)
    d.app.call({"eval", kTreeFill});
  tree.destroy();
}

// --- The City Shield castle list --------------------------------------------------------

void BM_RefillShieldCastles200(benchmark::State& state) {
  Desk& d = desk();
  // The matching call with nullopt is at the end of BM_BareShieldFill200, so the profile stays
  // loaded through both shield benchmarks.
  d.window->_load_profile(0);
  d.window->workspace->_show_task("city_shield");
  d.app.update();
  ProfileEditor& editor = ProfileEditor::of(*d.window);
  for (auto _ : state) {
    editor._refresh_shield_castles();
    d.app.update();
  }
  // A refill that found no castles would look very fast, so the run is reported as an error unless
  // all 200 targets are there.
  if (d.window->shield_castle_targets.size() != kShieldCastles)
    state.SkipWithError("the castle list was not filled");
}

// Ids restart at shield-castle-1 on each pass, so the delete must come first or the inserts would
// clash. After the loop n equals the row count, and the height is set to it so that all 200 rows
// are laid out.
const char* const kShieldFill = R"tcl(
  $tree delete [$tree children {}]
  set n 0
  foreach {castle email} $castles {
    $tree insert {} end -id shield-castle-[incr n] -values [list $castle $email]
  }
  $tree configure -height [expr {$n}]
  update
)tcl";

void BM_BareShieldFill200(benchmark::State& state) {
  Desk& d = desk();
  const Widget list = *d.window->shield_castle_tree;
  const Widget tree =
      Widget::create(Widget(d.app, list.winfo("parent").str()), "ttk::treeview",
                     {{"-columns", TclObj::list({"castle", "gmail"})}, {"-show", "headings"}});
  // place leaves the parent's size and its other children's layout alone, so the extra tree does
  // not disturb the real list.
  tree.place({{"-x", 0}, {"-y", 0}});
  std::vector<TclObj> pairs;
  for (int a = 0; a < kShieldCastles / 10; ++a) {
    for (int c = 0; c < 10; ++c) {
      // Names and accounts repeat the pattern saved in Desk(), so both sides fill the same text; a
      // = 3, c = 4 gives "Castle 3-4" under farm3. Change both places together.
      pairs.emplace_back("Castle " + std::to_string(a) + "-" + std::to_string(c));
      pairs.emplace_back("farm" + std::to_string(a) + "@example.com");
    }
  }
  d.app.call({"set", "tree", tree.path()});
  d.app.call({"set", "castles", TclObj::list(pairs)});
  for (auto _ : state)
    d.app.call({"eval", kShieldFill});
  tree.destroy();
  d.window->_load_profile(std::nullopt);
  d.app.update();
}

// --- Building the panels ------------------------------------------------------------------

// Runs every panel builder of these views into `parent`, as the workspace does.
void build_panels(Desk& d, const Widget& parent) {
  Vezer31Window& w = *d.window;
  TaskWorkspace& ws = *w.workspace;
  // Gives each builder a new frame stacked under the previous one in parent.
  const auto view = [&] {
    const Widget frame = Widget::create(parent, "ttk::frame", {{"-style", "Panel.TFrame"}});
    frame.pack({{"-fill", "x"}});
    return frame;
  };
  d.panels._build_collect(w, view());
  // The hunt and march settings builders share one frame, so this view is created once and passed
  // to both.
  const Widget hunt = view();
  d.panels._build_hunt(w, hunt);
  d.panels._build_march_settings(w, hunt);
  d.panels._build_heal(w, view());
  {
    // This view is put together by hand from a titled panel, a check box and the editor, with the
    // saved values passed in.
    const Widget panel = ws._panel(view(), "Change Lord Name");
    ws._bool(panel, "change_lord_name_use_gems", "Use Gems (200)",
             w.saved.get("change_lord_name_use_gems"));
    d.panels.make_change_lord_name_editor(w, panel, w.saved.get("change_lord_name_entries"));
  }
  d.panels._build_active_skills(w, view());
  d.panels._build_construction(w, view());
  d.panels._build_gather(w, view());
  d.panels._build_alliance_gather(
      w, view(), [] { return std::string_view("#211f20"); },
      [] { return std::string_view("#2b282a"); });
  d.panels._build_alliance(w, view());
  d.panels._build_star_ruins(w, view());
  d.panels._build_mail(w, view());
  d.panels._build_city_shield(w, view());
}

// Both build benchmarks start from this same empty, packed frame, so their widgets are laid out
// under equal conditions. The caller destroys it.
Widget fresh_parent(Desk& d) {
  const Widget parent = Widget::create(*d.window->task_workspace(), "ttk::frame");
  parent.pack({{"-fill", "both"}, {"-expand", 1}});
  return parent;
}

// Filled once, by the first iteration of BM_BuildPanels, and read by bare_script; the bare build
// has nothing to copy until that has run.
std::map<std::string, int> g_classes;  // widgets per class of one build

void BM_BuildPanels(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state) {
    state.PauseTiming();
    const Widget parent = fresh_parent(d);
    state.ResumeTiming();
    build_panels(d, parent);
    d.app.update();
    state.PauseTiming();
    // Has to happen before the destroy below, while the widgets still exist, and with the clock
    // stopped.
    if (g_classes.empty()) bench::count_widget_classes(parent, g_classes);
    parent.destroy();
    // Finishes the teardown while paused, so its cost does not leak into the next timed build.
    d.app.update();
    state.ResumeTiming();
  }
}

// Turns the counted Tk class names into the commands that create them. The closing update makes
// the script pay for layout and drawing, as BM_BuildPanels does.
std::string bare_script(const std::string& parent) {
  static const std::map<std::string, std::string> commands = {
      {"Frame", "frame"},
      {"Canvas", "canvas"},
      {"Label", "label"},
      {"TFrame", "ttk::frame"},
      {"TLabel", "ttk::label"},
      {"TButton", "ttk::button"},
      {"TCheckbutton", "ttk::checkbutton"},
      {"TEntry", "ttk::entry"},
      {"TCombobox", "ttk::combobox"},
      {"TScrollbar", "ttk::scrollbar"},
      {"Treeview", "ttk::treeview"},
      {"TMenubutton", "ttk::menubutton"},
      {"Menu", "menu"},
  };
  return bench::bare_widget_script(parent, g_classes, commands) + "update\n";
}

void BM_BareTclSamePanelWidgets(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state) {
    state.PauseTiming();
    const Widget parent = fresh_parent(d);
    // Made anew for each iteration because it is written for that iteration's parent path; the
    // clock is stopped meanwhile.
    const std::string script = bare_script(parent.path());
    state.ResumeTiming();
    d.app.call({"eval", script});
    state.PauseTiming();
    parent.destroy();
    d.app.update();
    state.ResumeTiming();
  }
}

// Iteration and repetition counts become part of the run's name, and RatioReporter looks runs up
// by that full name. Changing a count here means changing the strings there.
BENCHMARK(BM_ShowTaskView)->Unit(benchmark::kMillisecond)->Iterations(120)->Repetitions(3);
BENCHMARK(BM_BarePackView)->Unit(benchmark::kMillisecond)->Iterations(120)->Repetitions(3);
BENCHMARK(BM_LoadLordNames500)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_BareTreeFill500)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_RefillShieldCastles200)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_BareShieldFill200)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
// Last: the builders re-register the window's fields on widgets that then go.
BENCHMARK(BM_BuildPanels)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);
// Must stay after BM_BuildPanels, which supplies the widget counts.
BENCHMARK(BM_BareTclSamePanelWidgets)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3);

// Lets the base class finish first, then pairs each benchmark with its bare Tcl counterpart by run
// name and prints one line per pair. The bound is only printed next to the figure; nothing is
// compared with it.
class RatioReporter : public bench::BestCpuReporter {
 public:
  void Finalize() override {
    BestCpuReporter::Finalize();
    const auto line = [&](const char* what, const char* ours_name, const char* bare_name,
                          const char* bound) {
      const double ours = at(ours_name);
      const double bare = at(bare_name);
      // Skips a pair when either figure is not positive, which also avoids dividing by zero.
      // Figures are divided by 1000 to print milliseconds: 12500 against 5000 prints 12.500 ms,
      // 5.000 ms and 2.50x.
      if (ours > 0 && bare > 0)
        std::printf("%-34s %8.3f ms (bound %s), bare Tcl %8.3f ms, ours / bare %.2fx\n", what,
                    ours / 1000.0, bound, bare / 1000.0, ours / bare);
    };
    line("view switch", "BM_ShowTaskView/iterations:120/repeats:3",
         "BM_BarePackView/iterations:120/repeats:3", "20 ms");
    line("Change Lord Name load, 500 entries", "BM_LoadLordNames500/iterations:20/repeats:3",
         "BM_BareTreeFill500/iterations:20/repeats:3", "50 ms");
    line("City Shield refill, 200 castles", "BM_RefillShieldCastles200/iterations:20/repeats:3",
         "BM_BareShieldFill200/iterations:20/repeats:3", "50 ms");
    line("panels build", "BM_BuildPanels/iterations:10/repeats:3",
         "BM_BareTclSamePanelWidgets/iterations:10/repeats:3", "100 ms");
  }
};

}  // namespace

// Written out instead of using BENCHMARK_MAIN so that the custom reporter can be passed in.
int main(int argc, char** argv) {
  RatioReporter reporter;
  return zuv::bench::run_benchmarks(argc, argv, reporter);
}
