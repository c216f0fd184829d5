// One screen capture through ADBClient.screenshot (lease, runner, whole-PNG
// validation) beside a bare `adb exec-out screencap -p` started directly (no
// shell), both against the device stand-in behind a private adb server, at 720p
// and 1080p. The parts of the client's time are measured on their own as well:
// the runner alone on the same command, the shared server lease around an empty
// block, and png_dimensions on a captured image. The run ends with a table per
// size: wall medians, and this process's CPU time per capture, which a busy
// machine moves less (the adb processes' own CPU is not in it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "android/adb_client.hpp"
#include "android/png_validation.hpp"
#include "core/runner.hpp"

extern "C" char** environ;

namespace {

constexpr const char* kServerPort = "15137";
constexpr const char* kDevicePort = "5585";
constexpr const char* kSerial = "emulator-5584";
constexpr const char* kAdb = "/usr/bin/adb";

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

// The bare capture: adb started directly with its standard output on a pipe read
// to the end, standard error to the null device, then the wait.
std::string bare_capture() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(kAdb),
                  const_cast<char*>("-s"),
                  const_cast<char*>(kSerial),
                  const_cast<char*>("exec-out"),
                  const_cast<char*>("screencap"),
                  const_cast<char*>("-p"),
                  nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kAdb, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string png;
  char chunk[65536];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    png.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return png;
}

// A private adb server with one stand-in device.
class Rig {
 public:
  Rig() {
    ::setenv("ANDROID_ADB_SERVER_PORT", kServerPort, 1);
    ::setenv("TMPDIR", state_.c_str(), 1);
    std::filesystem::create_directories(state_);
    show(1280, 720);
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
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // The screen the device captures from now on (read at every capture).
  void show(std::int64_t width, std::int64_t height) {
    if (shown_ == std::pair{width, height}) return;
    std::ofstream(state_ / "config.json") << R"({"physical_size": [720, 1280], "screencap_size": [)"
                                          << width << ", " << height << "]}";
    shown_ = {width, height};
  }

 private:
  std::filesystem::path state_ =
      std::filesystem::temp_directory_path() / ("zuv-screenshot-bench-" + std::to_string(getpid()));
  std::pair<std::int64_t, std::int64_t> shown_{0, 0};
};

Rig& rig() {
  static Rig instance;
  return instance;
}

void show(const benchmark::State& state) {
  rig().show(state.range(0), state.range(1));
}

void BM_bare_adb_screencap(benchmark::State& state) {
  show(state);
  for (auto _ : state) {
    const std::string png = bare_capture();
    if (png.size() < 8) state.SkipWithError("no capture");
    benchmark::DoNotOptimize(png);
  }
}

void BM_runner_screencap(benchmark::State& state) {
  show(state);
  const zuv::Runner runner;
  const std::vector<std::string> args = {kAdb, "-s", kSerial, "exec-out", "screencap", "-p"};
  for (auto _ : state)
    benchmark::DoNotOptimize(runner.run(args));
}

void BM_client_screenshot(benchmark::State& state) {
  show(state);
  const zuv::ADBClient client(kAdb, std::make_shared<zuv::Runner>());
  for (auto _ : state)
    benchmark::DoNotOptimize(client.screenshot(kSerial));
}

void BM_validation(benchmark::State& state) {
  show(state);
  const std::string png = bare_capture();
  for (auto _ : state)
    benchmark::DoNotOptimize(zuv::png_dimensions(png));
}

void BM_server_lease(benchmark::State& state) {
  rig();
  for (auto _ : state)
    zuv::ADBClient::shared_server_lease([] {});
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_bare_adb_screencap)->Apply(sizes);
BENCHMARK(BM_runner_screencap)->Apply(sizes);
BENCHMARK(BM_client_screenshot)->Apply(sizes);
BENCHMARK(BM_validation)->Apply(sizes);
BENCHMARK(BM_server_lease)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's median wall and CPU time, in milliseconds.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double wall = 0.0;
    double cpu = 0.0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      medians[key] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Times> medians;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {interleave.data(), repetitions.data(), aggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto lease = reporter.medians["BM_server_lease"];
  for (const char* size : {"1280/720", "1920/1080"}) {
    const auto at = [&](const char* name) { return reporter.medians[name + std::string(size)]; };
    const auto bare = at("BM_bare_adb_screencap/");
    const auto runner = at("BM_runner_screencap/");
    const auto client = at("BM_client_screenshot/");
    const auto validation = at("BM_validation/");
    if (bare.wall <= 0.0) continue;
    std::printf(
        "\n%s, ms per capture (wall median / this process's CPU):\n"
        "  bare adb exec-out screencap -p  %7.2f / %5.2f  (transfer)\n"
        "  runner, same command            %7.2f / %5.2f\n"
        "  shared server lease, empty      %7.3f / %5.3f\n"
        "  png_dimensions                  %7.2f / %5.2f\n"
        "  client screenshot               %7.2f / %5.2f  (client / bare = %.2f)\n"
        "  lease and runner: runner - bare + lease = %.2f wall, %.2f CPU; "
        "client - bare - validation = %.2f wall\n",
        size, bare.wall, bare.cpu, runner.wall, runner.cpu, lease.wall, lease.cpu, validation.wall,
        validation.cpu, client.wall, client.cpu, client.wall / bare.wall,
        runner.wall - bare.wall + lease.wall, runner.cpu - bare.cpu + lease.cpu,
        client.wall - bare.wall - validation.wall);
  }
  benchmark::Shutdown();
  return 0;
}
