// The tree editors on a private Xvfb, each step beside bare Tcl doing the same widget
// work in the same process:
// - build: the College / Research and Lord Skills views built and a full profile
//   (every target set) loaded, beside a script creating the same widgets;
// - tab switch: every notebook tab selected in turn and drawn, beside a bare
//   notebook holding the same widgets;
// - reload: the full profile loaded again into the built views, beside a script
//   setting as many variables;
// - drag: one motion of a row across a 100-row priority list, beside a bare
//   `move` of a Treeview row.
// Prints each step's time per operation, its bound and ours over the script's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "catalogs/lord_skills.hpp"
#include "catalogs/research_catalog.hpp"
#include "core/json.hpp"
#include "gui/lord_skills_editor.hpp"
#include "gui/priority_order_editor.hpp"
#include "gui/profile_editor.hpp"
#include "gui/research_panel.hpp"
#include "gui/task_workspace.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_widget.hpp"
#include "gui/tree_editors.hpp"
#include "gui/tree_row_drag.hpp"
#include "gui/xvfb.hpp"
#include "gui_desk.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "silent_dialogs.hpp"
#include "support/test_env.hpp"
#include "widget_census.hpp"
#include "workers/controller.hpp"

namespace {

using namespace zuv;

using bench::SilentDialogs;

// Every target at its highest level: every prerequisite holds.
Settings full_profile() {
  // Both order lists take the catalogs' own iteration order, and each target and its place in the
  // order come from the same pass, so the two settings name the same ids.
  Settings settings;
  Json research = Json::object();
  Json order = Json::array();
  for (const auto& [id, tech] : TECHS()) {
    research[std::string(id)] = tech.max_level;
    order.push_back(std::string(id));
  }
  settings.set("research_targets", research);
  settings.set("research_order", order);
  Json skills = Json::object();
  Json skill_order = Json::array();
  for (const auto& [key, skill] : SKILLS()) {
    skills[key] = skill.maximum;
    skill_order.push_back(key);
  }
  settings.set("lord_skill_targets", skills);
  settings.set("lord_skill_order", skill_order);
  return settings;
}

// The app, controller and dialogs come from the base, which is constructed before the members here
// and destroyed after them, so the window never outlives what it was given.
struct Desk : bench::GuiDesk {
  std::unique_ptr<Vezer31Window> window;
  Settings profile = full_profile();
  std::map<std::string, int> classes;  // widgets per class of both views

  // The hooks have to be filled before the window is made, because services is moved into it.
  // Likewise neighbours goes through install_tree_editors before it is moved away. The widget
  // counts are taken here, once, before fresh_parent adds frames to the research view, as those
  // would otherwise be counted too.
  Desk() {
    MainWindowServices services;
    services.controller = controller;
    services.dialogs = &dialogs;
    TaskWorkspaceNeighbours neighbours;
    install_tree_editors(services.hooks, neighbours);
    install_task_workspace(services.hooks, std::move(neighbours));
    window = std::make_unique<Vezer31Window>(app, std::move(services));
    // A fixed size keeps the drawn area alike from run to run.
    app.call({"wm", "geometry", ".", "1260x900+0+0"});
    app.update();
    bench::count_widget_classes(window->task_views.at("research"), classes);
    bench::count_widget_classes(window->task_views.at("lord_skills"), classes);
  }

  ProfileEditor& editor() { return ProfileEditor::of(*window); }

  // A fresh parent on top of the page, shown.
  Widget fresh_parent() {
    // Tk refuses -before a window that is not packed, so the view must already hold a packed
    // child. The new frame is itself a child by the time winfo runs, but the list is in stacking
    // order, lowest first, so front() is the older content and the new frame gets its space ahead
    // of it.
    window->workspace->_show_task("research");
    const Widget parent = Widget::create(window->task_views.at("research"), "ttk::frame");
    parent.pack(
        {{"-fill", "both"},
         {"-expand", 1},
         {"-before", window->task_views.at("research").winfo("children").elements().front()}});
    return parent;
  }

  void build(const Widget& parent) {
    const TargetOrderFactory lists = make_priority_order_list;
    _build_research(*window, parent, lists);
    _build_lord_skills(*window, parent, lists);
  }

  void load() {
    // The guard needs a name: an unnamed temporary would be gone before the first of the two loads
    // ran.
    const Vezer31Window::LoadingProfile loading(*window);
    editor()._apply_module_values("research", profile);
    editor()._apply_module_values("lord_skills", profile);
  }

  std::vector<Widget> notebooks() {
    // Needs built views: both pointers are dereferenced unchecked, and the cast throws
    // std::bad_cast for any other kind of editor. Call ensure_built first.
    return {*research_panel(*window)->research_target_notebook,
            *dynamic_cast<LordSkillsEditor&>(*editor().lord_skills_editor).notebook};
  }
};

Desk& desk() {
  // Made on the first call and kept until the process exits, so the steps share one window and
  // each finds what earlier ones left in it. The benchmarks fetch it ahead of their loops, which
  // keeps the start-up out of the times.
  static Desk instance;
  return instance;
}

void BM_BuildAndLoad(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state) {
    state.PauseTiming();
    const Widget parent = d.fresh_parent();
    // Drops the window's entries for the six fields of these two views, so each round builds
    // without those of the round before.
    for (const char* field :
         {"research_targets", "research_categories_enabled", "research_category_priorities",
          "research_order", "lord_skill_targets", "lord_skill_order"})
      d.window->field_widgets.erase(field);
    d.app.update();
    state.ResumeTiming();
    d.build(parent);
    d.load();
    // Tk puts layout and drawing off until the event loop runs, so this update belongs in the
    // timed part. Without it the drawing would fall into the pause below.
    d.app.update();
    state.PauseTiming();
    // The editors go before the frame that holds their widgets, so none is left referring to
    // destroyed ones. Both views are therefore unbuilt when this benchmark ends, and ensure_built
    // makes them again.
    d.editor().research_panel.reset();
    d.editor().research_order_editor.reset();
    d.editor().lord_skills_editor.reset();
    parent.destroy();
    d.app.update();
    state.ResumeTiming();
  }
}

// The same number of widgets of each class, created and placed by one script.
std::string bare_script(const std::string& parent) {
  // Keyed by Tk's class name, with the command that creates such a widget. Classic and themed
  // widgets differ in class, so Frame and TFrame need separate entries.
  static const std::map<std::string, std::string> commands = {
      {"Frame", "frame"},
      {"Canvas", "canvas"},
      {"Label", "label"},
      {"TFrame", "ttk::frame"},
      {"TLabel", "ttk::label"},
      {"TButton", "ttk::button"},
      {"TCheckbutton", "ttk::checkbutton"},
      {"TSpinbox", "ttk::spinbox"},
      {"TCombobox", "ttk::combobox"},
      {"TScrollbar", "ttk::scrollbar"},
      {"TNotebook", "ttk::notebook"},
      {"Treeview", "ttk::treeview"},
  };
  return bench::bare_widget_script(parent, desk().classes, commands);
}

void BM_BareBuild(benchmark::State& state) {
  Desk& d = desk();
  for (auto _ : state) {
    state.PauseTiming();
    const Widget parent = d.fresh_parent();
    // The script text is put together during the pause, so only Tcl's own work is timed.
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

// Built once for the steps below.
void ensure_built() {
  Desk& d = desk();
  // These two pointers are the mark of built views. After BM_BuildAndLoad has reset them, the
  // first step to come here builds and loads; later ones return at once. The frame is not
  // destroyed, so the views stay up for the steps that follow.
  if (research_panel(*d.window) != nullptr && d.editor().lord_skills_editor) return;
  d.build(d.fresh_parent());
  d.load();
  d.app.update();
}

void BM_TabSwitch(benchmark::State& state) {
  Desk& d = desk();
  ensure_built();
  // The tabs of both notebooks in one flat list, so that a single counter walks through the first
  // notebook and then the second, and starts over at the end.
  std::vector<std::pair<Widget, TclObj>> tabs;
  for (const Widget& notebook : d.notebooks())
    for (const TclObj& tab : notebook.call("tabs").elements())
      tabs.emplace_back(notebook, tab);
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& [notebook, tab] = tabs[next++ % tabs.size()];
    notebook.call("select", {tab});
    d.app.update();
  }
}

// A bare notebook: five tabs, each a canvas holding 20 framed nodes with a spin box.
void BM_BareTabSwitch(benchmark::State& state) {
  Desk& d = desk();
  const Widget parent = d.fresh_parent();
  const std::string p = parent.path();
  // Nodes stand four to a row, and Tcl divides integers downwards: node 7 lands at x = 100 + 3 *
  // 230 = 790 and y = 26 + 1 * 110 = 136.
  d.app.call({"eval", "ttk::notebook " + p + ".nb; pack " + p +
                          ".nb -fill both -expand 1\n"
                          "for {set t 0} {$t < 5} {incr t} {\n"
                          "  set c [canvas " +
                          p +
                          ".nb.c$t -width 1100 -height 430]\n"
                          "  " +
                          p +
                          ".nb add $c -text Tab$t\n"
                          "  for {set i 0} {$i < 20} {incr i} {\n"
                          "    set f [frame $c.f$i -width 182 -height 78]\n"
                          "    pack [label $f.l -text Node] [ttk::spinbox $f.s -from 0 -to 10]\n"
                          "    $c create window [expr {100 + ($i % 4) * 230}] "
                          "[expr {26 + ($i / 4) * 110}] -window $f -anchor nw\n"
                          "  }\n"
                          "}\n"});
  // Creation and the first drawing are finished here, outside the timed loop.
  d.app.update();
  const Widget notebook(d.app, p + ".nb");
  int next = 0;
  for (auto _ : state) {
    notebook.call("select", {next++ % 5});
    d.app.update();
  }
  parent.destroy();
  d.app.update();
}

void BM_Reload(benchmark::State& state) {
  Desk& d = desk();
  ensure_built();
  for (auto _ : state) {
    d.load();
    d.app.update();
  }
}

// As many variable writes (technology targets, categories, skills) and a 100-row
// list refilled, in one script.
void BM_BareReload(benchmark::State& state) {
  Desk& d = desk();
  const Widget parent = d.fresh_parent();
  const std::string p = parent.path();
  const std::size_t writes = TECHS().size() + 10 + SKILLS().size();
  d.app.call({"eval", "ttk::treeview " + p + ".t; pack " + p + ".t"});
  // The rows are deleted before the refill, so every round ends with the same number of them.
  // Without that the list would grow and each round would cost more than the last.
  const std::string script =
      "for {set i 0} {$i < " + std::to_string(writes) + "} {incr i} { set ::bare_var($i) $i }\n" +
      p + ".t delete [" + p + ".t children {}]\nfor {set i 0} {$i < " +
      std::to_string(TECHS().size()) + "} {incr i} { " + p + ".t insert {} end -text row$i }\n";
  for (auto _ : state) {
    d.app.call({"eval", script});
    d.app.update();
  }
  parent.destroy();
  d.app.update();
}

// One motion of a dragged row over a 100-row list, the pointer going down and up.
void BM_DragMotion(benchmark::State& state) {
  Desk& d = desk();
  ensure_built();
  auto& list = dynamic_cast<PriorityOrderList&>(*d.editor().research_order_editor);
  PriorityOrderEditor& editor = list.editor();
  std::vector<std::string> order;
  for (const auto& [id, tech] : TECHS()) {
    // The first 100 ids in catalog order, or all of them if the catalog is shorter.
    if (order.size() == 100) break;
    order.emplace_back(id);
  }
  editor.load(order);
  const Widget tree = editor.tree();
  d.window->workspace->_show_task("research");
  d.app.update();
  // Bring the list into view.
  const Widget page = *d.window->workspace->settings_canvas();
  // Scrolls the page to its end. The update after it must come before the winfo calls, because the
  // root coordinates are read once and used for every event below.
  page.call("yview", {"moveto", 1});
  d.app.update();
  const int root_x = static_cast<int>(tree.winfo("rootx").to_int());
  const int root_y = static_cast<int>(tree.winfo("rooty").to_int());
  const int height = static_cast<int>(tree.winfo("height").to_int());
  // Gives the same point twice, relative to the tree and to the screen: with root_y at 400, y = 30
  // goes with y_root = 430.
  const auto event = [&](int y) {
    TkEvent e;
    e.widget = tree.path();
    e.x = 20;
    e.y = y;
    e.x_root = root_x + 20;
    e.y_root = root_y + y;
    return e;
  };
  TreeRowDrag& drag = editor.drag();
  // Tk answers bbox with x, y, width and height, or with an empty list when the row is not
  // visible. A first row at y = 21 gives a press at 26, inside the row; without a box the press
  // goes to 30.
  const std::vector<TclObj> first =
      tree.call("bbox", {tree.call("children", {""}).elements().at(0)}).elements();
  const int start = first.size() == 4 ? static_cast<int>(first[1].to_int()) + 5 : 30;
  // One press serves the whole loop, so each iteration times a motion alone.
  drag.press(event(start));
  int y = start;
  int step = 9;
  for (auto _ : state) {
    y += step;
    // Turns round inside the list, 4 pixels from either edge. With a height of 200, going from 190
    // to 199 passes 196, so step becomes -9 and y 199 - 18 = 181, one step back from 190.
    if (y > height - 4 || y < 4) {
      step = -step;
      y += 2 * step;
    }
    drag.motion(event(y));
    d.app.update();
    // A motion without a drag would be timed as if it were one. The library does not leave the
    // loop by itself after SkipWithError, hence the break.
    if (!drag.dragging()) {
      state.SkipWithError("the row is not being dragged");
      break;
    }
  }
  // Ends the drag, as the next repetition starts with a press of its own.
  drag.cancel();
  d.app.update();
}

// A Treeview row moved to the index under a pointer going down and up.
void BM_BareRowMove(benchmark::State& state) {
  Desk& d = desk();
  const Widget parent = d.fresh_parent();
  const std::string p = parent.path();
  d.app.call({"eval", "ttk::treeview " + p + ".t -height 12; pack " + p +
                          ".t\nfor {set i 0} {$i < 100} {incr i} { " + p +
                          ".t insert {} end -id r$i -text row$i }"});
  d.app.update();
  const Widget tree(d.app, p + ".t");
  int index = 0;
  int step = 1;
  for (auto _ : state) {
    index += step;
    // The index runs from 0 up to 11 and back, which keeps the row within the 12 the tree shows,
    // and every move changes its place.
    if (index >= 11 || index <= 0) step = -step;
    tree.call("move", {"r0", "", index});
    d.app.update();
  }
  parent.destroy();
  d.app.update();
}

// The iteration and repetition counts become part of the reported names, which RatioReporter looks
// up in full. Change a count here and the name there has to follow.
BENCHMARK(BM_BuildAndLoad)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_BareBuild)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
// 35 iterations take the bare notebook through its five tabs seven times.
BENCHMARK(BM_TabSwitch)->Unit(benchmark::kMillisecond)->Iterations(35)->Repetitions(3);
BENCHMARK(BM_BareTabSwitch)->Unit(benchmark::kMillisecond)->Iterations(35)->Repetitions(3);
BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_BareReload)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_DragMotion)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);
BENCHMARK(BM_BareRowMove)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);

class RatioReporter : public bench::BestCpuReporter {
 public:
  // The base finishes its own report first, so the ratios close the output. The bounds are only
  // printed; going over one fails nothing.
  void Finalize() override {
    BestCpuReporter::Finalize();
    const struct {
      const char* what;
      const char* ours;
      const char* bare;
      double bound_ms;
    } rows[] = {
        {"build+load", "BM_BuildAndLoad/iterations:5/repeats:3",
         "BM_BareBuild/iterations:5/repeats:3", 300},
        {"tab switch", "BM_TabSwitch/iterations:35/repeats:3",
         "BM_BareTabSwitch/iterations:35/repeats:3", 20},
        {"reload", "BM_Reload/iterations:20/repeats:3", "BM_BareReload/iterations:20/repeats:3",
         50},
        {"drag motion", "BM_DragMotion/iterations:200/repeats:3",
         "BM_BareRowMove/iterations:200/repeats:3", 5},
    };
    for (const auto& row : rows) {
      const double ours = at(row.ours);
      const double bare = at(row.bare);
      // A pair is left out unless both figures are above zero, which also keeps the ratio from
      // dividing by zero.
      if (ours > 0 && bare > 0) {
        // The figures are in microseconds, so 250000 prints as 250.000 ms; the ratio needs no
        // conversion.
        std::printf("%s %.3f ms (bound %.0f ms), bare Tcl %.3f ms, ours / bare %.2fx\n", row.what,
                    ours / 1000.0, row.bound_ms, bare / 1000.0, ours / bare);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return zuv::bench::run_benchmarks(argc, argv, reporter);
}
