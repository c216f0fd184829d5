// Parses a 60-instance "list2" listing of all three layouts and compares it with
// the bare CSV reading of the same lines (splitting, quotes), which every parse
// does first: the ratio is what reading the layouts costs on top.
#include "bench_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "ldplayer/instance_list.hpp"

namespace {

std::string listing() {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:  // legacy7, stopped
        text += n + ",LDPlayer-" + n + ",0,0,0,-1,-1\r\n";
        break;
      case 1:  // extended10, running
        text += n + ",Farm " + n + ",2033" + n + ",1967" + n + ",1,41" + n + ",52" + n +
                ",1280,720,240\r\n";
        break;
      case 2:  // status6, a name with a comma
        text += n + ",Bot, main " + n + ",running,1920,1080,320\r\n";
        break;
      default:  // legacy7, a quoted name
        text += n + ",\"Alt \"\"" + n + "\"\", spare\",0,0,0,-1,-1\r\n";
        break;
    }
  }
  return text;
}

void BM_ParseList2(benchmark::State& state) {
  const std::string text = listing();
  for (auto _ : state) {
    auto records = zuv::parse_list2(text);
    benchmark::DoNotOptimize(records.data());
  }
}
BENCHMARK(BM_ParseList2)->Unit(benchmark::kMicrosecond);

// Baseline: the same lines split and read as CSV records, nothing more.
void BM_ReadRecords(benchmark::State& state) {
  const std::string text = listing();
  for (auto _ : state) {
    size_t fields = 0;
    for (const std::string& line : zuv::splitlines(text))
      fields += zuv::_read_record(line).size();
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMicrosecond);

class RatioReporter : public zuv::bench::BestCpuReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double parse = at("BM_ParseList2");
    const double read = at("BM_ReadRecords");
    if (parse > 0 && read > 0) {
      std::printf(
          "60 lines (CPU us, best run): parse_list2 %.1f, CSV reading alone %.1f; "
          "parse/read = %.2fx\n",
          parse, read, parse / read);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return zuv::bench::run_benchmarks(argc, argv, reporter);
}
