// The JSON codec against python3's json (C accelerator) on the same documents:
// a settings-like document of about 200 KB and a record list of about 5 MB.
// Each case runs once with our codec and once as python3's time, measured in
// the same run by bench/json_bench.py; the ratios close the report. Writing with
// indent=2 is compared twice: with python3's indent=2, which CPython runs in its
// pure-Python encoder, and with its C encoder (indent=None), the honest floor.
#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace {

using zuv::DumpOptions;
using zuv::Json;
using zuv::json_dumps;

// The text as the program writes its files: indent 2, UTF-8.
std::string written(const Json& value) {
  return json_dumps(value, {.indent = 2, .ensure_ascii = false});
}

std::string pick_name(std::mt19937_64& rng) {
  static const char* const kParts[] = {"Castle", "Stone", "Nord", "Élan", "Mühle", "龍",
                                       "gmail",  "Iron",  "Wolf", "Ash",  "😀",     "Vale"};
  std::string out;
  for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i) {
    out += kParts[rng() % std::size(kParts)];
  }
  return out;
}

// Streams, accounts and overrides, the shape of the program's settings files.
Json settings_document(std::size_t target_bytes) {
  std::mt19937_64 rng(1);
  Json doc = Json::object();
  doc["version"] = 3;
  doc["general"] = {{"language", "en"},    {"theme", "dark"},  {"log_level", "INFO"},
                    {"poll_seconds", 2.5}, {"max_streams", 8}, {"auto_start", true}};
  Json streams = Json::array();
  std::size_t bytes = written(doc).size();
  while (bytes < target_bytes) {
    Json stream = Json::object();
    stream["number"] = streams.size();
    stream["name"] = pick_name(rng);
    stream["instance"] = rng() % 16;
    stream["enabled"] = rng() % 2 == 0;
    Json accounts = Json::array();
    for (int i = 0; i < 12; ++i) {
      accounts.push_back({{"email", pick_name(rng) + std::to_string(rng() % 10000) + "@gmail.com"},
                          {"castles", {pick_name(rng), pick_name(rng)}},
                          {"priority", rng() % 5},
                          {"last_login", 1.7e9 + static_cast<double>(rng() % 100000000) / 1000},
                          {"note", nullptr},
                          {"active", rng() % 3 != 0}});
    }
    stream["accounts"] = std::move(accounts);
    stream["overrides"] = {{"gather_level", rng() % 6},
                           {"shield_hours", 8},
                           {"ratio", static_cast<double>(rng() % 1000) / 7}};
    bytes += written(stream).size();
    streams.push_back(std::move(stream));
  }
  doc["streams"] = std::move(streams);
  return doc;
}

// Many records of numbers and short texts.
Json records_document(std::size_t target_bytes) {
  std::mt19937_64 rng(2);
  Json records = Json::array();
  std::size_t bytes = 0;
  while (bytes < target_bytes) {
    Json r = {{"id", rng() % 1000000000},
              {"name", pick_name(rng)},
              {"x", static_cast<double>(rng() % 1000000) / 1000},
              {"y", static_cast<double>(rng() % 1000000) / 1000},
              {"level", rng() % 40},
              {"tags", {pick_name(rng), pick_name(rng)}},
              {"cost", {rng() % 100000, rng() % 100000, rng() % 100000}},
              {"ok", rng() % 2 == 0}};
    bytes += written(r).size();
    records.push_back(std::move(r));
  }
  return Json{{"records", std::move(records)}};
}

struct Document {
  std::string name;
  std::string text;  // as written()
  Json value;
};

std::vector<Document>& documents() {
  static std::vector<Document> docs = [] {
    std::vector<Document> out;
    // Built once to a first guess, then again scaled to the size wanted.
    const auto build = [&](const std::string& name, auto make, std::size_t wanted) {
      const double first = static_cast<double>(written(make(wanted)).size());
      Json value = make(static_cast<std::size_t>(static_cast<double>(wanted) * wanted / first));
      out.push_back({name, written(value), std::move(value)});
      std::printf("%s: %zu bytes\n", name.c_str(), out.back().text.size());
    };
    build("settings_200k", settings_document, 200000);
    build("records_5m", records_document, 5000000);
    return out;
  }();
  return docs;
}

// python3's seconds per call, keyed "op/document".
std::map<std::string, double> python_times() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "zuv-json-bench";
  fs::create_directories(dir);
  std::string command = "python3 '" ZUV_SOURCE_DIR "/bench/json_bench.py'";
  for (const auto& d : documents()) {
    const fs::path file = dir / (d.name + ".json");
    std::ofstream(file, std::ios::binary) << d.text;
    command += " '" + d.name + "=" + file.string() + "'";
  }
  auto out = zuv::bench::baseline_figures(command);
  fs::remove_all(dir);
  return out;
}

const std::map<std::string, double>& python() {
  static const std::map<std::string, double> times = python_times();
  return times;
}

void run_ours(benchmark::State& state, const std::string& op, const Document& d) {
  for (auto _ : state) {
    if (op == "loads") {
      Json v = zuv::json_loads(d.text);
      benchmark::DoNotOptimize(v);
    } else {
      const std::string text =
          op == "dumps" ? zuv::json_dumps(d.value) : zuv::json_dumps(d.value, {.indent = 2});
      benchmark::DoNotOptimize(text);
    }
  }
}

// python3's baselines of one case: the benchmark's last name part and the figure's
// key suffix, with the encoder named in the report.
struct PythonSide {
  const char* part;
  const char* suffix;
  const char* encoder;
};

std::vector<PythonSide> python_sides(const std::string& op) {
  if (op != "dumps_indent2") return {{"python3", "", "C"}};
  return {{"python3-pure", "/pure_python", "pure-Python, indent=2"},
          {"python3-c", "/c_encoder", "C, indent=None (floor)"}};
}

// Keeps our time and python3's per case, and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string name = run.run_name.function_name;
      const double t = run.GetAdjustedRealTime();
      const auto slash = name.rfind('/');
      const std::string side = name.substr(slash + 1);
      (side == "zuv" ? ours_ : python_[side])[name.substr(0, slash)] = t;
    }
  }
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %12s %12s %14s  %s\n", "case", "ours", "python3", "python3 / ours",
                "python3 encoder");
    for (const auto& [name, t] : ours_) {
      for (const PythonSide& side : python_sides(name.substr(0, name.find('/')))) {
        const auto it = python_[side.part].find(name);
        if (it == python_[side.part].end()) continue;
        // Times are in the unit the cases set: milliseconds.
        std::printf("%-28s %10.3fms %10.3fms %13.2fx  %s\n", name.c_str(), t, it->second,
                    it->second / t, name.rfind("loads", 0) == 0 ? "-" : side.encoder);
      }
    }
  }

 private:
  std::map<std::string, double> ours_;
  std::map<std::string, std::map<std::string, double>> python_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const auto& d : documents()) {
    for (const std::string op : {"loads", "dumps", "dumps_indent2"}) {
      const std::string name = op + "/" + d.name;
      benchmark::RegisterBenchmark((name + "/zuv").c_str(), [op, &d](benchmark::State& s) {
        run_ours(s, op, d);
      })->Unit(benchmark::kMillisecond);
      for (const PythonSide& side : python_sides(op)) {
        const std::string key = name + side.suffix;
        zuv::bench::register_baseline(name + "/" + side.part,
                                      [key] { return zuv::bench::figure(python(), key); });
      }
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
