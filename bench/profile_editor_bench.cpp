// The profile editor on a full stream profile (every settings module Custom, 50
// castles in the stream's queue, City Shield and Change Lord Name over all of them,
// per-castle construction plans, every research target set), in a real Tk under a
// private Xvfb:
//   - Load: the stream's profile into the form;
//   - Switch: Global settings and back to the stream (each switch saves the shown
//     profile first, then loads the other);
//   - Save: the form read, validated, checked for conflicts and written, every
//     module marked edited;
// and, in the same run, the baseline: the settings store's own update_module_settings
// of the same record. The run ends with the save's ratio to the store's update.
// CPU time, best of the repetitions: the machine is shared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "catalogs/research_catalog.hpp"
#include "core/json.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/profile_editor.hpp"
#include "gui/tk_app.hpp"
#include "modules/module_registry.hpp"
#include "profile_stand_ins.hpp"
#include "settings/account_store.hpp"
#include "settings/settings_store.hpp"
#include "silent_dialogs.hpp"
#include "support/test_env.hpp"
#include "workers/controller.hpp"
#include "xvfb.hpp"

namespace {

using namespace zuv;

using bench::SilentDialogs;

// The fixture shared by all four benchmarks: a temporary settings store with one filled stream,
// and a window on it that already shows that stream. It is built once, outside the timings, and
// what one benchmark saves is what the next one finds.
class Desk {
 public:
  Desk() {
    const std::filesystem::path settings = tmp_.path() / "ZuvBot" / "vezer31-settings.json";
    std::filesystem::create_directories(settings.parent_path());
    MultiEmulatorController::Options options;
    options.stream_mode = true;
    controller_ = std::make_shared<MultiEmulatorController>(
        std::shared_ptr<SettingsStore>(SettingsStore::load(settings)), std::move(options));
    // The stream has to exist before fill_profile writes the record at index 0, and both come
    // before the window, whose loads should find the full profile.
    controller_->add_stream();
    fill_profile();
    app_ = std::make_unique<TkApp>("ferolin-bench");
    MainWindowHooks hooks;
    install_profile_editor(hooks);
    // The hook runs with this Desk's app_ and stand_ins_, so app_ must be set before the window is
    // created and both must outlive it.
    hooks._build_task_workspace = [this](Vezer31Window& w, const Widget& parent) {
      stand_ins_.build(w, *app_, parent);
    };
    hooks._render_emulators = testing::render_stream_profiles;
    window_ = std::make_unique<Vezer31Window>(
        *app_, MainWindowServices{controller_, &dialogs_, &modules_, std::move(hooks)});
    window_->_render_emulators();
    // Entry 1 of the choices is taken as the stream; at() throws if the list holds no such entry.
    stream_label_ = window_->profile_choices.at(1).first;
    // Leaves the stream shown, which BM_SaveStreamProfile relies on: it saves whatever profile the
    // form holds.
    window_->_load_profile(0);
  }
  ~Desk() {
    window_.reset();
    app_.reset();
    controller_.reset();
  }

  Vezer31Window& window() { return *window_; }
  ProfileEditor& editor() { return ProfileEditor::of(*window_); }
  // This is the controller's own store, so the baseline updates the same data that the editor
  // saves.
  SettingsStore& store() { return *controller_->settings; }
  const std::string& stream_label() const { return stream_label_; }

  // The handler takes no argument, so the new label has to be in profile_var before it is called.
  void choose(const std::string& label) {
    window_->profile_var.set(TclObj(label));
    window_->_profile_changed();
  }
  // Every module edited, as a save that writes them all.
  void mark_everything() {
    for (const SettingsModule& module : MODULE_SETTING_FIELDS)
      window_->add_dirty_module(module.name);
    window_->add_dirty_scoped_field("city_shield_castle");
    window_->add_dirty_field("city_shield_castle");
    window_->mark_profile_dirty();
  }

 private:
  // Writes the accounts, then the global settings, then the stream's own. The order matters: the
  // stream's record starts from its effective settings, read after the global ones are stored.
  void fill_profile() {
    Json castles = Json::array();
    Json labels = Json::array();
    Json names = Json::object();
    Json castle_plans = Json::object();
    Settings global = store().global_settings();
    Json plan = global.get("construction_plan");
    // The plan copied to single castles leaves out its own castles entry, so no per-castle plan
    // nests a further list of castles.
    plan.erase("castles");
    for (int n = 0; n < 50; ++n) {
      const std::string castle = "Castle " + std::to_string(n);
      castles.push_back(castle);
      // One label, the account and the castle joined by " / ", keys the lord names and the plans
      // and fills the shield list, so all three must use the same form.
      const std::string label = "owner@example.com / " + castle;
      labels.push_back(label);
      names[label] = "Lord" + std::to_string(n);
      // Half the castles carry a plan of their own and half refer to the global one: castle 8 gets
      // the copy, castle 7 the text "global".
      castle_plans[label] = n % 2 ? Json("global") : plan;
    }
    Json emulators = Json::object();
    // The key "0" is the same stream that Json(0) addresses below. The explicit array keeps the
    // single account a list of one.
    emulators["0"] = Json::array({Json{{"email", "owner@example.com"}, {"castles", castles}}});
    save_account_data(emulators, nullptr, controller_->accounts_path());
    global.set("change_lord_name_entries", names);
    Json targets = Json::object();
    for (const auto& [tech, level] : MAX_LEVELS())
      targets[std::string(tech)] = level;
    global.set("research_targets", targets);
    store().set_global(global);
    Settings own = store().effective_settings(Json(0), false);
    own.set("monster_marches", 3);
    // A true state for each module makes the stream use its own values throughout, so a load or
    // save has every module to handle.
    Json states = Json::object();
    for (const SettingsModule& module : MODULE_SETTING_FIELDS)
      states[std::string(module.name)] = true;
    store().update_module_settings(
        Json(0), own, states,
        ModuleUpdateOptions{Json{{"city_shield_castle", labels}}, castle_plans});
  }

  // Declared first because the environment values below are built from its path; members are
  // initialised in this order and destroyed in reverse, so the directory also goes last.
  testing::TempDir tmp_;
  testing::ScopedEnv local_app_data_{"LOCALAPPDATA", tmp_.path().string()};
  // Points to a file under a directory that is never created here, so this variable leads to no
  // installed console.
  testing::ScopedEnv console_{"ZUV_LDCONSOLE", (tmp_.path() / "none" / "ldconsole.exe").string()};
  testing::ScopedEnv adb_{"ZUV_ADB", std::nullopt};
  std::shared_ptr<MultiEmulatorController> controller_;
  std::unique_ptr<TkApp> app_;
  SilentDialogs dialogs_;
  ModuleRegistry modules_{nullptr};
  testing::ProfileStandIns stand_ins_;
  std::unique_ptr<Vezer31Window> window_;
  std::string stream_label_;
};

// Benchmark functions receive only their State, so they reach the fixture through this pointer. It
// is set only while main runs them.
Desk* desk = nullptr;

void BM_LoadStreamProfile(benchmark::State& state) {
  for (auto _ : state)
    desk->window()._load_profile(0);
}

// One iteration holds two switches, so its time is to be halved before it is set against a bound
// for one.
void BM_SwitchGlobalAndBack(benchmark::State& state) {
  for (auto _ : state) {
    desk->choose(Vezer31Window::kGlobalProfile);
    desk->choose(desk->stream_label());
  }
  // Checked once after the loop: if the stream is not the profile shown at the end, a switch did
  // not go through and the time means nothing.
  if (desk->window().profile_index != std::optional<std::int64_t>(0)) state.SkipWithError("stuck");
}

void BM_SaveStreamProfile(benchmark::State& state) {
  for (auto _ : state) {
    // Marking is kept out of the timing but repeated before each save, so every iteration has all
    // modules to write.
    state.PauseTiming();
    desk->mark_everything();
    state.ResumeTiming();
    if (!desk->editor()._save_profile(false, false)) state.SkipWithError("save refused");
  }
}

// The record and states are prepared before the loop, leaving only the store's update in the time.
// The per-castle options that fill_profile passes stay at their defaults here.
void BM_StoreUpdateModuleSettings(benchmark::State& state) {
  const Settings record = desk->store().effective_settings(Json(0), false);
  Json states = Json::object();
  for (const SettingsModule& module : MODULE_SETTING_FIELDS)
    states[std::string(module.name)] = true;
  for (auto _ : state)
    desk->store().update_module_settings(Json(0), record, states);
}

// The repetition count becomes part of the reported name as "/repeats:3", which Report uses in its
// lookups; change both together.
BENCHMARK(BM_LoadStreamProfile)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_SwitchGlobalAndBack)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_SaveStreamProfile)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_StoreUpdateModuleSettings)->Unit(benchmark::kMillisecond)->Repetitions(3);

class Report final : public zuv::bench::BestCpuReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Dividing by 1000 turns the reporter's figures into the milliseconds printed below.
    const double load = at("BM_LoadStreamProfile/repeats:3") / 1000.0;
    const double switch_both = at("BM_SwitchGlobalAndBack/repeats:3") / 1000.0;
    const double save = at("BM_SaveStreamProfile/repeats:3") / 1000.0;
    const double store = at("BM_StoreUpdateModuleSettings/repeats:3") / 1000.0;
    std::printf(
        "\nload %.1f ms (bound 150), switch Global and back %.1f ms (two switches, "
        "bound 150 each)\n",
        load, switch_both);
    // Guards the division when the baseline did not run. With a store update of 20 ms the bound is
    // 1.5 * 20 + 30 = 60 ms, so a save of 45 ms meets it at a ratio of 2.25.
    if (store > 0) {
      std::printf(
          "save %.1f ms, store's own update %.1f ms: ratio %.2f; bound 1.5 x store + 30 "
          "ms = %.1f ms\n",
          save, store, save / store, 1.5 * store + 30.0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The server starts first, since DISPLAY takes its value from it and Tk connects to that display
  // when Desk creates the application.
  const testing::Xvfb server;
  const testing::ScopedEnv display("DISPLAY", server.display());
  benchmark::Initialize(&argc, argv);
  {
    // The inner block destroys the window and its Tk application while the private display is
    // still running.
    Desk shared;
    desk = &shared;
    Report report;
    benchmark::RunSpecifiedBenchmarks(&report);
    desk = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
