// The Gmail & Castle Accounts window on a stream of 100, 1,000 and 2,000 Gmail
// accounts with 3 castles each, on a private Xvfb, with X input methods as the
// program leaves them (on: Tk gives every window that sees an event an input
// context). In one run:
//   open      the window built and its queue drawn and shown for the first time;
//             processor time of this process, best of the repetitions; beside a
//             bare loop creating, packing and binding every widget of the whole
//             queue (same kinds, options, variables and closures) through the
//             same Tk layer, at 2,000 Gmails with input methods off (on, it takes
//             minutes); goals: under 1 s at 2,000 Gmails, at most 2.4x from 1,000
//             to 2,000;
//   redraw    the whole queue drawn again while shown, processor time;
//   close     from destroying the window to Tk's next idle moment, after paging
//             through the whole list, beside the bare window's, processor time;
//             goals: under 1 s at 2,000 and at most 2x the open;
//   memory    resident memory with the window open and after its close, over the
//             process before any window: goal under 20 MiB per 1,000 Gmails;
//   switch    one castle's check box switched: its command commits the pending
//             entries, validates the queue, compares the stored one and writes the
//             file; wall time, beside python3 loading and rewriting the same file
//             (bench/accounts_bench.py), best of rounds. The fair pair is python3's
//             durable rewrite: like ours it writes a new file, syncs it and
//             renames it over the old one (neither syncs the folder); each with
//             indent=2 (pure_python: CPython's pure-Python encoder, as the Python
//             program runs) and indent=None (c_encoder: the honest floor);
//   wheel     200 wheel steps over the list through its own bindings, each timed
//             from the event to the end of its redraw;
//   redraws   redraws of the queue (ZUV_ACCOUNT_BENCH_REDRAWS=100 for the full
//             run): Tcl commands, global variables, Tcl variable traces, widgets
//             and resident memory before and after.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/json.hpp"
#include "gui/account_window.hpp"
#include "gui/gui_theme.hpp"
#include "gui/tk_app.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"
#include "gui/xvfb.hpp"
#include "gui_desk.hpp"
#include "platform/process_info.hpp"
#include "settings/account_queues.hpp"
#include "settings/settings_store.hpp"
#include "silent_dialogs.hpp"
#include "support/test_env.hpp"
#include "timer_lateness.hpp"
#include "workers/controller.hpp"

namespace {

namespace fs = std::filesystem;
using zuv::Json;
using zuv::Opt;
using zuv::TclObj;
using zuv::Widget;

// The queue of the phases after the timed cases; ZUV_ACCOUNT_BENCH_GMAILS replaces
// the count.
int gmail_count() {
  static const int count = [] {
    const char* text = std::getenv("ZUV_ACCOUNT_BENCH_GMAILS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 2000;
  }();
  return count;
}
constexpr int kCastles = 3;
constexpr int kWheelSteps = 200;
// ZUV_ACCOUNT_BENCH_REDRAWS replaces the count of redraws (and of bare windows
// beside them); the full 100 take minutes at 2,000 Gmails, so the default run
// does 10. 0 leaves both phases out.
int redraw_count() {
  static const int count = [] {
    const char* text = std::getenv("ZUV_ACCOUNT_BENCH_REDRAWS");
    return text != nullptr && *text != '\0' ? std::max(0, std::atoi(text)) : 10;
  }();
  return count;
}

// The sizes the opening and the closing are timed at.
constexpr int kSizes[] = {100, 1000, 2000};

Json queue(int gmails = gmail_count()) {
  Json accounts = Json::array();
  for (int a = 0; a < gmails; ++a) {
    Json castles = Json::array();
    for (int c = 0; c < kCastles; ++c)
      castles.push_back("Castle " + std::to_string(a) + "-" + std::to_string(c));
    Json account = {{"email", "player." + std::to_string(a) + "@gmail.com"},
                    {"castles", std::move(castles)}};
    if (a % 5 == 0) account["disabled_castles"] = Json::array({account["castles"][1]});
    accounts.push_back(std::move(account));
  }
  return accounts;
}

struct Setup : zuv::bench::DeskOnDisplay {
  Setup() {
    stream = controller->add_stream();
    use_queue(gmail_count());
    theme = std::make_unique<zuv::GuiTheme>(app);
  }
  ~Setup() {
    window.reset();
    controller.reset();
    theme.reset();
  }

  // Stores a queue of `gmails` for the stream unless it holds one already.
  void use_queue(int gmails) {
    if (stored == gmails) return;
    zuv::save_accounts_for(stream, queue(gmails), controller->accounts_path());
    stored = gmails;
  }

  std::unique_ptr<zuv::GmailCastleWindow> open() {
    auto made = std::make_unique<zuv::GmailCastleWindow>(app.root(), controller, dialogs);
    app.update();
    return made;
  }

  std::unique_ptr<zuv::GuiTheme> theme;
  std::int64_t stream = 0;
  int stored = 0;
  std::unique_ptr<zuv::GmailCastleWindow> window;
};

// X input methods off for the bare loop's lifetime, then as they were.
class InputMethodsOff {
 public:
  explicit InputMethodsOff(zuv::TkApp& app)
      : app_(app), before_(app.call({"tk", "useinputmethods"}).to_bool()) {
    app_.call({"tk", "useinputmethods", 0});
  }
  ~InputMethodsOff() { app_.call({"tk", "useinputmethods", TclObj::boolean(before_)}); }
  InputMethodsOff(const InputMethodsOff&) = delete;
  InputMethodsOff& operator=(const InputMethodsOff&) = delete;

 private:
  zuv::TkApp& app_;
  bool before_;
};

zuv::bench::OnPrivateDisplay<Setup> setup;

Setup& the_setup() {
  return setup.get();
}

void BM_OpenAccountWindow(benchmark::State& state) {
  Setup& s = the_setup();
  s.use_queue(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto window = s.open();
    state.PauseTiming();
    window.reset();
    s.app.update();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAccountWindow)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

// The window's whole queue drawn again while it is shown.
void BM_RedrawAccountWindow(benchmark::State& state) {
  Setup& s = the_setup();
  s.use_queue(gmail_count());
  for (auto _ : state) {
    state.PauseTiming();
    auto window = s.open();
    state.ResumeTiming();
    window->_render_accounts();
    s.app.update();
    state.PauseTiming();
    window.reset();
    s.app.update();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RedrawAccountWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Pages through the whole list, as a user looking for one Gmail would.
void scroll_through(Setup& s, zuv::GmailCastleWindow& window) {
  const Widget& canvas = *window.accounts_canvas();
  while (canvas.call("yview").elements().at(1).to_double() < 1.0) {
    canvas.call("yview", {"scroll", 1, "pages"});
    s.app.update();
  }
}

// From the close to Tk's next idle moment, as the user waits for it, after a
// redraw of the shown queue (an edit, a switch of queue).
void BM_CloseAccountWindow(benchmark::State& state) {
  Setup& s = the_setup();
  s.use_queue(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto window = s.open();
    window->_render_accounts();
    s.app.update();
    scroll_through(s, *window);
    state.ResumeTiming();
    window.reset();
    s.app.update();
  }
}
BENCHMARK(BM_CloseAccountWindow)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

TclObj pair(int a, int b) {
  return TclObj::list({a, b});
}

// The window's widget tree for the same queue, made directly: a Toplevel with a
// canvas holding list frames (a window item each, 20 Gmails of 5 rows per frame,
// stacked), one panel per Gmail with its header row, a row per castle and the add
// button, every closure bound as the window binds them.
// Returns the toplevel, still standing: its destruction is timed apart.
Widget bare_window(zuv::TkApp& app, const Json& accounts) {
  const Widget top =
      Widget::create(app.root(), "toplevel", {{"-background", TclObj(zuv::gui_theme::APP_BG)}});
  app.call({"wm", "geometry", top.path(), "760x720"});
  const Widget list =
      Widget::create(top, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 6}});
  list.pack({{"-fill", "both"}, {"-expand", true}});
  const Widget canvas = Widget::create(list, "canvas", {{"-highlightthickness", 0}});
  canvas.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  std::vector<std::shared_ptr<zuv::TkVariable>> variables;
  const auto nothing = [] {};
  const auto wheel = [](const zuv::TkEvent&) { return zuv::Flow::stop; };
  std::vector<Widget> frames;
  std::vector<std::string> items;
  // The nickname entries reach their commit through one binding tag, as the
  // window binds them.
  const std::string entry_tag = "BareEntry" + top.path();
  for (const char* sequence : {"<FocusOut>", "<Return>"})
    app.bind(canvas.path(), entry_tag, sequence, zuv::bind_handler([](const zuv::TkEvent&) {}),
             false);
  for (std::size_t a = 0; a < accounts.size(); ++a) {
    const Json& account = accounts[a];
    if (a % 20 == 0) {
      frames.push_back(Widget::create(canvas, "ttk::frame"));
      items.push_back(canvas
                          .call("create", {"window", 0, 0, "-window", frames.back().path(),
                                           "-anchor", "nw", "-tags", "rows"})
                          .str());
      frames.back().bind("<Configure>", [](const zuv::TkEvent&) {});
    }
    const Widget& content = frames.back();
    const Widget panel =
        Widget::create(content, "ttk::frame", {{"-style", "Panel.TFrame"}, {"-padding", 9}});
    panel.pack({{"-fill", "x"}, {"-pady", pair(0, 8)}});
    const Widget header =
        Widget::create(panel, "frame", {{"-background", TclObj(zuv::gui_theme::ROW_DARK)}});
    header.pack({{"-fill", "x"}});
    Widget::create(header, "ttk::button",
                   {{"-text", "Hide castles"}, {"-width", 12}, {"-command", nothing}})
        .pack({{"-side", "left"}, {"-padx", pair(0, 8)}, {"-pady", 5}});
    variables.push_back(std::make_shared<zuv::TkVariable>(app, TclObj(true)));
    Widget::create(header, "ttk::checkbutton",
                   {{"-variable", *variables.back()}, {"-command", nothing}})
        .pack({{"-side", "left"}, {"-padx", pair(0, 6)}, {"-pady", 5}});
    Widget::create(header, "ttk::label",
                   {{"-text", account["email"].get<std::string>()},
                    {"-style", "PanelTitle.TLabel"},
                    {"-anchor", "w"},
                    {"-wraplength", 350}})
        .pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", true}, {"-padx", pair(0, 8)}});
    Widget::create(header, "ttk::label", {{"-text", "3 castles"}, {"-style", "PanelTitle.TLabel"}})
        .pack({{"-side", "left"}, {"-padx", pair(0, 7)}});
    Widget::create(header, "ttk::button", {{"-text", "Edit Gmail"}, {"-command", nothing}})
        .pack({{"-side", "left"}, {"-padx", 3}, {"-pady", 5}});
    Widget::create(header, "ttk::button", {{"-text", "Delete"}, {"-command", nothing}})
        .pack({{"-side", "left"}, {"-padx", pair(3, 0)}, {"-pady", 5}});
    for (const Json& castle : account["castles"]) {
      const Widget row = Widget::create(panel, "ttk::frame", {{"-style", "Panel.TFrame"}});
      row.pack({{"-fill", "x"}, {"-padx", pair(28, 0)}, {"-pady", pair(6, 0)}});
      variables.push_back(std::make_shared<zuv::TkVariable>(app, TclObj(true)));
      Widget::create(row, "ttk::checkbutton",
                     {{"-variable", *variables.back()}, {"-command", nothing}})
          .pack({{"-side", "left"}, {"-padx", pair(0, 4)}});
      Widget::create(row, "ttk::label", {{"-text", "Castle nickname"}, {"-style", "Panel.TLabel"}})
          .pack({{"-side", "left"}, {"-padx", pair(0, 8)}});
      variables.push_back(
          std::make_shared<zuv::TkVariable>(app, TclObj(castle.get<std::string>())));
      const Widget entry =
          Widget::create(row, "ttk::entry", {{"-textvariable", *variables.back()}});
      entry.pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", true}});
      std::vector<TclObj> entry_tags = app.call({"bindtags", entry.path()}).elements();
      entry_tags.insert(entry_tags.begin() + 1, TclObj(entry_tag));
      app.call({"bindtags", entry.path(), TclObj::list(entry_tags)});
      Widget::create(row, "ttk::button",
                     {{"-text", "Delete"}, {"-width", 8}, {"-command", nothing}})
          .pack({{"-side", "left"}, {"-padx", pair(8, 0)}});
    }
    Widget::create(panel, "ttk::button", {{"-text", "Add another castle"}, {"-command", nothing}})
        .pack({{"-anchor", "w"}, {"-padx", pair(28, 0)}, {"-pady", pair(8, 1)}});
  }
  // The wheel reaches every widget of the list through one binding tag, as the
  // window binds it.
  canvas.bind_wheel(wheel, true);
  const std::string tag = "BareWheel" + top.path();
  app.bind_wheel(canvas.path(), tag, zuv::bind_handler(wheel), false);
  std::vector<std::string> pending;
  for (const Widget& frame : frames)
    pending.push_back(frame.path());
  while (!pending.empty()) {
    const Widget widget(app, pending.back());
    pending.pop_back();
    const TclObj tags = app.call({"bindtags", widget.path()});
    std::vector<TclObj> words{TclObj(tag)};
    for (const TclObj& each : tags.elements())
      words.push_back(each);
    app.call({"bindtags", widget.path(), TclObj::list(words)});
    for (const TclObj& child : widget.winfo("children").elements())
      pending.push_back(child.str());
  }
  app.call({"update", "idletasks"});
  long long y = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    canvas.call("coords", {items[i], 0, y});
    y += frames[i].winfo("reqheight").to_int();
  }
  canvas.configure({{"-scrollregion", canvas.call("bbox", {"all"})}});
  app.update();
  return top;
}

void BM_BareWidgetLoop(benchmark::State& state) {
  Setup& s = the_setup();
  const InputMethodsOff off(s.app);
  const Json accounts = queue();
  for (auto _ : state) {
    const Widget top = bare_window(s.app, accounts);
    state.PauseTiming();
    top.destroy();
    s.app.update();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareWidgetLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_BareWindowClose(benchmark::State& state) {
  Setup& s = the_setup();
  const InputMethodsOff off(s.app);
  const Json accounts = queue();
  for (auto _ : state) {
    state.PauseTiming();
    const Widget top = bare_window(s.app, accounts);
    state.ResumeTiming();
    top.destroy();
    s.app.update();
  }
}
BENCHMARK(BM_BareWindowClose)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// One castle in the middle of the list switched off and on again, in turn.
void BM_CastleSwitchSave(benchmark::State& state) {
  Setup& s = the_setup();
  s.use_queue(gmail_count());
  if (!s.window) s.window = s.open();
  zuv::GmailCastleWindow& w = *s.window;
  const zuv::CastlePosition castle{static_cast<std::size_t>(gmail_count() / 2 + 1), 0};
  for (auto _ : state) {
    zuv::TkVariable& enabled = *w.castle_enabled_vars().at(castle);
    enabled.set(TclObj::boolean(!enabled.get().to_bool()));
    w._set_castle_enabled(castle.first, castle.second, enabled);
  }
}
BENCHMARK(BM_CastleSwitchSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

std::map<std::string, double> python_times() {
  Setup& s = the_setup();
  const fs::path file = s.data.path() / "python-accounts.json";
  fs::copy_file(s.controller->accounts_path(), file, fs::copy_options::overwrite_existing);
  std::printf("accounts file: %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(file)));
  return zuv::bench::baseline_figures("python3 '" ZUV_SOURCE_DIR "/bench/accounts_bench.py' '" +
                                      file.string() + "'");
}

const std::map<std::string, double>& python() {
  static const std::map<std::string, double> times = python_times();
  return times;
}

// Best processor time and best wall time per iteration, per case.
class AccountWindowReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double n = static_cast<double>(run.iterations);
      keep_best(cpu_, run.run_name.str(), run.cpu_accumulated_time / n * 1e3);
      keep_best(real_, run.run_name.str(), run.real_accumulated_time / n * 1e3);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto timed = [&](const char* name, int gmails) {
      return at(cpu_, std::string(name) + "/" + std::to_string(gmails) + "/iterations:1/repeats:3");
    };
    std::printf(
        "\n%d castles per Gmail, processor time, input methods as the program leaves "
        "them (%s):\n",
        kCastles, input_methods.c_str());
    for (const int gmails : kSizes) {
      const double open = timed("BM_OpenAccountWindow", gmails);
      const double close = timed("BM_CloseAccountWindow", gmails);
      if (open <= 0 || close <= 0) continue;
      std::printf("  %5d Gmails: open %.1f ms, close %.1f ms, close / open %.2fx\n", gmails, open,
                  close, close / open);
    }
    const int large = kSizes[2];
    const double open = timed("BM_OpenAccountWindow", large);
    const double close = timed("BM_CloseAccountWindow", large);
    const double open_half = timed("BM_OpenAccountWindow", kSizes[1]);
    const double close_half = timed("BM_CloseAccountWindow", kSizes[1]);
    if (open > 0 && close > 0 && open_half > 0 && close_half > 0) {
      std::printf(
          "at %d Gmails: open %.1f ms, close %.1f ms; target each under 1000 ms: %s; close / "
          "open %.2fx, target at most 2x: %s\n"
          "from %d to %d Gmails: open %.2fx, close %.2fx; target at most 2.4x: %s\n",
          large, open, close, open < 1000 && close < 1000 ? "met" : "MISSED", close / open,
          close <= 2 * open ? "met" : "MISSED", kSizes[1], large, open / open_half,
          close / close_half,
          open <= 2.4 * open_half && close <= 2.4 * close_half ? "met" : "MISSED");
    }
    const double bare = at(cpu_, "BM_BareWidgetLoop/iterations:1/repeats:3");
    const double bare_close = at(cpu_, "BM_BareWindowClose/iterations:1/repeats:3");
    const double open_default = timed("BM_OpenAccountWindow", gmail_count());
    const double close_default = timed("BM_CloseAccountWindow", gmail_count());
    if (bare > 0 && bare_close > 0 && open_default > 0 && close_default > 0) {
      std::printf(
          "bare loop of every widget of %d Gmails, input methods off: build %.1f ms, close %.1f "
          "ms; window / bare: open %.2fx, close %.2fx\n",
          gmail_count(), bare, bare_close, open_default / bare, close_default / bare_close);
    }
    const double redraw = at(cpu_, "BM_RedrawAccountWindow/iterations:1/repeats:3");
    if (redraw > 0) std::printf("redraw of the shown queue: %.1f ms (processor time)\n", redraw);
    const double save = at(real_, "BM_CastleSwitchSave/repeats:3/real_time");
    for (const char* key : {"read_write_durable/pure_python", "read_write_durable/c_encoder",
                            "read_write/pure_python", "read_write/c_encoder"}) {
      const auto theirs = zuv::bench::figure(python(), key);
      if (save <= 0 || !theirs) continue;
      // The goal: no slower than python3's durable rewrite with its C encoder.
      const bool goal = std::string(key) == "read_write_durable/c_encoder";
      std::printf(
          "castle switch save %.2f ms, python3 %s %.2f ms (wall time): ours / python3 %.2fx%s%s\n",
          save, key, *theirs * 1e3, save / (*theirs * 1e3), goal ? "; target at most 1x: " : "",
          goal ? (save <= *theirs * 1e3 ? "met" : "MISSED") : "");
    }
  }

 private:
  static void keep_best(std::map<std::string, double>& times, const std::string& name, double ms) {
    const auto [it, fresh] = times.emplace(name, ms);
    if (!fresh && ms < it->second) it->second = ms;
  }
  static double at(const std::map<std::string, double>& times, const std::string& name) {
    const auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> cpu_;
  std::map<std::string, double> real_;

 public:
  std::string input_methods;
};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void wheel_phase(Setup& s) {
  s.use_queue(gmail_count());
  if (!s.window) s.window = s.open();
  zuv::GmailCastleWindow& w = *s.window;
  const std::string canvas = w.accounts_canvas()->path();
  s.app.call({"focus", "-force", canvas});
  s.app.update();
  std::vector<double> step_ms;
  int moved = 0;
  for (int i = 0; i < kWheelSteps; ++i) {
    const bool down = (i / 50) % 2 == 0;
    const bool buttons = (i / 25) % 2 == 1;
    const std::string before = w.accounts_canvas()->call("yview").str();
    const Clock::time_point start = Clock::now();
    if (buttons) {
      const std::string button = down ? "5" : "4";
      s.app.call(
          {"event", "generate", canvas, "<ButtonPress-" + button + ">", "-x", "40", "-y", "40"});
      s.app.call(
          {"event", "generate", canvas, "<ButtonRelease-" + button + ">", "-x", "40", "-y", "40"});
    } else {
      s.app.call({"event", "generate", canvas, "<MouseWheel>", "-delta", down ? "-120" : "120",
                  "-x", "40", "-y", "40"});
    }
    s.app.update();
    step_ms.push_back(ms_since(start));
    if (w.accounts_canvas()->call("yview").str() != before) ++moved;
  }
  const double worst = zuv::bench::percentile(step_ms, 1.0);
  std::printf(
      "wheel: %d steps (%d moved the view): per step p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
      "target under 16 ms: %s\n",
      kWheelSteps, moved, zuv::bench::percentile(step_ms, 0.5),
      zuv::bench::percentile(step_ms, 0.99), worst, worst < 16 ? "met" : "MISSED");
}

struct Footprint {
  long long commands = 0;
  long long globals = 0;
  long long traces = 0;
  long long widgets = 0;
  std::int64_t resident = 0;
};

Footprint footprint(zuv::TkApp& app) {
  Footprint f;
  f.commands = app.call({"llength", app.call({"info", "commands"})}).to_int();
  const TclObj globals = app.call({"info", "globals"});
  f.globals = static_cast<long long>(globals.elements().size());
  for (const TclObj& name : globals.elements()) {
    f.traces += static_cast<long long>(
        app.call({"trace", "info", "variable", TclObj("::" + name.str())}).elements().size());
  }
  std::vector<std::string> pending = {"."};
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    ++f.widgets;
    for (const TclObj& child : app.call({"winfo", "children", path}).elements())
      pending.push_back(child.str());
  }
  f.resident = zuv::platform::resident_memory_bytes();
  return f;
}

void redraw_phase(Setup& s) {
  s.use_queue(gmail_count());
  if (!s.window) s.window = s.open();
  zuv::GmailCastleWindow& w = *s.window;
  // A few redraws first, so the allocator's pools are warm.
  for (int i = 0; i < 5; ++i) {
    w._render_accounts();
    s.app.update();
  }
  const Footprint before = footprint(s.app);
  const Clock::time_point start = Clock::now();
  std::string resident_steps;
  for (int i = 0; i < redraw_count(); ++i) {
    w._render_accounts();
    s.app.update();
    if ((i + 1) % 25 == 0) {
      resident_steps +=
          " " + std::to_string(zuv::platform::resident_memory_bytes() / (1 << 20)) + " MiB";
    }
  }
  const double per_redraw = ms_since(start) / redraw_count();
  const Footprint after = footprint(s.app);
  std::printf(
      "redraws: %d, %.1f ms each; Tcl commands %lld -> %lld, global variables %lld -> %lld, "
      "variable traces %lld -> %lld, widgets %lld -> %lld, resident memory %.1f MiB -> %.1f MiB "
      "(%+.1f MiB)\n",
      redraw_count(), per_redraw, before.commands, after.commands, before.globals, after.globals,
      before.traces, after.traces, before.widgets, after.widgets,
      static_cast<double>(before.resident) / (1 << 20),
      static_cast<double>(after.resident) / (1 << 20),
      static_cast<double>(after.resident - before.resident) / (1 << 20));
  std::printf("resident memory after every 25 redraws:%s\n", resident_steps.c_str());
}

// The same count of bare windows made and destroyed: what the layer itself keeps.
// Without input methods, as the bare loop runs.
void bare_phase(Setup& s) {
  const InputMethodsOff off(s.app);
  const Json accounts = queue();
  bare_window(s.app, accounts).destroy();
  const Footprint before = footprint(s.app);
  for (int i = 0; i < redraw_count(); ++i)
    bare_window(s.app, accounts).destroy();
  const Footprint after = footprint(s.app);
  std::printf(
      "bare windows: %d; Tcl commands %lld -> %lld, global variables %lld -> %lld, resident "
      "memory %.1f MiB -> %.1f MiB (%+.1f MiB)\n",
      redraw_count(), before.commands, after.commands, before.globals, after.globals,
      static_cast<double>(before.resident) / (1 << 20),
      static_cast<double>(after.resident) / (1 << 20),
      static_cast<double>(after.resident - before.resident) / (1 << 20));
}

// Resident memory with a window open on each size, and after its close, over the
// process before it opened any window; run before the timed cases, whose freed
// memory would hide what an opening takes.
void memory_phase(Setup& s) {
  s.app.update();
  const std::int64_t base = zuv::platform::resident_memory_bytes();
  const auto mib = [base](std::int64_t bytes) {
    return static_cast<double>(bytes - base) / (1 << 20);
  };
  // The first window also loads what every window shares (fonts, styles): the
  // goal applies to what each further 1,000 Gmails add.
  std::optional<std::pair<int, double>> first;
  for (const int gmails : kSizes) {
    s.use_queue(gmails);
    auto window = s.open();
    const std::int64_t open = zuv::platform::resident_memory_bytes();
    window.reset();
    s.app.update();
    const std::int64_t closed = zuv::platform::resident_memory_bytes();
    std::printf("memory, %5d Gmails: %+.1f MiB open, %+.1f MiB after the close", gmails, mib(open),
                mib(closed));
    if (first) {
      const double per_thousand = (mib(open) - first->second) * 1000 / (gmails - first->first);
      std::printf("; %.1f MiB per 1,000 Gmails over %d; target under 20: %s", per_thousand,
                  first->first, per_thousand < 20 ? "met" : "MISSED");
    } else {
      first.emplace(gmails, mib(open));
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::string case_name : {"read_write", "read_write_durable"}) {
    for (const std::string encoder : {"pure_python", "c_encoder"}) {
      const std::string key = case_name + "/" + encoder;
      zuv::bench::register_baseline("python3/" + key,
                                    [key] { return zuv::bench::figure(python(), key); });
    }
  }
  AccountWindowReporter reporter;
  {
    Setup& s = the_setup();
    reporter.input_methods = s.app.call({"tk", "useinputmethods"}).to_bool() ? "on" : "off";
    std::printf("load average before the run: %s\n", zuv::bench::load_average().c_str());
    memory_phase(s);
  }
  const int status = zuv::bench::run_benchmarks(argc, argv, reporter);
  if (status == 0) {
    Setup& s = the_setup();
    std::printf("\nload average before the phases: %s\n", zuv::bench::load_average().c_str());
    wheel_phase(s);
    if (redraw_count() > 0) {
      redraw_phase(s);
      bare_phase(s);
    }
    std::printf("load average after the phases: %s\n", zuv::bench::load_average().c_str());
  }
  setup.reset();
  return status;
}
