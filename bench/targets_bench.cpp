// One tap through EmulatorManager.act with a warm binding (fresh re-challenge, frame
// check, validation, then the input) beside the bare `adb -s SERIAL shell input tap` it
// ends in, both on one LDPlayer stand-in instance behind a private adb server.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "android/adb_client.hpp"
#include "core/json.hpp"
#include "core/runner.hpp"
#include "ldplayer/ldconsole_client.hpp"
#include "sim_host.hpp"
#include "sim_install.hpp"
#include "targets/emulator_manager.hpp"

namespace {

namespace fs = std::filesystem;
// A high index, so that its emulator port (5555 + 2 * index) is rarely taken by tests.
constexpr int kIndex = 13;
constexpr const char* kSerial = "emulator-5580";

// A stand-in LDPlayer with one instance running, its adb server on a free port.
class Rig {
 public:
  Rig() {
    fs::create_directories(root_);
    ::setenv("TMPDIR", root_.c_str(), 1);
    ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(zuv::sim::free_loopback_port()).c_str(), 1);
    install_ = zuv::sim::install_sim_ldplayer(
        root_, {SIM_CONSOLE, SIM_POWERSHELL, SIM_DEVICE, zuv::sim::find_on_path("adb")}, kIndex + 1,
        false);
    zuv::sim::run_program({install_.adb().string(), "start-server"});
    zuv::sim::run_program(
        {install_.console().string(), "launch", "--index", std::to_string(kIndex)});
    for (int i = 0; i < 200; ++i) {
      std::string out;
      zuv::sim::run_program({install_.adb().string(), "devices"}, &out);
      if (out.find(std::string(kSerial) + "\tdevice") != std::string::npos) break;
      zuv::sim::sleep_ms(50);
    }
    ld = std::make_unique<zuv::LDConsoleClient>(install_.console(), runner);
    adb = std::make_unique<zuv::ADBClient>(install_.adb(), runner);
    zuv::EmulatorManagerOptions options;
    options.lock_dir = root_ / "locks";
    manager = std::make_unique<zuv::EmulatorManager>(zuv::console_access(*ld),
                                                     zuv::adb_access(*adb), options);
  }
  ~Rig() {
    manager.reset();
    zuv::sim::run_program({install_.console().string(), "quitall"});
    zuv::sim::run_program({install_.adb().string(), "kill-server"});
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::shared_ptr<zuv::Runner> runner = std::make_shared<zuv::Runner>();
  std::unique_ptr<zuv::LDConsoleClient> ld;
  std::unique_ptr<zuv::ADBClient> adb;
  std::unique_ptr<zuv::EmulatorManager> manager;
  zuv::sim::SimInstall install_;

 private:
  fs::path root_ = fs::temp_directory_path() / ("zuv-targets-bench-" + std::to_string(::getpid()));
};

Rig& rig() {
  static Rig instance;
  return instance;
}

void BM_bare_adb_input_tap(benchmark::State& state) {
  auto& r = rig();
  const std::vector<std::string> command = {
      r.install_.adb().string(), "-s", kSerial, "shell", "input", "tap", "10", "20"};
  for (auto _ : state)
    benchmark::DoNotOptimize(r.runner->run(command));
}

void BM_manager_act_tap(benchmark::State& state) {
  auto& r = rig();
  const zuv::Json params = {{"x", 10}, {"y", 20}};
  (void)r.manager->act(kIndex, "tap", params);  // warm: binding and geometry in place
  for (auto _ : state)
    benchmark::DoNotOptimize(r.manager->act(kIndex, "tap", params));
}

BENCHMARK(BM_bare_adb_input_tap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_manager_act_tap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
