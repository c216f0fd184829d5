// Validating and saving an accounts file of 200 streams with 50 Gmail accounts
// of 5 castles each, against python3's json reading and writing the same file
// in the same run (bench/accounts_bench.py). Ours:
//   validate_save     save_account_data: every queue checked and normalised,
//                     the file written through the durable replacement;
//   validate_text     the same without the file: the checks and the text.
// python3, each with indent=2 (pure_python: CPython's pure-Python encoder, as the
// Python program runs) and indent=None (c_encoder: its C encoder, the honest floor):
//   read_write        read and json.loads the file, json.dumps it back into it;
//   read_write_durable the same, written as a synced new file renamed over it.
// The ratios close the report.
#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/json.hpp"
#include "settings/account_store.hpp"

namespace {
namespace fs = std::filesystem;
using zuv::Json;

constexpr int kStreams = 200;
constexpr int kAccounts = 50;
constexpr int kCastles = 5;

// Addresses and nicknames as users type them: mostly ASCII, some accents,
// blanks at the ends, one castle in five switched off.
Json emulators() {
  Json map = Json::object();
  for (int s = 0; s < kStreams; ++s) {
    Json queue = Json::array();
    for (int a = 0; a < kAccounts; ++a) {
      Json castles = Json::array();
      for (int c = 0; c < kCastles; ++c) {
        castles.push_back((c == 2 ? "Ch\u00e2teau " : "Castle ") + std::to_string(s) + "-" +
                          std::to_string(a) + "-" + std::to_string(c) + (c == 4 ? " " : ""));
      }
      Json account = {
          {"email", " player." + std::to_string(s) + "." + std::to_string(a) + "@gmail.com"},
          {"castles", std::move(castles)}};
      if (a % 5 == 0)
        account["disabled_castles"] =
            Json::array({"castle " + std::to_string(s) + "-" + std::to_string(a) + "-1"});
      queue.push_back(std::move(account));
    }
    map[std::to_string(s)] = std::move(queue);
  }
  return map;
}

const Json& input() {
  static const Json value = emulators();
  return value;
}

fs::path bench_dir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "zuv-accounts-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// python3's seconds per call, keyed by case.
std::map<std::string, double> python_times() {
  const fs::path file = bench_dir() / "python-accounts.json";
  zuv::save_account_data(input(), nullptr, file);
  std::printf("accounts file: %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(file)));
  const std::string command =
      "python3 '" ZUV_SOURCE_DIR "/bench/accounts_bench.py' '" + file.string() + "'";
  auto out = zuv::bench::baseline_figures(command);
  return out;
}

const std::map<std::string, double>& python() {
  static const std::map<std::string, double> times = python_times();
  return times;
}

void validate_save(benchmark::State& state) {
  const fs::path file = bench_dir() / "gmail-castle-accounts.json";
  for (auto _ : state)
    zuv::save_account_data(input(), nullptr, file);
}

void validate_text(benchmark::State& state) {
  for (auto _ : state) {
    const std::string text = zuv::account_file_text(zuv::_account_payload(input()));
    benchmark::DoNotOptimize(text);
  }
}

// Prints every pair of our case and python3's case as a ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions only the medians count.
    for (const auto& run : runs) {
      if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
      times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %-42s %12s %12s %16s\n", "ours", "python3 (encoder)", "ours", "python3",
                "python3 / ours");
    for (const auto& [ours, case_name] :
         {std::pair<std::string, std::string>{"validate_save", "read_write_durable"},
          {"validate_save", "read_write"},
          {"validate_text", "read_write"}}) {
      for (const std::string encoder : {"pure_python", "c_encoder"}) {
        const std::string theirs = "python3/" + case_name + "/" + encoder;
        if (!times_.count(ours) || !times_.count(theirs)) continue;
        std::printf("%-22s %-42s %10.3fms %10.3fms %15.2fx\n", ours.c_str(), theirs.c_str(),
                    times_[ours], times_[theirs], times_[theirs] / times_[ours]);
      }
    }
    std::printf(
        "pure_python: indent=2 as the Python program writes (pure-Python encoder); "
        "c_encoder: indent=None (C encoder), the honest floor\n");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("validate_save", validate_save)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("validate_text", validate_text)->Unit(benchmark::kMillisecond);
  for (const std::string case_name : {"read_write", "read_write_durable"}) {
    for (const std::string encoder : {"pure_python", "c_encoder"}) {
      const std::string key = case_name + "/" + encoder;
      zuv::bench::register_baseline("python3/" + key,
                                    [key] { return zuv::bench::figure(python(), key); });
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(bench_dir());
  return 0;
}
