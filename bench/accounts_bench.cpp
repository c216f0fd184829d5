// Validating and saving accounts files against python3's json reading and
// writing the same file in the same run (bench/accounts_bench.py). Ours:
//   validate_save     save_account_data of 200 streams with 50 Gmail accounts of
//                     5 castles each (2.5 MB): every queue checked and
//                     normalised, the file written through the durable replacement;
//   validate_text     the checks and the text of a normalised copy, no file;
//   switch_save       the account window's castle switch on the store's side: a
//                     2,000-Gmail queue of 3 castles each (the window benchmark's
//                     file) copied, one castle switched, validated and saved over
//                     the file last written, the stored queue compared.
// python3, each with indent=2 (pure_python: CPython's pure-Python encoder, as the
// Python program runs) and indent=None (c_encoder: its C encoder, the honest floor):
//   read_write        read and json.loads the file, json.dumps it back into it;
//   read_write_durable the same, written as a synced new file renamed over it.
// Both sides report the best of their rounds (ours: of 5 repetitions), in wall
// and in processor time. The ratios close the report; the goal is to be no
// slower than python3's durable rewrite with its C encoder.
#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/json.hpp"
#include "settings/account_queues.hpp"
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

// The window benchmark's file: one stream of 2,000 Gmails with 3 castles each.
const fs::path& switch_file() {
  static const fs::path file = [] {
    const fs::path f = bench_dir() / "switch-accounts.json";
    Json queue = Json::array();
    for (int a = 0; a < 2000; ++a) {
      Json castles = Json::array();
      for (int c = 0; c < 3; ++c)
        castles.push_back("Castle " + std::to_string(a) + "-" + std::to_string(c));
      Json account = {{"email", "player." + std::to_string(a) + "@gmail.com"},
                      {"castles", std::move(castles)}};
      if (a % 5 == 0) account["disabled_castles"] = Json::array({account["castles"][1]});
      queue.push_back(std::move(account));
    }
    zuv::save_accounts_for(0, queue, f);
    return f;
  }();
  return file;
}

// python3's seconds per call, keyed by case; the switch file's cases under "switch/".
std::map<std::string, double> python_times() {
  const fs::path file = bench_dir() / "python-accounts.json";
  zuv::save_account_data(input(), nullptr, file);
  std::printf("accounts file: %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(file)));
  auto out = zuv::bench::baseline_figures("python3 '" ZUV_SOURCE_DIR "/bench/accounts_bench.py' '" +
                                          file.string() + "'");
  const fs::path small = bench_dir() / "python-switch-accounts.json";
  fs::copy_file(switch_file(), small, fs::copy_options::overwrite_existing);
  std::printf("switch file: %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(small)));
  for (const auto& [key, seconds] : zuv::bench::baseline_figures(
           "python3 '" ZUV_SOURCE_DIR "/bench/accounts_bench.py' '" + small.string() + "'"))
    out["switch/" + key] = seconds;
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

void switch_save(benchmark::State& state) {
  const fs::path& file = switch_file();
  Json shown = zuv::load_accounts(file, 0);
  for (auto _ : state) {
    Json edited = shown;
    Json& account = edited[1001];
    if (account.contains("disabled_castles")) {
      account.erase("disabled_castles");
    } else {
      account["disabled_castles"] = Json::array({account["castles"][0]});
    }
    Json normalized = zuv::validate_accounts(std::move(edited));
    zuv::save_validated_accounts_for(0, normalized, file, &shown);
    shown = std::move(normalized);
  }
}

// Prints every pair of our case and python3's case as a ratio at the end, and
// whether each save meets its goal.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The best repetition, as python3 reports its best round.
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double n = static_cast<double>(run.iterations);
      keep_best(real_, run.run_name.function_name, run.real_accumulated_time / n * 1e3);
      keep_best(cpu_, run.run_name.function_name, run.cpu_accumulated_time / n * 1e3);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-14s %-44s %10s %10s %10s %10s %9s %9s\n", "ours", "python3 (encoder)", "ours",
                "python3", "ours cpu", "py cpu", "py/ours", "cpu");
    struct Pair {
      const char* ours;
      const char* prefix;
      const char* case_name;
    };
    for (const Pair& pair :
         {Pair{"validate_save", "", "read_write_durable"}, Pair{"validate_save", "", "read_write"},
          Pair{"validate_text", "", "read_write"},
          Pair{"switch_save", "switch/", "read_write_durable"}}) {
      for (const std::string encoder : {"pure_python", "c_encoder"}) {
        const std::string key = std::string(pair.prefix) + pair.case_name + "/" + encoder;
        const auto wall = zuv::bench::figure(python(), key);
        const auto cpu = zuv::bench::figure(python(), key + "/cpu");
        if (!real_.count(pair.ours) || !wall || !cpu) continue;
        std::printf("%-14s %-44s %8.3fms %8.3fms %8.3fms %8.3fms %8.2fx %8.2fx\n", pair.ours,
                    ("python3/" + key).c_str(), real_[pair.ours], *wall * 1e3, cpu_[pair.ours],
                    *cpu * 1e3, *wall * 1e3 / real_[pair.ours], *cpu * 1e3 / cpu_[pair.ours]);
      }
    }
    std::printf(
        "pure_python: indent=2 as the Python program writes (pure-Python encoder); "
        "c_encoder: indent=None (C encoder), the honest floor\n");
    for (const auto& [ours, key] :
         {std::pair<std::string, std::string>{"validate_save", "read_write_durable/c_encoder"},
          {"switch_save", "switch/read_write_durable/c_encoder"}}) {
      const auto theirs = zuv::bench::figure(python(), key);
      if (!real_.count(ours) || !theirs) continue;
      const double ratio = real_[ours] / (*theirs * 1e3);
      std::printf("%s / python3 %s: %.2fx (wall time); target at most 1x: %s\n", ours.c_str(),
                  key.c_str(), ratio, ratio <= 1.0 ? "met" : "MISSED");
    }
  }

 private:
  static void keep_best(std::map<std::string, double>& times, const std::string& name, double ms) {
    const auto [it, fresh] = times.emplace(name, ms);
    if (!fresh && ms < it->second) it->second = ms;
  }
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const auto& [name, run] :
       {std::pair<const char*, void (*)(benchmark::State&)>{"validate_save", validate_save},
        {"validate_text", validate_text},
        {"switch_save", switch_save}})
    benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->Repetitions(5);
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
