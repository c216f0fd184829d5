// Stream workers over hours, compressed: 8 streams of a real controller, each bound
// to its own simulated LDPlayer instance, with the stand-in game modules loaded from
// the build's modules folder. Every start takes the stream's Android turn through the
// system's turn queue and target lock, builds the bot and plays one pass round over
// the stream's castles; a finished stream is started again until the run has its
// passes.
//
// Endurance: thousands of short passes (1 ms of stand-in work each), with each stream
// on its own instance and with two streams sharing each instance; passes per second,
// the longest wait from asking for the Android turn to holding the instance,
// resident memory with every stream idle after the warm-up and at the end (growth
// must stay under 1 MiB), and descriptors and threads then (no growth).
//
// Overhead: passes whose stand-in work is a 100 ms sleep, the baseline every pass
// contains. The system's own share of a pass is the wall time from one castle's
// status to the round's end, less the stand-in's sleeps, per pass, as a percentage
// of those 100 ms (target under 5 %). Beside it the same share measured as the user
// meets it, from the start request to "finished" (start-up and wind-down included;
// target under 5 %); the processor time per pass (the stand-ins' script reading
// included) is the load-independent figure beside them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "android/adb_client.hpp"
#include "core/json.hpp"
#include "core/run_control.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "modules/game_login.hpp"
#include "modules/module_registry.hpp"
#include "platform/process_info.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/target_clients.hpp"
#include "workers/android_turns.hpp"
#include "workers/controller.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStreams = 8;

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zuv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for the run and restores it afterwards.
class RunEnv {
 public:
  RunEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    set(value);
  }
  ~RunEnv() { set(old_); }
  RunEnv(const RunEnv&) = delete;
  RunEnv& operator=(const RunEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

void write_json(const fs::path& path, const zuv::Json& value) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << zuv::json_dumps(value, {2});
}

// LDPlayer instances that start when prepared and stop when stopped, in memory; the
// turn queue and the target lock around them are the system's own.
class SimulatedInstances final : public zuv::AndroidInstanceServices {
 public:
  explicit SimulatedInstances(zuv::EmulatorManager& manager) : manager_(manager) {}
  zuv::EmulatorManager* manager() override { return &manager_; }
  std::optional<bool> instance_running(std::int64_t index) override {
    const std::lock_guard guard(mutex_);
    return running_[index];
  }
  void prepare_instance(std::int64_t index, std::int64_t, zuv::RunControl& control) override {
    control.checkpoint();
    const std::lock_guard guard(mutex_);
    running_[index] = true;
  }
  void stop_instance(std::int64_t index, std::int64_t) override {
    const std::lock_guard guard(mutex_);
    running_[index] = false;
  }

 private:
  zuv::EmulatorManager& manager_;
  std::mutex mutex_;
  std::map<std::int64_t, bool> running_;
};

// What the event sink saw, and the streams that finished a run since last asked.
class Tally {
 public:
  // Called just before the stream is asked to start.
  void start_requested(std::int64_t index) {
    const std::lock_guard guard(mutex_);
    requested_[index] = Clock::now();
  }
  void on_event(std::int64_t index, const std::string& kind, const zuv::WorkerMessage& message) {
    const std::string* text = std::get_if<std::string>(&message);
    if (text == nullptr) return;
    const std::lock_guard guard(mutex_);
    if (kind == "log" && text->starts_with("Stand-in pass on ")) {
      ++passes_;
    } else if (kind == "log" && text->starts_with("ERROR")) {
      errors_.push_back(*text);
    } else if (kind == "status" && text->starts_with("RUNNING · castle 1/")) {
      first_castle_[index] = Clock::now();
    } else if (kind == "finished") {
      const auto now = Clock::now();
      pass_span_ += now - first_castle_[index];
      request_span_ += now - requested_[index];
      finished_.push_back(index);
      condition_.notify_all();
    }
  }
  // Waits for the next finished stream.
  std::int64_t next_finished() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [&] { return !finished_.empty(); });
    const std::int64_t index = finished_.front();
    finished_.pop_front();
    return index;
  }
  std::int64_t passes() const {
    const std::lock_guard guard(mutex_);
    return passes_;
  }
  std::vector<std::string> errors() const {
    const std::lock_guard guard(mutex_);
    return errors_;
  }
  // The summed time from the first castle's status to "finished", over all runs.
  double pass_span_seconds() const {
    const std::lock_guard guard(mutex_);
    return std::chrono::duration<double>(pass_span_).count();
  }
  // The summed time from the start request to "finished", over all runs.
  double request_span_seconds() const {
    const std::lock_guard guard(mutex_);
    return std::chrono::duration<double>(request_span_).count();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::int64_t passes_ = 0;
  std::vector<std::string> errors_;
  std::map<std::int64_t, Clock::time_point> first_castle_;
  std::map<std::int64_t, Clock::time_point> requested_;
  Clock::duration pass_span_{};
  Clock::duration request_span_{};
  std::deque<std::int64_t> finished_;
};

struct Figures {
  std::int64_t passes = 0;
  std::int64_t rounds = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  double pass_span_seconds = 0;
  double request_span_seconds = 0;
  double longest_turn_wait = 0;
  std::int64_t rss_warm = 0;
  std::int64_t rss_end = 0;
  std::int64_t fd_growth = 0;
  std::int64_t thread_growth = 0;
  std::int64_t fd_left = 0;
  std::int64_t thread_left = 0;
  std::vector<std::string> errors;
};

double cpu_now() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Runs kStreams streams of `castles` castles each on `instances_count` LDPlayer
// instances (stream i on instance i modulo that count), starting finished ones again until
// `passes` passes were played; the first `warmup` passes warm the process up.
Figures run_streams(int castles, double pass_seconds, std::int64_t passes, std::int64_t warmup,
                    int instances_count = kStreams) {
  BenchFolder folder;
  const fs::path root = folder.path();
  RunEnv local("LOCALAPPDATA", (root / "local").string());
  RunEnv console_env("ZUV_LDCONSOLE", (root / "nowhere" / "ldconsole.exe").string());
  RunEnv adb_env("ZUV_ADB", std::nullopt);
  RunEnv script_env("ZUV_SIM_MODULES_SCRIPT", (root / "script.json").string());
  write_json(root / "script.json",
             {{"bootstrap", {{"sessions", true}}}, {"bot", {{"pass_seconds", pass_seconds}}}});

  const fs::path settings_file = root / "data" / "vezer31-settings.json";
  zuv::Json bindings = zuv::Json::object();
  zuv::Json names = zuv::Json::object();
  zuv::Json emulators = zuv::Json::object();
  for (int stream = 0; stream < kStreams; ++stream) {
    const std::string id = std::to_string(stream);
    bindings[id] = stream % instances_count;
    names[id] = "Stream " + id;
    zuv::Json list = zuv::Json::array();
    for (int castle = 0; castle < castles; ++castle)
      list.push_back("C" + id + "-" + std::to_string(castle));
    emulators[id] = zuv::Json::array({{{"email", "s" + id + "@x.com"}, {"castles", list}}});
  }
  write_json(settings_file,
             {{"schema_version", 35},
              {"global", zuv::Settings().to_dict()},
              {"overrides", zuv::Json::object()},
              {"last_selected_index", 0},
              {"streams", {{"next_index", kStreams}, {"bindings", bindings}, {"names", names}}}});
  write_json(root / "data" / "gmail-castle-accounts.json",
             {{"version", 2}, {"emulators", emulators}});

  Figures figures;
  const std::int64_t fds_before = zuv::platform::open_descriptor_count();
  const std::int64_t threads_before = zuv::platform::thread_count();
  {
    Tally tally;
    auto runner = std::make_shared<zuv::Runner>();
    zuv::LDConsoleClient ld(root / "nowhere" / "ldconsole.exe", runner);
    zuv::ADBClient adb(root / "nowhere" / "adb.exe", runner);
    zuv::EmulatorManagerOptions manager_options;
    manager_options.output_dir = root / "shots";
    manager_options.lock_dir = root / "locks";
    zuv::EmulatorManager manager(zuv::console_access(ld), zuv::adb_access(adb), manager_options);
    SimulatedInstances instances(manager);

    zuv::MultiEmulatorController::Options options;
    options.stream_mode = true;
    options.runner = runner;
    options.event_sink = [&tally](std::int64_t index, const std::string& kind,
                                  const zuv::WorkerMessage& message) {
      tally.on_event(index, kind, message);
    };
    options.packet_bootstrap = zuv::delivered_login_bootstrap(zuv::process_modules());
    zuv::MultiEmulatorController* emit_to = nullptr;
    std::mutex wait_mutex;
    double longest_wait = 0;
    zuv::AndroidSessions sessions(
        instances,
        // The controller is made after its steps, which need these sessions.
        [&emit_to](std::int64_t index, const std::string& kind, const std::string& message) {
          emit_to->_emit(index, kind, message);
        },
        [instances_count](std::int64_t stream) {
          return std::optional<std::int64_t>(stream % instances_count);
        });
    options.services.worker_steps.android_session =
        [&](std::int64_t index, const std::shared_ptr<zuv::RunControl>& control,
            const zuv::AndroidBlock& block) {
          const auto asked = Clock::now();
          sessions.stream_session(
              index, *control, [&](zuv::EmulatorManager* session_manager, std::int64_t ld_index) {
                const double waited = std::chrono::duration<double>(Clock::now() - asked).count();
                {
                  const std::lock_guard guard(wait_mutex);
                  longest_wait = std::max(longest_wait, waited);
                }
                block(session_manager, ld_index);
              });
        };

    zuv::MultiEmulatorController controller(
        std::shared_ptr<zuv::SettingsStore>(zuv::SettingsStore::load(settings_file)),
        std::move(options));

    emit_to = &controller;

    // Starts every stream, then each finished one again while passes are wanted;
    // returns once every stream is idle.
    const auto run_until = [&](std::int64_t wanted) {
      int live = 0;
      const auto launch = [&](std::int64_t stream) {
        // The record stays active until the body has returned, just after "finished".
        tally.start_requested(stream);
        while (!controller.start(stream)) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          tally.start_requested(stream);
        }
        ++live;
        ++figures.rounds;
      };
      for (int stream = 0; stream < kStreams; ++stream)
        launch(stream);
      while (live > 0) {
        const std::int64_t stream = tally.next_finished();
        --live;
        if (tally.passes() < wanted) launch(stream);
      }
      // Idle means every worker thread has ended, not only its body.
      std::vector<std::shared_ptr<zuv::WorkerThread>> threads;
      for (int stream = 0; stream < kStreams; ++stream) {
        const auto record = controller._worker_record(stream);
        if (record && record->thread) threads.push_back(record->thread);
      }
      for (const auto& thread : threads)
        thread->join();
    };

    const auto wall_start = Clock::now();
    const double cpu_start = cpu_now();
    run_until(warmup);
    figures.rss_warm = zuv::platform::resident_memory_bytes();
    const std::int64_t fds_warm = zuv::platform::open_descriptor_count();
    const std::int64_t threads_warm = zuv::platform::thread_count();
    run_until(passes);
    figures.rss_end = zuv::platform::resident_memory_bytes();
    figures.fd_growth = zuv::platform::open_descriptor_count() - fds_warm;
    figures.thread_growth = zuv::platform::thread_count() - threads_warm;
    figures.seconds = std::chrono::duration<double>(Clock::now() - wall_start).count();
    figures.cpu_seconds = cpu_now() - cpu_start;
    figures.passes = tally.passes();
    figures.pass_span_seconds = tally.pass_span_seconds();
    figures.request_span_seconds = tally.request_span_seconds();
    figures.errors = tally.errors();
    const std::lock_guard guard(wait_mutex);
    figures.longest_turn_wait = longest_wait;
  }
  figures.fd_left = zuv::platform::open_descriptor_count() - fds_before;
  figures.thread_left = zuv::platform::thread_count() - threads_before;
  return figures;
}

void report_common(benchmark::State& state, const Figures& figures) {
  if (!figures.errors.empty()) state.SkipWithError(figures.errors.front().c_str());
  state.SetIterationTime(figures.seconds);
  state.counters["passes"] = static_cast<double>(figures.passes);
  state.counters["rounds"] = static_cast<double>(figures.rounds);
  state.counters["passes_per_s"] = static_cast<double>(figures.passes) / figures.seconds;
  state.counters["turn_wait_max_ms"] = figures.longest_turn_wait * 1e3;
  state.counters["fd_growth"] = static_cast<double>(figures.fd_growth);
  state.counters["thread_growth"] = static_cast<double>(figures.thread_growth);
  state.counters["fd_left"] = static_cast<double>(figures.fd_left);
  state.counters["thread_left"] = static_cast<double>(figures.thread_left);
}

void BM_StreamEndurance(benchmark::State& state) {
  for (auto _ : state) {
    const Figures figures = run_streams(10, 0.001, state.range(0), state.range(0) / 5,
                                        static_cast<int>(state.range(1)));
    report_common(state, figures);
    state.counters["rss_warm_kib"] = static_cast<double>(figures.rss_warm) / 1024;
    state.counters["rss_end_kib"] = static_cast<double>(figures.rss_end) / 1024;
    state.counters["rss_growth_kib"] =
        static_cast<double>(figures.rss_end - figures.rss_warm) / 1024;
    state.counters["cpu_us_per_pass"] =
        figures.cpu_seconds * 1e6 / static_cast<double>(figures.passes);
  }
}

void BM_PassOverhead100ms(benchmark::State& state) {
  constexpr double kPass = 0.1;
  for (auto _ : state) {
    // The first round of every stream warms up; the second completes the passes.
    const Figures figures = run_streams(20, kPass, 320, 160);
    report_common(state, figures);
    const double per_pass = figures.pass_span_seconds / static_cast<double>(figures.passes);
    state.counters["pass_ms"] = per_pass * 1e3;
    // The stand-in's 100 ms is the baseline each pass contains.
    state.counters["pass_over_baseline"] = per_pass / kPass;
    state.counters["overhead_pct"] = (per_pass - kPass) / kPass * 100;
    // From the start request: what the user waits for, start-up and wind-down included.
    const double per_request = figures.request_span_seconds / static_cast<double>(figures.passes);
    state.counters["request_pass_ms"] = per_request * 1e3;
    state.counters["request_overhead_pct"] = (per_request - kPass) / kPass * 100;
    state.counters["cpu_pct_of_pass"] =
        figures.cpu_seconds / static_cast<double>(figures.passes) / kPass * 100;
  }
}

// Each stream on its own instance, then two streams sharing each instance's turn.
BENCHMARK(BM_StreamEndurance)
    ->Args({20000, kStreams})
    ->Args({20000, kStreams / 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_PassOverhead100ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
