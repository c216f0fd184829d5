// One screen capture through ADBClient.screenshot (lease, runner, whole-PNG
// validation) beside a bare `adb exec-out screencap -p`, both against the device
// stand-in behind a private adb server.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "android/adb_client.hpp"
#include "core/runner.hpp"

namespace {

constexpr const char* kServerPort = "15137";
constexpr const char* kDevicePort = "5585";
constexpr const char* kSerial = "emulator-5584";

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t n; (n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A private adb server with one stand-in device showing a 1280x720 screen.
class Rig {
 public:
  Rig() {
    ::setenv("ANDROID_ADB_SERVER_PORT", kServerPort, 1);
    ::setenv("TMPDIR", state_.c_str(), 1);
    std::filesystem::create_directories(state_);
    std::ofstream(state_ / "config.json")
        << R"({"physical_size": [720, 1280], "screencap_size": [1280, 720]})";
    run_capture("adb start-server 2>&1");
    run_capture(std::string(ZUV_SIM_DEVICE) + " --state " + state_.string() + " --port " +
                kDevicePort);
    for (int i = 0; i < 100; ++i) {
      if (run_capture("adb devices").find(std::string(kSerial) + "\tdevice") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Rig() {
    std::ifstream pid_file(state_ / "pid");
    pid_t pid = 0;
    if (pid_file >> pid && pid > 0) ::kill(pid, SIGTERM);
    run_capture("adb kill-server 2>&1");
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
  }

 private:
  std::filesystem::path state_ =
      std::filesystem::temp_directory_path() / ("zuv-screenshot-bench-" + std::to_string(getpid()));
};

Rig& rig() {
  static Rig instance;
  return instance;
}

void BM_client_screenshot(benchmark::State& state) {
  rig();
  const zuv::ADBClient client("/usr/bin/adb", std::make_shared<zuv::Runner>());
  for (auto _ : state)
    benchmark::DoNotOptimize(client.screenshot(kSerial));
}

void BM_bare_adb_screencap(benchmark::State& state) {
  rig();
  const std::string command = std::string("adb -s ") + kSerial + " exec-out screencap -p";
  for (auto _ : state) {
    const std::string png = run_capture(command);
    if (png.size() < 8) state.SkipWithError("no capture");
    benchmark::DoNotOptimize(png);
  }
}

BENCHMARK(BM_bare_adb_screencap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_client_screenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
