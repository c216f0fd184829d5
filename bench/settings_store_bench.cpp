// Loading a 100-stream settings file (journal check, parse, migration,
// validation of the global profile and of every stream) and saving it after one
// change, against two baselines of the same run: the bare round trip in this
// process (read, decode and parse the file, serialise it again, write it
// durably), and python3 reading the file and durably rewriting it with json
// (bench/settings_store_bench.py), with its C encoder (indent=None, the honest
// floor) and with its pure-Python one (indent=2, as our file is written). The
// parts show where the time goes: parse alone, the checks alone, serialising,
// and the durable write (fsync of the file, then of its folder) against a plain
// write and against one without the folder's sync. Compared in CPU time:
// the machine may be shared.
#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_store_init.hpp"

namespace {
namespace fs = std::filesystem;
using zuv::Json;
using zuv::Settings;
using zuv::SettingsStore;

// 100 streams, each owning a few modules with values of its own, with scoped
// values, castle plans and a stream table.
Json overlay_table() {
  Json overrides = Json::object();
  for (int stream = 0; stream < 100; ++stream) {
    const std::string user = "user" + std::to_string(stream) + "@gmail.com";
    overrides[std::to_string(stream)] = {
        {"monster_marches", 1 + stream % 5},
        {"gather_marches", 1 + (stream + 2) % 5},
        {"alliance_name", "Szövetség " + std::to_string(stream % 7)},
        {"research_category_priorities", {{"military", stream % 11}}},
        {"construction_plan", {{"mode", stream % 2 ? "builder" : "adaptive"}}},
        {"city_shield_castle", {user + " / Castle"}},
        {"autonomous_interval_minutes", 30 + stream},
        {"construction_castles", {{user + " / Second", "global"}}},
    };
  }
  return overrides;
}

struct Fixture {
  fs::path dir = fs::temp_directory_path() /
                 ("zuv-settings-store-bench-" + std::to_string(std::random_device()()));
  fs::path file = dir / "vezer31-settings.json";
  std::string text;
  ~Fixture() { fs::remove_all(dir); }
  Fixture() {
    fs::create_directories(dir);
    zuv::SettingsStoreInit init;
    init.overrides = overlay_table();
    init.path = file;
    Json bindings = Json::object();
    for (int stream = 0; stream < 100; ++stream)
      bindings[std::to_string(stream)] = stream;
    init.streams = Json{{"next_index", 100}, {"bindings", bindings}};
    SettingsStore(std::move(init)).remember_index(0);
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    std::printf("settings file: %zu bytes\n", text.size());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Replaces the file without syncing it: the durable write minus fsync.
zuv::SettingsStoreIo plain_io() {
  zuv::SettingsStoreIo io;
  io.file_ops.write = [](const fs::path& target, std::string_view data) {
    std::ofstream(target, std::ios::binary | std::ios::trunc) << data;
  };
  return io;
}

void BM_LoadAndSave(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto store = SettingsStore::load(f.file);
    store->remember_index(1);
  }
}
BENCHMARK(BM_LoadAndSave)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_LoadAndSaveWithoutFsync(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto store = SettingsStore::load(f.file, plain_io());
    store->remember_index(1);
  }
}
BENCHMARK(BM_LoadAndSaveWithoutFsync)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// What any load and save of this file must do: read, decode and parse it,
// serialise it again and replace it durably.
void BM_BareRoundTrip(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = f.dir / "bare.json";
  for (auto _ : state) {
    const Json document =
        zuv::json_loads(zuv::decode_utf8_strict(zuv::platform::read_file(f.file)));
    zuv::atomic_write(target, zuv::json_dumps(document, {.indent = 2, .ensure_ascii = false}));
  }
}
BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PartParse(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state)
    benchmark::DoNotOptimize(zuv::json_loads(text));
}
BENCHMARK(BM_PartParse)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PartChecks(benchmark::State& state) {
  Fixture& f = fixture();
  const Json raw = zuv::json_loads(f.text);
  for (auto _ : state)
    benchmark::DoNotOptimize(SettingsStore::from_payload(raw, f.file));
}
BENCHMARK(BM_PartChecks)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// What the checks spend most on: every stream's effective profile, merged and
// validated (loading builds each once, in module normalisation, for overlays
// already in module-complete form as a saved file holds them).
void BM_PartEveryStreamProfile(benchmark::State& state) {
  Fixture& f = fixture();
  const auto store = SettingsStore::from_payload(zuv::json_loads(f.text), f.file);
  for (auto _ : state) {
    for (int stream = 0; stream < 100; ++stream)
      benchmark::DoNotOptimize(store->effective_settings(stream, false));
  }
}
BENCHMARK(BM_PartEveryStreamProfile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PartSerialise(benchmark::State& state) {
  const Json raw = zuv::json_loads(fixture().text);
  for (auto _ : state)
    benchmark::DoNotOptimize(zuv::json_dumps(raw, {.indent = 2, .ensure_ascii = false}));
}
BENCHMARK(BM_PartSerialise)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PartDurableWrite(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = f.dir / "written.json";
  for (auto _ : state)
    zuv::durable_config_file_ops().write(target, f.text);
}
BENCHMARK(BM_PartDurableWrite)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The durable write without the folder's sync after the rename: what that sync costs
// (mostly waiting for the device, so in wall time).
void BM_PartDurableWriteWithoutFolderSync(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = f.dir / "written.json";
  zuv::AtomicWriteOps ops = zuv::durable_write_ops();
  ops.sync_folder = [](const fs::path&) {};
  for (auto _ : state)
    zuv::atomic_write(target, f.text, ops);
}
BENCHMARK(BM_PartDurableWriteWithoutFolderSync)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

struct PythonResult {
  double c_encoder_seconds = -1;
  double python_encoder_seconds = -1;
  int identical = 0;
};

PythonResult python_result() {
  static const PythonResult result = [] {
    PythonResult out;
    const std::string command = "python3 '" ZUV_SOURCE_DIR "/bench/settings_store_bench.py' '" +
                                fixture().file.string() + "'";
    const auto figures = zuv::bench::baseline_figures(command);
    out.c_encoder_seconds = zuv::bench::figure(figures, "c_encoder_seconds").value_or(-1);
    out.python_encoder_seconds = zuv::bench::figure(figures, "python_encoder_seconds").value_or(-1);
    out.identical = static_cast<int>(zuv::bench::figure(figures, "identical").value_or(0));
    return out;
  }();
  return result;
}

void BM_Python3CEncoder(benchmark::State& state) {
  zuv::bench::report_baseline(state, python_result().c_encoder_seconds);
}
BENCHMARK(BM_Python3CEncoder)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Python3PureEncoder(benchmark::State& state) {
  zuv::bench::report_baseline(state, python_result().python_encoder_seconds);
}
BENCHMARK(BM_Python3PureEncoder)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string name = run.run_name.function_name;
      if (name == "BM_LoadAndSave") ours_ = run.GetAdjustedCPUTime();
      if (name == "BM_LoadAndSaveWithoutFsync") plain_ = run.GetAdjustedCPUTime();
      if (name == "BM_BareRoundTrip") bare_ = run.GetAdjustedCPUTime();
      if (name == "BM_Python3CEncoder") c_encoder_ = run.GetAdjustedRealTime();
      if (name == "BM_Python3PureEncoder") python_encoder_ = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nload+save %.3f ms cpu (%.3f without fsync); bare read+parse+serialise+durable "
        "write %.3f ms cpu: ours / bare %.2fx\n"
        "python3 read + durable rewrite, C encoder (indent=None) %.3f ms cpu: python3 / ours "
        "%.2fx\n"
        "python3 read + durable rewrite, pure-Python encoder (indent=2, the same bytes as ours: "
        "%s) %.3f ms cpu: python3 / ours %.2fx\n",
        ours_, plain_, bare_, ours_ / bare_, c_encoder_, c_encoder_ / ours_,
        python_result().identical ? "yes" : "no", python_encoder_, python_encoder_ / ours_);
  }

 private:
  double ours_ = 0;
  double plain_ = 0;
  double bare_ = 0;
  double c_encoder_ = 0;
  double python_encoder_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return zuv::bench::run_benchmarks(argc, argv, reporter);
}
