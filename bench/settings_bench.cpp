// Stream overlay validation of a 100-stream table (every stream owning several
// settings modules), with every stream's merged profile read and validated,
// against python3 only reading and writing the same document (json.loads plus
// json.dumps), timed in the same run by bench/settings_bench.py: with indent=2
// (CPython's pure-Python encoder) and indent=None (its C encoder, the floor).
// Both sides are compared in CPU time: the machine may be shared.
#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/json.hpp"
#include "settings/settings_record.hpp"
#include "settings/stream_overlays.hpp"

namespace {

using zuv::Json;
using zuv::Settings;

// The overlay table: module-complete overlays taken from the global profile with
// a few values changed per stream, plus scoped values and a castle plan.
Json overlay_table(const Settings& global) {
  const Json profile = global.to_dict();
  const char* const modules[] = {"hunt",         "gather",       "research",
                                 "construction", "action_order", "alliance"};
  Json overrides = Json::object();
  for (int stream = 0; stream < 100; ++stream) {
    Json overlay = Json::object();
    overlay["custom_modules"] = Json::array();
    for (const char* name : modules) {
      overlay["custom_modules"].push_back(name);
      for (const auto field : zuv::find_settings_module(name)->fields)
        overlay[std::string(field)] = profile[std::string(field)];
    }
    overlay["construction_plan"].erase("castles");
    overlay["monster_marches"] = 1 + stream % 5;
    overlay["gather_marches"] = 1 + (stream + 2) % 5;
    overlay["alliance_name"] = "Alliance " + std::to_string(stream % 7);
    overlay["resources"]["Wood"]["priority"] = stream % 11;
    overlay["city_shield_castle"] = {"user" + std::to_string(stream) + "@gmail.com / Castle"};
    overlay["autonomous_interval_minutes"] = 30 + stream;
    overlay["construction_castles"] = {
        {"user" + std::to_string(stream) + "@gmail.com / Second", "global"}};
    overrides[std::to_string(stream)] = std::move(overlay);
  }
  return overrides;
}

struct Fixture {
  Settings global;
  Json document;  // {"global_settings": ..., "overrides": ...}
  std::string text;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    out.global.validate();
    out.document = {{"global_settings", out.global.to_dict()},
                    {"overrides", overlay_table(out.global)}};
    out.text = zuv::json_dumps(out.document, {.indent = 2, .ensure_ascii = false});
    std::printf("document: %zu bytes\n", out.text.size());
    return out;
  }();
  return f;
}

// python3's CPU seconds per call, keyed "pure_python" and "c_encoder".
std::map<std::string, double> python_times() {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / "zuv-settings-bench.json";
  std::ofstream(file, std::ios::binary) << fixture().text;
  const std::string command =
      "python3 '" ZUV_SOURCE_DIR "/bench/settings_bench.py' '" + file.string() + "'";
  auto figures = zuv::bench::baseline_figures(command);
  fs::remove(file);
  return figures;
}

const std::map<std::string, double>& python() {
  static const std::map<std::string, double> times = python_times();
  return times;
}

void BM_ValidateOverlayTable(benchmark::State& state) {
  const Fixture& f = fixture();
  const Json& overrides = f.document["overrides"];
  for (auto _ : state) {
    Json validated = zuv::_validate_overrides(overrides);
    zuv::_normalize_heal_overrides(f.global, validated);
    Json normalised = zuv::_normalize_module_overrides(f.global, validated);
    benchmark::DoNotOptimize(normalised);
  }
}
BENCHMARK(BM_ValidateOverlayTable)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string name = run.run_name.function_name;
      if (name == "python3/pure_python") {
        pure_python_ = run.GetAdjustedRealTime();
      } else if (name == "python3/c_encoder") {
        c_encoder_ = run.GetAdjustedRealTime();
      } else {
        ours_ = run.GetAdjustedRealTime();
        ours_cpu_ = run.GetAdjustedCPUTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nvalidation %.3f ms (cpu %.3f ms)\n", ours_, ours_cpu_);
    for (const auto& [label, python] :
         {std::pair<const char*, double>{"pure-Python encoder, indent=2", pure_python_},
          {"C encoder, indent=None (floor)", c_encoder_}}) {
      std::printf("python3 loads+dumps (%s) %.3f ms cpu, python3 / ours (cpu) %.2fx\n", label,
                  python, python / ours_cpu_);
    }
  }

 private:
  double ours_ = 0;
  double ours_cpu_ = 0;
  double pure_python_ = 0;
  double c_encoder_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // After our case: python3 loads+dumps with indent=2 and with indent=None.
  for (const std::string encoder : {"pure_python", "c_encoder"}) {
    zuv::bench::register_baseline("python3/" + encoder,
                                  [encoder] { return zuv::bench::figure(python(), encoder); });
  }
  RatioReporter reporter;
  return zuv::bench::run_benchmarks(argc, argv, reporter);
}
